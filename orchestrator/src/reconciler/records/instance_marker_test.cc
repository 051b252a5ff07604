/*
 * Tests the marker's validation, its kind tests and touch(), and the debug texts of the
 * neighbouring records. Most cases start from a ready-made valid marker and break one or two
 * things in it, so the expected result follows from that change alone. Where two rules are broken
 * at once, the case fixes which of them is reported.
 */
#include "reconciler/records/instance_marker.h"

#include <gtest/gtest.h>

#include "reconciler/records/reconcile_action.h"
#include "reconciler/records/test_markers.h"

namespace corvane {
namespace {

using testing::binary_marker;
using testing::static_marker;

TEST(InstanceMarkerTest, ValidateReportsTheFirstBrokenInvariant) {
  struct Case {
    const char* what;
    InstanceMarker marker;
    std::string error;  // empty: valid
  };
  std::vector<Case> cases;
  cases.push_back({"binary", binary_marker("web"), ""});
  cases.push_back({"static", static_marker("site"), ""});
  InstanceMarker m = binary_marker("web");
  m.service_type = "Binary";
  m.service_name.clear();
  // Both the type and the name are broken here; the expected text proves that the type is looked
  // at first.
  cases.push_back({"type before name", m, "Invalid service_type: 'Binary'. Must be 'binary' or 'static'"});
  m = binary_marker("web");
  m.process.reset();
  m.static_info = static_marker("web").static_info;
  // This marker also carries a static record, yet the missing process is what gets reported.
  cases.push_back({"binary without process", m, "Binary service missing process information"});
  m = binary_marker("web");
  m.static_info = static_marker("web").static_info;
  cases.push_back({"binary with both", m, "Service cannot have both process and static information"});
  m = static_marker("site");
  m.process = binary_marker("x").process;
  m.service_name.clear();
  // The name is empty as well, so this case fixes that the conflict between the records comes
  // before the name.
  cases.push_back({"static with both", m, "Service cannot have both process and static information"});
  m = static_marker("site");
  m.static_info.reset();
  cases.push_back({"static without info", m, "Static service missing static information"});
  m = binary_marker("");
  cases.push_back({"empty name", m, "Service name cannot be empty"});
  m = binary_marker("web");
  m.service_runtime_hash.clear();
  cases.push_back({"empty hash", m, "Service runtime hash cannot be empty"});
  for (const auto& c : cases) {
    auto r = c.marker.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what;
    } else {
      // ASSERT rather than EXPECT, because reading error() from a result that holds a value is
      // undefined.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(InstanceMarkerTest, KindTestsLookAtTypeAndTheirOwnRecordOnly) {
  InstanceMarker m = binary_marker("web");
  EXPECT_TRUE(m.is_binary());
  EXPECT_FALSE(m.is_static());
  m.static_info = static_marker("web").static_info;
  EXPECT_TRUE(m.is_binary());  // static_info is not looked at
  m.service_type = "Binary";
  EXPECT_FALSE(m.is_binary());
  EXPECT_FALSE(m.is_static());
  EXPECT_TRUE(static_marker("s").is_static());
}

TEST(InstanceMarkerTest, TouchChangesOnlyUpdatedAt) {
  InstanceMarker m = binary_marker("web");
  const Timestamp before = now_utc();
  m.touch();
  // Not a strict comparison, as two readings of the clock may give the same time.
  EXPECT_GE(m.updated_at, before);
  // A second fresh marker takes over only the new time, so a change to another compared field
  // would make the two differ.
  InstanceMarker expected = binary_marker("web");
  expected.updated_at = m.updated_at;
  EXPECT_EQ(m, expected);
}

TEST(InstanceMarkerTest, DebugTexts) {
  HealthInfo h;
  EXPECT_EQ(h.debug_string(),
            "HealthInfo { status: Unknown, consecutive_failures: 0, last_check: None, next_check: None }");
  h.status = HealthStatus::unhealthy("said \"no\"\n");
  h.consecutive_failures = 2;
  h.last_check = testing::at("2026-01-02T03:04:05.5Z");
  EXPECT_EQ(h.debug_string(),
            "HealthInfo { status: Unhealthy(\"said \\\"no\\\"\\n\"), consecutive_failures: 2, "
            "last_check: 2026-01-02T03:04:05.500Z, next_check: None }");
  EXPECT_EQ(ReconcileAction(ReconcileAction::Kind::Restart).debug_string(), "Restart");
  EXPECT_EQ(ReconcileAction::waiting_for_dependency("dependency 'db' not found").debug_string(),
            "WaitingForDependency(\"dependency 'db' not found\")");
  // Mixes named escapes, a NUL, control bytes, the two-byte U+0085, the three-byte U+200B and a
  // lone 0xFF that is not UTF-8. The letters in between end each escape, since none of them would
  // extend it.
  static constexpr char kOdd[] = "a\"b\\c\0d\te\rf\x01g\x7f\xc2\x85h\xe2\x80\x8bi\xff";
  // The length is passed because the text holds a NUL, at which a plain C string would end after
  // "c". The 1 taken off is the literal's own terminator.
  EXPECT_EQ(ReconcileAction::waiting_for_dependency(std::string(kOdd, sizeof kOdd - 1)).debug_string(),
            "WaitingForDependency(\"a\\\"b\\\\c\\0d\\te\\rf\\u{1}g\\u{7f}\\u{85}h\\u{200b}i\\xFF\")");
  auto timed_out = ReconcileResult::timed_out("web", 60, ServiceState::Running);
  EXPECT_EQ(timed_out.action, ReconcileAction::Kind::Nothing);
  EXPECT_FALSE(timed_out.success);
  EXPECT_EQ(timed_out.error, "Reconciliation timed out after 60s");
  // The one state passed in must come back as both the previous and the new state.
  EXPECT_EQ(timed_out.previous_state, ServiceState::Running);
  EXPECT_EQ(timed_out.new_state, ServiceState::Running);
}

}  // namespace
}  // namespace corvane
