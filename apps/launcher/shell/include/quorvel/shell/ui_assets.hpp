#pragma once
// The page's files, stored inside the program: one Brotli stream per file in
// read-only data, made when the program is built (tools/embed_web_assets).
// Every lookup decompresses anew into a buffer that the caller owns; nothing
// is cached, and the table may be read from any thread.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvel/base/bytes.hpp"

namespace quorvel::shell {

struct EmbeddedAsset {
    std::string_view key;     // absolute path: "/index.html", "/assets/index-15y52CGJ.js"
    std::string_view stored;  // one complete Brotli stream of the file
    std::size_t plain_size;   // the file's size before compression
};

// Content-security-policy hashes of one document: the page's script files
// ("'sha256-<base64>'") and the document's inline scripts (never any here).
struct ScriptHashes {
    std::span<const std::string_view> scripts;
    std::span<const std::string_view> inline_scripts;
};

class UiAssetTable {
public:
    UiAssetTable() = default;
    // assets sorted by key, as the generator writes them.
    UiAssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes)
        : assets_(assets), script_hashes_(script_hashes) {}

    // The file's plain bytes; nothing when the key is not in the table or its
    // stream does not decompress to the recorded size.
    std::optional<base::Bytes> get(std::string_view key) const;
    std::span<const EmbeddedAsset> list() const { return assets_; }
    ScriptHashes script_hashes(std::string_view document_key) const;

private:
    std::span<const EmbeddedAsset> assets_;
    std::span<const std::string_view> script_hashes_;
};

inline constexpr std::string_view kStartPage = "/index.html";

// One answer of the page's origin: the record that served it, its plain bytes
// and its media type.
struct ServedAsset {
    std::string key;
    base::Bytes bytes;
    std::string_view media_type;
};

// Answers a request path of the page's origin (percent-encoded as in the
// address): "" and "/" give the start page, any other path its record, and a
// path that matches no record (or cannot be decoded) the start page again.
// Nothing only when the start page itself is missing.
std::optional<ServedAsset> serve_asset(const UiAssetTable& table, std::string_view request_path);

// The media type of a file by its name's extension; "application/octet-stream"
// for one that is not known.
std::string_view media_type_for(std::string_view key);

// "'sha256-" + Base64 of the SHA-256 of the bytes + "'": the form in which a
// content security policy names a script.
std::string script_hash_source(base::ByteView plain);

// Decodes %XX escapes; nothing for a '%' without two hexadecimal digits or an
// escape that stands for NUL.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace quorvel::shell
