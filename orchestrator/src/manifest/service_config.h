// The type-specific part of a service: a program to run (binary) or web files to serve (static).
// In text its keys stand at the owner's level beside the tag key "type".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "manifest/document/node.h"
#include "manifest/document/read_error.h"
#include "manifest/record_reader.h"

namespace corvane {

enum class ServiceType { Binary, Static };

// "binary" or "static".
std::string_view to_string(ServiceType type);

std::string default_root_path();   // "/"
std::string default_index_file();  // "index.html"

struct ServiceConfig {
  struct Binary {
    std::optional<std::uint16_t> port;
    std::optional<std::string> binary;  // executable path inside the unpacked archive
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  struct Static {
    std::uint16_t port = 0;
    std::string root_path = default_root_path();
    std::string index_file = default_index_file();
    bool spa_mode = false;
    std::map<std::string, std::string> runtime_config;  // served as /config.json
    friend bool operator==(const Static&, const Static&) = default;
  };

  std::variant<Binary, Static> shape;

  ServiceType service_type() const;
  // The service's port: a static service's, a binary service's when it has one.
  std::optional<std::uint16_t> port() const;
  Binary* binary() { return std::get_if<Binary>(&shape); }
  const Binary* binary() const { return std::get_if<Binary>(&shape); }
  Static* static_config() { return std::get_if<Static>(&shape); }
  const Static* static_config() const { return std::get_if<Static>(&shape); }

  friend bool operator==(const ServiceConfig&, const ServiceConfig&) = default;
};

// Reads the configuration from the owner's retained entries (its keys that the owner does not
// know), in document order; `at` is the owner mapping's position for "missing field" errors.
// Values keep the kind the document gives them in both flavours.
doc::Decoded<ServiceConfig> read_service_config(const Retained& entries, doc::Position at);

// Adds "type" and the shape's fields to the owner's object.
void write_service_config_fields(const ServiceConfig& config, nlohmann::ordered_json& into);

}  // namespace corvane
