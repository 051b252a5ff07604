// Assembles a document tree from a stream of reader events (values, collection starts and ends),
// for both text readers. It places each value in the open collection (as the next item, or as the
// key or the value of the next entry), caps the nesting at kMaxDepth and keeps the height of every
// finished collection, so that a shared (aliased) node placed deep down is counted at its full depth.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"

namespace corvane::doc {

class TreeBuilder {
 public:
  // True when the open collection is a map that waits for the key of its next entry.
  bool expecting_key() const;
  // Places a finished node; `height` is the number of collection levels it holds (0 for a scalar).
  std::optional<ReadError> add(NodePtr node, std::size_t height = 0);
  // Places a new, empty collection (Seq or Map) and opens it.
  std::optional<ReadError> open(std::shared_ptr<Node> collection);
  // Closes the innermost open collection and gives it with its height.
  std::pair<NodePtr, std::size_t> close();

  bool done() const { return root_ != nullptr && open_.empty(); }
  NodePtr root() const { return root_; }

 private:
  struct Frame {
    std::shared_ptr<Node> node;
    NodePtr pending_key;      // maps: the key read, waiting for its value
    std::size_t height = 1;   // 1 + the greatest height among the values placed so far
  };

  void place(NodePtr node, std::size_t height);

  std::vector<Frame> open_;
  NodePtr root_;
};

// "nesting deeper than 128 levels"
ReadError too_deep(Position at);

}  // namespace corvane::doc
