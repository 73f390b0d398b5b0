#include "quorvel/launcher/platform_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "quorvel/base/atomic_file.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/time.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/launcher/data_root.hpp"

namespace quorvel::launcher {

namespace {

void wipe(std::string& text) {
    base::secure_wipe(text.data(), text.size());
    text.clear();
}

void wipe(base::Bytes& bytes) {
    base::secure_wipe(bytes.data(), bytes.size());
    bytes.clear();
}

// 32 bytes from hexadecimal text, the decoded copy wiped on the way.
std::optional<base::Secret<32>> secret_from_hex(std::string_view text) {
    auto bytes = base::from_hex(text);
    if (!bytes) return std::nullopt;
    std::optional<base::Secret<32>> out;
    if (bytes->size() == 32) out.emplace(std::span<const std::uint8_t, 32>(bytes->data(), 32));
    wipe(*bytes);
    return out;
}

// Moves whatever lies at the key file's name aside, to the first free name
// "<file>.damaged-<UTC time>" (then "-1", "-2", ... in the same second),
// never over another file. True when the name is free afterwards: nothing
// was there, or it has been moved.
bool move_damaged_key_file_aside(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    const std::string stem = path.string() + ".damaged-" + base::format_compact_utc(std::chrono::system_clock::now());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) continue;
        if (errno != EINVAL) return false;
        // A file system without RENAME_NOREPLACE: look first, then rename.
        if (::lstat(aside.c_str(), &st) == 0) continue;
        return errno == ENOENT && ::rename(path.c_str(), aside.c_str()) == 0;
    }
    return false;
}

}  // namespace

PersistedKeyBundle::~PersistedKeyBundle() {
    wipe(signing_private_key_hex);
    wipe(kek_hex);
}

std::optional<PlatformKeys> parse_platform_keys(base::ByteView file_bytes) {
    auto bundle = json::read_document<PersistedKeyBundle>(file_bytes);
    if (!bundle) return std::nullopt;
    auto seed = secret_from_hex(bundle->signing_private_key_hex);
    if (!seed) return std::nullopt;
    auto kek = secret_from_hex(bundle->kek_hex);
    if (!kek) return std::nullopt;
    auto signing_key = base::Ed25519SigningKey::from_seed(*seed);
    auto verifying_key = signing_key.public_key();
    return PlatformKeys{std::move(signing_key), verifying_key, *kek, bundle->key_version};
}

PlatformKeys generate_platform_keys() {
    auto signing_key = base::Ed25519SigningKey::generate();
    auto verifying_key = signing_key.public_key();
    return PlatformKeys{std::move(signing_key), verifying_key, format::generate_random_key(),
                        std::string(kLocalKeyVersion)};
}

PersistedKeyBundle key_bundle_of(const PlatformKeys& keys) {
    return PersistedKeyBundle{
        .signing_private_key_hex = base::to_hex(keys.signing_key.seed().bytes()),
        .signing_public_key_hex = base::to_hex(keys.verifying_key),
        .kek_hex = base::to_hex(keys.kek.bytes()),
        .key_version = keys.key_version,
    };
}

std::string key_bundle_to_json(const PersistedKeyBundle& bundle) { return json::to_pretty_json(bundle); }

PlatformKeys load_or_create_platform_keys(const std::filesystem::path& data_root) {
    const auto path = key_bundle_path(data_root);
    if (auto bytes = base::read_file(path)) {
        auto keys = parse_platform_keys(*bytes);
        wipe(*bytes);
        if (keys) return std::move(*keys);
    }
    PlatformKeys keys = generate_platform_keys();
    // A file that yields no keys may still hold the only copy of the keys
    // that installed games are wrapped and signed with: it is kept beside,
    // under a name that says what it is, and never overwritten. When it
    // cannot be moved, the new keys serve this run alone.
    if (!move_damaged_key_file_aside(path)) return keys;
    std::string text = key_bundle_to_json(key_bundle_of(keys));
    // A failed write is not reported: the new keys serve this run alone.
    (void)base::write_file_atomic(path, base::as_bytes(text), {.access = base::FileAccess::owner_only, .sync = true});
    wipe(text);
    return keys;
}

}  // namespace quorvel::launcher
