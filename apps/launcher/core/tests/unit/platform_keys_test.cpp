/*
 * Checks the file that holds the launcher's signing key and KEK: which texts parse as a bundle,
 * the exact form written back, and what happens to the file on start. The first half parses
 * strings in memory. The KeyFile tests run load_or_create_platform_keys on a temporary data root,
 * where a good file is kept, a missing one is created, and a bad one is moved aside before a new
 * bundle takes its name. The load gives keys even when nothing can be saved.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cut_short.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/launcher/data_root.hpp"
#include "quorvel/launcher/platform_keys.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;

namespace {

// A fixed seed and KEK, and the public key RFC 8032 derives from the seed.
const std::string kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string kKekHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Builds a bundle with the public key and version "v" fixed. The text in extra lands between two
// members, so it must be empty or end with its own comma. Doubled braces are how fmt writes a
// literal brace.
std::string bundle_object(std::string_view seed, std::string_view kek, std::string_view extra = "") {
    return fmt::format(
        R"({{"signing_private_key_hex":"{}","signing_public_key_hex":"{}","kek_hex":"{}",{}"key_version":"v"}})", seed,
        kPublicHex, kek, extra);
}

std::optional<PlatformKeys> parse(std::string_view text) { return parse_platform_keys(base::as_bytes(text)); }

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(PlatformKeys, AcceptedBundlesGiveTheirKeys) {
    // Covers white space around the bundle, upper-case digits, an unknown member that is skipped,
    // and the array form, which gives the values by position: seed, public key, KEK, version.
    const std::string accepted[] = {
        bundle_object(kSeedHex, kKekHex),
        "\n\t " + bundle_object(kSeedHex, kKekHex) + " \r\n",
        bundle_object(upper(kSeedHex), upper(kKekHex)),
        bundle_object(kSeedHex, kKekHex, R"("note":{"any":[1,null]},)"),
        // The public key is never read: a wrong one or one that is no hex at all.
        fmt::format(
            R"({{"signing_private_key_hex":"{}","signing_public_key_hex":"zz","kek_hex":"{}","key_version":"v"}})",
            kSeedHex, kKekHex),
        fmt::format(R"(["{}","","{}","v"])", kSeedHex, kKekHex),
    };
    for (const auto& text : accepted) {
        auto keys = parse(text);
        ASSERT_TRUE(keys) << text;
        // Compared with the lower-case constants whatever case the input had, because to_hex
        // encodes the parsed bytes anew.
        EXPECT_EQ(base::to_hex(keys->signing_key.seed().bytes()), kSeedHex);
        EXPECT_EQ(base::to_hex(keys->verifying_key), kPublicHex);
        EXPECT_EQ(base::to_hex(keys->kek.bytes()), kKekHex);
        EXPECT_EQ(keys->key_version, "v");
    }
}

TEST(PlatformKeys, KeyVersionIsTakenAsItIs) {
    // Neither emptiness, outer spaces nor letter case is touched, unlike a chunk hash, which is
    // trimmed and lowered.
    for (std::string version : {"", " kek-local-v1 ", "KEK-2"}) {
        auto keys = parse(fmt::format(R"(["{}","","{}","{}"])", kSeedHex, kKekHex, version));
        ASSERT_TRUE(keys);
        EXPECT_EQ(keys->key_version, version);
    }
}

TEST(PlatformKeys, RefusedBundles) {
    // A key must be exactly 64 hex digits, which is 32 bytes. The public key may hold nonsense,
    // yet in the object form it must be present and a string, so leaving it out or giving null is
    // refused. The array form needs exactly four strings. The last entry nests 201 arrays, which
    // must end in a refusal and not in a crash.
    const std::string refused[] = {
        "",
        "  \n",
        "\xEF\xBB\xBF" + bundle_object(kSeedHex, kKekHex),  // byte-order mark
        bundle_object(kSeedHex, kKekHex) + "x",
        bundle_object(kSeedHex.substr(2), kKekHex),  // 62 digits
        bundle_object(kSeedHex + "00", kKekHex),     // 66 digits
        bundle_object(kSeedHex.substr(1), kKekHex),  // odd length
        bundle_object("g" + kSeedHex.substr(1), kKekHex),
        bundle_object(kSeedHex, kKekHex.substr(2)),
        bundle_object(kSeedHex, " " + kKekHex.substr(1)),        // no trimming
        bundle_object(kSeedHex, kKekHex, R"("kek_hex":"00",)"),  // a key given twice
        fmt::format(R"({{"signing_private_key_hex":"{}","kek_hex":"{}","key_version":"v"}})", kSeedHex, kKekHex),
        fmt::format(
            R"({{"signing_private_key_hex":"{}","signing_public_key_hex":null,"kek_hex":"{}","key_version":"v"}})",
            kSeedHex, kKekHex),
        fmt::format(R"(["{}","","{}"])", kSeedHex, kKekHex),
        fmt::format(R"(["{}","","{}","v","w"])", kSeedHex, kKekHex),
        fmt::format(R"(["{}","","{}",1])", kSeedHex, kKekHex),
        "\"" + kSeedHex + "\"",
        "[" + std::string(200, '[') + std::string(200, ']') + "]",
    };
    for (const auto& text : refused) EXPECT_FALSE(parse(text)) << text;
}

TEST(PlatformKeys, FileFormIsTheIndentedBundle) {
    // Starts from an upper-case seed to show that the file form comes out in lower case.
    auto keys = parse(bundle_object(upper(kSeedHex), kKekHex));
    ASSERT_TRUE(keys);
    // Set by hand, as bundle_object can only give "v".
    keys->key_version = "kek-local-v1";
    EXPECT_EQ(key_bundle_to_json(key_bundle_of(*keys)),
              "{\n"
              "  \"signing_private_key_hex\": \"" +
                  kSeedHex +
                  "\",\n"
                  "  \"signing_public_key_hex\": \"" +
                  kPublicHex +
                  "\",\n"
                  "  \"kek_hex\": \"" +
                  kKekHex +
                  "\",\n"
                  "  \"key_version\": \"kek-local-v1\"\n"
                  "}");
}

class KeyFile : public ::testing::Test {
protected:
    // Asks the launcher's own path function, so the tests follow the file if it is renamed; the
    // literal names further down do not.
    fs::path file() const { return key_bundle_path(dir_.path()); }
    std::string content() const { return base::read_text_file(file()).value_or("<unreadable>"); }
    // The names in the data root, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // Directory order is unspecified, hence the sort before names are compared.
        for (const auto& entry : fs::directory_iterator(dir_.path())) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The content of every file that a damaged key file was moved to, in the
    // order of their names.
    std::vector<std::string> set_aside() const {
        // Something that cannot be read as a file, such as a folder, still takes a place in the
        // list, as "<unreadable>".
        std::vector<std::string> out;
        for (const auto& name : names())
            if (name.starts_with("local-platform-keys.json.damaged-"))
                out.push_back(base::read_text_file(dir_.path() / name).value_or("<unreadable>"));
        return out;
    }

    quorvel::testing::TempDir dir_;
};

TEST_F(KeyFile, FirstStartCreatesAnOwnerOnlyBundleThatLaterStartsKeep) {
    PlatformKeys first = load_or_create_platform_keys(dir_.path());
    EXPECT_EQ(first.key_version, "kek-local-v1");
    // The two halves must belong together, or signatures made with one would not verify with the
    // other.
    EXPECT_EQ(first.verifying_key, first.signing_key.public_key());

    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(content(), key_bundle_to_json(key_bundle_of(first)));
    EXPECT_EQ(names(), std::vector<std::string>{"local-platform-keys.json"});  // no temporary file, nothing set aside

    // This start has to read the file back: equal seed and KEK mean that what was signed or
    // wrapped earlier stays usable.
    PlatformKeys second = load_or_create_platform_keys(dir_.path());
    EXPECT_EQ(second.signing_key.seed(), first.signing_key.seed());
    EXPECT_EQ(second.kek, first.kek);
    EXPECT_EQ(second.key_version, first.key_version);
}

TEST_F(KeyFile, AcceptedFileIsLeftAsItIs) {
    // Upper-case digits differ from the form the launcher writes, so rewriting an accepted file
    // would show up in the content check.
    const std::string text = bundle_object(upper(kSeedHex), upper(kKekHex));
    ASSERT_TRUE(base::write_file(file(), base::as_bytes(text)));
    PlatformKeys keys = load_or_create_platform_keys(dir_.path());
    EXPECT_EQ(base::to_hex(keys.kek.bytes()), kKekHex);
    EXPECT_EQ(keys.key_version, "v");
    EXPECT_EQ(content(), text);
}

TEST_F(KeyFile, UnacceptableFileIsKeptAsideAndANewBundleWritten) {
    // The KEK has 62 digits while the seed is good.
    const std::string text = bundle_object(kSeedHex, kKekHex.substr(2));  // only the KEK is wrong
    ASSERT_TRUE(base::write_file(file(), base::as_bytes(text)));
    PlatformKeys keys = load_or_create_platform_keys(dir_.path());
    // The good seed is not carried over: a bundle is taken whole or replaced whole. The old seed
    // survives only in the file set aside.
    EXPECT_NE(base::to_hex(keys.signing_key.seed().bytes()), kSeedHex);
    EXPECT_EQ(keys.key_version, "kek-local-v1");
    EXPECT_EQ(content(), key_bundle_to_json(key_bundle_of(keys)));
    ASSERT_EQ(set_aside(), std::vector<std::string>{text});
    // The plain key file name is a prefix of the set-aside name and so sorts before it, which
    // makes the last name the one set aside.
    const std::string aside = names().back();
    EXPECT_TRUE(aside.starts_with("local-platform-keys.json.damaged-2")) << aside;

    // A second damaged file, within the same second: kept beside the first,
    // which is not overwritten. A folder at the name goes aside too.
    ASSERT_TRUE(base::write_file(file(), base::as_bytes("second")));
    // Moves "second" aside and writes a valid bundle, which the next lines swap for a folder that
    // is not empty.
    load_or_create_platform_keys(dir_.path());
    fs::remove(file());
    fs::create_directories(file() / "inside");
    PlatformKeys last = load_or_create_platform_keys(dir_.path());
    EXPECT_EQ(content(), key_bundle_to_json(key_bundle_of(last)));
    // The current bundle and three things set aside: the first text, "second" and the folder.
    EXPECT_EQ(names().size(), 4u);
    auto contents = set_aside();
    // Sorted by content, as the names do not fix which of the three comes first. In byte order '<'
    // precedes 's', and 's' precedes '{'.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"<unreadable>", "second", text}));
}

TEST_F(KeyFile, AWriteCutShortLosesNoKeys) {
    // Written before the limit applies and longer than 16 bytes, so it can only survive whole if
    // it is renamed and not copied. With no closing brace it is no JSON and has to be replaced.
    const std::string text = "{\"damaged\": " + std::string(64, '0');
    ASSERT_TRUE(base::write_file(file(), base::as_bytes(text)));
    // The new bundle may not grow past 16 bytes: its write fails part way.
    auto cut = quorvel::testing::run_with_file_size_limit(16, [&] {
        // The call must return in spite of the failed write; the result then tells whether the key
        // file name was left free.
        load_or_create_platform_keys(dir_.path());
        return !fs::exists(file());
    });
    // An empty optional fails the check as well, not only false.
    ASSERT_EQ(cut, std::optional<bool>(true));
    // The damaged file is whole beside, and no part of a bundle is anywhere.
    EXPECT_EQ(set_aside(), std::vector<std::string>{text});
    // The damaged file is the only name left, so no temporary file remains either.
    EXPECT_EQ(names().size(), 1u);

    // With the limit gone, the next start finds no key file and creates one; there is nothing new
    // to set aside.
    PlatformKeys keys = load_or_create_platform_keys(dir_.path());
    EXPECT_EQ(content(), key_bundle_to_json(key_bundle_of(keys)));
    EXPECT_EQ(set_aside(), std::vector<std::string>{text});
}

TEST_F(KeyFile, DataRootThatCannotBeWrittenGivesNewKeysForEachRun) {
    // A file where the data root should be: nothing can be created below it,
    // also not by root.
    const fs::path blocked = dir_.path() / "blocked";
    ASSERT_TRUE(base::write_file(blocked, base::as_bytes("x")));
    // Both calls must return usable keys although neither can save them. The seeds and KEKs differ
    // because each call generates its own.
    PlatformKeys first = load_or_create_platform_keys(blocked);
    PlatformKeys second = load_or_create_platform_keys(blocked);
    EXPECT_NE(first.signing_key.seed(), second.signing_key.seed());
    EXPECT_NE(first.kek, second.kek);
    EXPECT_EQ(first.key_version, "kek-local-v1");
}

}  // namespace
