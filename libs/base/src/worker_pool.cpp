/*
 * Sizes and runs a fixed set of threads fed from two queues. post() adds a task to the urgent or
 * the ordinary queue under mutex_ and wakes one thread; the threads loop in run(), take urgent
 * tasks first and run them with the lock released. The destructor sets stopping_, wakes all
 * threads and joins them, and they leave only when both queues are empty.
 */
#include "quorvel/base/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace quorvel::base {

std::size_t default_worker_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    // A mask larger than cpu_set_t (more than 1,024 CPUs) or no answer.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

std::size_t pipeline_jobs(std::size_t workers, std::uint64_t job_bytes, std::size_t held) {
    // A size of 0 counts as 1 to avoid dividing by zero. A job larger than the whole budget gives
    // a fit of 0, and the result is still 2 plus `held`.
    const std::uint64_t fit = kPipelineBytesInFlight / std::max<std::uint64_t>(job_bytes, 1);
    return held + static_cast<std::size_t>(std::max<std::uint64_t>(2, std::min<std::uint64_t>(workers, fit)));
}

WorkerPool::WorkerPool(std::size_t threads, const char* name) {
    if (threads == 0) threads = default_worker_count();
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { run(); });
        pthread_setname_np(threads_.back().native_handle(), name);
    }
}

WorkerPool::~WorkerPool() {
    {
        // Set under the mutex, so that a thread about to sleep cannot miss the wake.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task, bool urgent) {
    {
        std::lock_guard lock(mutex_);
        (urgent ? urgent_ : tasks_).push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty() || !urgent_.empty(); });
            auto& queue = urgent_.empty() ? tasks_ : urgent_;
            if (queue.empty()) return;  // stopping, and nothing left to do
            task = std::move(queue.front());
            queue.pop_front();
        }
        // Nothing here catches an exception, so a task that throws ends the process.
        task();
    }
}

}  // namespace quorvel::base
