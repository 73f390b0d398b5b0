#pragma once
// The fixture page (tests/fixtures/page), embedded by the same build step as
// the launcher's page.

#include "quorvel/shell/ui_assets.hpp"

namespace quorvel::shell::testing {

UiAssetTable fixture_page_assets();

}  // namespace quorvel::shell::testing
