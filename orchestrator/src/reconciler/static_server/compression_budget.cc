#include "reconciler/static_server/compression_budget.h"

namespace corvane::static_server {

http_server::ByteBudget& compression_budget() {
  static auto* budget = new std::shared_ptr<http_server::ByteBudget>(
      http_server::ByteBudget::create(kCompressionPerConnection, kCompressionTotal));  // lives as long as the process
  return **budget;
}

}  // namespace corvane::static_server
