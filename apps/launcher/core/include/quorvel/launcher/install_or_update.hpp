#pragma once
// The install-or-update command's job: a game installed, or updated, from a
// release manifest that the page fetched, with the chunks the page put into
// the shared chunk store beforehand.

#include <expected>
#include <filesystem>
#include <string>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/secret.hpp"
#include "quorvel/json/writer.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/updater/plan.hpp"

namespace quorvel::launcher {

struct InstallOrUpdateInput {
    std::string manifest_json;
    std::filesystem::path data_root;
    base::Ed25519SigningKey signing_key;
    std::filesystem::path runtime_root;
    base::Key32 kek;
};

struct InstallOrUpdateResult {
    runtime::InstallationState state;
    updater::UpdatePlan plan;
};

// The text is a signed AuthenticationBlock (used as it is, whoever signed
// it) or else a WorkerEnvelope, whose manifest is signed with the local key.
// The release's data key is unwrapped with the KEK when the manifest carries
// one; the release is applied, verified against the block's own signer, and
// the game's "runtime" folder (its verified files) is removed. Fails with
// the JSON reader's text of the envelope attempt, the container format's text
// of the unwrap, or the updater's text.
std::expected<InstallOrUpdateResult, std::string> install_or_update_job(const InstallOrUpdateInput& input);

// {"state":…,"plan":…}, compact.
void install_or_update_result_to_json(const InstallOrUpdateResult& result, json::Writer& writer);

}  // namespace quorvel::launcher
