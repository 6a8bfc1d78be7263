/*
 * Keeps the counters, clock and temporary-file charges that bound the work on one object, all of
 * it process-wide state. StartObjectLimits resets count, clock and cut; after that the checks
 * either pass or go through Cut, which notes the reason and raises the engine's stop flag.
 * Temporary files are found by their handle pointer in a small table that remembers what they were
 * charged to the shared pool, so that the same amount can be given back.
 */
#include "engine/object_limits.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "engine/cached_file.h"
#include "engine/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMegabyte = 1024 * 1024;
// The pool is charged in steps of this many kilobytes, so that most writes touch no shared memory.
constexpr std::int32_t kPoolStepKilobytes = 1024;
constexpr int kMaxTempFiles = 16;

struct TempFileCharge {
  CachedFile* file = nullptr;
  std::int32_t pool_kilobytes = 0;  // charged to the shared pool for this file
};

ObjectLimits g_limits;
std::uint32_t g_entries = 0;
Clock::time_point g_started;
bool g_started_once = false;  // services called outside an object have no clock to run out
ObjectCut g_cut = ObjectCut::kNone;
TempFileCharge g_temp_files[kMaxTempFiles];
TempPool* g_pool = nullptr;
std::int64_t g_pool_max_kilobytes = 0;
TempPoolSlot* g_own_slot = nullptr;

bool Cut(ScanEngine* engine, ObjectCut cut) {
  // The first reason is kept: if the entry limit cuts an object and the time then runs out as
  // well, the report still names the entries.
  if (g_cut == ObjectCut::kNone) g_cut = cut;
  if (engine != nullptr) engine->stop = 1;
  return false;
}

TempFileCharge* ChargeOf(CachedFile* file) {
  for (TempFileCharge& charge : g_temp_files) {
    if (charge.file == file && file != nullptr) return &charge;
  }
  return nullptr;
}

// Signal 0 delivers nothing and just tests whether the process exists; EPERM means that it does
// but belongs to another user.
bool Alive(std::int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// This process's slot of the pool, claimed at its first use (a slot that is free or whose process
// is gone); null when every slot is held.
TempPoolSlot* OwnSlot() {
  const std::int32_t self = getpid();
  // The pid is compared because a forked child inherits this pointer and must claim a slot of its
  // own.
  if (g_own_slot != nullptr && g_own_slot->pid.load() == self) return g_own_slot;
  g_own_slot = nullptr;
  for (TempPoolSlot& slot : g_pool->slots) {
    std::int32_t holder = slot.pid.load();
    if (holder == self) return g_own_slot = &slot;
    if (holder != 0 && Alive(holder)) continue;
    // The exchange succeeds for one process when several want the same slot; a loser moves on to
    // the next slot. The winner then zeroes the kilobytes left by the former holder.
    if (slot.pid.compare_exchange_strong(holder, self)) {
      slot.kilobytes.store(0);
      return g_own_slot = &slot;
    }
  }
  return nullptr;
}

std::int64_t PoolInUse() {
  std::int64_t total = 0;
  for (TempPoolSlot& slot : g_pool->slots) {
    const std::int32_t holder = slot.pid.load();
    if (holder != 0 && Alive(holder)) total += slot.kilobytes.load();
  }
  return total;
}

// Charges the pool up to `kilobytes` for `charge`. False when the pool cannot take them.
bool ChargePool(TempFileCharge* charge, std::int64_t kilobytes) {
  if (g_pool == nullptr || kilobytes <= charge->pool_kilobytes) return true;
  TempPoolSlot* slot = OwnSlot();
  if (slot == nullptr) return false;
  // Rounds the missing part up to whole steps: with 1024 KB charged and 1025 KB needed, 1 + 1023
  // divided by 1024 gives one step, so 1024 KB are added.
  const std::int32_t step =
      static_cast<std::int32_t>((kilobytes - charge->pool_kilobytes + kPoolStepKilobytes - 1) /
                                kPoolStepKilobytes * kPoolStepKilobytes);
  if (PoolInUse() + step > g_pool_max_kilobytes) return false;
  slot->kilobytes.fetch_add(step);
  charge->pool_kilobytes += step;
  return true;
}

}  // namespace

const ObjectLimits& CurrentObjectLimits() { return g_limits; }
void SetObjectLimits(const ObjectLimits& limits) { g_limits = limits; }

void StartObjectLimits() {
  g_entries = 0;
  g_started = Clock::now();
  g_started_once = true;
  g_cut = ObjectCut::kNone;
}

ObjectCut ObjectCutShort() { return g_cut; }

const char* ObjectCutText(ObjectCut cut) {
  // The buffer is shared by all calls, so the text lasts until the next call that formats one.
  static char text[128];
  switch (cut) {
    case ObjectCut::kNone:
      return "";
    case ObjectCut::kEntries:
      std::snprintf(text, sizeof text, "the limit of %u entries was reached", g_limits.max_entries);
      break;
    case ObjectCut::kTime:
      std::snprintf(text, sizeof text, "the time limit of %u s was reached", g_limits.max_seconds);
      break;
    case ObjectCut::kTempSize:
      std::snprintf(text, sizeof text, "an unpacked part passed the limit of %u MB",
                    g_limits.max_temp_megabytes);
      break;
    case ObjectCut::kSharedTemp:
      std::snprintf(text, sizeof text, "the service's temporary space of %lld MB was in use",
                    static_cast<long long>(g_pool_max_kilobytes / 1024));
      break;
  }
  return text;
}

bool CountObjectEntry(ScanEngine* engine) {
  ++g_entries;
  if (g_limits.max_entries != 0 && g_entries > g_limits.max_entries) {
    return Cut(engine, ObjectCut::kEntries);
  }
  return ObjectTimeLeft(engine);
}

bool ObjectTimeLeft(ScanEngine* engine) {
  // A time cut is sticky and sets the stop flag again without asking the clock.
  if (g_cut == ObjectCut::kTime) return Cut(engine, ObjectCut::kTime);
  if (g_limits.max_seconds == 0 || !g_started_once) return true;
  if (Clock::now() - g_started >= std::chrono::seconds(g_limits.max_seconds)) {
    return Cut(engine, ObjectCut::kTime);
  }
  return true;
}

void RegisterTempFile(CachedFile* file) {
  for (TempFileCharge& charge : g_temp_files) {
    if (charge.file == nullptr) {
      charge = TempFileCharge{file, 0};
      return;
    }
  }
}

void ForgetTempFile(CachedFile* file) {
  // The charge must be given back first, since clearing the entry erases the amount.
  ReleaseTempFile(file);
  if (TempFileCharge* charge = ChargeOf(file); charge != nullptr) *charge = TempFileCharge{};
}

void ReleaseTempFile(CachedFile* file) {
  TempFileCharge* charge = ChargeOf(file);
  if (charge == nullptr || charge->pool_kilobytes == 0) return;
  if (g_pool != nullptr) {
    TempPoolSlot* slot = OwnSlot();
    if (slot != nullptr) slot->kilobytes.fetch_sub(charge->pool_kilobytes);
  }
  charge->pool_kilobytes = 0;
}

bool TempWriteAllowed(ScanEngine* engine, CachedFile* file, std::uint32_t count) {
  TempFileCharge* charge = ChargeOf(file);
  if (charge == nullptr) return true;
  // Widened to 64 bits so that position plus count cannot wrap. With a limit of 128 MB a write
  // ending at byte 134,217,728 passes and one byte more is refused.
  const std::uint64_t end = std::uint64_t{file->position} + count;
  if (g_limits.max_temp_megabytes != 0 && end > g_limits.max_temp_megabytes * kMegabyte) {
    return Cut(engine, ObjectCut::kTempSize);
  }
  if (!ChargePool(charge, static_cast<std::int64_t>((end + 1023) / 1024))) {
    return Cut(engine, ObjectCut::kSharedTemp);
  }
  return true;
}

void SetSharedTempPool(TempPool* pool, std::uint32_t max_megabytes) {
  g_pool = pool;
  g_pool_max_kilobytes = std::int64_t{max_megabytes} * 1024;
  // The remembered slot lies in the previous pool's memory, so it has to be looked up anew.
  g_own_slot = nullptr;
}
