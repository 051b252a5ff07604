#include "orchestrator/pipeline.h"

namespace corvane {

Result<PipelineOutput> ManifestPipeline::process(const Manifest& input) const {
  PipelineOutput out{input, {}};
  if (auto r = out.history.resolve(platform); !r) return fail(r.error());
  // Every road validates, the JSON body of the API too: a manifest read from a request is
  // neither name-filled nor validated before it gets here.
  if (auto r = out.history.validate(); !r) return fail(r.error());
  out.running = out.history;
  // Markers, working directories and look-ups go by key: what runs is named by its key, and
  // {{ServiceName}} renders as that name.
  for (auto& [key, service] : out.running.services) service.name = key;
  if (overrides) out.running.override_with(*overrides);
  if (auto r = out.running.render_with(host_vars, orchestrator_vars); !r) return fail(r.error());
  if (auto r = out.running.validate(); !r) return fail(r.error());
  return out;
}

}  // namespace corvane
