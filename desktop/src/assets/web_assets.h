// The embedded asset table of the web front end's build (desktop/web), generated when the program
// is built.
#pragma once

#include "assets/asset_table_data.h"

namespace corvane::desktop {

const AssetTableData& web_assets();

}  // namespace corvane::desktop
