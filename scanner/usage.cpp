/*
 * Prints the scanner's usage text and its start-up box to a stream chosen by the caller.
 * PrintUsage also waits on an input stream, so it can block, while PrintBanner only writes. Both
 * flush before they return or wait, so the text is visible at that point.
 */
#include "scanner/usage.h"

#include <cstring>
#include <string>

// The header's extern declaration gives this constant external linkage; without it a const array
// would be private to this source.
const char kScannerUsage[] =
    "\nUsage: TezLinux [options] path[/name][...]\n"
    "        Path - any Unix path\n"
    "        Name - wildcards * or ?  Default is executable files\n"
    "Valid options are:\n"
    "    -XD=masks exclude directories       -I[0|1|2[S|D]|3] infected action\n"
    "    -XF=masks exclude files              -I2S skip nondisinfected files\n"
    "    -LP no symlinks are followed         -I2D delete nondisinfected files\n"
    "    -LH symlinks on the command line    --  disinfect\n"
    "          are followed                  -E  delete infected files\n"
    "    -LL all symlinks are followed       -*[-]  check all files\n"
    "    -F=filename load alternate profile  -@=filename check files by list\n"
    "    -P[-]  skip Master Boot Record test  -@! delete list after scanning\n"
    "    -B[-]  skip DOS Boot Sector test    -R[-]  do not scan subdirectories\n"
    "    -U[-]  disable unpack               -W[T][A][-][+][=filename]  save report\n"
    "    -A[-]  disable extract                -WT or -WT+ truncate existing file\n"
    "    -H[-]  disable heuristic analysis     -WA or -WA+ appends to existing file\n"
    "    -V[-]  enable redundant scanning      -W+ or -WA+ extended report\n"
    "    -K[-]  disable pack info            -C[-]  don't cross filesystem boundaries\n"
    "    -O[-]  write OK messages            -Y[-]  skip all dialogs\n"
    "    -MD[-] check mail databases         -Z[-]  disable aborting\n"
    "    -MP[-] check plain mail             -D daily\n"
    "    -T=path temp file directory         -VL[=filename] display virus list\n"
    "For all options '-' inverts the default meaning.\n"
    "Press Enter to finish...\n";

namespace {

// Width between the two bars; the borders and BoxLine both use it, which keeps the edges aligned.
constexpr int kBoxInside = 55;

// Centres `text`, with an odd space going to the right: 24 characters leave 31, so 15 go left and
// 16 right. Text must be at most 55 bytes, because a negative width would still print padding and
// push the bar out.
void BoxLine(std::FILE* out, const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  const int left = (kBoxInside - length) / 2;
  const int right = kBoxInside - length - left;
  std::fprintf(out, "|%*s%s%*s|\r\n", left, "", text, right, "");
}

}  // namespace

void PrintUsage(std::FILE* out, std::FILE* in) {
  std::fputs(kScannerUsage, out);
  std::fflush(out);
  // An int, so that EOF stays distinct from every character. Empty input returns at once, and
  // anything after the newline is left for the next reader.
  int c;
  while ((c = std::getc(in)) != '\n' && c != EOF) {
  }
}

void PrintBanner(std::FILE* out) {
  const std::string border = "+" + std::string(kBoxInside, '-') + "+\r\n";
  std::fputs("\r\n", out);
  std::fputs(border.c_str(), out);
  BoxLine(out, "Vexilor for Linux");
  BoxLine(out, "Copyright (C) Vexilor Laboratory. All rights reserved.");
  BoxLine(out, "Version 3.0  build 135.3");
  BoxLine(out, "");
  std::fputs(border.c_str(), out);
  std::fflush(out);
}
