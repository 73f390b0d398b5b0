#pragma once
// A fixed pool of worker threads, and an ordered window over it: jobs are
// submitted in order, run on any worker, and their results are taken back in
// the order of submission. The window bounds how many jobs are in flight and
// how many bytes they hold, so memory stays bounded however long the stream
// of jobs is and however many workers there are. This is what lets the chunk
// pipelines run in parallel and still behave exactly like a sequential loop
// (same output order, same first error).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::base {

class WorkerPool {
public:
    // threads == 0 picks default_worker_count(). The threads carry the name
    // (at most 15 characters) for profilers and debuggers.
    explicit WorkerPool(std::size_t threads = 0, const char* name = "qv-worker");
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const { return threads_.size(); }
    // Tasks run in the order they are posted, urgent ones before the others.
    void post(std::function<void()> task, bool urgent = false);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::function<void()>> urgent_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The number of worker threads the chunk pipelines use by default: the CPUs
// this process may run on (its affinity, as taskset or a container's CPU set
// leave it), at least 1; more threads than that would only wait their turn.
std::size_t default_worker_count();

// What the chunk pipelines' job buffers may hold at once beyond the few that
// their serial stages (writing, hashing) hold, whatever the number of workers:
// with 4 MiB chunks, a chunk's plain and stored forms for each of 16 workers.
// More workers than that share the same buffers.
inline constexpr std::uint64_t kPipelineBytesInFlight = std::uint64_t{128} << 20;

// How many job buffers of `job_bytes` a pipeline keeps: `held` for its
// serial stages and one a worker, within kPipelineBytesInFlight (at least two).
std::size_t pipeline_jobs(std::size_t workers, std::uint64_t job_bytes, std::size_t held);

// Runs the first task on the calling thread and the others on the pool, and
// returns once all are done; for a few independent pieces of work.
template <typename First, typename... Rest>
void run_together(WorkerPool& pool, First&& first, Rest&&... rest) {
    std::latch done(static_cast<std::ptrdiff_t>(sizeof...(Rest)));
    (pool.post([&rest, &done] {
        rest();
        done.count_down();
    }),
     ...);
    first();
    done.wait();
}

// Calls work(i) for every i in [0, count), on the calling thread and the
// pool's threads side by side, and returns once every call has returned.
// Callable from any thread, a pool thread included: the caller takes its own
// share and never waits for a task that has not started (one that starts
// after the last i is taken finds nothing left to do).
template <typename Work>
void parallel_for(WorkerPool& pool, std::size_t count, Work&& work) {
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> finished{0};
        std::mutex mutex;
        std::condition_variable all_done;
    };
    if (count == 0) return;
    auto shared = std::make_shared<Shared>();
    // Helpers that start after every i is taken only look at `shared`.
    auto run = [shared, count, &work] {
        for (std::size_t i = shared->next++; i < count; i = shared->next++) {
            work(i);
            if (++shared->finished == count) {
                std::lock_guard lock(shared->mutex);
                shared->all_done.notify_all();
            }
        }
    };
    for (std::size_t t = 1; t < count && t <= pool.size(); ++t) pool.post(run);
    run();
    std::unique_lock lock(shared->mutex);
    shared->all_done.wait(lock, [&] { return shared->finished.load() == count; });
}

// The same where there may be no pool: then in order on this thread.
template <typename Work>
void parallel_for(WorkerPool* pool, std::size_t count, Work&& work) {
    if (pool != nullptr) return parallel_for(*pool, count, std::forward<Work>(work));
    for (std::size_t i = 0; i < count; ++i) work(i);
}

template <typename Result>
class OrderedWindow {
public:
    // At most `capacity` jobs in flight, holding at most `byte_budget` bytes
    // between them as the caller counts them at submission; a job larger than
    // the whole budget still runs, alone.
    OrderedWindow(WorkerPool& pool, std::size_t capacity, std::uint64_t byte_budget = UINT64_MAX)
        : pool_(pool), capacity_(capacity < 1 ? 1 : capacity), budget_(byte_budget) {}
    // Waits for every job still in flight: a window never leaves work running
    // against buffers its owner is about to free.
    ~OrderedWindow() {
        for (auto& p : pending_)
            if (p.future.valid()) p.future.wait();
    }
    OrderedWindow(const OrderedWindow&) = delete;
    OrderedWindow& operator=(const OrderedWindow&) = delete;

    bool full() const { return pending_.size() >= capacity_ || bytes_ >= budget_; }
    // Whether a job of `bytes` may start now: always into an empty window,
    // otherwise within both bounds.
    bool fits(std::uint64_t bytes) const {
        return pending_.empty() || (pending_.size() < capacity_ && bytes_ <= budget_ && bytes <= budget_ - bytes_);
    }
    bool empty() const { return pending_.empty(); }
    std::size_t in_flight() const { return pending_.size(); }
    std::uint64_t bytes_in_flight() const { return bytes_; }

    // Starts job on the pool, counting `bytes` against the budget until its
    // result is taken. The caller takes a result first unless fits(bytes).
    template <typename Job>
    void submit(Job job, std::uint64_t bytes = 0) {
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        pending_.push_back({task->get_future(), bytes});
        bytes_ += bytes;
        pool_.post([task] { (*task)(); });
    }

    // The result of the oldest job still in flight; waits for it.
    Result take() {
        auto oldest = std::move(pending_.front());
        pending_.pop_front();
        bytes_ -= oldest.bytes;
        return oldest.future.get();
    }

private:
    struct Pending {
        std::future<Result> future;
        std::uint64_t bytes = 0;
    };

    WorkerPool& pool_;
    std::size_t capacity_;
    std::uint64_t budget_;
    std::uint64_t bytes_ = 0;
    std::deque<Pending> pending_;
};

}  // namespace quorvel::base
