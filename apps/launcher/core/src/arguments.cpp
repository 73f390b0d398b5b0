/*
 * Parses the request body once and hands out string arguments by key, each as a value or a ready
 * error text. The constructor never reports a bad body itself: it records the outcome in form_,
 * and the error surfaces at the first key asked for. Both getters go through lookup, which returns
 * an error for an unusable body and a null pointer for a missing key; they differ in how they
 * treat that null pointer and a JSON null.
 */
#include "quorvel/launcher/arguments.hpp"

#include <fmt/format.h>

#include "quorvel/json/document.hpp"
#include "quorvel/json/error.hpp"
#include "quorvel/json/value.hpp"

namespace quorvel::launcher {

namespace {

constexpr std::string_view kExpectedText = "a string";

// Carries the offending value into the JSON reader's own error type, so type_error gets its
// wording from JsonError. Arrays and objects are passed by kind only, without their contents.
json::Found found_of(const nlohmann::json& value) {
    namespace found = json::found;
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return found::Null{};
        case Type::boolean: return found::Boolean{value.get<bool>()};
        case Type::number_unsigned: return found::Unsigned{value.get<std::uint64_t>()};
        case Type::number_integer: return found::Signed{value.get<std::int64_t>()};
        case Type::number_float: return found::Float{value.get<double>()};
        case Type::string: return found::String{value.get<std::string>()};
        case Type::array: return found::Sequence{};
        default: return found::Map{};
    }
}

}  // namespace

bool has_raw_body(const IpcRequest& request) { return request.content_type == "application/octet-stream"; }

CommandArguments::CommandArguments(const IpcRequest& request) : command_(request.command) {
    if (has_raw_body(request)) {
        form_ = Form::bytes_payload;
        return;
    }
    // Malformed JSON and valid JSON such as [1] end alike: form_ keeps its initial not_an_object,
    // and the parser's error text is dropped.
    auto parsed = json::read_document<nlohmann::json>(request.body);
    if (parsed && parsed->is_object()) {
        object_ = std::move(*parsed);
        form_ = Form::object;
    }
}

std::expected<const nlohmann::json*, std::string> CommandArguments::lookup(std::string_view key) const {
    switch (form_) {
        case Form::bytes_payload:
            return std::unexpected(argument_error(
                command_, key,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_,
                            key)));
        case Form::not_an_object:
            return std::unexpected(
                fmt::format("invalid args for command `{}`: expected a JSON object of arguments", command_));
        case Form::object: break;
    }
    auto found = object_.find(key);
    if (found == object_.end()) return nullptr;
    // Points into object_, so it must not outlive this CommandArguments.
    return &*found;
}

std::string CommandArguments::type_error(std::string_view key, const nlohmann::json& value) const {
    json::JsonError error(json::json_error::InvalidType{found_of(value), std::string(kExpectedText)});
    return argument_error(command_, key, error.message());
}

std::expected<std::string, std::string> CommandArguments::text(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::unexpected(std::move(value.error()));
    // This tests the pointer, not the JSON value: {} stops here, while {"key":null} goes on and
    // fails as a type error.
    if (*value == nullptr)
        return std::unexpected(
            argument_error(command_, key, fmt::format("command {} missing required key {}", command_, key)));
    if (!(*value)->is_string()) return std::unexpected(type_error(key, **value));
    return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArguments::optional_text(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::unexpected(std::move(value.error()));
    // An empty string is still a value, and a number is still an error.
    if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
    if (!(*value)->is_string()) return std::unexpected(type_error(key, **value));
    return (*value)->get<std::string>();
}

}  // namespace quorvel::launcher
