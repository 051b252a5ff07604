/*
 * Checks the decision rules as a table, and separately the comparison that counts a start as
 * recent. Each row takes one of two base inputs, applies small changes to a copy and pairs the
 * result with the full expected Decision. Two tests walk the same table: one calls decide once and
 * compares everything, the other plays the caller and fills in what is asked until an action comes
 * out. A new row is therefore covered by both, and must also settle within the second one's limits
 * on asking.
 */
#include "reconciler/loop/decide.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Kind = ReconcileAction::Kind;
using Need = Decision::Need;
using Why = Decision::Why;

// A running instance whose marker records its definition, with nothing due.
DecisionInputs running() {
  // restart_allowed stays unset, so a row that only adds a failure sees the policy being asked
  // rather than a verdict.
  DecisionInputs in;
  in.has_instance = true;
  in.marker = MarkerFact::Present;
  return in;
}

// A service without an instance, its marker absent, nothing known of its dependencies yet.
DecisionInputs absent() {
  // has_instance keeps its default of false. With unmet_dependency unset too, these inputs
  // unchanged end in a request for Dependencies.
  DecisionInputs in;
  in.marker = MarkerFact::Absent;
  return in;
}

// Takes the inputs by value, so a change touches only this row's copy, and returns them so that
// the call fits inside a row's initializer.
template <typename Change>
DecisionInputs with(DecisionInputs in, Change change) {
  change(in);
  return in;
}

// Leaves action, why and the flags at their defaults, so the full comparison also fails when
// decide sets something besides the need.
Decision asks(Need need) {
  Decision d;
  d.need = need;
  return d;
}

// All flags stay false here; a row that expects one adds it through and_.
Decision decided(ReconcileAction action, Why why) {
  Decision d;
  d.action = std::move(action);
  d.why = why;
  return d;
}

// The counterpart of with() for an expected Decision. The trailing underscore is needed because
// `and` is an operator token in C++.
template <typename Change>
Decision and_(Decision d, Change change) {
  change(d);
  return d;
}

// `expected` is the answer to a single call with `in`, so it may be a request for a fact as well
// as an action.
struct Row {
  std::string name;
  DecisionInputs in;
  Decision expected;
};

std::vector<Row> rows() {
  // Sets the outer optional to an empty inner one, meaning looked up and nothing unmet. Assigning
  // a plain `{}` would clear the outer one instead, and decide would ask for Dependencies again.
  const auto met = [](DecisionInputs& in) { in.unmet_dependency = std::optional<std::string>{}; };
  // The inner lambda captures `yes` by value because it outlives the call that makes it.
  const auto allowed = [](bool yes) { return [yes](DecisionInputs& in) { in.restart_allowed = yes; }; };
  const auto stopped = [](DecisionInputs& in) { in.stopped_on_request = true; };
  const auto changed = [](DecisionInputs& in) { in.definition_changed = true; };
  const auto failed = [](DecisionInputs& in) { in.failed = true; };
  const auto unhealthy = [](DecisionInputs& in) { in.unhealthy_for_restart = true; };
  const auto due = [](DecisionInputs& in) { in.check_due = true; };
  const auto by_policy = [](Decision& d) { d.by_policy = true; };
  const auto ended = [](EndedFact fact) { return [fact](DecisionInputs& in) { in.ended = fact; }; };
  // Folds over the comma operator, so the changes run from left to right and a later one wins on
  // the same field. The changes are captured by copy, which lets the combined change outlive this
  // call.
  const auto all = [](auto... changes) { return [=](DecisionInputs& in) { (changes(in), ...); }; };
  return {
      // With an instance.
      {"the marker is read first", with(running(), [](DecisionInputs& in) { in.marker.reset(); }), asks(Need::Marker)},
      {"nothing to do", running(), decided(Kind::Nothing, Why::Settled)},
      {"a changed definition restarts", with(running(), changed), decided(Kind::Restart, Why::DefinitionChanged)},
      {"a change outranks a failure, without asking the policy", with(running(), all(changed, failed)),
       decided(Kind::Restart, Why::DefinitionChanged)},
      {"an unreadable marker is no change",
       with(running(), all(changed, [](DecisionInputs& in) { in.marker = MarkerFact::Unreadable; })),
       decided(Kind::Nothing, Why::Settled)},
      {"a failed instance asks the policy", with(running(), failed), asks(Need::RestartVerdict)},
      {"an unhealthy instance asks the policy", with(running(), unhealthy), asks(Need::RestartVerdict)},
      {"a failed instance the policy allows", with(running(), all(failed, allowed(true))),
       and_(decided(Kind::Restart, Why::ByPolicy), by_policy)},
      {"an unhealthy instance the policy allows", with(running(), all(unhealthy, allowed(true))),
       and_(decided(Kind::Restart, Why::ByPolicy), by_policy)},
      {"a refused restart still gets its due check", with(running(), all(unhealthy, allowed(false), due)),
       decided(Kind::HealthCheck, Why::CheckDue)},
      {"a refused restart does nothing", with(running(), all(failed, allowed(false))),
       decided(Kind::Nothing, Why::Settled)},
      {"an allowed restart outranks a due check", with(running(), all(unhealthy, allowed(true), due)),
       and_(decided(Kind::Restart, Why::ByPolicy), by_policy)},
      {"a check is due", with(running(), due), decided(Kind::HealthCheck, Why::CheckDue)},
      {"stopped on request: no restart for a change", with(running(), all(changed, stopped)),
       decided(Kind::Nothing, Why::StoppedOnRequest)},
      {"stopped on request: no restart by policy", with(running(), all(failed, allowed(true), stopped, due)),
       decided(Kind::Nothing, Why::StoppedOnRequest)},
      {"stopped on request: a due check still runs", with(running(), all(due, stopped)),
       decided(Kind::HealthCheck, Why::CheckDue)},

      // Without an instance.
      {"stopped on request, before anything is read", with(DecisionInputs{}, stopped),
       decided(Kind::Nothing, Why::StoppedOnRequest)},
      {"stopped on request outranks the rest", with(absent(), all(stopped, met, ended(EndedFact::SameDefinition))),
       decided(Kind::Nothing, Why::StoppedOnRequest)},
      {"the marker is read next", DecisionInputs{}, asks(Need::Marker)},
      {"an unreadable marker", with(absent(), [](DecisionInputs& in) { in.marker = MarkerFact::Unreadable; }),
       decided(Kind::Nothing, Why::MarkerUnreadable)},
      {"a marker written since discovery",
       with(absent(), all(met, [](DecisionInputs& in) { in.marker = MarkerFact::Present; })),
       decided(Kind::Nothing, Why::StartedSinceDiscovery)},
      {"started since the pass began", with(absent(), all(met, [](DecisionInputs& in) { in.started_since = true; })),
       decided(Kind::Nothing, Why::StartedThisPass)},
      {"an end under this definition asks the policy", with(absent(), ended(EndedFact::SameDefinition)),
       asks(Need::RestartVerdict)},
      {"the policy keeps an ended service down", with(absent(), all(ended(EndedFact::SameDefinition), allowed(false))),
       and_(decided(Kind::Nothing, Why::KeptDown), [](Decision& d) { d.kept_down = true; })},
      {"the policy restarts an ended service",
       with(absent(), all(ended(EndedFact::SameDefinition), allowed(true), met)),
       and_(decided(Kind::Start, Why::Start), [](Decision& d) { d.restart_after_end = true; })},
      {"an end under another definition is forgotten, the policy not asked",
       with(absent(), all(ended(EndedFact::OtherDefinition), met)),
       and_(decided(Kind::Start, Why::Start), [](Decision& d) { d.forget_end = true; })},
      {"forgotten while the download runs",
       with(absent(), all(ended(EndedFact::OtherDefinition), [](DecisionInputs& in) { in.downloading = true; })),
       and_(decided(Kind::Nothing, Why::Downloading), [](Decision& d) { d.forget_end = true; })},
      {"a download in progress, dependencies not looked up",
       with(absent(), [](DecisionInputs& in) { in.downloading = true; }), decided(Kind::Nothing, Why::Downloading)},
      {"the dependencies are looked up last", absent(), asks(Need::Dependencies)},
      {"a dependency holds it back",
       with(absent(),
            [](DecisionInputs& in) { in.unmet_dependency = std::optional<std::string>{"dependency 'db' not found"}; }),
       decided(ReconcileAction::waiting_for_dependency("dependency 'db' not found"), Why::Waiting)},
      {"every dependency met", with(absent(), met), decided(Kind::Start, Why::Start)},
      {"instance facts play no part without one", with(absent(), all(met, changed, failed, unhealthy, due)),
       decided(Kind::Start, Why::Start)},
  };
}

// The single fields are compared first so that a failure shows which one differs; the whole
// comparison at the end adds the flags, such as kept_down and forget_end. These checks are not
// fatal, so one bad row does not hide the rows after it.
TEST(DecideTest, EveryRuleOfTheStep) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const Decision got = decide(row.in);
    EXPECT_EQ(got.need, row.expected.need);
    EXPECT_EQ(got.action, row.expected.action) << got.action.debug_string();
    EXPECT_EQ(got.why, row.expected.why);
    EXPECT_EQ(got, row.expected);
  }
}

// A caller that fills in what is asked reaches a decision: no fact is asked for twice.
TEST(DecideTest, AskingEndsOnceTheFactsAreIn) {
  // Traced for empty inputs: decide asks for the Marker, gets Absent, asks for Dependencies, gets
  // none unmet, and answers Start after two requests.
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    DecisionInputs in = row.in;
    std::vector<Need> asked;
    Decision d = decide(in);
    while (d.need != Need::None) {
      // There are three needs besides None, so a fourth request would have to repeat one. A failed
      // ASSERT leaves the test, which keeps a decide that goes on asking from looping forever.
      ASSERT_LT(asked.size(), 3u);
      for (Need seen : asked) ASSERT_NE(seen, d.need);
      asked.push_back(d.need);
      // Gives the answer that lets the step go furthest: without an instance, Present would end it
      // at once as StartedSinceDiscovery, and the later requests would go untried.
      if (d.need == Need::Marker) in.marker = in.has_instance ? MarkerFact::Present : MarkerFact::Absent;
      if (d.need == Need::RestartVerdict) in.restart_allowed = true;
      if (d.need == Need::Dependencies) in.unmet_dependency = std::optional<std::string>{};
      d = decide(in);
    }
  }
}

// Pins the edge of the `>=`: one nanosecond before the moment does not count, the moment itself
// does, and a service with no recorded start never does.
TEST(DecideTest, AStartAtTheMomentCountsAsOneSinceIt) {
  const Clock::SteadyTime since = std::chrono::steady_clock::now();
  EXPECT_FALSE(started_since(std::nullopt, since));
  EXPECT_FALSE(started_since(since - std::chrono::nanoseconds(1), since));
  EXPECT_TRUE(started_since(since, since));
  EXPECT_TRUE(started_since(since + std::chrono::seconds(1), since));
  EXPECT_TRUE(started_since(since, Clock::SteadyTime::min()));  // before the first pass
}

}  // namespace
}  // namespace corvane
