// Assembles a document tree from a stream of reader events (values, collection starts and ends),
// for both text readers. It places each value in the open collection (as the next item, or as the
// key or the value of the next entry), caps the nesting at kMaxDepth and keeps the height of every
// finished collection, so that a shared (aliased) node placed deep down is counted at its full depth.
// It also caps the expanded size of the document at kMaxExpandedSize: what the tree would take if
// every shared node were copied where it is placed, as the record readers copy it. A node costs
// kNodeCost plus its text; a shared node placed again costs its whole size again.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"

namespace corvane::doc {

inline constexpr std::size_t kNodeCost = 32;  // about what a copied empty string costs a record
inline constexpr std::size_t kMaxExpandedSize = std::size_t{256} << 20;

// A finished node with what it holds: collection levels (0 for a scalar) and expanded size.
struct NodeExtent {
  std::size_t height = 0;
  std::size_t size = 0;
};

class TreeBuilder {
 public:
  // True when the open collection is a map that waits for the key of its next entry.
  bool expecting_key() const;
  // Places a new scalar node.
  std::optional<ReadError> add(NodePtr node);
  // Places a finished node again (a YAML alias), with the extent that close() gave for it, at `at`.
  std::optional<ReadError> add_shared(NodePtr node, NodeExtent extent, Position at);
  // Places a new, empty collection (Seq or Map) and opens it.
  std::optional<ReadError> open(std::shared_ptr<Node> collection);
  // Closes the innermost open collection and gives it with its extent.
  std::pair<NodePtr, NodeExtent> close();

  bool done() const { return root_ != nullptr && open_.empty(); }
  NodePtr root() const { return root_; }

 private:
  struct Frame {
    std::shared_ptr<Node> node;
    NodePtr pending_key;     // maps: the key read, waiting for its value
    std::size_t height = 1;  // 1 + the greatest height among the values placed so far
    std::size_t expanded_at_open = 0;
  };

  std::optional<ReadError> grow(std::size_t size, Position at);
  void place(NodePtr node, std::size_t height);

  std::vector<Frame> open_;
  NodePtr root_;
  std::size_t expanded_ = 0;  // expanded size of everything placed so far
};

// "nesting deeper than 128 levels"
ReadError too_deep(Position at);
// "the document expands to more than 268435456 bytes (an alias counts as a copy of its anchor)"
ReadError too_large(Position at);

}  // namespace corvane::doc
