/*
 * Stands in for the block-reader backend so that tests can run without a driver. A test fills a
 * FakeState, gives it to FakeKextBackend and afterwards reads the counters and call lists from it.
 * Load must succeed before OpenService or OpenDisk can, and ReadBlock also needs an open disk. The
 * state's mutex guards each access, so calls may come from several threads.
 */
#pragma once
// A block-reader backend in memory: disks by name with patterned bytes, call logs and
// switches for failures.
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/disk/NSKextManager.h"
#include "engine/disk/tests/rawreader_support.h"

namespace tovrel::kext_test {

// Held by shared_ptr, so a test can change switches while the backend runs and still read the logs
// after it is gone.
struct FakeState {
  std::mutex mutex;
  NSKextBackend::LoadResult loadResult = NSKextBackend::LoadResult::Loaded;
  bool openServiceOk = true;
  bool alive = false;
  int loads = 0, openServices = 0, unloads = 0;
  std::vector<std::string> openDiskCalls;
  std::vector<std::pair<std::string, uint64_t>> reads;  // (open disk, offset)
  std::map<std::string, uint64_t> disks;                // name -> size
  std::set<uint64_t> failingOffsets;
  std::string openDisk;
  std::chrono::microseconds readDelay{0};
};

// Byte `o` of disk `name`: the shared pattern, distinct per disk except "fake0".
inline uint8_t FakeByte(const std::string& name, uint64_t o) {
  // Wraps at 256: "ab" gives 97 * 31 + 98 = 3105, kept as 33. Salt 0 leaves the shared pattern
  // unchanged.
  uint8_t salt = 0;
  if (name != "fake0")
    for (char c : name) salt = uint8_t(salt * 31 + uint8_t(c));
  return rawreader_test::PatternByte(o) ^ salt;
}

class FakeKextBackend : public NSKextBackend {
 public:
  explicit FakeKextBackend(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  LoadResult Load() override {
    std::lock_guard lock(m_state->mutex);
    ++m_state->loads;
    m_state->alive = m_state->loadResult == LoadResult::Loaded;
    return m_state->loadResult;
  }
  bool OpenService() override {
    std::lock_guard lock(m_state->mutex);
    ++m_state->openServices;
    return m_state->alive && m_state->openServiceOk;
  }
  void Unload() override {
    std::lock_guard lock(m_state->mutex);
    ++m_state->unloads;
    m_state->alive = false;
    m_state->openDisk.clear();
  }
  bool OpenDisk(const KextDiskName& in, KextMediaSize& out) override {
    std::lock_guard lock(m_state->mutex);
    auto name = DecodeKextDiskName(in);
    if (!m_state->alive || !name) return false;
    // Logged before the lookup, so attempts on unknown disks are listed too; such an attempt
    // leaves the earlier disk open.
    m_state->openDiskCalls.push_back(*name);
    auto it = m_state->disks.find(*name);
    if (it == m_state->disks.end()) return false;
    m_state->openDisk = *name;
    out = EncodeKextMediaSize(it->second);
    return true;
  }
  bool ReadBlock(const InReadMediaData& in, OutReadMediaData& out) override {
    std::string disk;
    uint64_t size = 0;
    std::chrono::microseconds delay;
    auto offset = DecodeKextReadRequest(in);
    {
      std::lock_guard lock(m_state->mutex);
      if (!m_state->alive || !offset || m_state->openDisk.empty()) return false;
      disk = m_state->openDisk;
      size = m_state->disks[disk];
      // Logged before the failure test, so refused offsets also appear in reads.
      m_state->reads.emplace_back(disk, *offset);
      if (m_state->failingOffsets.count(*offset) || *offset >= size) return false;
      delay = m_state->readDelay;
    }
    // Sleeps without the lock, so that another thread can call OpenDisk or Unload in the middle of
    // a read.
    if (delay.count()) std::this_thread::sleep_for(delay);
    // A block that starts inside the disk but runs past its end succeeds, with zeros after the
    // last byte.
    for (size_t k = 0; k < out.size(); ++k) out[k] = *offset + k < size ? FakeByte(disk, *offset + k) : 0;
    // The open disk must not change while a read runs.
    std::lock_guard lock(m_state->mutex);
    // False when another disk was opened or Unload cleared the name meanwhile, which makes a
    // missing lock in the caller show up as a failed read.
    return m_state->openDisk == disk;
  }
  bool IsAlive() const override {
    std::lock_guard lock(m_state->mutex);
    return m_state->alive;
  }

 private:
  std::shared_ptr<FakeState> m_state;
};

}  // namespace tovrel::kext_test
