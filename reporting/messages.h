// The report and message functions of the command-line programs: a line to the report, a message
// to the report and the console, a message on the console that may wait for a key.
#pragma once

// One text to the report (or to syslog under the program's identity), never past the size limit.
void WriteReportLine(const char* text);
// Formats into 512 bytes, writes the report line and, unless flags bit 0 is set, prints it on the
// console (tabs as blanks). Returns the formatted length.
int ReportMessage(int flags, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into 512 bytes; with flags bit 1 and UseSysLog the text also goes to syslog; prints it
// on the console; with flags bit 0 and questions allowed waits for a key after
// "Press <Enter> to continue\n".
void ShowConsoleMessage(int flags, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "I cannot open directory %s.\n" on the console and in the report, for a folder the walk cannot
// open.
void ReportFolderNotOpened(const char* folder);
