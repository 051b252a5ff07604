// Template rendering of a manifest's services: Manifest::render_with and Service::render_with.
#include "manifest/manifest.h"
#include "manifest/template/renderer.h"

namespace corvane {

namespace {

// Renders `field` in place; on failure the field keeps its text.
Status render_field(std::string& field, const TemplateContext& context, std::string_view place, RenderBudget& budget) {
  auto rendered = render_template_field(field, context, place, budget);
  if (!rendered) return fail(std::move(rendered.error()));
  field = std::move(*rendered);
  return {};
}

// Renders each value of a map in key order, the place being `prefix` and the key.
Status render_values(std::map<std::string, std::string>& values, const TemplateContext& context,
                     std::string_view prefix, RenderBudget& budget) {
  std::string place(prefix);
  for (auto& [key, value] : values) {
    // Cutting back to the prefix drops the previous key: after `env.A` the key `B` gives `env.B`,
    // not `env.AB`.
    place.resize(prefix.size());
    place += key;
    if (auto ok = render_field(value, context, place, budget); !ok) return ok;
  }
  return {};
}

// Arguments go in list order under places counted from 0, and those before a failing one stay
// rendered.
Status render_args(std::vector<std::string>& args, const TemplateContext& context, RenderBudget& budget) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto ok = render_field(args[i], context, "args[" + std::to_string(i) + "]", budget); !ok) return ok;
  }
  return {};
}

}  // namespace

// A configuration without a port gives 0, so `{{ServicePort}}` then renders as the text 0.
std::uint16_t Service::template_port() const { return config.port().value_or(0); }

Status Service::render_with(const ManifestVars& vars, RenderBudget& budget) {
  // Name and port are read before any field changes, and rendering touches neither, so one context
  // serves all the fields. An empty name has to be filled beforehand, as Manifest::resolve does
  // from the key.
  const TemplateContext context = service_template_context(vars, name, template_port());
  if (auto ok = render_field(source, context, "source", budget); !ok) return ok;
  if (auto* st = config.static_config()) return render_values(st->runtime_config, context, "runtime_config.", budget);
  // What is not static is taken to be binary here; a third kind of configuration would need its
  // own branch before this dereference.
  auto& bin = *config.binary();
  if (auto ok = render_values(bin.env, context, "env.", budget); !ok) return ok;
  return render_args(bin.args, context, budget);
}

Status Manifest::render_with(HostVars host, OrchestratorVars orchestrator) {
  const ManifestVars vars{std::move(host), std::move(orchestrator), version};
  // One budget for the whole loop makes the size cap count across services; a fresh one per
  // service would cap each alone.
  RenderBudget budget;
  for (auto& [key, service] : services) {
    if (auto ok = service.render_with(vars, budget); !ok) return ok;
  }
  return {};
}

}  // namespace corvane
