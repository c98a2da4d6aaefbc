#pragma once
// The signature index: registered checks by signature offset and by the byte found
// there. The process has one (init_file_stats, carving_match); tests build their own.
//
// Checks arrive in a pending list kept in comparator order and are placed greatest
// first: a check joins the first node whose offset lies inside its bytes, in the
// bucket of its byte at that offset, so the nodes stand in ascending offset order and
// a later-registered check stands before an equal earlier one. Zero-length checks get
// one node each at the end.
#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "engine/carving/Carving.h"

namespace tovrel {

struct signature_check {
  const uint8_t* value;
  uint32_t length;
  uint32_t offset;
  header_check_t header_check;
  file_stats_entry* stats;
};

struct signature_offset_node {
  uint32_t offset;
  std::array<std::vector<const signature_check*>, 256> buckets;
};

// Negative puts a first.
int compare_signature_checks(const signature_check& a, const signature_check& b);

class CarvingIndex {
 public:
  CarvingIndex() = default;
  CarvingIndex(const CarvingIndex&) = delete;
  CarvingIndex& operator=(const CarvingIndex&) = delete;

  // init_file_stats into this index: registers every listed module (their
  // register_header_check calls land here) and places the pending checks. The array
  // lives as long as the index.
  file_stats_entry* Build(const file_hint* const* list);
  // The same with another table of register routines.
  file_stats_entry* Build(const file_hint* const* list, register_fn_t (*lookup)(const file_hint*));
  // Registration as register_header_check does it.
  void Register(uint32_t offset, const void* value, uint32_t length, header_check_t check, file_stats_entry* stats);
  // Matching a block; block must have kCarvingHeaderReadable readable bytes. *checked
  // (when given) turns true when a header check ran.
  bool Match(const unsigned char* block, const file_recovery_state* current, file_recovery_state* candidate,
             bool* checked = nullptr) const;

  const std::vector<std::unique_ptr<signature_offset_node>>& nodes() const { return m_nodes; }
  size_t pending() const { return m_pending.size(); }
  // Checks placed by the last Build.
  size_t lastPlaced() const { return m_lastPlaced; }

 private:
  void Place(const signature_check* check);

  std::deque<signature_check> m_checks;  // stable addresses
  std::list<const signature_check*> m_pending;
  std::vector<std::unique_ptr<signature_offset_node>> m_nodes;
  // For each node, the bytes whose bucket holds checks (one bit each): most blocks
  // hold none of them, and Match then passes the node by one bit test.
  std::vector<std::array<uint64_t, 4>> m_filled;
  std::vector<std::unique_ptr<file_stats_entry[]>> m_stats;
  size_t m_lastPlaced = 0;
};

// The process index (built by init_file_stats / carving_load).
CarvingIndex& carving_process_index();

}  // namespace tovrel
