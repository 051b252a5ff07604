// The YAML reader: libyaml's events feed a TreeBuilder. Tags and positions as reader.h says;
// positions are libyaml's marks made 1-based.
#include <yaml.h>

#include <map>
#include <string>

#include "manifest/document/line_index.h"
#include "manifest/document/reader.h"
#include "manifest/document/tree_builder.h"
#include "manifest/document/yaml_scalar.h"
#include "util/utf8.h"

namespace corvane::doc {

namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

Position position(const yaml_mark_t& mark) { return {mark.line + 1, mark.column + 1}; }

ReadError error_at(std::string message, Position pos) {
  ReadError e;
  e.message = std::move(message);
  e.pos = pos;
  return e;
}

std::string text_of(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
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
    return error_at("unsupported tag `" + clipped(name) + "`", n.pos);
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
  if (!matches) return error_at("invalid value `" + clipped(n.text) + "` for tag `" + name + "`", n.pos);
  return std::nullopt;
}

std::optional<ReadError> check_collection_tag(const yaml_char_t* raw, Kind kind, Position pos) {
  if (raw == nullptr) return std::nullopt;
  std::string name = short_tag(text_of(raw));
  if (name == "!" || (name == "!!seq" && kind == Kind::Seq) || (name == "!!map" && kind == Kind::Map))
    return std::nullopt;
  return error_at("unsupported tag `" + clipped(name) + "`", pos);
}

struct Anchored {
  NodePtr node;
  NodeExtent extent;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    // libyaml refuses a null input pointer, which an empty view may carry.
    const char* data = text.data() != nullptr ? text.data() : "";
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(data),
                                 text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Reader() { yaml_parser_delete(&parser_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Decoded<Document> run() {
    for (;;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) return std::unexpected(parser_error());
      bool end = event.type == YAML_STREAM_END_EVENT;
      std::optional<ReadError> failure = handle(event);
      yaml_event_delete(&event);
      if (failure) return std::unexpected(std::move(*failure));
      if (end) break;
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
  std::optional<ReadError> handle(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (documents_ > 0) {
          return error_at("more than one document in the stream", position(e.start_mark));
        }
        return std::nullopt;
      case YAML_DOCUMENT_END_EVENT:
        ++documents_;
        return std::nullopt;
      case YAML_SCALAR_EVENT: return scalar(e);
      case YAML_ALIAS_EVENT: return alias(e);
      case YAML_SEQUENCE_START_EVENT:
        return open(Kind::Seq, e.data.sequence_start.anchor, e.data.sequence_start.tag, e);
      case YAML_MAPPING_START_EVENT:
        return open(Kind::Map, e.data.mapping_start.anchor, e.data.mapping_start.tag, e);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return close();
      default: return std::nullopt;
    }
  }

  std::optional<ReadError> scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    auto node = std::make_shared<Node>();
    node->pos = position(e.start_mark);
    node->text.assign(reinterpret_cast<const char*>(s.value), s.length);
    node->plain = s.style == YAML_PLAIN_SCALAR_STYLE || s.style == YAML_ANY_SCALAR_STYLE;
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

  std::optional<ReadError> alias(const yaml_event_t& e) {
    std::string name = text_of(e.data.alias.anchor);
    auto found = anchors_.find(name);
    if (found == anchors_.end()) {
      return error_at("unknown anchor `" + clipped(name) + "`", position(e.start_mark));
    }
    const Anchored& target = found->second;
    if (builder_.expecting_key() && !target.node->is_scalar()) return complex_key(e);
    return builder_.add_shared(target.node, target.extent, position(e.start_mark));
  }

  std::optional<ReadError> open(Kind kind, const yaml_char_t* anchor, const yaml_char_t* tag,
                                const yaml_event_t& e) {
    if (builder_.expecting_key()) return complex_key(e);
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->pos = position(e.start_mark);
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

  static ReadError complex_key(const yaml_event_t& e) {
    return error_at("a mapping key must be a scalar, not a sequence or a mapping",
                    position(e.start_mark));
  }

  ReadError parser_error() {
    std::string message = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
    if (parser_.error == YAML_MEMORY_ERROR) message = "out of memory";
    if (parser_.error == YAML_READER_ERROR) {
      return error_at(message, LineIndex(text_).at(parser_.problem_offset));
    }
    if (parser_.context != nullptr) message += std::string(" ") + parser_.context;
    return error_at(message, position(parser_.problem_mark));
  }

  std::string_view text_;
  yaml_parser_t parser_;
  TreeBuilder builder_;
  std::map<std::string, Anchored> anchors_;
  std::vector<std::string> open_anchors_;  // one per open collection; empty when it has none
  int documents_ = 0;
};

}  // namespace

Decoded<Document> read_yaml(std::string_view text) {
  // libyaml, told the input is UTF-8, takes a byte-order mark for content and fails.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return Reader(text).run();
}

}  // namespace corvane::doc
