// Test parts of the manifest intake: a LAN IP source the test sets, a sink that records what
// would run, and an intake wired to a real Store in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "orchestrator/manifest_intake.h"
#include "testing/temp_dir.h"
#include "util/async/async_test_util.h"
#include "util/async/runtime.h"

namespace corvane::testing_util {

class FakeLanIp : public platform::LanIpSource {
 public:
  explicit FakeLanIp(std::optional<std::string> ip) : ip_(std::move(ip)) {}
  std::optional<std::string> lan_ip() const override {
    std::lock_guard lock(mu_);
    ++calls_;
    return ip_;
  }
  void set(std::optional<std::string> ip) {
    std::lock_guard lock(mu_);
    ip_ = std::move(ip);
  }
  int calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> ip_;
  mutable int calls_ = 0;
};

// Records each running copy, with the newest history version at the moment it arrived.
class RecordingSink : public ManifestSink {
 public:
  explicit RecordingSink(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  void set_manifest(std::shared_ptr<const Manifest> running) override {
    auto latest = store_->get_latest_manifest();
    std::lock_guard lock(mu_);
    manifests_.push_back(running);
    newest_in_history_.push_back(latest && *latest ? (*latest)->version : "<none>");
  }
  std::vector<std::shared_ptr<const Manifest>> manifests() const {
    std::lock_guard lock(mu_);
    return manifests_;
  }
  std::vector<std::string> newest_in_history() const {
    std::lock_guard lock(mu_);
    return newest_in_history_;
  }
  std::size_t count() const { return manifests().size(); }
  std::shared_ptr<const Manifest> last() const {
    auto all = manifests();
    return all.empty() ? nullptr : all.back();
  }

 private:
  std::shared_ptr<Store> store_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const Manifest>> manifests_;
  std::vector<std::string> newest_in_history_;
};

// A manifest text with these services (each an object text).
inline std::string manifest_text(const std::string& version, const std::string& services) {
  return R"({"version":")" + version + R"(","services":{)" + services + "}}";
}
// A binary service with these env and args texts.
inline std::string binary_service(const std::string& key, const std::string& env = "{}", const std::string& args = "[]",
                                  const std::string& extra = "") {
  return "\"" + key + R"(":{"label":"","source":"s","type":"binary","binary":"b","port":8080,"env":)" + env +
         R"(,"args":)" + args + extra + "}";
}
// The manifest of a JSON request body: read, neither names filled nor validated.
inline Manifest body(const std::string& text) {
  auto m = read_manifest_json(text);
  if (!m) ADD_FAILURE() << m.error().to_string();
  return m ? *m : Manifest{};
}

// An intake over a fresh Store, a fake LAN IP and a recording sink, on a small run time.
struct IntakeRig {
  explicit IntakeRig(std::optional<std::string> ip = "192.0.2.7",
                     std::shared_ptr<const platform::LanIpSource> source = nullptr)
      : runtime(async::Runtime::Options{4, 4}) {
    store = *Store::with_config({dir.path() / "data"});
    fake_ip = std::make_shared<FakeLanIp>(ip);
    lan_ip = source ? source : fake_ip;
    sink = std::make_shared<RecordingSink>(store);
    secret = std::make_shared<const TransientSecret>();
    last_lan_ip = std::make_shared<LastLanIp>();
    intake = std::make_shared<ManifestIntake>(ManifestIntake::Parts{Platform::detect(), dir.path() / "data",
                                                                    dir.path() / "cache", store, secret, lan_ip, sink,
                                                                    last_lan_ip, runtime.blocking()});
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return async::testing::block_on(runtime.executor(), std::move(task));
  }
  std::vector<Manifest> history() { return store->list_manifests().value(); }

  testing::TempDir dir;
  async::Runtime runtime;
  std::shared_ptr<Store> store;
  std::shared_ptr<FakeLanIp> fake_ip;
  std::shared_ptr<const platform::LanIpSource> lan_ip;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<const TransientSecret> secret;
  std::shared_ptr<LastLanIp> last_lan_ip;
  std::shared_ptr<ManifestIntake> intake;
};

inline std::string error_text(const Result<Manifest>& r) { return r ? "<applied>" : r.error().to_string(); }

}  // namespace corvane::testing_util
