// libfyaml's event parser over one text, its diagnostics collected rather than printed. YAML 1.2;
// the text is not copied and must outlive the parser. One thread at a time.
#pragma once

#include <libfyaml.h>

#include <memory>
#include <string_view>

#include "manifest/document/read_error.h"

namespace corvane::doc {

// Frees an event of the parser it came from.
struct YamlEventFree {
  fy_parser* parser;
  void operator()(fy_event* e) const { fy_parser_event_free(parser, e); }
};
using YamlEvent = std::unique_ptr<fy_event, YamlEventFree>;

class YamlParser {
 public:
  explicit YamlParser(std::string_view text);
  ~YamlParser();
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;

  // False when the parser could not be set up (out of memory); next() then gives nothing.
  bool ready() const { return parser_ != nullptr; }
  // The next event; null after the end of the stream or on an error (failed() tells which).
  YamlEvent next();
  bool failed() const;
  // The first error the parser reported, in its own words and at its position (1-based, columns in
  // characters). A quoted scalar without its closing quote is placed where the text ends, where
  // the parser ran out, rather than at its content. "invalid YAML" at 1:1 when it reported none.
  ReadError error() const;

 private:
  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
};

}  // namespace corvane::doc
