/*
 * Builds the version line and prints the framed banner and the two help pages. Banner and help go
 * only to the stream the caller passes, and the three functions share no state. The banner ends
 * its lines with a carriage return and a line feed, the help with a line feed alone. Both flush
 * before they return, so no text stays in the stream's buffer.
 */
#include "daemon/service_texts.h"

#include <algorithm>
#include <cstring>

std::string ServiceVersionText() {
  // Date and time are fixed when this source is compiled, so they stay the same until it is
  // compiled again.
  return std::string("Vexilor for Linux (Daemon) build 135.3, built on ") + __DATE__ + " at " +
         __TIME__ + " \n";
}

void PrintBanner(std::FILE* out) {
  const std::string border = "+" + std::string(55, '-') + "+\r\n";
  auto line = [&](const char* text) {
    // Text beyond the 55 columns between the bars is cut off, so a long line cannot push the right
    // bar out.
    const std::size_t length = std::min<std::size_t>(std::strlen(text), 55);
    // An odd remainder puts the extra space on the right: "(Daemon)" has 8 characters, which
    // leaves 47, so 23 go before it and 24 after.
    const std::size_t left = (55 - length) / 2;
    std::fprintf(out, "|%*s%.*s%*s|\r\n", static_cast<int>(left), "", static_cast<int>(length),
                 text, static_cast<int>(55 - length - left), "");
  };
  std::fputs("\r\n", out);
  std::fputs(border.c_str(), out);
  line("Vexilor for Linux");
  line("(Daemon)");
  line("Copyright (C) Vexilor Laboratory. All rights reserved.");
  line("Version 3.0  build 135.3");
  line("");
  std::fputs(border.c_str(), out);
  std::fflush(out);
}

int PrintUsage(std::FILE* out, std::FILE* in, bool no_paging) {
  auto wait_line = [&]() {
    if (in == nullptr) return;
    // An int, because EOF must stay distinct from every byte value.
    int c;
    // Takes the whole line, so that extra characters typed at the first prompt do not answer the
    // second. End of input ends the wait too, so a closed stream cannot hang it.
    do {
      c = std::fgetc(in);
    } while (c != EOF && c != '\n');
  };
  // The literals join into one string, so spaces at their breaks count towards the alignment of
  // the two columns.
  std::fputs(
      "Usage: TezDaemon [options] path[/name][...]\n       Path - any Unix path\n       Name - "
      "wildcards * or ?  Default is executable files\nValid options are:\n   -XD=masks exclude "
      "directories       -I[0|1|2[S|D]|3] infected action\n   -XF=masks exclude files         "
      "     -I2S skip nondisinfected files\n   -LP no symlinks are followed         -I2D delete "
      "nondisinfected files\n   -LH symlinks on the command line    -E  delete infected files\n "
      "      are followed                    --  disinfect\n   -LL all symlinks are followed   "
      "    -@=filename check files by list\n   -P[-]  skip Master Boot Record test -F=filename "
      "load alternate profile\n   -B[-]  skip DOS Boot Sector test    -*[-]  check all files\n "
      "  -U[-]  disable unpack               -R[-]  do not scan subdirectories\n   -A[-]  "
      "disable extract              -W[T][A][-][+][=filename]  save report\n   -H[-]  disable "
      "heuristic analysis   -WT or -WT+ truncate existing file\n   -V[-]  enable redundant "
      "scanning    -WA or -WA+ appends to existing file\n   -K[-]  disable pack info           "
      " -W+ or -WA+ extended report\n   -O[-]  write OK messages            -C[-]  don't cross "
      "filesystem boundaries\n   -MD[-] check mail databases         -Y[-]  skip all dialogs\n "
      "  -MP[-] check plain mail             -Z[-]  disable aborting\nFor all options '-' "
      "inverts the default meaning.\n",
      out);
  if (!no_paging) {
    std::fputs("Press enter to view next page...\n", out);
    // Without the flush a buffered stream could hold the prompt back while the code already waits
    // for the answer.
    std::fflush(out);
    wait_line();
  }
  std::fputs(
      "Valid options for TezDaemon are:\n    -o{obj name;...} list of checking   -k kill a "
      "running TezDaemon,\n       objects                             to restart new "
      "TezDaemon\n    -q quit after changing              -ka kill all processes\n       "
      "TezDaemon behaviour              -h or -? printthis help screen\n    -f=path directory "
      "for TezCtl and       and exit\n       TezPid files                     -v print version "
      "and exit\n    -dp disable using TezPid file       -r verbose\n    -dl forbid execute "
      "Logger           \n",
      out);
  if (!no_paging) {
    std::fputs("Press Enter to finish...\n", out);
    std::fflush(out);
    wait_line();
  }
  std::fflush(out);
  return 1;
}
