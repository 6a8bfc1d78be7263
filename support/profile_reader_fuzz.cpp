// Fuzz target: the profile readers (both layouts, every key) and the ini reader over arbitrary
// text, and the profile writer: what is read from a text, written into that text and read again
// holds the same settings for the same objects.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/config_profile_reader.h"
#include "support/ini_file.h"
#include "support/location.h"
#include "support/profile.h"
#include "support/profile_dump.h"
#include "support/profile_reader.h"
#include "support/profile_writer.h"

namespace {

int AddItem(const char* name, std::uint8_t flags, void* context) {
  return AddObject(static_cast<ScanLocation*>(context), name, flags) < 0 ? -1 : 0;
}

// Prepended to inputs whose first byte asks for one, so that short random inputs reach the keys of
// every section of both layouts and of the ini file.
const char* const kTemplates[] = {
    "",
    "[Object]\nNames=*/home/;.proc\nMemory=Yes\nFileMask=2\nCrossFs=1\nIfDisinfImpossible=3\n"
    "[Options]\nSymlinks=3\n[Report]\nReport=1\nRepCreateFlag=644\nUserReportName=/u\n"
    "[ActionWithInfected]\nChownTo=nobody\nChModTo=755\n[Mail]\nSendTo=root\n"
    "[Customize]\nOtherMessages=No\n[Object]\nNames=/a\n",
    ("[Location]\nList=*/a\n[Objects]\nMemory=Yes\n[Actions]\nInfectedAction=2\nChModTo=No\n"
     "[Options]\nShowOk=Yes\nSymlinks=1\n[Customize]\nFather=1\n[Mail]\nColor=Yes\n"),
    "[TEZ32]\nDefaultProfile=a.prf\nLocFile=l.dll\n[Configuration]\nSetFile=x.set\nBasePath=/b\n",
};

// The configuration program's reading of `text` as a dump by object; Color, which only the old
// layout reads, is left out.
bool ReadForDump(std::string text, Profile& profile, std::string* dump) {
  if (SetProfileDefaults(profile, "") != 0) return false;
  int status = ReadConfigProfileText(text.data(), "fuzz", profile, ConfigProfileReadSettings{});
  if (status == 2) return false;
  profile.Color = 0;
  *dump = DumpProfile(profile, ProfileDumpOrder::kObjects);
  return true;
}

void CheckWriterRoundTrip(const std::vector<char>& input) {
  std::string text(input.data());
  if (DetectProfileLayout(text.c_str()) == ProfileLayout::kRefused) return;
  Profile first{};
  std::string first_dump;
  std::string written;
  std::string problem;
  if (ReadForDump(text, first, &first_dump) &&
      BuildProfileText(text, first, &written, &problem) == kWriteProfileOk) {
    Profile second{};
    std::string second_dump;
    if (ReadForDump(written, second, &second_dump) && second_dump != first_dump) {
      std::fprintf(stderr, "read:\n%s\nafter writing:\n%s\nwritten text:\n%s\n", first_dump.c_str(),
                   second_dump.c_str(), written.c_str());
      abort();
    }
    FreeProfile(second);
  }
  FreeProfile(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text;
  if (size > 0) {
    const char* prefix = kTemplates[data[0] & 3];
    text.assign(prefix, prefix + std::strlen(prefix));
  }
  text.insert(text.end(), data, data + size);
  text.push_back('\0');
  std::vector<char> copy = text;

  Profile profile{};
  if (SetProfileDefaults(profile, "") != 0) return 0;
  ProfileReadOptions options;
  options.skip_service_keys = size > 0 && (data[0] & 4) != 0;
  (void)ReadProfileText(text.data(), profile, options);
  for (ScanLocation* g = profile.Groups; g != nullptr; g = g->Next) {
    (void)ForEachNamesItem(g->Names, AddItem, g);
  }
  FreeProfile(profile);

  CheckWriterRoundTrip(copy);

  IniSettings settings;
  SetIniDefaults(settings);
  ReadIniText(copy.data(), settings);
  if (strnlen(settings.BasePath, sizeof settings.BasePath) >= sizeof settings.BasePath) abort();
  if (strnlen(settings.SetFile, sizeof settings.SetFile) >= sizeof settings.SetFile) abort();
  return 0;
}
