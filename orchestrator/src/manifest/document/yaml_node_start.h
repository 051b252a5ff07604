// Where the YAML reader places the nodes of libfyaml's event stream. libfyaml marks a node by its
// content token, which would place a node with an anchor or a tag after them, a quoted scalar inside
// its quote, a block scalar at its first content line and an alias past its `*`. A node is placed at
// its first character instead: its anchor or tag when it has one, the opening quote, the `|` or `>`
// of a block scalar's header, the `*` of an alias. An empty node (no anchor, tag or content) is
// placed just past the `:`, `-` or `?` before it, else where the text before it ends. A single-pair
// mapping in a flow sequence (`[a: b]`) is marked at its `:`; it belongs at its key, which the
// caller moves it to (see is_flow_pair).
//
// Positions are 1-based, columns in characters. One per read, fed every event in stream order.
#pragma once

#include <libfyaml.h>

#include <string_view>

#include "manifest/document/node.h"

namespace corvane::doc {

class NodeStart {
 public:
  // `text` is the text being parsed; it must outlive this.
  explicit NodeStart(std::string_view text) : text_(text) {}

  // The start of the node a scalar, alias, sequence-start or mapping-start event begins.
  Position of(fy_event& e) const;
  // True for the start of a single-pair mapping written without braces inside a flow sequence.
  static bool is_flow_pair(fy_event& e);
  // Notes where the event ends; called for every event, after of().
  void passed(fy_event& e);

 private:
  Position scalar(const fy_event_scalar_data& s) const;
  Position empty() const;

  std::string_view text_;
  fy_mark last_end_{};  // the end of the last token passed
};

}  // namespace corvane::doc
