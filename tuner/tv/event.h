// Events of the text windows: keys, mouse presses, commands and broadcasts, and the key codes.
#pragma once

#include <cctype>

enum EventType : int {
  evNothing = 0,
  evKeyDown = 1,
  evMouseDown = 2,
  evCommand = 4,
  evBroadcast = 8,
};

// Key codes: printable characters stand for themselves; the others are below.
constexpr int kbBackspace = 8;
constexpr int kbTab = 9;
constexpr int kbEnter = 13;
constexpr int kbEsc = 27;
constexpr int kbShiftTab = 0x100;
constexpr int kbUp = 0x101;
constexpr int kbDown = 0x102;
constexpr int kbLeft = 0x103;
constexpr int kbRight = 0x104;
constexpr int kbHome = 0x105;
constexpr int kbEnd = 0x106;
constexpr int kbDel = 0x107;
constexpr int kbIns = 0x108;
constexpr int kbPgUp = 0x109;
constexpr int kbPgDn = 0x10A;
constexpr int kbCtrlPgUp = 0x10B;
constexpr int kbCtrlPgDn = 0x10C;
constexpr int kbF10 = 0x10D;
constexpr int kbF6 = 0x10E;
// The marks a terminal in bracketed-paste mode puts around a paste.
constexpr int kbPasteStart = 0x10F;
constexpr int kbPasteEnd = 0x110;
constexpr int kbAltBase = 0x200;
// Alt with a letter or digit (the letter upper-cased).
constexpr int kbAlt(char c) { return kbAltBase + std::toupper(static_cast<unsigned char>(c)); }
// The letter of an Alt key, or 0.
constexpr char AltLetter(int key) {
  return key > kbAltBase && key < kbAltBase + 128 ? static_cast<char>(key - kbAltBase) : 0;
}

// Typed text beyond ASCII: a character read as UTF-8, or a byte that is not part of one (what a
// terminal in another encoding sends). Such keys insert their bytes as they came.
constexpr int kbCharBase = 0x1000000;
constexpr int kbByteBase = 0x2000000;
constexpr int kbChar(char32_t ch) { return kbCharBase + static_cast<int>(ch); }
constexpr int kbByte(unsigned char byte) { return kbByteBase + byte; }

// Commands of the framework.
constexpr int cmQuit = 1;
constexpr int cmMenu = 3;
constexpr int cmClose = 4;
constexpr int cmHelp = 9;
constexpr int cmOK = 10;
constexpr int cmCancel = 11;
constexpr int cmYes = 12;
constexpr int cmNo = 13;
constexpr int cmDefault = 14;
constexpr int cmRedraw = 38;
constexpr int cmScreenChanged = 39;
constexpr int cmIdle = 40;
constexpr int cmReceivedFocus = 50;
constexpr int cmReleasedFocus = 51;
constexpr int cmScrollBarChanged = 53;
constexpr int cmScrollBarClicked = 54;
constexpr int cmSelectWindowNum = 55;

struct TEvent {
  int what = evNothing;
  int key = 0;      // evKeyDown
  int command = 0;  // evCommand, evBroadcast
  int x = 0;        // evMouseDown: screen column and row
  int y = 0;
  void* info = nullptr;
  // evKeyDown: the key is part of a paste (text for the focused line, never a command).
  bool pasted = false;
};

inline TEvent KeyEvent(int key) { return TEvent{.what = evKeyDown, .key = key}; }
inline TEvent CommandEvent(int command) { return TEvent{.what = evCommand, .command = command}; }
inline TEvent MouseEvent(int x, int y) { return TEvent{.what = evMouseDown, .x = x, .y = y}; }
