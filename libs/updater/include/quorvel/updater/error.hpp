#pragma once
// UpdaterError: the one failure type of applying a release manifest and of
// rolling back. Each variant carries the details of its case; message()
// renders its one fixed text, an inner error's own text inside it.

#include <expected>
#include <string>
#include <variant>

#include "quorvel/base/variant_error.hpp"

#include "quorvel/base/io.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/json/error.hpp"
#include "quorvel/runtime/error.hpp"

namespace quorvel::updater {

namespace updater_error {
struct Io {
    base::IoError error;
};
struct Format {
    format::ContainerError error;
};
struct Runtime {
    runtime::RuntimeError error;
};
struct Json {
    json::JsonError error;
};
struct MissingChunk {
    std::string stored_hash_hex;  // exactly as the manifest spells it
};
struct NoPreviousRelease {
    std::string game_id;  // as the caller gave it
};
}  // namespace updater_error

class UpdaterError : public base::VariantError<updater_error::Io, updater_error::Format, updater_error::Runtime, updater_error::Json,
                                 updater_error::MissingChunk, updater_error::NoPreviousRelease> {
public:
    using VariantError::VariantError;

    std::string message() const;
};

// The display text of an update or rollback failure, as the page is shown it.
std::string format_updater_error(const UpdaterError& error);

template <typename T>
using UpdaterResult = std::expected<T, UpdaterError>;

template <typename V>
std::unexpected<UpdaterError> updater_failure(V&& variant) {
    return std::unexpected<UpdaterError>(UpdaterError(std::forward<V>(variant)));
}

}  // namespace quorvel::updater
