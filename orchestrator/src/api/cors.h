// The cross-origin rules. Every OPTIONS request, whatever its path, is answered here: 200, empty,
// Access-Control-Allow-Methods "GET,POST,DELETE", Access-Control-Allow-Headers
// "content-type,authorization,x-api-key", Access-Control-Max-Age "3600". Every answer gets
// Access-Control-Allow-Origin ("*" when any origin is allowed, else the request's Origin when the
// list holds it byte for byte) and Vary "origin, access-control-request-method,
// access-control-request-headers". No credentials or exposed headers are sent.
#pragma once

#include "api/api_server_config.h"
#include "api/responses.h"

namespace corvane::api {

class Cors {
 public:
  explicit Cors(OriginRule origins) : origins_(std::move(origins)) {}

  Response preflight(const Request& request) const;
  void decorate(const Request& request, Response& response) const;

 private:
  OriginRule origins_;
};

}  // namespace corvane::api
