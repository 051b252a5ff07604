// Test helpers: manifests and services from JSON or YAML text, and a service's written JSON.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "manifest/document/reader.h"
#include "manifest/json_text.h"
#include "manifest/manifest.h"

namespace corvane::testing_util {

// The manifest of `text` read in flavour `f` (no names filled, no validation), or a failed test.
inline Manifest read_manifest_text(std::string_view text, doc::Flavor f = doc::Flavor::Json) {
  auto document = f == doc::Flavor::Json ? doc::read_json(text) : doc::read_yaml(text);
  if (!document) {
    ADD_FAILURE() << "does not parse: " << document.error().to_string() << "\n" << text;
    return {};
  }
  auto manifest = read_manifest(*document->root, f);
  if (!manifest) {
    ADD_FAILURE() << "does not read: " << manifest.error().to_string() << "\n" << text;
    return {};
  }
  return std::move(*manifest);
}

// One service from its text, or a failed test.
inline Service read_service_text(std::string_view text, doc::Flavor f = doc::Flavor::Json) {
  auto document = f == doc::Flavor::Json ? doc::read_json(text) : doc::read_yaml(text);
  if (!document) {
    ADD_FAILURE() << "does not parse: " << document.error().to_string() << "\n" << text;
    return {};
  }
  auto service = read_service(*document->root, f);
  if (!service) {
    ADD_FAILURE() << "does not read: " << service.error().to_string() << "\n" << text;
    return {};
  }
  return std::move(*service);
}

inline std::string json_text(const Service& service) { return compact_json(to_json(service)); }

// "ok", or the full text of the error.
inline std::string outcome(const Status& status) { return status ? "ok" : status.error().to_string(); }

}  // namespace corvane::testing_util
