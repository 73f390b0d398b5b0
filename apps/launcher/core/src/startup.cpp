#include "quorvel/launcher/startup.hpp"

#include <system_error>

#include "quorvel/base/atomic_file.hpp"
#include "quorvel/compiler/publish.hpp"
#include "quorvel/launcher/data_root.hpp"
#include "quorvel/launcher/platform_keys.hpp"
#include "quorvel/runtime/abandoned_files.hpp"
#include "quorvel/runtime/session_dirs.hpp"

namespace quorvel::launcher {

namespace fs = std::filesystem;

ManagedPlatformContext prepare_platform_context(const fs::path& data_root) {
    std::error_code ignored;
    fs::create_directories(data_root, ignored);
    PlatformKeys keys = load_or_create_platform_keys(data_root);
    const fs::path runtime_root = runtime_root_of(data_root);
    fs::create_directories(runtime_root, ignored);
    // What an earlier run left: the folders of its play sessions and the
    // verified files of every installed release.
    runtime::remove_stale_sessions(runtime_root);
    runtime::remove_installation_runtime(runtime_root);
    // The temporary files of replacements that a kill cut short: the files
    // they were to replace are whole, and no reader takes them for data.
    base::remove_abandoned_temporaries(data_root);
    base::remove_abandoned_temporaries(compiled_packages_dir(data_root));
    compiler::remove_abandoned_temporaries(publishing_root(data_root));
    runtime::remove_abandoned_temporaries(runtime_root);
    return ManagedPlatformContext{
        .data_root = data_root,
        .runtime_root = runtime_root,
        .key_version = std::move(keys.key_version),
        .signing_key = std::move(keys.signing_key),
        .verifying_key = keys.verifying_key,
        .kek = keys.kek,
    };
}

}  // namespace quorvel::launcher
