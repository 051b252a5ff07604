/*
 * Checks the exact trace of each kind of message, and that extreme nesting harms neither
 * traced_message nor CommandBridge::handle. The cases cover the parsed form, the masked text and
 * the cut, with nested supplying the deep input.
 */
#include "shell/trace.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "access/command_authority.h"
#include "shell/command_bridge.h"

namespace corvane::desktop {
namespace {

// nested(2) gives "[[]]", which is valid JSON of depth 2.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(TracedMessage, AMessageIsTracedWithoutTheTokenAndCutShort) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string deep = R"({"token":")" + token + R"(","command":"x","args":{"v":)" + nested(50'000) + "}}";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"token":")" + token + R"(","command":"report","args":{"what":"a"}})",
       R"({"args":{"what":"a"},"command":"report"})"},
      {R"({"command":"x","args":)" + nested(kTracedDepth - 2) + "}",
       R"({"args":)" + nested(kTracedDepth - 2) + R"(,"command":"x"})"},
      // Nested too deep to be written again: the text itself, token masked, cut short.
      {deep, (R"({"token":"***","command":"x","args":{"v":)" + nested(50'000)).substr(0, kTracedBytes) + "..."},
      {"not json " + token + "\n", "not json ***\\n"},
      {"[\"" + token + "\"]", "[\"***\"]"},
  };
  // Objects come back with their keys in sorted order, so "args" stands before "command" in the
  // expected text. The case with kTracedDepth - 2 is 63 deep, the outer object included, and still
  // parsed.
  for (const auto& [message, traced] : cases) EXPECT_EQ(traced_message(message, token), traced);
  const std::string big = R"({"command":"x","args":{"v":")" + std::string(300 * 1024, 'v') + "\"}}";
  // The 3 extra bytes are the "..." that marks a cut.
  EXPECT_EQ(traced_message(big, token).size(), kTracedBytes + 3);
}

// The bridge itself takes a message nested 50,000 deep without harm: it is an invalid message.
TEST(TracedMessage, TheBridgeRefusesADeepMessageWithoutHarm) {
  struct NoOpener : UrlOpener {
    std::expected<void, std::string> open(const std::string&) override { return {}; }
  } opener;
  const CommandAccessTable table;
  const CommandBridge bridge(table, "t", opener);
  std::optional<BridgeReply> reply;
  bridge.handle(R"({"token":"t","command":"x","args":{"v":)" + nested(50'000) + "}}", {},
                [&](BridgeReply r) { reply = std::move(r); });
  // Read right after handle returns, so the reply has to come within that call.
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, BridgeReply(std::unexpect, "Command x not found"));
}

}  // namespace
}  // namespace corvane::desktop
