// The address slot's trust over time: the holder of the port checked again, an address withdrawn
// when its holder changes to one not trusted, published again once a trusted one listens, and
// never brought back after a withdrawal on purpose.
#include "startup/api_address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace corvane::desktop {
namespace {

using ::testing::ElementsAre;

// A port table the test writes: who listens on each mode's port, and the holders trusted.
struct Ports {
  std::mutex mu;
  std::map<ServiceMode, ApiHolder> listening;
  std::vector<ApiHolder> trusted;
  int judged = 0;  // calls of the trust check

  ApiTrust trust() {
    return {.holder = [this](ServiceMode mode, const std::optional<ApiHolder>&) -> std::optional<ApiHolder> {
              std::lock_guard lock(mu);
              auto found = listening.find(mode);
              if (found == listening.end()) return std::nullopt;
              return found->second;
            },
            .trusted =
                [this](ServiceMode, const ApiHolder& holder) {
                  std::lock_guard lock(mu);
                  ++judged;
                  return std::find(trusted.begin(), trusted.end(), holder) != trusted.end();
                }};
  }
};

struct Slot {
  Ports ports;
  ApiAddressSlot slot;
  std::vector<std::string> changes;  // "null" or the address

  Slot() {
    slot.set_trust(ports.trust());
    slot.on_change([this](const std::optional<std::string>& address) { changes.push_back(address.value_or("null")); });
  }
};

const ApiHolder kDaemon{.pid = 100, .inode = 7};
const ApiHolder kRestarted{.pid = 101, .inode = 8};
const ApiHolder kForeign{.pid = 200, .inode = 9};

TEST(ApiAddressSlot, AHolderThatChangesToAnUntrustedOneWithdrawsTheAddressUntilATrustedOneListens) {
  Slot s;
  s.ports.listening[ServiceMode::External] = kDaemon;
  s.slot.publish(ServiceMode::External);
  EXPECT_TRUE(s.slot.confirm()) << "the holder published is not asked about again";
  EXPECT_EQ(s.ports.judged, 0);

  // The daemon gone, another user's program on its port: withdrawn and told, callers wait.
  s.ports.listening[ServiceMode::External] = kForeign;
  EXPECT_FALSE(s.slot.confirm());
  EXPECT_FALSE(s.slot.get());
  std::optional<std::string> waited;
  s.slot.when_published([&](const std::string& address) { waited = address; });
  s.slot.recheck();
  s.slot.recheck();
  EXPECT_FALSE(waited) << "never answered with the foreign holder";
  EXPECT_EQ(s.ports.judged, 2) << "the refused holder is judged once by the check and once by the watch";

  // The unit's daemon listens again: published again, and the waiting caller answered.
  s.ports.listening[ServiceMode::External] = kRestarted;
  s.ports.trusted = {kRestarted};
  s.slot.recheck();
  EXPECT_EQ(waited, "http://127.0.0.1:7333");
  EXPECT_THAT(s.changes, ElementsAre("http://127.0.0.1:7333", "null", "http://127.0.0.1:7333"));

  // Nobody listening is no holder either.
  s.ports.listening.erase(ServiceMode::External);
  EXPECT_FALSE(s.slot.confirm());
  EXPECT_THAT(s.changes, ElementsAre("http://127.0.0.1:7333", "null", "http://127.0.0.1:7333", "null"));
}

TEST(ApiAddressSlot, ANewHolderThatIsTrustedKeepsTheAddress) {
  Slot s;
  s.ports.listening[ServiceMode::External] = kDaemon;
  s.slot.publish(ServiceMode::External);
  s.ports.listening[ServiceMode::External] = kRestarted;
  s.ports.trusted = {kRestarted};
  EXPECT_TRUE(s.slot.confirm());
  EXPECT_TRUE(s.slot.confirm());
  EXPECT_EQ(s.ports.judged, 1) << "the new holder, once taken, is the one trusted";
  EXPECT_THAT(s.changes, ElementsAre("http://127.0.0.1:7333"));
}

TEST(ApiAddressSlot, AnAddressWithdrawnOnPurposeIsNotBroughtBackByTheWatch) {
  Slot s;
  s.ports.listening[ServiceMode::Embedded] = kDaemon;
  s.ports.trusted = {kDaemon};
  s.slot.publish(ServiceMode::Embedded);
  s.slot.withdraw();
  s.slot.withdraw();  // nothing held: nothing told
  s.slot.recheck();
  EXPECT_FALSE(s.slot.get());

  // Lost to a check, then withdrawn on purpose (the daemon stopped from the tray): still nothing.
  s.slot.publish(ServiceMode::Embedded);
  s.ports.listening[ServiceMode::Embedded] = kForeign;
  EXPECT_FALSE(s.slot.confirm());
  s.slot.withdraw();
  s.ports.listening[ServiceMode::Embedded] = kDaemon;
  s.slot.recheck();
  EXPECT_FALSE(s.slot.get());
  EXPECT_THAT(s.changes, ElementsAre("http://127.0.0.1:7340", "null", "http://127.0.0.1:7340", "null"));
}

TEST(ApiAddressSlot, WithoutATrustCheckTheAddressStandsAsPublished) {
  ApiAddressSlot slot;
  slot.publish(ServiceMode::Embedded);
  EXPECT_TRUE(slot.confirm());
  slot.recheck();
  EXPECT_EQ(slot.get(), "http://127.0.0.1:7340");
}

}  // namespace
}  // namespace corvane::desktop
