/*
 * Packs distinct units into stored ZIP archives or files of their own, so that one
 * SocketCheckFolder request covers them all, and finds each unit's result by its digest
 * afterwards. Add numbers the units in order, and that number ties units_, names_ and clean_
 * together. StoredZipWriter builds the members and the central directory side by side and writes
 * the directory in Finish. The order is Add for the units, then Run, then KnownClean; before Run
 * only empty data counts as clean.
 */
#include "keeper/check_batch.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>

#include "keeper/part_check.h"
#include "keeper/unit_digest.h"
#include "support/fd_io.h"

namespace {

// ZIP fields are little-endian on any host: 0x1234 is stored as the bytes 34 12.
void Put16(std::string* out, std::uint32_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string* out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Version 1.0, no flags, stored, 1980-01-01 00:00.
void PutEntryHead(std::string* out, std::uint32_t crc, std::uint32_t size,
                  std::size_t name_length) {
  Put16(out, 10);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0);
  // The date packs years since 1980, month and day: (0 << 9) | (1 << 5) | 1 is 0x21.
  Put16(out, 0x21);
  Put32(out, crc);
  // Stored data has the same compressed and uncompressed size, so one value fills both fields.
  Put32(out, size);
  Put32(out, size);
  Put16(out, static_cast<std::uint32_t>(name_length));
  Put16(out, 0);
}

constexpr std::size_t kFlushAt = 1u << 20;
// An archive is finished before it could pass what a plain ZIP's offsets can count.
constexpr std::uint32_t kMaxArchiveBytes = 1u << 30;

}  // namespace

int StoredZipWriter::Open(const std::string& path) {
  fd_.Reset(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_.Valid()) return errno;
  // One writer serves several archives in turn, so the buffers, offset and member count must start
  // afresh for each.
  pending_.clear();
  directory_.clear();
  offset_ = 0;
  members_ = 0;
  return 0;
}

int StoredZipWriter::Flush() {
  if (pending_.empty()) return 0;
  if (WriteAll(fd_.Get(), pending_.data(), pending_.size()) != 0) return errno != 0 ? errno : EIO;
  pending_.clear();
  return 0;
}

int StoredZipWriter::Add(const std::string& name, std::string_view data) {
  // The header stands before the data and holds its checksum and size; with the whole unit in
  // memory they are known now, and nothing has to be patched later.
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uInt>(data.size())));
  const auto size = static_cast<std::uint32_t>(data.size());
  Put32(&directory_, 0x02014b50);
  Put16(&directory_, 10);
  PutEntryHead(&directory_, crc, size, name.size());
  Put16(&directory_, 0);  // comment
  Put16(&directory_, 0);  // disk
  Put16(&directory_, 0);  // internal attributes
  Put32(&directory_, 0);  // external attributes
  // This is where the member's local header begins, so it must be taken before offset_ is advanced
  // below.
  Put32(&directory_, offset_);
  directory_ += name;
  Put32(&pending_, 0x04034b50);
  PutEntryHead(&pending_, crc, size, name.size());
  pending_ += name;
  pending_.append(data);
  // A local header has 30 fixed bytes, the 4 of the signature and 26 from PutEntryHead. A
  // 7-character name with 100 bytes of data thus adds 137.
  offset_ += static_cast<std::uint32_t>(30 + name.size() + data.size());
  ++members_;
  return pending_.size() >= kFlushAt ? Flush() : 0;
}

int StoredZipWriter::Finish() {
  const auto directory_size = static_cast<std::uint32_t>(directory_.size());
  pending_ += directory_;
  Put32(&pending_, 0x06054b50);
  Put16(&pending_, 0);
  Put16(&pending_, 0);
  Put16(&pending_, static_cast<std::uint32_t>(members_));
  Put16(&pending_, static_cast<std::uint32_t>(members_));
  Put32(&pending_, directory_size);
  // offset_ counts the members but not the directory, so it is the position where the directory
  // starts.
  Put32(&pending_, offset_);
  Put16(&pending_, 0);
  int error = Flush();
  // The file is closed even after a failed write, and the first error is the one returned.
  if (fd_.Close() != 0 && error == 0) error = errno;
  directory_.clear();
  return error;
}

CheckBatch::~CheckBatch() {
  // Finish is called here to close the file; its result does not matter, as the file is removed
  // next.
  if (archive_.IsOpen()) (void)archive_.Finish();
  for (const std::string& path : files_) (void)unlink(path.c_str());
}

int CheckBatch::Add(const TextBuffer& data, const UnitDigest& digest) {
  if (data.Length() == 0) return 0;
  // A repeat takes no number and no space, since KnownClean finds the first copy by the same
  // digest.
  if (units_.count(digest) != 0) return 0;
  char name[32];
  std::snprintf(name, sizeof name, "u%06zu", names_.size());
  const std::string_view bytes = data.View();
  std::string path_in_folder = name;
  if (bytes.size() <= kMaxArchivedUnit) {
    // A full archive is closed before the unit goes in, which keeps the 16-bit member counts and
    // 32-bit offsets written by Finish within range.
    if (archive_.IsOpen() && (archive_.Members() >= kMaxArchiveMembers ||
                              archive_.Bytes() + bytes.size() > kMaxArchiveBytes)) {
      const int finished = archive_.Finish();
      if (finished != 0) return finished;
    }
    if (!archive_.IsOpen()) {
      std::snprintf(archive_name_, sizeof archive_name_, "units%d", archives_++);
      const int opened = archive_.Open(folder_ + "/" + archive_name_);
      if (opened != 0) return opened;
      // The path is noted only after Open succeeded, so the destructor cannot remove a file that
      // was already there under that name.
      files_.push_back(folder_ + "/" + archive_name_);
    }
    // Unit numbers run on across archives: the first unit may be "units0/u000000", and one in the
    // next archive "units1/u060000".
    path_in_folder = std::string(archive_name_) + "/" + name;
    const int added = archive_.Add(name, bytes);
    if (added != 0) return added;
  } else {
    const std::string path = folder_ + "/" + name;
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) return errno;
    // Noted before the write, so that a partly written file is removed too.
    files_.push_back(path);
    if (WriteAll(fd.Get(), bytes.data(), bytes.size()) != 0 || fd.Close() != 0) {
      return errno != 0 ? errno : EIO;
    }
  }
  // The unit gets its number only after its bytes were taken, so a failed Add leaves nothing for
  // KnownClean to find. The number is the index its path gets in names_ on the next line.
  units_.emplace(digest, names_.size());
  names_.push_back(std::move(path_in_folder));
  return 0;
}

int CheckBatch::Run(const FilterSettings& settings) {
  // The last archive still lacks its central directory, which must be in the file before the scan
  // reads it.
  if (archive_.IsOpen() && archive_.Finish() != 0) return kCheckFailed;
  return SocketCheckFolder(folder_, names_, &clean_, settings) == 0 ? 0 : kCheckFailed;
}

bool CheckBatch::KnownClean(const TextBuffer& data, const UnitDigest& digest) const {
  if (data.Length() == 0) return true;
  const auto found = units_.find(digest);
  // The size test covers the time before Run, when clean_ is empty. A unit without a result counts
  // as not clean.
  return found != units_.end() && found->second < clean_.size() && clean_[found->second];
}
