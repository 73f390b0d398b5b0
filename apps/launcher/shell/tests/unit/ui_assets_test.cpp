// The embedded asset table, built from the fixture page by the same step as
// the launcher's page: lookups, the serving rules and the script hash.

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>

#include "fixture_page.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/shell/ui_assets.hpp"

namespace quorvel::shell {
namespace {

// Root folder of the fixture page. An asset key is a slash followed by the file's path relative to
// this folder.
const std::filesystem::path kPage = QUORVEL_SHELL_FIXTURE_PAGE;

base::Bytes file(const char* relative) { return base::read_file(kPage / relative).value(); }

TEST(UiAssetTable, HoldsEveryFileOfThePageCompressedAndGivesItBackExactly) {
    UiAssetTable table = testing::fixture_page_assets();
    std::vector<std::string> keys;
    for (const EmbeddedAsset& asset : table.list()) keys.emplace_back(asset.key);
    // The keys are expected in byte order and hold the real file name, with its space unescaped;
    // percent escapes occur only in request paths.
    EXPECT_EQ(keys, (std::vector<std::string>{"/assets/app.js", "/assets/style.css", "/docs/read me.txt", "/index.html",
                                              "/noise.png", "/popup.html"}));
    for (const EmbeddedAsset& asset : table.list()) {
        SCOPED_TRACE(asset.key);
        auto plain = table.get(asset.key);
        ASSERT_TRUE(plain);
        // The leading slash has to go, because joining an absolute path to kPage would discard
        // kPage. The temporary string supplies the terminated text that file needs and lives until
        // the comparison is done.
        EXPECT_EQ(*plain, file(std::string(asset.key.substr(1)).c_str()));
        EXPECT_EQ(plain->size(), asset.plain_size);
    }
    // Incompressible bytes are stored all the same, a little larger.
    auto record = [&](std::string_view key) {
        // The key must be present, since the result is dereferenced without comparing it to the
        // end. Both list calls must also refer to the same storage for the iterators to form a
        // range.
        return *std::find_if(table.list().begin(), table.list().end(), [&](auto& a) { return a.key == key; });
    };
    EXPECT_GT(record("/noise.png").stored.size(), record("/noise.png").plain_size);
    EXPECT_LT(record("/assets/app.js").stored.size(), record("/assets/app.js").plain_size);
}

TEST(UiAssetTable, KeysMatchExactly) {
    UiAssetTable table = testing::fixture_page_assets();
    // Lookup neither adds a slash, folds case nor trims. Falling back to the start page is the
    // work of serve_asset, not of get.
    for (const char* key : {"index.html", "/INDEX.HTML", "/index.html/", "", "/", "/assets", "/assets/app.js "})
        EXPECT_FALSE(table.get(key)) << key;
}

TEST(UiAssetTable, ScriptHashIsTheSha256OfTheScriptInBase64) {
    UiAssetTable table = testing::fixture_page_assets();
    ScriptHashes hashes = table.script_hashes("/index.html");
    ASSERT_EQ(hashes.scripts.size(), 1u);
    EXPECT_TRUE(hashes.inline_scripts.empty());
    // The hash covers the decompressed script, since a browser hashes the script it receives and
    // not the stored stream.
    EXPECT_EQ(hashes.scripts[0], script_hash_source(*table.get("/assets/app.js")));
    // A 32-byte digest takes 44 base64 characters; the "sha256-" prefix adds 7 and the two quotes
    // add 2, giving 53.
    EXPECT_EQ(hashes.scripts[0].size(), 53u);
    // Known digests: of nothing, and of "abc".
    EXPECT_EQ(script_hash_source({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash_source(base::as_bytes("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(ServeAsset, GivesTheDocumentForTheRootAndForUnknownPaths) {
    UiAssetTable table = testing::fixture_page_assets();
    const base::Bytes document = file("index.html");
    struct Case {
        std::string path, key;
        std::string_view type;
    };
    // The path is percent-decoded before lookup, so "%61pp.js" finds app.js. Unknown paths,
    // folders, the malformed "%zz" and the encoded null byte all end at the start page with its
    // own media type.
    const std::vector<Case> cases = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/library", "/index.html", "text/html"},
        {"/library/game/7", "/index.html", "text/html"},
        {"/assets/", "/index.html", "text/html"},
        {"/%zz", "/index.html", "text/html"},
        {"/%00", "/index.html", "text/html"},
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"/assets/style.css", "/assets/style.css", "text/css"},
        {"/noise.png", "/noise.png", "image/png"},
        {"/docs/read%20me.txt", "/docs/read me.txt", "text/plain"},
        {"/assets/%61pp.js", "/assets/app.js", "text/javascript"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = serve_asset(table, c.path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->media_type, c.type);
        if (c.key == "/index.html") {
            EXPECT_EQ(served->bytes, document);
        }
    }
}

// Records built by hand: one whose stream is corrupt, one that decodes to
// another size, and a table without its start page.
TEST(ServeAsset, RecordsThatDoNotDecompressCountAsMissing) {
    const std::string text = "<!doctype html><p>start</p>";
    std::string stored(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = stored.size();
    // The size variable goes in as the buffer's capacity and comes out as the number of bytes
    // written, which is why the buffer is cut to it afterwards.
    ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(stored.data())));
    stored.resize(size);
    // Half a stream is still a valid beginning, so the decoder runs out of input before the end.
    const std::string corrupt = stored.substr(0, stored.size() / 2);

    // The last record decodes properly but claims one byte more than it yields, so the size check
    // alone must reject it.
    const std::array<EmbeddedAsset, 3> assets = {{
        {"/broken.js", corrupt, text.size()},
        {"/index.html", stored, text.size()},
        {"/wrong-size.css", stored, text.size() + 1},
    }};
    UiAssetTable table(assets, {});
    EXPECT_FALSE(table.get("/broken.js"));
    EXPECT_FALSE(table.get("/wrong-size.css"));
    EXPECT_EQ(serve_asset(table, "/broken.js")->key, "/index.html");
    EXPECT_EQ(serve_asset(table, "/wrong-size.css")->key, "/index.html");

    // Here the start page itself is unreadable, so there is nothing to fall back to and the result
    // is empty, as with an empty table.
    const std::array<EmbeddedAsset, 1> no_start = {{{"/index.html", corrupt, text.size()}}};
    EXPECT_FALSE(serve_asset(UiAssetTable(no_start, {}), "/"));
    EXPECT_FALSE(serve_asset(UiAssetTable(), "/anything"));
}

TEST(ServeAsset, MediaTypes) {
    // The extension is taken from the last path segment only, so "/dir.png/file" has none, and a
    // name that merely starts with a dot, as in "/.png", has none either.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html"},
        {"/a/b.css", "text/css"},
        {"/x.js", "text/javascript"},
        {"/x.mjs", "text/javascript"},
        {"/logo.png", "image/png"},
        {"/f.woff2", "font/woff2"},
        {"/i.svg", "image/svg+xml"},
        {"/data.bin", "application/octet-stream"},
        {"/.png", "application/octet-stream"},
        {"/noext", "application/octet-stream"},
        {"/dir.png/file", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(media_type_for(key), type) << key;
}

TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
    EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
    EXPECT_EQ(percent_decode("plugin%3Aevent%7Clisten"), "plugin:event|listen");
    EXPECT_EQ(percent_decode("%e2%80%a6"), "\xe2\x80\xa6");
    // These are escapes cut short, a digit that is not hexadecimal, and an encoded null byte. Each
    // gives no result instead of a partly decoded text.
    for (const char* broken : {"%", "%2", "%2g", "a%", "%00"}) EXPECT_FALSE(percent_decode(broken)) << broken;
}

}  // namespace
}  // namespace quorvel::shell
