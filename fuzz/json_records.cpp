// Arbitrary bytes into every public JSON reader of the release-manifest
// records, the piece readers and the untyped reader. None may crash; every
// error must carry a position inside the input; whatever reads must write and
// read back to an equal value; whatever the untyped reader accepts must be
// JSON to nlohmann as well.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "quorvel/format/envelope_json.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"

namespace {

using namespace quorvel;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "json_records: %s\n", what);
    std::abort();
}

// The line and column must name a place in the input.
void check_position(std::string_view input, const json::JsonError& error) {
    if (error.line() == 0) fail("error without a position");
    std::size_t line_start = 0;
    for (std::size_t line = 1; line < error.line(); ++line) {
        const std::size_t feed = input.find('\n', line_start);
        if (feed == std::string_view::npos) fail("error line beyond the input");
        line_start = feed + 1;
    }
    const std::size_t offset = line_start + error.column();
    if (offset > input.size()) fail("error column beyond the input");
    if (input.substr(line_start, error.column()).find('\n') != std::string_view::npos)
        fail("error column crosses a line feed");
    if (error.display().empty()) fail("empty error text");
}

template <typename T>
void check(std::string_view input, const std::expected<T, json::JsonError>& result) {
    if (!result) check_position(input, result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const base::ByteView bytes(data, size);
    const std::string_view text = base::as_text(bytes);

    auto manifest = format::release_manifest_from_json_bytes(bytes);
    check(text, manifest);
    if (manifest) {
        auto again =
            format::release_manifest_from_json_bytes(base::as_bytes(format::manifest_to_pretty_json(*manifest)));
        if (!again || *again != *manifest) fail("manifest does not round-trip");
    }

    auto block = format::parse_authentication_block_json(text);
    check(text, block);
    if (block) {
        auto again = format::parse_authentication_block_json(format::authentication_block_to_pretty_json(*block));
        if (!again || *again != *block) fail("authentication block does not round-trip");
    }
    check(text, format::parse_worker_envelope_json(text));

    {
        json::Reader reader(text);
        check(text, format::parse_manifest_file_entries_json(reader));
        if (reader.offset() > size) fail("reader beyond the input");
    }
    {
        json::Reader reader(text);
        check(text, format::parse_manifest_chunk_entries_json(reader));
    }
    {
        json::Reader reader(text);
        check(text, format::parse_optional_wrapped_dek_json(reader));
    }

    auto value = json::read_document<nlohmann::json>(bytes);
    check(text, value);
    if (value) {
        if (!nlohmann::json::accept(text)) fail("accepted what nlohmann refuses");
        auto again = json::read_document<nlohmann::json>(std::string_view(json::to_compact_json(*value)));
        if (!again || *again != *value) fail("value does not round-trip");
    }
    return 0;
}
