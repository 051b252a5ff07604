// What a set of the service overrides came to (overrides.h): stored, or refused before it was
// stored because the newest manifest cannot pass the pipeline with them.
#pragma once

#include <optional>

#include "util/error.h"

namespace corvane {

struct OverridesChange {
  // The pipeline's error with the new overrides (the renderer's "Template error: ..."); none when
  // they were stored.
  std::optional<CorvaneError> refused;
};

}  // namespace corvane
