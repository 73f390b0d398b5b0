#pragma once
// A launcher without a window, for tests: a fresh data root prepared by the
// real start-up, a desktop that records what the commands ask of it, and
// calls that go through dispatch_command and wait for the one answer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"
#include "quorvel/launcher/dispatcher.hpp"
#include "quorvel/launcher/ipc.hpp"
#include "quorvel/launcher/startup.hpp"
#include "temp_dir.hpp"

namespace quorvel::launcher {

inline void PrintTo(const IpcResponse& response, std::ostream* out) {
    switch (response.kind) {
        case IpcResponse::Kind::json: *out << "json " << response.json_text; break;
        case IpcResponse::Kind::bytes: *out << response.bytes.size() << " raw bytes"; break;
        case IpcResponse::Kind::error: *out << "error \"" << response.error << '"'; break;
    }
}

}  // namespace quorvel::launcher

namespace quorvel::launcher::testing {

class FakeDesktop final : public DesktopServices {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    // What the folder dialog answers.
    std::optional<std::filesystem::path> folder_choice;
    // When set, opening an address fails with this system text.
    std::optional<std::string> open_failure;
    // When set, the desktop breaks: opening an address throws this.
    std::optional<std::string> open_throws;
    // When set, emitting an event throws this (after recording the event).
    std::optional<std::string> emit_throws;

    void pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> answer) override {
        {
            std::lock_guard lock(mutex_);
            dialog_titles_.push_back(std::move(title));
        }
        answer(folder_choice);
    }

    std::expected<void, std::string> open_url(const std::string& url) override {
        if (open_throws) throw std::runtime_error(*open_throws);
        if (open_failure) return std::unexpected(*open_failure);
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        return {};
    }

    void emit_event(std::string name, std::string payload_json) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::move(name), std::move(payload_json)});
        }
        if (emit_throws) throw std::runtime_error(*emit_throws);
    }

    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<std::string> dialog_titles() const {
        std::lock_guard lock(mutex_);
        return dialog_titles_;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::string> dialog_titles_;
    std::vector<Event> events_;
};

// One request's answer, awaited; a second answer fails the test.
class PendingCall {
public:
    PendingCall() : future_(promise_->get_future()) {}

    Reply reply() {
        return [promise = promise_, count = count_](IpcResponse response) {
            if (count->fetch_add(1) == 0) {
                promise->set_value(std::move(response));
            } else {
                ADD_FAILURE() << "a request was answered twice";
            }
        };
    }

    bool answered() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

    IpcResponse wait() {
        if (future_.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer within two minutes";
            return IpcResponse::failure("<no answer>");
        }
        return future_.get();
    }

private:
    std::shared_ptr<std::promise<IpcResponse>> promise_ = std::make_shared<std::promise<IpcResponse>>();
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
    std::future<IpcResponse> future_;
};

inline IpcRequest json_request(std::string command, std::string_view args_json = "{}") {
    IpcRequest request;
    request.command = std::move(command);
    request.window_label = "main";
    request.local_origin = true;
    request.content_type = "application/json";
    request.body.assign(args_json.begin(), args_json.end());
    return request;
}

inline IpcRequest bytes_request(std::string command, base::Bytes body, std::map<std::string, std::string> headers) {
    IpcRequest request;
    request.command = std::move(command);
    request.window_label = "main";
    request.local_origin = true;
    request.content_type = "application/octet-stream";
    request.body = std::move(body);
    request.headers = std::move(headers);
    return request;
}

// The error text of an answer, or a description of the answer that was not one.
inline std::string error_of(const IpcResponse& response) {
    if (response.kind == IpcResponse::Kind::error) return response.error;
    return "<not an error: " + ::testing::PrintToString(response) + ">";
}

inline std::string json_of(const IpcResponse& response) {
    if (response.kind == IpcResponse::Kind::json) return response.json_text;
    return "<not JSON: " + ::testing::PrintToString(response) + ">";
}

// An answer's JSON as a value, or the text "<unparsable>" to compare against.
inline nlohmann::json parsed(std::string_view text) {
    auto value = json::read_document<nlohmann::json>(text);
    return value ? *value : nlohmann::json("<unparsable>");
}

inline nlohmann::json parsed(const IpcResponse& answer) { return parsed(json_of(answer)); }

class LauncherHarness {
public:
    explicit LauncherHarness(std::size_t blocking_threads = 4)
        : data_root_(dir_.path() / "data"),
          state_(std::make_unique<LauncherState>(prepare_platform_context(data_root_), desktop_, blocking_threads)) {}

    const std::filesystem::path& data_root() const { return data_root_; }
    std::filesystem::path runtime_root() const { return data_root_ / "QuorvelRuntime"; }
    std::filesystem::path scratch() const { return dir_.path(); }
    FakeDesktop& desktop() { return desktop_; }
    LauncherState& state() { return *state_; }

    // Dispatches and returns the pending answer; fails the test for a name
    // the dispatcher does not take.
    std::unique_ptr<PendingCall> start(IpcRequest request) {
        auto call = std::make_unique<PendingCall>();
        const std::string name = request.command;
        if (!dispatch_command(*state_, std::move(request), call->reply())) ADD_FAILURE() << "not a command: " << name;
        return call;
    }

    IpcResponse call(IpcRequest request) { return start(std::move(request))->wait(); }
    IpcResponse call(std::string command, std::string_view args_json = "{}") {
        return call(json_request(std::move(command), args_json));
    }

private:
    quorvel::testing::TempDir dir_;
    std::filesystem::path data_root_;
    FakeDesktop desktop_;
    std::unique_ptr<LauncherState> state_;
};

}  // namespace quorvel::launcher::testing
