// The sync service's status address read from the history of a real data directory.
#include "startup/sync_status_address.h"

#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "orchestrator/store.h"
#include "testing/temp_dir.h"

namespace corvane::desktop {
namespace {

// Stores the manifest `json` as the history's newest.
void store_newest(const std::filesystem::path& data_dir, const std::string& json) {
  // Creates the history on first use, so the first case needs no preparation.
  auto store = Store::with_config(StoreConfig{data_dir});
  ASSERT_TRUE(store) << store.error().to_string();
  auto manifest = read_manifest_json(json);
  ASSERT_TRUE(manifest) << json;
  ASSERT_TRUE((*store)->append_manifest(*manifest));
}

TEST(SyncStatusAddress, IsTheSyncServicesPortInTheNewestManifest) {
  corvane::testing::TempDir dir;
  // Asked before anything is stored, while the directory does not exist yet.
  EXPECT_EQ(sync_status_address(dir / "data"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "a history was made";

  // Left open after "binary" so that a case can add a port. The closing "}}}" then ends the
  // service, the services and the manifest.
  const std::string replid = R"("replid":{"label":"Sync","source":"http://127.0.0.1:1/r.tar.gz","type":"binary",)"
                             R"("binary":"replid")";
  const struct {
    const char* name;
    std::string manifest;
    std::optional<std::string> address;
  } cases[] = {
      {"no sync service", R"({"version":"1","services":{}})", std::nullopt},
      {"the sync service without a port", R"({"version":"2","services":{)" + replid + "}}}", std::nullopt},
      {"its port", R"({"version":"3","services":{)" + replid + R"(,"port":8787}}})", "http://localhost:8787"},
      {"a newer manifest moves it", R"({"version":"4","services":{)" + replid + R"(,"port":9191}}})",
       "http://localhost:9191"},
      {"a newer manifest drops it",
       R"({"version":"5","services":{"other":{"label":"","type":"static",)"
       R"("source":"http://127.0.0.1:1/s.zip","port":8787}}})",
       std::nullopt},
  };
  // The cases share one history, so their order matters: each manifest becomes the newest over
  // those before it. The last case expects no address although versions 3 and 4 with a port are
  // still stored, which shows that older manifests are not searched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_newest(dir / "data", c.manifest);
    // A failed ASSERT in store_newest returns only from that helper, so the loop has to stop
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(sync_status_address(dir / "data"), c.address);
  }
}

}  // namespace
}  // namespace corvane::desktop
