// For tests of the shell's roads over the real embedded orchestrator: the orchestrator in the
// slots as the start-up leaves it in embedded mode.
#pragma once

#include <gtest/gtest.h>

#include "orchestrator/config.h"
#include "startup/embedded_orchestrator.h"
#include "startup/shell_slots.h"

namespace corvane::desktop::testing {

// An orchestrator from `factory` on `config`, its API server serving (its sender in the API slot),
// started; the mode embedded and the embedded address published. A step that fails fails the test.
inline void put_serving_orchestrator(OrchestratorFactory& factory, const OrchestratorConfig& config,
                                     ShellSlots& slots) {
  auto created = factory.create(config);
  ASSERT_TRUE(created) << created.error();
  slots.orchestrator.put(*created);
  auto served = (*created)->serve_api();
  ASSERT_TRUE(served) << served.error();
  slots.api_shutdown.put(*served);
  ASSERT_TRUE((*created)->start());
  slots.mode.set(ServiceMode::Embedded);
  slots.api_address.publish(ServiceMode::Embedded);
}

}  // namespace corvane::desktop::testing
