// "get_api_base_url" through the bridge in both modes: answered once the API is known to be ours.
#include "startup/api_url_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "context/application_context.h"

namespace corvane::desktop {
namespace {

class NoOpener : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string&) override { return {}; }
};

struct Bridge {
  ApplicationContext context = *build_application_context();
  NoOpener opener;
  ApiAddressSlot address;
  ApiUrlCommand api_url{address};
  CommandBridge bridge{context.authority.access, "launch-token", opener, {&api_url}};
  CommandCaller main_page{.window = "main", .webview = "main", .origin = {.local = true, .url = {}}};

  void call(std::string_view command, std::optional<BridgeReply>& answer) {
    bridge.handle(nlohmann::json{{"token", "launch-token"}, {"command", command}, {"args", nlohmann::json::object()}}.dump(),
                  main_page, [&answer](BridgeReply reply) { answer = std::move(reply); });
  }
};

TEST(ApiUrlCommand, TheAddressOnceItIsPublishedAndNotWhileItIsWithdrawn) {
  for (const auto& [mode, url] : {std::pair{ServiceMode::Embedded, R"("http://127.0.0.1:7340")"},
                                  std::pair{ServiceMode::External, R"("http://127.0.0.1:7333")"}}) {
    Bridge b;
    std::optional<BridgeReply> early;
    b.call("get_api_base_url", early);
    EXPECT_FALSE(early) << "no answer before the API is known";
    b.address.publish(mode);
    EXPECT_EQ(early, BridgeReply(std::string(url)));
    std::optional<BridgeReply> later;
    b.call("get_api_base_url", later);
    EXPECT_EQ(later, BridgeReply(std::string(url))) << "answered at once once published";

    // Withdrawn while the services are handed over: a call waits for the next address.
    b.address.withdraw();
    std::optional<BridgeReply> during;
    b.call("get_api_base_url", during);
    EXPECT_FALSE(during);
    b.address.publish(ServiceMode::Embedded);
    EXPECT_EQ(during, BridgeReply(std::string(R"("http://127.0.0.1:7340")")));
  }
}

TEST(ApiUrlCommand, OtherBareNamesAreStillRefused) {
  Bridge b;
  b.address.publish(ServiceMode::Embedded);
  std::optional<BridgeReply> answer;
  b.call("get_api_base_url_x", answer);
  EXPECT_EQ(answer, BridgeReply(std::unexpect, "Command get_api_base_url_x not found"));
  b.call("Get_api_base_url", answer);
  EXPECT_EQ(answer, BridgeReply(std::unexpect, "Command Get_api_base_url not found"));
}

}  // namespace
}  // namespace corvane::desktop
