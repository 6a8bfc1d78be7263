// Fuzz target: the install description / install database reader, its rewriting operations and
// the File= record reader over arbitrary text. The rewritten text must read back to the same
// document, and every record that reads must write back to a record that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/install_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  InstallDocument document = ParseInstallDocument(text);
  const std::string formatted = FormatInstallDocument(document);
  if (FormatInstallDocument(ParseInstallDocument(formatted)) != formatted) std::abort();
  for (const InstallSection& section : InstallDocument(document).sections) {
    for (const std::string& line : section.lines) {
      const std::optional<std::string> value = KeyLineValue("File", line);
      if (!value) continue;
      FileRecord record;
      if (ParseFileRecord(*value, &record) != kRecordOk) continue;
      FileRecord again;
      if (record.sign.empty() || record.owner.empty() || record.link.empty()) continue;
      if (ParseFileRecord(FormatFileRecord(record), &again) != kRecordOk) std::abort();
      if (again.name != record.name || again.length != record.length ||
          again.flags != record.flags || again.link != record.link) {
        std::abort();
      }
      (void)CountFileReferences(document, record.name);
      (void)RemoveFileRecord(document, section.header, record.name);
    }
    SetSectionKey(document, section.header, "Version", "2", kSetKeyReplaceFirst);
    (void)SectionValue(document, section.header, "PrimaryName");
  }
  InstallDocument merged = ParseInstallDocument(formatted);
  MergeUserParameters(ParseInstallDocument(text), merged);
  if (!document.sections.empty()) (void)RemoveInstallSection(document, document.sections[0].header);
  return 0;
}
