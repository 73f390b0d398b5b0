#include "quorvel/launcher/blocking_jobs.hpp"

#include <exception>
#include <memory>

#include <fmt/format.h>

namespace quorvel::launcher {

namespace {

// One task's answer: given once, by the work or by its failure; a task that
// is dropped unanswered answers that it was cancelled.
class PendingTask {
public:
    PendingTask(std::uint64_t number, Reply reply, std::function<IpcResponse()> work)
        : number_(number), reply_(std::move(reply)), work_(std::move(work)) {}
    PendingTask(const PendingTask&) = delete;
    PendingTask& operator=(const PendingTask&) = delete;
    ~PendingTask() {
        if (!answered_) answer(IpcResponse::failure(cancelled_task_text(number_)));
    }

    void run() {
        IpcResponse response;
        try {
            response = work_();
        } catch (const std::exception& failure) {
            response = IpcResponse::failure(failed_task_text(number_, failure.what()));
        } catch (...) {
            response = IpcResponse::failure(failed_task_text(number_, std::nullopt));
        }
        work_ = nullptr;  // the work's captures go before the page hears the answer
        answer(std::move(response));
    }

private:
    void answer(IpcResponse response) noexcept {
        answered_ = true;
        try {
            reply_(std::move(response));
        } catch (...) {
            // The window layer's reply does not throw; should one, the task
            // still ends without taking the process down.
        }
    }

    std::uint64_t number_;
    Reply reply_;
    std::function<IpcResponse()> work_;
    bool answered_ = false;
};

}  // namespace

std::string failed_task_text(std::uint64_t task, std::optional<std::string_view> message) {
    if (!message) return fmt::format("task {} failed internally", task);
    return fmt::format("task {} failed internally with message \"{}\"", task, *message);
}

std::string cancelled_task_text(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

std::uint64_t BlockingJobs::spawn(Reply reply, std::function<IpcResponse()> work) {
    const std::uint64_t number = next_task_.fetch_add(1, std::memory_order_relaxed);
    auto task = std::make_shared<PendingTask>(number, std::move(reply), std::move(work));
    pool_.post([task] { task->run(); });
    return number;
}

}  // namespace quorvel::launcher
