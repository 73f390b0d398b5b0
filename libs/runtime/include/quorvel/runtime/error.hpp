#pragma once
// RuntimeError: the one failure type of installations and play sessions. Each
// variant carries the details of its case; message() renders its one fixed
// text, an inner error's own text inside it.

#include <expected>
#include <string>
#include <variant>

#include "quorvel/base/variant_error.hpp"

#include "quorvel/base/io.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/json/error.hpp"

namespace quorvel::runtime {

namespace runtime_error {
struct Io {
    base::IoError error;
};
struct Format {
    format::ContainerError error;
};
struct Json {
    json::JsonError error;
};
struct NotInstalled {
    std::string game_id;  // as the caller gave it
};
struct Integrity {
    std::string detail;
};
struct Launch {
    std::string executable;  // the path as text
    std::string detail;
};
struct AlreadyRunning {
    std::string game_id;  // as the caller gave it
};
struct InstallationBusy {
    std::string game_id;  // as the caller gave it
};
// A claim of the game whose lock file could not be opened or locked.
struct LockFailed {
    std::string game_id;  // as the caller gave it
    base::IoError error;
};
}  // namespace runtime_error

class RuntimeError : public base::VariantError<runtime_error::Io, runtime_error::Format, runtime_error::Json,
                                               runtime_error::NotInstalled, runtime_error::Integrity,
                                               runtime_error::Launch, runtime_error::AlreadyRunning,
                                               runtime_error::InstallationBusy, runtime_error::LockFailed> {
public:
    using VariantError::VariantError;

    std::string message() const;
};

// The display text of a runtime failure, as the page is shown it.
std::string format_runtime_error(const RuntimeError& error);

template <typename T>
using RuntimeResult = std::expected<T, RuntimeError>;

// A failure of any variant, ready to return.
template <typename V>
std::unexpected<RuntimeError> runtime_failure(V&& variant) {
    return std::unexpected<RuntimeError>(RuntimeError(std::forward<V>(variant)));
}

inline std::unexpected<RuntimeError> io_failure(base::IoError error) {
    return runtime_failure(runtime_error::Io{std::move(error)});
}
inline std::unexpected<RuntimeError> format_failure(format::ContainerError error) {
    return runtime_failure(runtime_error::Format{std::move(error)});
}
inline std::unexpected<RuntimeError> json_failure(json::JsonError error) {
    return runtime_failure(runtime_error::Json{std::move(error)});
}

}  // namespace quorvel::runtime
