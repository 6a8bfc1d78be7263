// tuner_bench: times the profile editor's heavy steps (median of 10 runs each): the first full
// screen, saving a profile of 1,000 locations, and loading a 50 MB log into the viewer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/location.h"
#include "support/profile.h"
#include "support/profile_writer.h"
#include "testkit/temp_folder.h"
#include "tuner/application.h"
#include "tuner/log_viewer.h"
#include "tuner/tuner_state.h"
#include "tuner/tv/screen.h"

namespace {

// Runs `step` ten times; returns the median time in milliseconds.
template <typename F>
double MedianMs(F&& step) {
  std::vector<double> times;
  for (int i = 0; i < 10; ++i) {
    auto start = std::chrono::steady_clock::now();
    step();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return (times[4] + times[5]) / 2;
}

// Times drawing the editor's first full screen into an 80x25 screen in memory.
double TimeFirstScreen(Profile& profile) {
  return MedianMs([&]() {
    MemoryScreen screen(80, 25);
    TunerApp app(screen, true, profile, "defUnix.prf");
    app.Redraw();
  });
}

// Grows the profile to 1,000 locations, each with one selected folder.
void AddLocations(Profile& profile) {
  for (int i = 0; i < 1000; ++i) {
    ScanLocation* g = i == 0 ? profile.Groups : InitLocation(nullptr);
    if (i != 0) AppendLocation(&profile.Groups, g);
    g->Memory = static_cast<std::uint8_t>(i % 2);
    g->FileMask = static_cast<std::uint8_t>(i % 4);
    (void)AddObject(g, ("/data/folder" + std::to_string(i)).c_str(), kObjectSelected);
  }
}

// Times saving the profile at `path`.
double TimeSave(Profile& profile, const std::string& path) {
  return MedianMs([&]() {
    if (WriteProfile(path.c_str(), profile, {}, nullptr, nullptr) != kWriteProfileOk)
      std::puts("save failed");
  });
}

// Writes a report log of 50 MB of result lines at `path`.
void WriteBigLog(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::string line = "/home/user/some/long/path/to/a/file.txt\tok.\r\n";
  for (std::size_t written = 0; written < 50u * 1024 * 1024; written += line.size())
    std::fputs(line.c_str(), f);
  std::fclose(f);
}

}  // namespace

int main() {
  testkit::TempFolder dir;
  Profile profile{};
  if (SetProfileDefaults(profile, "") != 0) return 1;
  double screen_ms = TimeFirstScreen(profile);
  AddLocations(profile);
  double save_ms = TimeSave(profile, dir.Path("big.prf"));
  std::string log_path = dir.Path("big.log");
  WriteBigLog(log_path);
  std::vector<std::string> lines;
  double log_ms = MedianMs([&]() { (void)LoadLogLines(log_path, &lines); });
  std::printf("first full screen (80x25, in memory): %.2f ms\n", screen_ms);
  std::printf("saving a profile of 1,000 locations: %.2f ms\n", save_ms);
  std::printf("loading a 50 MB log into the viewer: %.1f ms (%zu lines)\n", log_ms, lines.size());
  FreeProfile(profile);
  return 0;
}
