// One command message of the page from its text to its answer, against the application's table.
#include "shell/command_bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <thread>

#include "context/application_context.h"
#include "shell/app_commands.h"

namespace corvane::desktop {
namespace {

// Stands in for the desktop. The address is recorded before `fail` is looked at, so `opened` lists
// every attempt, including the ones that report a failure.
class RecordingOpener : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    opened.push_back(url);
    if (fail) return std::unexpected(std::string("xdg-open failed"));
    return {};
  }
  std::vector<std::string> opened;
  bool fail = false;
};

// The answer of a message that the bridge answers before handle() returns.
BridgeReply answer_now(const CommandBridge& bridge, std::string_view message, const CommandCaller& caller) {
  // Empty until the callback runs. The callback refers to this local, so this helper must not be
  // used for a message whose callback a handler keeps: a later answer would write to a variable
  // that is gone.
  std::optional<BridgeReply> answer;
  bridge.handle(message, caller, [&](BridgeReply reply) {
    // Tests whether a reply has arrived, not whether it was a success, so a second answer is
    // noticed after an error reply too.
    EXPECT_FALSE(answer) << "answered twice";
    answer = std::move(reply);
  });
  // A bridge that stays silent gives an error text that no case expects, so the comparison in the
  // test fails instead of an empty optional being read.
  if (!answer) return std::unexpected(std::string("no answer before handle() returned"));
  return *answer;
}

// An application command handler that takes the names it is given and keeps their calls.
class HeldCommands : public AppCommandHandler {
 public:
  explicit HeldCommands(std::vector<std::string> names) : names_(std::move(names)) {}
  bool dispatch(std::string_view name, const nlohmann::json& args, Answer answer) override {
    // Returning false without touching `answer` is how a handler passes a name on to the next one.
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) return false;
    // The arguments are copied because the parsed message they belong to ends with handle(); the
    // callback is moved in so that the test can call it later.
    calls.push_back({std::string(name), args, std::move(answer)});
    return true;
  }
  struct Call {
    std::string name;
    nlohmann::json args;
    Answer answer;
  };
  std::vector<Call> calls;

 private:
  std::vector<std::string> names_;
};

// Gives each test a fresh table, opener and bridge. The bridge keeps references to `context` and
// `opener`, so both must stay declared before it: members are built in declaration order and
// destroyed in reverse.
class CommandBridgeTest : public ::testing::Test {
 protected:
  std::string message(std::string_view command, const nlohmann::json& args = nlohmann::json::object(),
                      std::string_view token = "launch-token") const {
    // Always writes an "args" member, {} by default. A message without one has to be written out
    // by hand, as some tests do.
    return nlohmann::json{{"token", token}, {"command", command}, {"args", args}}.dump();
  }

  ApplicationContext context = *build_application_context();
  RecordingOpener opener;
  CommandBridge bridge{context.authority.access, "launch-token", opener};
  CommandCaller main_page{.window = "main", .webview = "main", .origin = {.local = true, .url = {}}};
};

TEST_F(CommandBridgeTest, CommandsAnsweredAsTheTableSays) {
  struct Case {
    std::string key;
    nlohmann::json args;
    BridgeReply reply;
  };
  // Success and failure both hold a std::string, so the unexpect tag is needed to make the text an
  // error.
  const auto error = [](std::string text) { return BridgeReply(std::unexpect, std::move(text)); };
  const Case cases[] = {
      {"plugin:opener|open_url", {{"url", "http://192.168.1.20:8080"}}, std::string("null")},
      {"plugin:opener|open_url", {{"url", "HTTPS://example.org/a?b=c"}}, std::string("null")},
      {"plugin:opener|open_url", {{"url", "mailto:someone@example.org"}}, std::string("null")},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, error("Not allowed to open url file:///etc/passwd")},
      {"plugin:opener|open_url",
       {{"url", "javascript:alert(1)"}},
       error("Not allowed to open url javascript:alert(1)")},
      {"plugin:opener|open_url", {{"url", "http://a b"}}, error("Not allowed to open url http://a b")},
      {"plugin:opener|open_url", {{"url", "--help"}}, error("Not allowed to open url --help")},
      {"plugin:opener|open_url", {{"url", 7}}, error("invalid args `url` for command `open_url`")},
      {"plugin:opener|open_url", nlohmann::json::object(), error("invalid args `url` for command `open_url`")},
      {"plugin:opener|open_path", {{"path", "/"}}, error("Command plugin:opener|open_path not allowed by ACL")},
      {"plugin:window|set_title", {{"title", "x"}}, error("Command plugin:window|set_title not allowed by ACL")},
      {"plugin:Opener|open_url", {{"url", "http://a"}}, error("Command plugin:Opener|open_url not allowed by ACL")},
      // Permitted by the table, but the shell carries no such command.
      {"plugin:fs|read_text_file",
       {{"path", "/etc/passwd"}},
       error("Command plugin:fs|read_text_file not allowed by ACL")},
      {"plugin:process|restart", nlohmann::json::object(), error("Command plugin:process|restart not allowed by ACL")},
      // Permitted by the table; no log plugin is registered.
      {"plugin:log|log", {{"message", "x"}}, error("plugin log not found")},
      {"no_such_command", nlohmann::json::object(), error("Command no_such_command not found")},
  };
  // All cases share one bridge and one opener, so `opened` grows in the order of the table.
  for (const Case& c : cases) {
    EXPECT_EQ(answer_now(bridge, message(c.key, c.args), main_page), c.reply) << c.key << " " << c.args.dump();
  }
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"http://192.168.1.20:8080", "https://example.org/a?b=c",
                                                     "mailto:someone@example.org"}));
}

// Covers wrong, missing and non-text tokens, and then messages with a good token or none whose
// shape is wrong. All get the same words, so the reply does not tell which check failed.
TEST_F(CommandBridgeTest, MessagesWithoutTheLaunchTokenReachNothing) {
  const std::string invalid = "invalid command message";
  // Only a fragment, without the outer braces; the entries below splice it in to form whole
  // objects.
  const std::string url_args = R"("args":{"url":"http://127.0.0.1:1"})";
  const std::string messages[] = {
      message("plugin:opener|open_url", {{"url", "http://127.0.0.1:1"}}, "other-token"),
      message("plugin:opener|open_url", {{"url", "http://127.0.0.1:1"}}, "launch-toke"),
      message("plugin:opener|open_url", {{"url", "http://127.0.0.1:1"}}, ""),
      R"({"command":"plugin:opener|open_url",)" + url_args + "}",
      R"({"token":7,"command":"plugin:opener|open_url",)" + url_args + "}",
      R"({"token":"launch-token","command":["plugin:opener|open_url"]})",
      R"({"token":"launch-token","command":"plugin:opener|open_url","args":"http://127.0.0.1:1"})",
      R"(["launch-token","plugin:opener|open_url"])",
      "not json",
      "",
  };
  for (const std::string& m : messages)
    EXPECT_EQ(answer_now(bridge, m, main_page), BridgeReply(std::unexpect, invalid)) << m;
  // The error text alone would not show that nothing was opened on the way.
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(CommandBridgeTest, RemotePagesAndOpenerFailures) {
  // Differs from `main_page` only in its origin, so the refusal below must come from the origin
  // and not from the window or webview name.
  const CommandCaller remote{
      .window = "main", .webview = "main", .origin = {.local = false, .url = "https://evil.example/"}};
  EXPECT_EQ(answer_now(bridge, message("plugin:opener|open_url", {{"url", "http://a"}}), remote),
            BridgeReply(std::unexpect, "Command plugin:opener|open_url not allowed by ACL"));
  // Set for the second half only: the same message from the main page passes the table and the
  // scope, and the error is then the opener's own text.
  opener.fail = true;
  EXPECT_EQ(answer_now(bridge, message("plugin:opener|open_url", {{"url", "http://a"}}), main_page),
            BridgeReply(std::unexpect, "xdg-open failed"));
}

// The page's own texts come back in an error by a short prefix, however long they were.
TEST_F(CommandBridgeTest, ThePagesTextsAreQuotedByAShortPrefix) {
  const std::string url = "file:///" + std::string(300 * 1024, 'u');
  const std::string name = std::string(300 * 1024, 'n');
  const std::string key = "plugin:window|" + std::string(300 * 1024, 'k');
  // The table refuses this unknown plugin before the registered names are searched, so the
  // expected error is the ACL one and not "plugin ... not found".
  const std::string plugin = "plugin:" + std::string(300 * 1024, 'p') + "|x";
  const std::pair<std::string, std::string> cases[] = {
      {message("plugin:opener|open_url", {{"url", url}}), "Not allowed to open url " + url.substr(0, 200) + "..."},
      {message(name), "Command " + name.substr(0, 200) + "... not found"},
      {message(key), "Command " + key.substr(0, 200) + "... not allowed by ACL"},
      {message(plugin), "Command " + plugin.substr(0, 200) + "... not allowed by ACL"},
  };
  for (const auto& [m, text] : cases) EXPECT_EQ(answer_now(bridge, m, main_page), BridgeReply(std::unexpect, text));
}

// Both handlers know "get_api_base_url", so the call counts show which one was asked first and
// that the other did not see the call.
TEST_F(CommandBridgeTest, BareNamesGoToTheFirstHandlerThatTakesThem) {
  HeldCommands first({"get_api_base_url"});
  HeldCommands second({"get_api_base_url", "check_service_status"});
  // The handlers are fixed at construction, so this test needs a bridge besides the fixture's. It
  // uses the same table, token and opener.
  const CommandBridge with_commands{context.authority.access, "launch-token", opener, {&first, &second}};

  std::vector<BridgeReply> answers;
  const auto keep = [&](BridgeReply reply) { answers.push_back(std::move(reply)); };
  with_commands.handle(message("get_api_base_url"), main_page, keep);
  // Written by hand because message() would add "args"; this is the case in which the bridge
  // supplies {} itself.
  with_commands.handle(R"({"token":"launch-token","command":"check_service_status"})", main_page, keep);
  with_commands.handle(message("check_service_status", {{"x", 1}}), main_page, keep);
  EXPECT_TRUE(answers.empty()) << "a handler's call is answered by the handler";
  // These counts must stop the test when wrong, since the lines below index into `calls`.
  ASSERT_EQ(first.calls.size(), 1u);
  ASSERT_EQ(second.calls.size(), 2u);
  EXPECT_EQ(second.calls[0].args, nlohmann::json::object()) << "a call without arguments gets {}";
  EXPECT_EQ(second.calls[1].args, (nlohmann::json{{"x", 1}}));

  // Answered later, from another thread, the answer reaches the caller's callback as given.
  std::thread([&] { first.calls[0].answer(std::string(R"("http://127.0.0.1:7340")")); }).join();
  // join() has already waited for the answering thread, so `answers` can be read here without a
  // lock.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], BridgeReply(std::string(R"("http://127.0.0.1:7340")")));

  // Names no handler takes, and plugin keys, are still the bridge's own.
  EXPECT_EQ(answer_now(with_commands, message("get_api_base_urls"), main_page),
            BridgeReply(std::unexpect, "Command get_api_base_urls not found"));
  // Neither handler is offered a plugin key, even one that the table refuses.
  EXPECT_EQ(answer_now(with_commands, message("plugin:window|set_title", {{"title", "x"}}), main_page),
            BridgeReply(std::unexpect, "Command plugin:window|set_title not allowed by ACL"));
  EXPECT_EQ(answer_now(with_commands, message("get_api_base_url", nlohmann::json::object(), "other-token"), main_page),
            BridgeReply(std::unexpect, "invalid command message"));
  // Still the one call from the start: the message with the wrong token names a command that
  // `first` takes, yet did not reach it.
  EXPECT_EQ(first.calls.size(), 1u);
}

// 32 digits are two for each of 16 random bytes. Two equal tokens would need all 128 bits to
// agree, so the last check does not fail by chance in practice.
TEST(BridgeToken, FreshAndHex) {
  const std::string a = new_bridge_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, new_bridge_token());
}

}  // namespace
}  // namespace corvane::desktop
