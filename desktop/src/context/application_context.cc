/*
 * Turns the generated configuration, package texts and permission data into one record. Each parse
 * or resolve step can end the build with its own reason, and the record is put together only after
 * all have succeeded, so no partial context gets out.
 */
#include "context/application_context.h"

#include <utility>

#include "assets/web_assets.h"

namespace corvane::desktop {

std::expected<ApplicationContext, std::string> build_application_context() {
  const auto fail = [](const std::string& reason) {
    return std::unexpected("cannot build the application context: " + reason);
  };
  AppConfig config = generated_app_config();
  auto dev_url = parse_url(config.build.dev_url);
  if (!dev_url) return fail(dev_url.error());

  PackageText text = generated_package_text();
  auto version = parse_semver(text.version);
  if (!version) return fail(version.error());

  PermissionManifestTable manifests = build_permission_manifests();
  // Resolved while the manifests are still a local; they move into the record afterwards, beside
  // the access table made from them.
  auto access = resolve_capability(manifests, application_capability());
  if (!access) return fail(access.error());

  // The moves wait until here because the steps above still read from these locals.
  return ApplicationContext{
      .config = std::move(config),
      .dev_url = std::move(*dev_url),
      .package = {.name = std::move(text.name),
                  .version = std::move(*version),
                  .authors = std::move(text.authors),
                  .description = std::move(text.description),
                  .package_name = std::move(text.package_name)},
      .assets = EmbeddedAssetTable(web_assets()),
      .default_window_icon = default_window_icon(),
      .authority = {.manifests = std::move(manifests), .access = std::move(*access)},
  };
}

}  // namespace corvane::desktop
