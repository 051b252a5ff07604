// ReconcilerSink: the manifest intake's sink that hands each accepted running copy to the
// reconciler. The intake has already logged "Setting new manifest with {n} services"; this only
// swaps the reconciler's manifest snapshot, which never waits.
#pragma once

#include <memory>

#include "orchestrator/manifest_sink.h"
#include "reconciler/loop/reconciler.h"

namespace corvane {

class ReconcilerSink : public ManifestSink {
 public:
  explicit ReconcilerSink(Reconciler reconciler) : reconciler_(std::move(reconciler)) {}
  void set_manifest(std::shared_ptr<const Manifest> running) override { reconciler_.set_manifest(std::move(running)); }

 private:
  Reconciler reconciler_;
};

}  // namespace corvane
