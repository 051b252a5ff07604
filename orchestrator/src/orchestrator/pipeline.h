// ManifestPipeline: what every manifest passes on its way in, giving the copy for the history and
// the copy that runs.
//
//   history copy: the input resolved for the platform (names and labels filled, the platform's
//                 variant merged in, variants removed), validated; no overrides, no templates.
//   running copy: the history copy with each service's name set to its key, the overrides
//                 applied and every template rendered, validated again.
// Both keep the input's source and applied_at. A pipeline is a plain value built afresh for each
// intake (ManifestIntake), so it carries the host values of that moment.
#pragma once

#include <optional>
#include <string_view>

#include "manifest/manifest.h"
#include "manifest/platform.h"
#include "manifest/service_overrides.h"
#include "manifest/template/template_vars.h"
#include "util/error.h"

namespace corvane {

// The value of {{OrchestratorVersion}}.
inline constexpr std::string_view kOrchestratorVersion = "0.1.2";

struct PipelineOutput {
  Manifest history;
  Manifest running;
};

struct ManifestPipeline {
  Platform platform;
  HostVars host_vars;
  OrchestratorVars orchestrator_vars;
  std::optional<ServiceOverrides> overrides;  // applied when present, even when empty

  // Fails with the first error of resolution, validation (Manifest::validate's texts) or
  // rendering (the template error naming its place). Pure: safe on any thread.
  Result<PipelineOutput> process(const Manifest& input) const;
};

}  // namespace corvane
