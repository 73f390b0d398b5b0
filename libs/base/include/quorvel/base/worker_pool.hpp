#pragma once
// A fixed pool of worker threads, and an ordered window over it: jobs are
// submitted in order, run on any worker, and their results are taken back in
// the order of submission. The window bounds how many jobs are in flight, so
// memory stays bounded however long the stream of jobs is. This is what lets
// the chunk pipelines run in parallel and still behave exactly like a
// sequential loop (same output order, same first error).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::base {

class WorkerPool {
public:
    // threads == 0 picks the number of hardware threads (at least 1). The
    // threads carry the name (at most 15 characters) for profilers and
    // debuggers.
    explicit WorkerPool(std::size_t threads = 0, const char* name = "qv-worker");
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const { return threads_.size(); }
    void post(std::function<void()> task);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The number of worker threads the chunk pipelines use by default.
std::size_t default_worker_count();

template <typename Result>
class OrderedWindow {
public:
    OrderedWindow(WorkerPool& pool, std::size_t capacity) : pool_(pool), capacity_(capacity < 1 ? 1 : capacity) {}
    // Waits for every job still in flight: a window never leaves work running
    // against buffers its owner is about to free.
    ~OrderedWindow() {
        for (auto& f : pending_)
            if (f.valid()) f.wait();
    }
    OrderedWindow(const OrderedWindow&) = delete;
    OrderedWindow& operator=(const OrderedWindow&) = delete;

    bool full() const { return pending_.size() >= capacity_; }
    bool empty() const { return pending_.empty(); }
    std::size_t in_flight() const { return pending_.size(); }

    // Starts job on the pool. The caller takes a result first when full().
    template <typename Job>
    void submit(Job job) {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        pending_.push_back(task->get_future());
        pool_.post([task] { (*task)(); });
    }

    // The result of the oldest job still in flight; waits for it.
    Result take() {
        auto future = std::move(pending_.front());
        pending_.pop_front();
        return future.get();
    }

private:
    WorkerPool& pool_;
    std::size_t capacity_;
    std::deque<std::future<Result>> pending_;
};

}  // namespace quorvel::base
