/*
 * Checks the filter as a stream: run feeds a list of reads through one LineFilter and joins what
 * filter and finish return. The first test holds literal cases, several with a carriage return at
 * the edge of a read. The second cuts random inputs at random places and compares with a direct
 * pass over the whole input, which has no state to carry.
 */
#include "reconciler/log_relay/line_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace corvane::log_relay {
namespace {

// Feeds the reads in order, as the relay does, and returns everything the filter passes.
std::string run(const std::vector<std::string>& reads) {
  LineFilter filter;
  std::string out;
  for (const std::string& read : reads) {
    // The '?' would show up in the output if the filter returned the headroom byte without writing
    // a carriage return to it.
    std::string block(LineFilter::kHeadroom, '?');
    block += read;
    out += filter.filter(block.data(), read.size());
  }
  out += filter.finish();
  return out;
}

TEST(LineFilter, DropsACarriageReturnBeforeANewlineAndEndsTheLastLine) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string expected;
  };
  const Case cases[] = {
      {"CRLF", {"one\r\ntwo\r\n"}, "one\ntwo\n"},
      {"CR at the end of a read, LF next", {"one\r", "\ntwo\n"}, "one\ntwo\n"},
      {"CR at the end of a read, other byte next", {"one\r", "two\n"}, "one\rtwo\n"},
      {"held CR between reads ending in CR", {"\r", "\r", "\n"}, "\r\n"},
      {"lone CRs stay", {"a\rb\r\r\n"}, "a\rb\r\n"},
      {"empty lines", {"\n\n\r\n", "\n"}, "\n\n\n\n"},
      {"bytes that are not UTF-8 pass unchanged",
       {std::string("\xff\xfe\xc3(\0x\n", 7)},
       std::string("\xff\xfe\xc3(\0x\n", 7)},
      {"unterminated last line", {"one\ntwo"}, "one\ntwo\n"},
      {"CR at the end of the stream", {"one\r"}, "one\r\n"},
      {"CR alone after a complete line", {"one\n", "\r"}, "one\n\r\n"},
      {"nothing", {}, ""},
      {"empty reads", {"", "a", ""}, "a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.reads), c.expected) << c.name;
}

// Any split of the input into reads gives the output of the whole input at once.
TEST(LineFilter, ResultDoesNotDependOnHowTheInputIsSplit) {
  std::mt19937 random(7);
  const char alphabet[] = {'\r', '\n', 'a', '\r', '\xff'};
  for (int round = 0; round < 200; ++round) {
    std::string input(random() % 64, ' ');
    // The array has no terminator, so sizeof is its 5 elements; two are carriage returns, which
    // makes runs of them frequent.
    for (char& c : input) c = alphabet[random() % sizeof alphabet];
    std::string expected;
    for (std::size_t i = 0; i < input.size(); ++i) {
      // Only the last of several carriage returns goes: "\r\r\n" gives "\r\n".
      if (!(input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n')) expected += input[i];
    }
    if (!expected.empty() && expected.back() != '\n') expected += '\n';
    std::vector<std::string> reads;
    for (std::size_t at = 0; at < input.size();) {
      // A length of 0 to 4, so empty reads occur too; they leave `at` in place and the loop draws
      // again.
      const std::size_t n = std::min<std::size_t>(input.size() - at, random() % 5);
      reads.push_back(input.substr(at, n));
      at += n;
    }
    ASSERT_EQ(run(reads), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace corvane::log_relay
