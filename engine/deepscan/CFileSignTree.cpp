/*
 * Keeps signatures as paths of byte-indexed nodes and takes them down again. AddTreeTrunk makes
 * missing nodes from the root on and puts the class position in the last one, where the lookup in
 * the header reads it; -1 marks a node without an owner. Each parent owns its children, and Clear
 * drops the root as well, which the next AddTreeTrunk makes anew.
 */
#include "engine/deepscan/CFileSignTree.h"

namespace tovrel {
namespace {

// Frees a subtree; its depth is bounded by the 256-byte signature length.
void FreeChildren(SignTreeNode* node) {
  for (auto& child : node->Children) {
    if (!child) continue;
    FreeChildren(child.get());
    child.reset();
  }
}

}  // namespace

CFileSignTree::CFileSignTree() : Root(std::make_unique<SignTreeNode>()) {}

CFileSignTree::~CFileSignTree() { Clear(); }

bool CFileSignTree::AddTreeTrunk(const SUPERREC_SIMPLETYPE& sign, int32_t position) {
  if (!Root) Root = std::make_unique<SignTreeNode>();
  const int32_t n = sign.SignLength;
  if (n < 0 || n > int32_t(sizeof sign.SignData)) return false;
  SignTreeNode* node = Root.get();
  uint8_t last = sign.SignData[0];
  // Steps through every byte but the last: 42 4D enters child 0x42 here and leaves 0x4D for the
  // leaf.
  if (n >= 2) {
    for (int32_t i = 0; i <= n - 2; ++i) {
      auto& child = node->Children[sign.SignData[i]];
      if (!child) child = std::make_unique<SignTreeNode>();
      node = child.get();
    }
    last = sign.SignData[n - 1];
  }
  auto& leaf = node->Children[last];
  if (!leaf) {
    leaf = std::make_unique<SignTreeNode>();
    leaf->SignId = position;
    return true;
  }
  // The node was only a step of a longer signature; it takes an owner and keeps its children.
  if (leaf->SignId == -1) {
    leaf->SignId = position;
    return true;
  }
  return leaf->SignId == position;
}

void CFileSignTree::DelTree(SignTreeNode* node) {
  if (!node) return;
  FreeChildren(node);
  if (node == Root.get()) return;
  // A non-root node is owned by its parent: find it and release it there.
  struct Finder {
    static bool Release(SignTreeNode* parent, SignTreeNode* target) {
      for (auto& child : parent->Children) {
        if (!child) continue;
        if (child.get() == target) {
          // The target dangles from here on, so the search must end at once.
          child.reset();
          return true;
        }
        if (Release(child.get(), target)) return true;
      }
      return false;
    }
  };
  if (Root) Finder::Release(Root.get(), node);
}

void CFileSignTree::Clear() {
  if (!Root) return;
  FreeChildren(Root.get());
  Root.reset();
}

}  // namespace tovrel
