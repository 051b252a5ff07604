// A diagnostic for the shell's tests and benchmarks: with CORVANE_BRIDGE_TRACE=1 in the environment
// the window layer writes what crosses it (pages served, navigations refused, pages loaded, command
// messages and their answers) to standard error, one line each, beginning "corvane-trace: ".
// Off otherwise. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::desktop {

bool trace_enabled();
void trace(std::string_view line);

// How deep a command message may nest to be traced as JSON, and how much of its text is traced.
inline constexpr std::size_t kTracedDepth = 64;
inline constexpr std::size_t kTracedBytes = 16 * 1024;

// A command message of the page as its trace shows it, without this launch's `token`: a JSON object
// nested at most kTracedDepth deep is written compactly without its "token" member; any other
// message (no JSON, no object, nested deeper) is its own text with every occurrence of the token
// written "***" and its control bytes escaped (util/text.h). Either way cut to a prefix of kTracedBytes bytes
// (util/utf8.h's clipped). Neither road recurses deeper than kTracedDepth, whatever the message.
std::string traced_message(std::string_view message, std::string_view token);

}  // namespace corvane::desktop
