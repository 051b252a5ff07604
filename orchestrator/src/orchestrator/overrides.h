// The service overrides of Orchestrator (defined in overrides.cc), stored in the history database
// under "service_overrides" and applied by the manifest pipeline to every manifest it processes.
//
// get_service_overrides: the Store's read, unchanged (none when nothing is stored).
// get_service_overrides_json: the Store's shared JSON text of them, unchanged.
// set_service_overrides: first, under the intake's lock, the newest history manifest passes the
// pipeline with the new overrides; when it cannot (a value that does not render: "Template error:
// ... unclosed tag"), the change is refused with that error (OverridesChange::refused) and nothing
// is stored, so no later manifest road fails because of it.
// set_service_overrides / clear_service_overrides: the Store's write or removal (its error
// unchanged); then, when the history holds a manifest and the reconciliation loop runs (a hung
// loop counts as not running), the newest entry with the new overrides runs: for a set, the
// rendering that checked them, under the same hold of the intake's lock
// (ManifestIntake::store_overrides), so the manifest is rendered once; for a clear, the entry
// passes the pipeline again (ManifestIntake::reapply_latest). Its error is returned, with the
// overrides already stored or cleared: nothing is rolled back. When the loop does not run the
// stored overrides take effect with the next manifest that passes the pipeline (the restoration
// at start included).
#pragma once

#include "orchestrator/orchestrator.h"
