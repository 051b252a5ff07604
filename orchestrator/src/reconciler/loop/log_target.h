#pragma once

#include <string_view>

namespace corvane {

// The log target of the reconciliation loop: its passes, steps and exit watches.
inline constexpr std::string_view kReconcilerTarget = "corvane::reconciler::reconciler";

}  // namespace corvane
