// The YAML reader: libfyaml's events feed a TreeBuilder. Tags and positions as reader.h says;
// nodes are placed as yaml_node_start.h says.
#include <map>
#include <string>

#include "manifest/document/reader.h"
#include "manifest/document/tree_builder.h"
#include "manifest/document/yaml_characters.h"
#include "manifest/document/yaml_flow_depth.h"
#include "manifest/document/yaml_node_start.h"
#include "manifest/document/yaml_parser.h"
#include "manifest/document/yaml_scalar.h"
#include "util/utf8.h"

namespace corvane::doc {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

ReadError error_at(std::string message, Position pos) {
  ReadError e;
  e.message = std::move(message);
  e.pos = pos;
  return e;
}

// A token's text; empty for a missing token.
std::string text_of(fy_token* token) {
  if (token == nullptr) return {};
  std::size_t length = 0;
  const char* text = fy_token_get_text(token, &length);
  return text == nullptr ? std::string() : std::string(text, length);
}

// "!!int" for "tag:yaml.org,2002:int"; other tags as given.
std::string short_tag(std::string_view tag) {
  if (tag.starts_with(kCoreTag)) return "!!" + std::string(tag.substr(kCoreTag.size()));
  return std::string(tag);
}

// Applies an explicit tag to a scalar whose text is set.
std::optional<ReadError> apply_scalar_tag(Node& n, const std::string& tag) {
  std::string name = short_tag(tag);
  if (name == "!" || name == "!!str") {
    n.kind = Kind::String;
    return std::nullopt;
  }
  Kind wanted;
  if (name == "!!null") {
    wanted = Kind::Null;
  } else if (name == "!!bool") {
    wanted = Kind::Bool;
  } else if (name == "!!int") {
    wanted = Kind::UInt;
  } else if (name == "!!float") {
    wanted = Kind::Float;
  } else {
    return error_with_values("unsupported tag `" + clipped(name) + "`", "unsupported tag", n.pos);
  }
  resolve_plain_scalar(n);
  if (wanted == Kind::Float && n.kind == Kind::UInt) {
    n.kind = Kind::Float;
    n.f = static_cast<double>(n.u);
  } else if (wanted == Kind::Float && n.kind == Kind::Int) {
    n.kind = Kind::Float;
    n.f = static_cast<double>(n.i);
  }
  bool matches = n.kind == wanted || (wanted == Kind::UInt && n.kind == Kind::Int);
  if (!matches) {
    return error_with_values("invalid value `" + clipped(n.text) + "` for tag `" + name + "`",
                             "invalid value for tag `" + name + "`", n.pos);
  }
  return std::nullopt;
}

std::optional<ReadError> check_collection_tag(fy_token* tag, Kind kind, Position pos) {
  if (tag == nullptr) return std::nullopt;
  std::string name = short_tag(text_of(tag));
  if (name == "!" || (name == "!!seq" && kind == Kind::Seq) || (name == "!!map" && kind == Kind::Map))
    return std::nullopt;
  return error_with_values("unsupported tag `" + clipped(name) + "`", "unsupported tag", pos);
}

ReadError complex_key(Position pos) {
  return error_at("a mapping key must be a scalar, not a sequence or a mapping", pos);
}

// Whether an error found in a start of the text is the whole text's too: what it refuses lies
// before the end of that start, and no later text makes it right.
bool holds_for_the_whole(const ReadError& e) {
  return e.message == too_deep({}).message || e.message == complex_key({}).message;
}

struct Anchored {
  NodePtr node;
  NodeExtent extent;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), parser_(text), starts_(text) {}

  Decoded<Document> run() {
    if (!parser_.ready()) return std::unexpected(error_at("out of memory", {1, 1}));
    for (;;) {
      YamlEvent event = parser_.next();
      if (!event) {
        if (parser_.failed()) return std::unexpected(parser_.error());
        break;
      }
      if (std::optional<ReadError> failure = handle(*event)) return std::unexpected(std::move(*failure));
      starts_.passed(*event);
      if (event->type == FYET_STREAM_END) break;
    }
    NodePtr root = builder_.root();
    if (!root) {  // no document at all: an empty value
      auto empty = std::make_shared<Node>();
      empty->pos = {1, 1};
      root = empty;
    }
    return Document{Flavor::Yaml, root};
  }

 private:
  std::optional<ReadError> handle(fy_event& e) {
    switch (e.type) {
      case FYET_DOCUMENT_START: {
        const fy_mark* mark = fy_event_start_mark(&e);
        if (documents_ > 0 && mark != nullptr) {
          return more_documents({static_cast<std::size_t>(mark->line) + 1, static_cast<std::size_t>(mark->column) + 1});
        }
        return std::nullopt;
      }
      case FYET_DOCUMENT_END: ++documents_; return std::nullopt;
      case FYET_SCALAR:
      case FYET_ALIAS:
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: return node(e, starts_.of(e));
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: return close();
      default: return std::nullopt;
    }
  }

  std::optional<ReadError> node(fy_event& e, Position pos) {
    // A document begun without `---` has no mark of its own, so it is placed at its first node.
    if (documents_ > 0) return more_documents(pos);
    if (flow_pair_) {  // this is its key
      if (!(e.type == FYET_SCALAR && e.scalar.value == nullptr && e.scalar.anchor == nullptr &&
            e.scalar.tag == nullptr)) {
        flow_pair_->pos = pos;
      }
      flow_pair_.reset();
    }
    switch (e.type) {
      case FYET_SCALAR: return scalar(e.scalar, pos);
      case FYET_ALIAS: return alias(e.alias, pos);
      case FYET_SEQUENCE_START:
        return open(std::make_shared<Node>(), Kind::Seq, e.sequence_start.anchor, e.sequence_start.tag, pos);
      default: {
        auto map = std::make_shared<Node>();
        if (NodeStart::is_flow_pair(e)) flow_pair_ = map;
        return open(std::move(map), Kind::Map, e.mapping_start.anchor, e.mapping_start.tag, pos);
      }
    }
  }

  std::optional<ReadError> scalar(const fy_event_scalar_data& s, Position pos) {
    auto node = std::make_shared<Node>();
    node->pos = pos;
    auto text = scalar_text(s.value, text_);
    if (!text) return error_at(std::move(text.error()), pos);
    node->text = std::move(*text);
    enum fy_scalar_style style = s.value != nullptr ? fy_token_scalar_style(s.value) : FYSS_PLAIN;
    node->plain = style == FYSS_PLAIN || style == FYSS_ANY;
    if (s.tag != nullptr) {
      if (auto failure = apply_scalar_tag(*node, text_of(s.tag))) return failure;
    } else if (node->plain) {
      resolve_plain_scalar(*node);
    } else {
      node->kind = Kind::String;
    }
    if (s.anchor != nullptr) anchors_[text_of(s.anchor)] = {node, {0, kNodeCost + node->text.size()}};
    return builder_.add(std::move(node));
  }

  std::optional<ReadError> alias(const fy_event_alias_data& a, Position pos) {
    std::string name = text_of(a.anchor);
    auto found = anchors_.find(name);
    if (found == anchors_.end()) {
      return error_with_values("unknown anchor `" + clipped(name) + "`", "unknown anchor", pos);
    }
    const Anchored& target = found->second;
    if (builder_.expecting_key() && !target.node->is_scalar()) return complex_key(pos);
    return builder_.add_shared(target.node, target.extent, pos);
  }

  std::optional<ReadError> open(std::shared_ptr<Node> node, Kind kind, fy_token* anchor, fy_token* tag, Position pos) {
    if (builder_.expecting_key()) return complex_key(pos);
    node->kind = kind;
    node->pos = pos;
    if (auto failure = check_collection_tag(tag, kind, node->pos)) return failure;
    open_anchors_.push_back(text_of(anchor));
    return builder_.open(std::move(node));
  }

  std::optional<ReadError> close() {
    auto [node, extent] = builder_.close();
    std::string anchor = std::move(open_anchors_.back());
    open_anchors_.pop_back();
    // An anchor becomes usable once its node is complete, so a node can never contain itself.
    if (!anchor.empty()) anchors_[anchor] = {std::move(node), extent};
    return std::nullopt;
  }

  static ReadError more_documents(Position pos) { return error_at("more than one document in the stream", pos); }

  std::string_view text_;
  YamlParser parser_;
  NodeStart starts_;
  TreeBuilder builder_;
  std::map<std::string, Anchored> anchors_;
  std::vector<std::string> open_anchors_;  // one per open collection; empty when it has none
  int documents_ = 0;
  std::shared_ptr<Node> flow_pair_;  // a single-pair flow mapping just opened, to place at its key
};

}  // namespace

Decoded<Document> read_yaml(std::string_view text) {
  // A byte-order mark at the start is no part of the content.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (std::optional<ReadError> fault = check_yaml_characters(text)) return std::unexpected(std::move(*fault));
  // Where the flow collections seem to go too deep, the start of the text alone shows whether
  // they do, without the parser's long look ahead over the rest.
  if (std::optional<std::size_t> cut = flow_depth_cut(text, kMaxDepth)) {
    Decoded<Document> start = Reader(text.substr(0, *cut)).run();
    if (!start && holds_for_the_whole(start.error())) return start;
  }
  return Reader(text).run();
}

}  // namespace corvane::doc
