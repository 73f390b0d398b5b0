#pragma once
// The local platform keys: the Ed25519 signing key that signs compiled
// containers and unsigned worker manifests (its public half is the trusted
// platform key), and the key-encryption key (KEK) that wraps the data keys of
// encrypted releases. Kept in "local-platform-keys.json" in the data root,
// readable by its owner only, and created on the first start.

#include <filesystem>
#include <optional>
#include <string>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/json/schema.hpp"

namespace quorvel::launcher {

inline constexpr std::string_view kLocalKeyVersion = "kek-local-v1";

// The record of the key file. All four fields are text; the public key is
// written for people and never read back.
struct PersistedKeyBundle {
    std::string signing_private_key_hex;
    std::string signing_public_key_hex;
    std::string kek_hex;
    std::string key_version;

    ~PersistedKeyBundle();  // wipes the secret texts
};

// The keys of a run.
struct PlatformKeys {
    base::Ed25519SigningKey signing_key;
    base::Ed25519PublicKey verifying_key;  // derived from signing_key
    base::Key32 kek;
    std::string key_version;
};

// The keys in the bytes of a key file, or nothing when the file is not an
// acceptable bundle: one JSON document (an object with the four keys once
// each as strings, other keys skipped, or an array of the four strings in
// field order) whose signing_private_key_hex and kek_hex each decode, in
// either case, to exactly 32 bytes. key_version is taken as it is.
std::optional<PlatformKeys> parse_platform_keys(base::ByteView file_bytes);

// A new signing key and KEK from the operating system's secure random source
// (a failure of the source is fatal), with key_version "kek-local-v1".
PlatformKeys generate_platform_keys();

PersistedKeyBundle key_bundle_of(const PlatformKeys& keys);
// The file form: two-space indent, fields in declaration order, no line feed
// after the closing brace.
std::string key_bundle_to_json(const PersistedKeyBundle& bundle);

// Reads the key file of the data root, or creates new keys and writes them
// (owner-only, synced, through a temporary file and a rename). A key file
// that is there but yields no keys is first moved aside to
// "local-platform-keys.json.damaged-<UTC time>", so that its keys are never
// lost. Never fails: when the damaged file cannot be moved or the new one
// cannot be written, the new keys serve this run only.
PlatformKeys load_or_create_platform_keys(const std::filesystem::path& data_root);

}  // namespace quorvel::launcher

template <>
struct quorvel::json::Schema<quorvel::launcher::PersistedKeyBundle> {
    using R = quorvel::launcher::PersistedKeyBundle;
    static constexpr std::string_view name = "PersistedKeyBundle";
    static constexpr auto fields = std::tuple{
        json::field("signing_private_key_hex", &R::signing_private_key_hex),
        json::field("signing_public_key_hex", &R::signing_public_key_hex),
        json::field("kek_hex", &R::kek_hex),
        json::field("key_version", &R::key_version),
    };
};
