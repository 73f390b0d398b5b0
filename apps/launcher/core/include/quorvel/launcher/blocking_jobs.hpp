#pragma once
// The blocking pool of the long-running commands. Each command's task (read
// its arguments, make its checks, copy what it needs from the context under
// the lock, then do its work) runs as one job on a pool thread, off the main
// thread, and answers the request from there.
//
// Every task has a number, counted from 1 over the run. A task whose work
// throws answers "task {n} failed internally", with the exception's message
// in double quotes when it has one; a task dropped before it ran answers
// "task {n} was cancelled". Either way the request is answered once and the
// process goes on.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/base/worker_pool.hpp"
#include "quorvel/launcher/ipc.hpp"

namespace quorvel::launcher {

// Threads of the pool. A launch holds one until its game has exited, so the
// pool is sized well beyond the page's four transfers and a compile.
inline constexpr std::size_t kBlockingThreads = 16;

std::string failed_task_text(std::uint64_t task, std::optional<std::string_view> message);
std::string cancelled_task_text(std::uint64_t task);

class BlockingJobs {
public:
    explicit BlockingJobs(std::size_t threads = kBlockingThreads) : pool_(threads) {}
    // Waits for every task already started.
    ~BlockingJobs() = default;
    BlockingJobs(const BlockingJobs&) = delete;
    BlockingJobs& operator=(const BlockingJobs&) = delete;

    // Starts work as a new task and returns its number at once; reply gets
    // the response of work, or the text of its failure.
    std::uint64_t spawn(Reply reply, std::function<IpcResponse()> work);

private:
    std::atomic<std::uint64_t> next_task_{1};
    base::WorkerPool pool_;
};

}  // namespace quorvel::launcher
