#pragma once
// The launcher's page, embedded from the built page folder when the program is
// built. Defined by the generated source of the target quorvel::launcher_page
// (see apps/launcher/CMakeLists.txt and QUORVEL_WEB_DIST).

#include "quorvel/shell/ui_assets.hpp"

namespace quorvel::shell {

UiAssetTable launcher_page_assets();

}  // namespace quorvel::shell
