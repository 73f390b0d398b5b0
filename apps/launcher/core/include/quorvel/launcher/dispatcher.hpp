#pragma once
// The command dispatcher: the one handler of every IPC request of the page.
//
// A command is selected only by the exact, case-sensitive equality of its
// whole name. Short commands run to completion on the calling (main) thread:
// their arguments are read first, then the context lock is taken by those
// that use the context, held for their whole work and released before the
// answer is formed. Long-running commands are handed whole to a new task on
// the blocking pool, which reads their arguments itself; the dispatcher
// returns at once. An unknown name is left unanswered for the window layer.
//
// A short command that throws poisons the context lock if it held it, and is
// answered "command {name} failed internally" (with the exception's message
// in double quotes when it has one); the process goes on.

#include <cstddef>
#include <string>
#include <string_view>

#include "quorvel/launcher/blocking_jobs.hpp"
#include "quorvel/launcher/context.hpp"
#include "quorvel/launcher/ipc.hpp"
#include "quorvel/launcher/play_sessions.hpp"

namespace quorvel::launcher {

// Everything a command may reach: the managed context behind its lock, the
// desktop services of the window layer and the blocking pool. Built once by
// start-up; lives until the end of the run.
class LauncherState {
public:
    LauncherState(ManagedPlatformContext context, DesktopServices& desktop,
                  std::size_t blocking_threads = kBlockingThreads)
        : context_(std::move(context)), desktop_(desktop), jobs_(blocking_threads) {}
    LauncherState(const LauncherState&) = delete;
    LauncherState& operator=(const LauncherState&) = delete;

    ContextLock& context() { return context_; }
    DesktopServices& desktop() { return desktop_; }
    BlockingJobs& jobs() { return jobs_; }
    // The launches whose games are still playing.
    PlaySessions& play_sessions() { return play_sessions_; }

private:
    ContextLock context_;
    DesktopServices& desktop_;
    PlaySessions play_sessions_;
    BlockingJobs jobs_;  // last: its tasks end before the context goes
};

// True when the name is a command: the request is then answered through
// reply exactly once (a short command before this returns, a long one later
// from its task). False for any other name, with reply left alone.
bool dispatch_command(LauncherState& state, IpcRequest request, Reply reply);

// dispatch_command over one state, for the window layer.
CommandDispatcher command_dispatcher(LauncherState& state);

std::string failed_command_text(std::string_view command, std::string_view message);

}  // namespace quorvel::launcher
