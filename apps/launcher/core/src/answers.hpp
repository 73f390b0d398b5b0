#pragma once
// The forms of a command's answer: compact JSON text (records with their keys
// in declaration order, assembled values with their keys sorted), raw bytes,
// or one error text.

#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"
#include "quorvel/launcher/ipc.hpp"

namespace quorvel::launcher {

inline IpcResponse null_answer() { return IpcResponse::json("null"); }

inline IpcResponse text_answer(std::string_view text) {
    std::string out;
    json::Writer::compact(out).string(text);
    return IpcResponse::json(std::move(out));
}

inline IpcResponse value_answer(const nlohmann::json& value) { return IpcResponse::json(json::to_compact_json(value)); }

// A record described by a json::Schema.
template <typename Record>
IpcResponse record_answer(const Record& record) {
    return IpcResponse::json(json::to_compact_json(record));
}

inline IpcResponse failure_answer(std::string text) { return IpcResponse::failure(std::move(text)); }

}  // namespace quorvel::launcher
