// Arbitrary bytes as a game's "state.json". Reading must never crash; every
// error carries a position; a state that reads must write, in both forms, to
// text that reads back to an equal state.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quorvel/json/writer.hpp"
#include "quorvel/runtime/installation_state.hpp"

namespace {

using namespace quorvel;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "installation_state: %s\n", what);
    std::abort();
}

void round_trip(const runtime::InstallationState& state, const std::string& text) {
    auto again = runtime::parse_installation_state(base::as_bytes(text));
    if (!again) fail("a written state does not read back");
    if (*again != state) fail("a written state reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state = runtime::parse_installation_state(base::ByteView(data, size));
    if (!state) {
        if (state.error().line() == 0) fail("error without a position");
        return 0;
    }
    round_trip(*state, runtime::installation_state_to_pretty_json(*state));
    std::string compact;
    auto writer = json::Writer::compact(compact);
    runtime::installation_state_to_json(*state, writer);
    round_trip(*state, compact);
    return 0;
}
