// "get_api_base_url" through the bridge in both modes: answered once the API is known to be ours.
#include "startup/api_url_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "context/application_context.h"

namespace corvane::desktop {
namespace {

class NoOpener : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string&) override { return {}; }
};

struct Bridge {
  std::mutex mu;  // first: outlives the handler's threads
  ApplicationContext context = *build_application_context();
  NoOpener opener;
  ApiAddressSlot address;
  ApiUrlCommand api_url{address};
  CommandBridge bridge{context.authority.access, "launch-token", opener, {&api_url}};
  CommandCaller main_page{.window = "main", .webview = "main", .origin = {.local = true, .url = {}}};

  // The answer lands in `answer` from whichever thread gives it.
  void call(std::string_view command, std::optional<BridgeReply>& answer) {
    bridge.handle(
        nlohmann::json{{"token", "launch-token"}, {"command", command}, {"args", nlohmann::json::object()}}.dump(),
        main_page, [this, &answer](BridgeReply reply) {
          std::lock_guard lock(mu);
          answer = std::move(reply);
        });
  }
  // The answer once given (within a generous limit), or none.
  std::optional<BridgeReply> answered(std::optional<BridgeReply>& answer) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mu);
        if (answer) return answer;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  // Whether no answer comes within a moment.
  bool unanswered(std::optional<BridgeReply>& answer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(mu);
    return !answer;
  }
};

TEST(ApiUrlCommand, TheAddressOnceItIsPublishedAndNotWhileItIsWithdrawn) {
  for (const auto& [mode, url] : {std::pair{ServiceMode::Embedded, R"("http://127.0.0.1:7340")"},
                                  std::pair{ServiceMode::External, R"("http://127.0.0.1:7333")"}}) {
    Bridge b;
    std::optional<BridgeReply> early;
    b.call("get_api_base_url", early);
    EXPECT_TRUE(b.unanswered(early)) << "no answer before the API is known";
    b.address.publish(mode);
    EXPECT_EQ(b.answered(early), BridgeReply(std::string(url)));
    std::optional<BridgeReply> later;
    b.call("get_api_base_url", later);
    EXPECT_EQ(b.answered(later), BridgeReply(std::string(url))) << "answered once published";

    // Withdrawn while the services are handed over: a call waits for the next address.
    b.address.withdraw();
    std::optional<BridgeReply> during;
    b.call("get_api_base_url", during);
    EXPECT_TRUE(b.unanswered(during));
    b.address.publish(ServiceMode::Embedded);
    EXPECT_EQ(b.answered(during), BridgeReply(std::string(R"("http://127.0.0.1:7340")")));
  }
}

// An address held is checked again before it is given: a holder no longer trusted withdraws it,
// and the call waits for one that is.
TEST(ApiUrlCommand, TheHolderIsCheckedAgainBeforeTheAddressIsGiven) {
  Bridge b;
  std::atomic<bool> daemon_listens = true;
  b.address.set_trust({.holder = [&](ServiceMode, const std::optional<ApiHolder>&) -> std::optional<ApiHolder> {
                         return daemon_listens ? ApiHolder{.pid = 1, .inode = 1} : ApiHolder{.pid = 2, .inode = 2};
                       },
                       .trusted = [](ServiceMode, const ApiHolder& holder) { return holder.pid == 1; }});
  b.address.publish(ServiceMode::External);
  daemon_listens = false;
  std::optional<BridgeReply> answer;
  b.call("get_api_base_url", answer);
  EXPECT_TRUE(b.unanswered(answer)) << "the other program's port is never given";
  EXPECT_FALSE(b.address.get());
  daemon_listens = true;
  b.address.recheck();
  EXPECT_EQ(b.answered(answer), BridgeReply(std::string(R"("http://127.0.0.1:7333")")));
}

TEST(ApiUrlCommand, OtherBareNamesAreStillRefused) {
  Bridge b;
  b.address.publish(ServiceMode::Embedded);
  std::optional<BridgeReply> answer;
  b.call("get_api_base_url_x", answer);
  EXPECT_EQ(b.answered(answer), BridgeReply(std::unexpect, "Command get_api_base_url_x not found"));
  answer.reset();
  b.call("Get_api_base_url", answer);
  EXPECT_EQ(b.answered(answer), BridgeReply(std::unexpect, "Command Get_api_base_url not found"));
}

}  // namespace
}  // namespace corvane::desktop
