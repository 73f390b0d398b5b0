#pragma once
// The program a play session starts. A release keeps the entry point its
// build was detected with (for a standard PC export, its Windows launcher),
// so that it stays right for Windows players; on this platform a Windows
// program cannot run, and the session starts the release's Linux launcher
// in its place.

#include <optional>
#include <string>
#include <string_view>

#include "quorvel/format/records.hpp"

namespace quorvel::runtime {

// The entry point itself, unless it names a Windows program (".exe", in any
// case); then the release's Linux launcher: the ".sh" of the same stem beside
// it ("Game.exe" gives "Game.sh"), else the first in byte order of the ".sh"
// files at the top of the release, which is what the build's detection takes
// as its Linux candidate. Nothing when the release holds neither.
std::optional<std::string> entry_program(const format::ReleaseManifest& manifest, std::string_view entry_point);

}  // namespace quorvel::runtime
