/*
 * Turns reader events into a finished tree, with the stack open_ holding the collections not yet
 * ended. Scalars go straight into the innermost one through place, while a collection reaches its
 * parent, or becomes the root, only in close, once its height and size are known. add, add_shared
 * and open check depth, then size, and leave the tree unchanged when they fail.
 */
#include "manifest/document/tree_builder.h"

#include <algorithm>
#include <string>

#include "manifest/document/reader.h"

namespace corvane::doc {

ReadError too_deep(Position at) {
  ReadError e;
  e.message = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
  e.pos = at;
  return e;
}

ReadError too_large(Position at) {
  ReadError e;
  e.message = "the document expands to more than " + std::to_string(kMaxExpandedSize) +
              " bytes (an alias counts as a copy of its anchor)";
  e.pos = at;
  return e;
}

bool TreeBuilder::expecting_key() const {
  return !open_.empty() && open_.back().node->kind == Kind::Map && !open_.back().pending_key;
}

void TreeBuilder::place(NodePtr node, std::size_t height) {
  if (open_.empty()) {
    root_ = std::move(node);
    return;
  }
  Frame& top = open_.back();
  top.height = std::max(top.height, height + 1);
  if (top.node->kind == Kind::Seq) {
    top.node->items.push_back(std::move(node));
  } else if (!top.pending_key) {
    top.pending_key = std::move(node);
  } else {
    top.node->entries.push_back({std::move(top.pending_key), std::move(node)});
    top.pending_key = nullptr;
  }
}

std::optional<ReadError> TreeBuilder::grow(std::size_t size, Position at) {
  // expanded_ never exceeds the cap, so this subtraction cannot wrap, whereas adding a huge size
  // first could.
  if (size > kMaxExpandedSize - expanded_) return too_large(at);
  expanded_ += size;
  return std::nullopt;
}

std::optional<ReadError> TreeBuilder::add(NodePtr node) {
  if (open_.size() > kMaxDepth) return too_deep(node->pos);
  if (auto failure = grow(kNodeCost + node->text.size(), node->pos)) return failure;
  place(std::move(node), 0);
  return std::nullopt;
}

std::optional<ReadError> TreeBuilder::add_shared(NodePtr node, NodeExtent extent, Position at) {
  // With 127 collections open, an alias of height 1 fits and one of height 2 is refused.
  if (open_.size() + extent.height > kMaxDepth) return too_deep(at);
  if (auto failure = grow(extent.size, at)) return failure;
  place(std::move(node), extent.height);
  return std::nullopt;
}

std::optional<ReadError> TreeBuilder::open(std::shared_ptr<Node> collection) {
  if (open_.size() + 1 > kMaxDepth) return too_deep(collection->pos);
  // Taken before grow so that the extent includes the collection's own kNodeCost.
  const std::size_t before = expanded_;
  if (auto failure = grow(kNodeCost, collection->pos)) return failure;
  open_.push_back({collection, nullptr, 1, before});
  return std::nullopt;
}

std::pair<NodePtr, NodeExtent> TreeBuilder::close() {
  // Needs an open collection. It is popped before place runs, or it would be placed into itself.
  Frame top = std::move(open_.back());
  open_.pop_back();
  NodePtr node = top.node;
  place(node, top.height);
  return {std::move(node), NodeExtent{top.height, expanded_ - top.expanded_at_open}};
}

}  // namespace corvane::doc
