#pragma once
// The named arguments of an IPC request: one JSON object with camelCase keys,
// read once, from which each command takes the keys it declares (keys it does
// not declare are ignored). A failure is the argument error that names the
// command and the key.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvel/launcher/ipc.hpp"

namespace quorvel::launcher {

// Whether the request carries raw bytes (the write-chunk command's body)
// rather than a JSON object of arguments.
bool has_raw_body(const IpcRequest& request);

class CommandArguments {
public:
    // Parses the body of a JSON request; looks at nothing else.
    explicit CommandArguments(const IpcRequest& request);

    // A JSON string under exactly this key, taken unchanged.
    std::expected<std::string, std::string> text(std::string_view key) const;
    // The same, absent when the key is missing or its value is null.
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;

private:
    enum class Form { object, bytes_payload, not_an_object };

    std::expected<const nlohmann::json*, std::string> lookup(std::string_view key) const;
    std::string type_error(std::string_view key, const nlohmann::json& value) const;

    std::string command_;
    Form form_ = Form::not_an_object;
    nlohmann::json object_;
};

}  // namespace quorvel::launcher
