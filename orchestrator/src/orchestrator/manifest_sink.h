// ManifestSink: where the manifest intake puts the running copy of each manifest it accepts.
//
// The reconciler is the real sink; tests record what arrives.
#pragma once

#include <memory>

#include "manifest/manifest.h"

namespace corvane {

class ManifestSink {
 public:
  virtual ~ManifestSink() = default;
  // Replaces the manifest that runs. Called by the intake with its lock held, after the history
  // took the manifest, on the executor of the intake's caller; must not block for long.
  virtual void set_manifest(std::shared_ptr<const Manifest> running) = 0;
};

}  // namespace corvane
