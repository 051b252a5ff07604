// The two long Markdown guides of the manifest's API schemas: the descriptions of the
// RestartConfig and HealthCheckConfig schemas, as the API reference page shows them.
#pragma once

namespace corvane {

extern const char* const kRestartGuide;
extern const char* const kHealthCheckGuide;

}  // namespace corvane
