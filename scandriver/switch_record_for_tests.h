// For tests of the switch readers: what one switch word did, as the profile entries it changed
// (the profile dump's keys and objects and the raw fields behind them) and the run effects it had,
// so that every program's reading of every switch can be recorded and compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "scandriver/scan_options.h"
#include "support/location.h"
#include "support/profile_dump.h"
#include "support/test_profile.h"

namespace switch_record {

// The profile entries as "where key=value" lines: the dump's keys and objects, plus the raw
// fields the dump shows only as derived values.
inline std::vector<std::string> Entries(Profile& profile) {
  std::vector<std::string> entries;
  std::string group;
  std::size_t start = 0;
  const std::string dump = DumpProfile(profile, ProfileDumpOrder::kGroups);
  while (start < dump.size()) {
    std::size_t end = dump.find('\n', start);
    std::string line = dump.substr(start, end - start);
    start = end == std::string::npos ? dump.size() : end + 1;
    if (line.rfind("group ", 0) != 0) {
      entries.push_back(line.rfind("  object", 0) == 0 ? group + line : line);
      continue;
    }
    group = line.substr(0, line.find(':'));
    std::size_t at = line.find(' ', group.size());
    // Keys are separated by " "; a piece without "=" belongs to the value before it.
    while (at != std::string::npos) {
      std::size_t next = line.find(' ', at + 1);
      std::string piece = line.substr(at + 1, next == std::string::npos ? next : next - at - 1);
      if (piece.find('=') != std::string::npos || entries.empty()) {
        entries.push_back(group + " " + piece);
      } else {
        entries.back() += " " + piece;
      }
      at = next;
    }
  }
  int n = 0;
  for (const ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    char raw[160];
    std::snprintf(raw, sizeof raw,
                  "raw %d action=0x%x impossible=%d links=0x%x files=%d mask=%d exclude=%d", ++n,
                  g->InfectedAction, g->IfDisinfImpossible, g->LinkFlags, g->Files, g->FileMask,
                  g->ExcludeFiles);
    entries.push_back(raw);
  }
  char raw[160];
  std::snprintf(raw, sizeof raw,
                "raw report=%d ext=%d append=%d user=%d sound=%d verbose=%d show=0x%x",
                profile.ReportFlags, profile.ExtReport, profile.Append, profile.UserReport,
                profile.Sound, profile.Verbose, profile.ShowBits);
  entries.push_back(raw);
  return entries;
}

// Runs of more than 16 equal characters written as "c*N", so that long values stay readable.
inline std::string Squeezed(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    while (j < text.size() && text[j] == text[i]) ++j;
    out +=
        j - i > 16 ? std::string(1, text[i]) + "*" + std::to_string(j - i) : text.substr(i, j - i);
    i = j;
  }
  return out;
}

// The entries of `after` that `before` lacks, and "-" before the ones it lost.
inline std::string Changes(const std::vector<std::string>& before,
                           const std::vector<std::string>& after) {
  const std::set<std::string> old_set(before.begin(), before.end());
  const std::set<std::string> new_set(after.begin(), after.end());
  std::string out;
  for (const std::string& e : after) {
    if (old_set.count(e) == 0) out += Squeezed(e) + "; ";
  }
  for (const std::string& e : before) {
    if (new_set.count(e) == 0 && e.find("object") != std::string::npos) {
      out += "-" + Squeezed(e) + "; ";
    }
  }
  return out;
}

// A profile of defaults with two groups; `flipped` turns every switchable setting the other way.
inline void Prepare(TestProfile& t, bool flipped) {
  t.Add("/old", kObjectExcluded);
  EXPECT_EQ(AddObject(t.p.Groups, "/sel", kObjectSelected), 1);
  t.Add("/two", kObjectSelected);
  if (!flipped) return;
  for (ScanLocation* g = t.p.Groups; g != nullptr; g = g->Next) {
    for (std::uint8_t ScanLocation::*f :
         {&ScanLocation::Archives, &ScanLocation::Packed, &ScanLocation::CodeAnalyser,
          &ScanLocation::SubDirectories, &ScanLocation::RedundantScan, &ScanLocation::Files,
          &ScanLocation::Sectors, &ScanLocation::MailBases, &ScanLocation::MailPlain,
          &ScanLocation::Memory}) {
      g->*f = static_cast<std::uint8_t>(g->*f ^ 1);
    }
    g->LinkFlags = static_cast<std::uint8_t>(g->LinkFlags ^ 0x07);
    g->InfectedAction = 0x41;
    g->IfDisinfImpossible = 2;
    g->FileMask = 3;
    g->ExcludeFiles = 3;
  }
  Profile& p = t.p;
  p.Sound ^= 1;
  p.Verbose ^= 1;
  p.ShowBits ^= kShowOk | kShowPack;
  p.ReportFlags = p.ReportFlags != 0 ? 0 : kReportOn;
  p.ExtReport ^= 1;
  p.Append ^= 1;
  p.UserReport ^= 1;
}

inline int restarts = 0;
inline std::string asked;
inline std::string told;

// A scan option context that touches nothing of the machine and records what it is asked to do.
struct RecordingContext {
  std::FILE* console = std::tmpfile();
  ScanOptionContext c;
  RecordingContext() {
    c.reinit_report = [] { ++restarts; };
    c.ask_yes_no = [](const char* question) {
      asked += question;
      return 0;
    };
    c.start_dir = "/";
    c.daemon_mode = 0;
    c.load.program_folder = "/opt/tez/";
    c.load.home_folder = "/root";
    c.load.set_user_id_run = 0;
    c.load.console = console;
    c.load.report = [](const char* text) { told += text; };
    restarts = 0;
    asked.clear();
    told.clear();
  }
  ~RecordingContext() {
    if (console != nullptr) std::fclose(console);
  }
  RecordingContext(const RecordingContext&) = delete;
  RecordingContext& operator=(const RecordingContext&) = delete;

  // The run's options, the report restarts, questions, messages and console output there were.
  std::string Effects(const RunOptions& run) {
    std::string out;
    char flags[96];
    std::snprintf(flags, sizeof flags, "run P=%d B=%d Y=%d Z=%d", run.SkipMasterBootRecords,
                  run.SkipBootSectors, run.NoQuestions, run.NoAbort);
    if (std::string(flags) != "run P=0 B=0 Y=0 Z=0") out += std::string(flags) + "; ";
    if (run.ListText) out += "list text; ";
    return out + Said();
  }

 private:
  std::string Said() {
    std::string out;
    if (restarts != 0) out += "restarts=" + std::to_string(restarts) + "; ";
    if (!asked.empty()) out += "asked=" + asked + "; ";
    if (!told.empty()) out += "told=" + told + "; ";
    std::rewind(console);
    char said[256] = {};
    if (std::fread(said, 1, sizeof said - 1, console) > 0) out += std::string("console=") + said;
    return out;
  }
};

// The record of `run` on a profile of defaults, then on one with every setting turned around.
inline std::string Both(std::string (*run)(const std::string&, bool), const std::string& word) {
  return run(word, false) + "|| " + run(word, true);
}

// Values one character longer than the scanner takes.
inline const std::string kLongMask = "XF=" + std::string(kMaxOptionValue + 1, 'm');
inline const std::string kLongFolder = "XD=/" + std::string(kMaxOptionValue, 'd');
inline const std::string kLongTemp = "T=/" + std::string(kMaxOptionValue, 't');

}  // namespace switch_record
