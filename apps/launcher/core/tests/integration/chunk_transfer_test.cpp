/*
 * Sends chunk write and read requests through the launcher harness and compares the answers with
 * the files in the store folder. The fixture's helpers build the requests, and its path helpers
 * look at the disk directly, so a wrong answer and a wrong file show up separately. One test calls
 * the write job itself, under a file size limit, to see what an interrupted write leaves. Error
 * texts are compared whole, so a change of wording in the commands fails here.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

#include "cut_short.hpp"
#include "launcher_harness.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/launcher/chunk_transfer.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;
using namespace quorvel::launcher::testing;
using namespace std::string_literals;

namespace {

// 64 hexadecimal digits that are not the SHA-256 of the bodies written under them, so a later
// write may replace the file.
const std::string kHash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class ChunkTransfer : public ::testing::Test {
protected:
    IpcResponse write(base::Bytes body, std::map<std::string, std::string> headers) {
        return harness_.call(bytes_request("quorvel_write_downloaded_chunk", std::move(body), std::move(headers)));
    }
    IpcResponse write(std::string_view hash, std::string_view body) {
        return write(base::Bytes(body.begin(), body.end()), {{"x-chunk-hash", std::string(hash)}});
    }
    // Takes raw JSON, so a test brings its own quotes and can also send a value that is not a
    // string.
    IpcResponse read(std::string_view hash_json) {
        return harness_.call("quorvel_read_staged_chunk", fmt::format(R"({{"storedHashHex":{}}})", hash_json));
    }
    fs::path store() const { return harness_.data_root() / "r2-staging" / "shared-chunks"; }
    // The marker keeps a missing file apart from an empty one, which reads as "".
    std::string stored(std::string_view hash) const {
        return base::read_text_file(store() / (std::string(hash) + ".chunk")).value_or("<missing>");
    }

    LauncherHarness harness_;
};

TEST_F(ChunkTransfer, WrittenChunkIsReadBackByItsHash) {
    // The zero byte and 0xFF show that the body passes as raw bytes, neither cut at a terminator
    // nor treated as UTF-8. The s suffix keeps the zero byte in the literal.
    EXPECT_EQ(json_of(write(kHash, "stored bytes\0\xff"s)), "null");
    EXPECT_EQ(stored(kHash), "stored bytes\0\xff"s);

    IpcResponse answer = read('"' + kHash + '"');
    ASSERT_EQ(answer.kind, IpcResponse::Kind::bytes) << ::testing::PrintToString(answer);
    EXPECT_EQ(base::as_text(answer.bytes), "stored bytes\0\xff"s);
}

TEST_F(ChunkTransfer, HashesAreTrimmedAndLowerCased) {
    std::string upper = kHash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(json_of(write(" \t" + upper + "  ", "abc")), "null");
    EXPECT_EQ(stored(kHash), "abc");
    // The file name comes from the normalised hash, not from the header as sent.
    EXPECT_EQ(fs::directory_iterator(store())->path().filename(), kHash + ".chunk");

    // JSON decoding turns the escapes into a line break and a no-break space, so the trim has to
    // know Unicode white space, not just ASCII.
    IpcResponse answer = read("\"\\n " + upper + "\\u00a0\"");
    EXPECT_EQ(answer.kind, IpcResponse::Kind::bytes);
}

TEST_F(ChunkTransfer, EmptyBodyAndReplacement) {
    EXPECT_EQ(json_of(write(kHash, "a much longer first body")), "null");
    EXPECT_EQ(json_of(write(kHash, "short")), "null");
    EXPECT_EQ(stored(kHash), "short");
    // An empty body is a valid chunk and leaves an empty file, not a missing one.
    EXPECT_EQ(json_of(write(kHash, "")), "null");
    EXPECT_EQ(stored(kHash), "");
    IpcResponse answer = read('"' + kHash + '"');
    ASSERT_EQ(answer.kind, IpcResponse::Kind::bytes);
    EXPECT_TRUE(answer.bytes.empty());
}

TEST_F(ChunkTransfer, AChunkFileThatHoldsTheBytesOfItsNameIsNeverReplaced) {
    const std::string good = "the stored bytes of a chunk";
    const std::string hash = base::to_hex(base::sha256(base::as_bytes(good)));
    EXPECT_EQ(json_of(write(hash, good)), "null");
    // Replacing a file by renaming another over it changes the inode even when the bytes are
    // equal, which a comparison of contents would miss. 0 stands for a failed stat.
    const auto inode = [&] {
        struct stat st {};
        return ::stat((store() / (hash + ".chunk")).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto written = inode();
    ASSERT_NE(written, 0u);
    // A wrong body, an empty one, the same one: answered null, nothing written.
    for (const std::string& body : {"a wrong body"s, ""s, good}) {
        EXPECT_EQ(json_of(write(hash, body)), "null");
        EXPECT_EQ(stored(hash), good);
    }
    EXPECT_EQ(inode(), written);  // not even replaced by an equal file
    EXPECT_EQ(std::distance(fs::directory_iterator(store()), {}), 1);
}

TEST_F(ChunkTransfer, AWriteCutShortLeavesTheOldFileWhole) {
    // Bytes under the name that do not hash to it: the next body replaces
    // them, but only whole.
    EXPECT_EQ(json_of(write(kHash, "old body")), "null");
    // 262144 bytes against a limit of 65536: the write has to fail part of the way through.
    const std::string body(256 * 1024, 'b');
    auto cut = quorvel::testing::run_with_file_size_limit(64 * 1024, [&] {
        auto written =
            write_chunk_file_job({.store = store(), .hash = kHash, .body = base::Bytes(body.begin(), body.end())});
        // False is the wanted outcome: the job failed, and with the text of EFBIG, number 27 on
        // Linux.
        return written || written.error() != "File too large (os error 27)";
    });
    // An empty optional is not equal to false, so a run that gave no result fails the test too.
    ASSERT_EQ(cut, std::optional<bool>(false));
    EXPECT_EQ(stored(kHash), "old body");
    EXPECT_EQ(std::distance(fs::directory_iterator(store()), {}), 1);  // no temporary file left

    // The same body without the limit goes through, so the size limit was what stopped it.
    EXPECT_EQ(json_of(write(kHash, body)), "null");
    EXPECT_EQ(stored(kHash), body);
}

TEST_F(ChunkTransfer, WriteChecksComeInOrderBeforeAnythingIsWritten) {
    struct Case {
        IpcRequest request;
        std::string expected;
    };
    auto with_header = [](std::string value) {
        return bytes_request("quorvel_write_downloaded_chunk", {1}, {{"x-chunk-hash", std::move(value)}});
    };
    auto json_body = json_request("quorvel_write_downloaded_chunk", "{}");
    auto json_with_header = json_body;
    json_with_header.headers["x-chunk-hash"] = kHash;
    std::vector<Case> cases;
    cases.push_back({bytes_request("quorvel_write_downloaded_chunk", {1}, {}), "missing x-chunk-hash header"});
    cases.push_back(
        {bytes_request("quorvel_write_downloaded_chunk", {1}, {{"x-other", kHash}}), "missing x-chunk-hash header"});
    // A value with bytes outside printable ASCII is answered as if the header were absent, before
    // its length or digits count.
    cases.push_back({with_header(kHash.substr(1) + "\xC3\xA9"), "missing x-chunk-hash header"});
    cases.push_back({with_header(kHash + "\x01"), "missing x-chunk-hash header"});
    cases.push_back({json_body, "missing x-chunk-hash header"});  // the header comes first
    // 63 digits, then 65, then 64 characters with one that is not a hexadecimal digit.
    cases.push_back({with_header(kHash.substr(1)), "invalid chunk hash"});
    cases.push_back({with_header(kHash + "0"), "invalid chunk hash"});
    cases.push_back({with_header(kHash.substr(1) + "g"), "invalid chunk hash"});
    cases.push_back({with_header(""), "invalid chunk hash"});
    cases.push_back({with_header(" \t "), "invalid chunk hash"});
    // Three characters of path and 61 digits make 64, so the length is right and the digit check
    // has to refuse it.
    cases.push_back({with_header("../" + kHash.substr(3)), "invalid chunk hash"});
    // With a valid hash in the header, the check of the body kind is reached at last.
    cases.push_back({json_with_header, "expected raw binary chunk body"});
    for (auto& c : cases) EXPECT_EQ(error_of(harness_.call(std::move(c.request))), c.expected);
    // None of the refused requests got as far as creating the store folder.
    EXPECT_FALSE(fs::exists(store()));
}

TEST_F(ChunkTransfer, ReadRefusesMalformedHashesAndReportsMissingFiles) {
    const std::string texts[] = {'"' + kHash.substr(1) + '"', '"' + kHash + "0\"", '"' + kHash.substr(1) + "g\"",
                                 "\"\"", "\"../../local-platform-keys.json\""};
    for (const auto& text : texts) EXPECT_EQ(error_of(read(text)), "invalid 64-char hex chunk hash") << text;

    EXPECT_EQ(error_of(read('"' + kHash + '"')), "No such file or directory (os error 2)");
    // A folder under the chunk's name is found but cannot be read as a file, which gives a
    // different system error from a missing one.
    fs::create_directories(store() / (kHash + ".chunk"));
    EXPECT_EQ(error_of(read('"' + kHash + '"')), "Is a directory (os error 21)");
}

TEST_F(ChunkTransfer, StoreThatCannotBeCreatedIsTheSystemText) {
    // A plain file takes the place of the store's parent folder, so the store cannot be created
    // below it.
    ASSERT_TRUE(base::write_file(harness_.data_root() / "r2-staging", base::as_bytes("a file")));
    EXPECT_EQ(error_of(write(kHash, "abc")), "Not a directory (os error 20)");
}

TEST_F(ChunkTransfer, ReadArgumentErrors) {
    EXPECT_EQ(error_of(harness_.call("quorvel_read_staged_chunk", "{}")),
              "invalid args `storedHashHex` for command `quorvel_read_staged_chunk`: command quorvel_read_staged_chunk "
              "missing required key storedHashHex");
    // Without quotes 64 is a JSON integer and is refused for its type, before the hash check sees
    // it.
    EXPECT_EQ(error_of(read("64")),
              "invalid args `storedHashHex` for command `quorvel_read_staged_chunk`: invalid "
              "type: integer `64`, expected a string");
}

}  // namespace
