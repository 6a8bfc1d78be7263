// Loading the antiviral bases: finding the set file, checking that it names the kernel base,
// loading the vendor keys that base signatures are checked against, having the engine load the
// bases, and reporting the record count, the date of the newest base and bases that are out of
// date. A reload keeps the bases in use unless the new ones loaded.
#pragma once

#include <cstdint>
#include <string>

// Results of LoadBases.
constexpr int kBasesLoadedOk = 0;
constexpr int kBasesNotLoadedOk = 1;  // not loaded, or loaded with a damaged base under
                                      // ExitOnBadBases
constexpr int kBasesSetFileMissing = 2;

// The vendor key list's name, next to the set file.
constexpr const char* kVendorKeyFileName = "TEZ.VND";
// Days after which bases count as out of date when UpdateInterval is 0.
constexpr std::uint32_t kDefaultUpdateInterval = 90;

// Finds the set file `set_file` (through the base path, the program folder, the link-target
// folder, the name itself, the folder of the last load), checks it, loads the vendor keys and the
// bases into a new engine that replaces the engine of the process only when the load succeeded,
// and reports the outcome on the console and, with `report` 1, in the report. Relative names are
// taken from the program folder; the working folder is never changed. Returns kBasesLoadedOk,
// kBasesNotLoadedOk (the bases in use, if any, stay) or kBasesSetFileMissing. The engine
// callback must be bound to EngineCallback so that the loader's messages are answered.
[[nodiscard]] int LoadBases(const char* base_path, const char* set_file, int report);

// Returns 1 when the set file `path` opens and its first line names the kernel base (begins with
// "KERNEL.TZ", in any case) and that file, taken from the set file's folder, opens for reading;
// else 0 (told on the console and in the report; a set file that does not open sets LoadStatus
// bit 0x2000).
[[nodiscard]] int CheckSetFile(const char* path);

// The service's reload: clears LoadStatus and loads the bases named by the ini settings with the
// result lines going to the report. Called from the listening loop after SIGHUP. Returns the
// result of LoadBases.
int ReloadBases();

// An approximate, monotone day count of a date, for comparing dates and taking differences.
[[nodiscard]] std::uint32_t DateToDayNumber(std::uint16_t year, std::uint8_t month,
                                            std::uint8_t day);

// The folder from which the bases were last loaded ("" before the first load), and forgetting it.
[[nodiscard]] const std::string& RememberedBaseFolder();
void ForgetBaseFolder();
