// ready_to_start: what a start runs from, on disk and found, before anything of the start is done.
#include <system_error>

#include "reconciler/controller/service_controller.h"

namespace corvane {

boost::asio::awaitable<Result<StartSource>> ServiceController::ready_to_start(const Service& service) {
  const ServiceConfig::Binary* binary = service.config.binary();
  if (binary && !binary->binary) {
    co_return fail(CorvaneError::service(service.name, "Binary service has no binary specified"));
  }
  auto tree = co_await download_and_extract(service);
  if (!tree) co_return fail(tree.error());
  StartSource source{*tree, std::nullopt};
  if (!binary) co_return source;

  const std::filesystem::path program = *tree / *binary->binary;
  std::error_code ec;
  if (std::filesystem::file_status found = std::filesystem::status(program, ec);
      ec || !std::filesystem::exists(found)) {
    co_return fail(CorvaneError::file_system(program, "Binary '" + program.string() + "' not found"));
  }
  source.program = program;
  co_return source;
}

}  // namespace corvane
