// The ini-like text of the package profile "install.prf" and of the install database: lines cut at
// runs of CR and LF, sections named by header lines beginning with "[", "Key=value" lines, and the
// File= records that describe one file each.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One section: its header line and the lines after it, up to the next header.
struct InstallSection {
  std::string header;
  std::vector<std::string> lines;
};

// A whole install text. Lines before the first header are kept as they are.
struct InstallDocument {
  std::vector<std::string> preamble;
  std::vector<InstallSection> sections;
};

// Cuts `text` into lines at CR and LF; runs of them count as one break, so no line is empty.
[[nodiscard]] std::vector<std::string> SplitInstallLines(std::string_view text);

// Parses an install text.
[[nodiscard]] InstallDocument ParseInstallDocument(std::string_view text);
// The text of a document: LF after every line, and an empty line before every header that
// follows other text.
[[nodiscard]] std::string FormatInstallDocument(const InstallDocument& document);

// The section whose header line equals `header` (letter case ignored, trailing blanks of the line
// ignored); null when there is none.
[[nodiscard]] InstallSection* FindInstallSection(InstallDocument& document,
                                                 std::string_view header);
[[nodiscard]] const InstallSection* FindInstallSection(const InstallDocument& document,
                                                       std::string_view header);

// The value of the line when it is `key` (letter case ignored), optional blanks, "=" and a value
// (blanks after "=" skipped, trailing blanks kept); none otherwise.
[[nodiscard]] std::optional<std::string> KeyLineValue(std::string_view key, std::string_view line);
// The value of the first line of the section that is a `key` line; none when the section or the
// key is missing.
[[nodiscard]] std::optional<std::string> SectionValue(const InstallDocument& document,
                                                      std::string_view header,
                                                      std::string_view key);

// How SetSectionKey treats "File" lines.
constexpr int kSetKeyReplaceFirst = 0;     // the first File line is replaced
constexpr int kSetKeyReplaceSameName = 1;  // the File line with the same record name is replaced

// Sets `key` (without "=") to `value` in the section `header`: the first line of the key is
// replaced (for "File", as `mode` says), else the line is appended to the section; a missing
// section is appended to the document.
void SetSectionKey(InstallDocument& document, std::string_view header, std::string_view key,
                   std::string_view value, int mode);
// Removes the File record named exactly `name` from the section. Returns true when one was
// removed.
bool RemoveFileRecord(InstallDocument& document, std::string_view header, std::string_view name);
// Removes the section. Returns true when it existed.
bool RemoveInstallSection(InstallDocument& document, std::string_view header);
// The number of File records of the whole document that name the file `path`: the SubDir of
// their section, "/" and the record name (two products may each have a file of the same name in
// their own folders; only records of the one file count).
[[nodiscard]] int CountFileReferences(const InstallDocument& document, std::string_view path);
// Adds to `existing` every key of `added` (by section) that `existing` lacks; existing values
// stay. Lines outside sections and lines without "=" are passed over.
void MergeUserParameters(const InstallDocument& added, InstallDocument& existing);

// FileRecordFlags.
constexpr std::uint32_t kRecordSystemSpecific = 0x01;
constexpr std::uint32_t kRecordRunAfterInstall = 0x02;
constexpr std::uint32_t kRecordHomeCopy = 0x04;
constexpr std::uint32_t kRecordUserParameters = 0x08;
constexpr std::uint32_t kRecordIniFile = 0x10;
constexpr std::uint32_t kRecordSkipWhenInPath = 0x40;

// One File= record. A permissions value of -1 and an owner of "No" or "" leave the file as made.
struct FileRecord {
  std::string name = "";
  long length = -1;
  int day = 0, month = 0, year = 0;  // 0 when the date is empty or unreadable
  long permissions = -1;
  std::string sign = "";
  std::string owner = "";
  std::uint32_t flags = 0;
  std::string link = "";
};

// ParseFileRecord results.
constexpr int kRecordOk = 0;
constexpr int kRecordTooFewFields = 1;  // fewer than eight fields
constexpr int kRecordBadNumber = 2;     // the length or the flags cannot be read
// Reads the value of a File= line (fields ended by TAB; runs of TAB, CR and LF count as one).
[[nodiscard]] int ParseFileRecord(std::string_view value, FileRecord* record);
// The value of a File= line: "%s\t%ld\t%d.%d.%d\t%lo\t%s\t%s\t%lx\t%s\t" (a permissions value of
// -1 is written as the octal form of its 32-bit value).
[[nodiscard]] std::string FormatFileRecord(const FileRecord& record);
// The record name of a File= value: its text up to the first TAB, leading blanks skipped.
[[nodiscard]] std::string_view FileRecordName(std::string_view value);

// A number field: blanks skipped; empty, "No..." (any case) or a character other than a digit, "-"
// or a hexadecimal letter gives -1; otherwise the number in `base` (8, 10 or 16) up to the first
// character the base does not take.
[[nodiscard]] long ParseNumberField(std::string_view field, int base);
// A date field "day.month.year"; false for an empty field. Missing parts stay 0.
bool ParseDateField(std::string_view field, int* day, int* month, int* year);
// True for an empty text, "None" and "Yes" (letter case ignored): no signature test asked.
[[nodiscard]] bool SignMeansNoTest(std::string_view sign);
// True for an empty text and "None" (letter case ignored): no link.
[[nodiscard]] bool LinkMeansNone(std::string_view link);
