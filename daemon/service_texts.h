// The service's banner, usage and version texts.
#pragma once

#include <cstdio>
#include <string>

// The version line: "Vexilor for Linux (Daemon) build 135.3, built on <date> at <time> \n".
std::string ServiceVersionText();

// The start-up box.
void PrintBanner(std::FILE* out);
// The two usage pages; between them (unless `no_paging`) a prompt and a wait for a line on `in`.
// Returns 1.
int PrintUsage(std::FILE* out, std::FILE* in, bool no_paging);
