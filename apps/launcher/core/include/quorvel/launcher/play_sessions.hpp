#pragma once
// The launches in progress. The program must not end under a game that is
// still playing (its output pipes would break and unsaved progress be lost),
// so the window layer asks here whether a close of the window has to wait,
// and the program waits here before it exits.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quorvel::launcher {

class PlaySessions {
public:
    // Held by one launch from the start of its job until the job has
    // returned: the game has exited, its session log is written and its
    // session folder removed.
    class Scope {
    public:
        explicit Scope(PlaySessions& sessions) : sessions_(&sessions) {}
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { sessions_->leave(); }

    private:
        PlaySessions* sessions_;
    };

    [[nodiscard]] Scope enter() {
        std::lock_guard lock(mutex_);
        ++count_;
        return Scope(*this);
    }

    // Whether a launch is in progress. Safe from any thread.
    bool any() const {
        std::lock_guard lock(mutex_);
        return count_ > 0;
    }

    // Returns once no launch is in progress.
    void wait_until_none() const {
        std::unique_lock lock(mutex_);
        none_.wait(lock, [this] { return count_ == 0; });
    }

private:
    void leave() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) none_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable none_;
    std::size_t count_ = 0;
};

}  // namespace quorvel::launcher
