/*
 * Looks up the embedded files of the user interface, unpacks them with Brotli and hands them out
 * with a media type. A request goes through serve_asset, which decodes the path into a key, asks
 * the table for it and falls back to the start page when the table has no usable record. The media
 * type is chosen from the key that was really served. Apart from that path, script_hash_source
 * turns the bytes of a script into a hash source for a content security policy.
 */
#include "quorvel/shell/ui_assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "quorvel/base/sha256.hpp"

namespace quorvel::shell {
namespace {

// Standard Base64 with padding. The reserved size is exact: a 32-byte digest gives (32 + 2) / 3 *
// 4 = 44 characters, the last of them "=".
std::string base64(base::ByteView bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is read off in four groups of six bits, highest
        // first: 4D 61 6E gives 19, 22, 5, 46, which is "TWFu".
        std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
    }
    // One or two bytes are left over, and the missing ones count as zero bits. A single 4D gives
    // "TQ==".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<base::Bytes> UiAssetTable::get(std::string_view key) const {
    // The binary search relies on assets_ being sorted by key. It stops at the first key that is
    // not less than the wanted one, so equality still has to be tested.
    auto found = std::lower_bound(assets_.begin(), assets_.end(), key,
                                  [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
    if (found == assets_.end() || found->key != key) return std::nullopt;

    // The plain size is known, so one exact buffer serves; a stream that ends
    // early, runs long or is corrupt counts as a missing record.
    base::Bytes plain(found->plain_size);
    // Holds the room in the buffer before the call and the number of bytes written after it. A
    // stream that is too long fails in the call, while a short one succeeds with a smaller count,
    // hence both tests below.
    std::size_t decoded = plain.size();
    auto result = BrotliDecoderDecompress(
        found->stored.size(), reinterpret_cast<const std::uint8_t*>(found->stored.data()), &decoded, plain.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain.size()) return std::nullopt;
    return plain;
}

// The path is ignored, so every page gets the same script hashes, and the second list stays empty.
ScriptHashes UiAssetTable::script_hashes(std::string_view) const { return {script_hashes_, {}}; }

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two digits must follow the percent sign: "%41" passes and becomes "A", while "%4" makes
        // the whole text invalid.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        // An escaped zero byte is refused together with bad digits.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// An empty path, "/" and a path that cannot be decoded all lead to the start page. The result is
// empty only if the start page itself cannot be read.
std::optional<ServedAsset> serve_asset(const UiAssetTable& table, std::string_view request_path) {
    std::string key(kStartPage);
    if (request_path != "" && request_path != "/") {
        if (auto decoded = percent_decode(request_path)) key = std::move(*decoded);
    }
    auto bytes = table.get(key);
    if (!bytes && key != kStartPage) {
        key = std::string(kStartPage);
        bytes = table.get(key);
    }
    if (!bytes) return std::nullopt;
    // Has to come before key is moved away. The view stays valid because it points to a literal
    // and not into key.
    std::string_view type = media_type_for(key);
    return ServedAsset{std::move(key), std::move(*bytes), type};
}

std::string_view media_type_for(std::string_view key) {
    struct Kind {
        std::string_view extension, type;
    };
    static constexpr std::array<Kind, 15> kKinds = {{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    std::string_view name = key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
    // The name must be longer than the extension, so a file called just ".html" gets the general
    // type. Case counts, so "A.PNG" does too.
    for (const Kind& kind : kKinds)
        if (name.size() > kind.extension.size() && name.ends_with(kind.extension)) return kind.type;
    return "application/octet-stream";
}

// The single quotes belong to the policy syntax. The hash covers the unpacked bytes, since the
// browser hashes the script text it receives.
std::string script_hash_source(base::ByteView plain) {
    base::Digest digest = base::sha256(plain);
    return "'sha256-" + base64(digest) + "'";
}

}  // namespace quorvel::shell
