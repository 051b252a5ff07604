/*
 * Decodes the one-field bodies of the file and URL routes. Both decoders go through
 * single_text_field, which finds the one string in an object or an array, and wrap it in their
 * request struct. A failure travels back as a BodyFault, whose syntax flag later picks the answer.
 */
#include "api/manifest_requests.h"

#include "manifest/document/read_error.h"

namespace corvane::api {

namespace {

std::expected<std::string, BodyFault> text_of(const doc::Node& node) {
  if (node.kind != doc::Kind::String)
    return std::unexpected(BodyFault{doc::invalid_type(node, "a string").to_string()});
  return node.text;
}

// The one text field `key` of a struct-like body.
std::expected<std::string, BodyFault> single_text_field(const doc::Node& node, std::string_view key) {
  if (node.kind == doc::Kind::Seq) {
    if (node.items.empty()) return std::unexpected(BodyFault{doc::missing_field(key).to_string()});
    // This is the one fault here with syntax set: ["/a","/b"] is answered as malformed JSON, while
    // [] and {} are answered as an invalid format.
    if (node.items.size() > 1) return std::unexpected(BodyFault{"trailing elements in array", true});
    return text_of(*node.items.front());
  }
  if (node.kind != doc::Kind::Map) return std::unexpected(BodyFault{doc::invalid_type(node, "a struct").to_string()});
  const doc::Node* found = nullptr;
  // The loop runs on after a match so that a repeated key is noticed. With {"url":"a","url":5} the
  // duplicate is reported, not the wrong type, because text_of runs only after the loop.
  for (const auto& entry : node.entries) {
    if (doc::Node::key_text(entry) != key) continue;
    if (found != nullptr) return std::unexpected(BodyFault{doc::duplicate_field(key).to_string()});
    found = entry.value.get();
  }
  if (found == nullptr) return std::unexpected(BodyFault{doc::missing_field(key).to_string()});
  return text_of(*found);
}

}  // namespace

std::expected<SetManifestFromUrlRequest, BodyFault> decode_url_request(const doc::Node& node) {
  auto url = single_text_field(node, "url");
  if (!url) return std::unexpected(std::move(url.error()));
  return SetManifestFromUrlRequest{std::move(*url)};
}

std::expected<SetManifestFromFileRequest, BodyFault> decode_file_request(const doc::Node& node) {
  auto path = single_text_field(node, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  return SetManifestFromFileRequest{std::move(*path)};
}

}  // namespace corvane::api
