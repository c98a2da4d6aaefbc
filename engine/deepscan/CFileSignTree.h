#pragma once
// A 256-way tree of fixed signatures: the path from the root spells a signature, the
// node where it ends names the class that owns it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/deepscan/CFileSupport.h"

namespace tovrel {

struct SignTreeNode {
  std::unique_ptr<SignTreeNode> Children[256];
  int32_t SignId = -1;
};

class CFileSignTree {
 public:
  CFileSignTree();
  ~CFileSignTree();
  CFileSignTree(const CFileSignTree&) = delete;
  CFileSignTree& operator=(const CFileSignTree&) = delete;

  // Enters a signature for a class position; false on a conflict with another class
  // (nodes made on the way stay).
  bool AddTreeTrunk(const SUPERREC_SIMPLETYPE& sign, int32_t position);
  // The class position for the bytes (at most `length` and 256 of them are looked
  // at), or -1: the SignId of the node where the walk stops.
  int32_t SearchFileSig(const uint8_t* bytes, size_t length) const {
    const SignTreeNode* node = Root.get();
    if (!node) return -1;
    const size_t limit = length < 256 ? length : 256;
    for (size_t consumed = 0; consumed < limit; ++consumed) {
      const SignTreeNode* next = node->Children[bytes[consumed]].get();
      if (!next) break;
      node = next;
    }
    return node->SignId;
  }
  // Frees every node below `node`, and `node` itself unless it is the root.
  void DelTree(SignTreeNode* node);
  // Frees the whole tree, root included.
  void Clear();

  const SignTreeNode* root() const { return Root.get(); }

 private:
  std::unique_ptr<SignTreeNode> Root;
};

}  // namespace tovrel
