#pragma once
// Child processes: a program started directly, never through a shell, with
// its arguments, working folder and added environment variables; its standard
// output and error captured while it runs, and its exit awaited.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"

namespace quorvel::base {

struct ProcessCommand {
    // Started as given: no search of PATH, no shell.
    std::filesystem::path program;
    // The arguments after the program's own name (which is the program path).
    std::vector<std::string> arguments;
    // Empty: the caller's working folder.
    std::filesystem::path working_directory;
    // Added to the caller's environment; a name the caller's environment
    // already holds takes the new value.
    std::vector<std::pair<std::string, std::string>> environment;
    // Descriptors of this process that the child gets, as 3, 4, ... in this
    // order (lock files it is to hold for as long as it lives). Every other
    // descriptor above 2 is closed in the child, close-on-exec or not, so
    // neither it nor what it starts holds anything else of the caller's.
    std::vector<int> inherited_descriptors;
};

struct ProcessOutput {
    // The exit status; for a process ended by signal N, 128 + N, the way
    // shells report it.
    int exit_code = 0;
    Bytes standard_output;
    Bytes standard_error;
};

// Starts the program with standard input from /dev/null, both outputs on
// pipes and no other descriptors but the inherited ones, calls on_started
// once it runs, reads both pipes at the same time (so a child that fills one
// never blocks) until the child has exited and then what they still hold,
// and reaps it. Processes the child started and that outlive it are not
// waited for, even while they hold its pipes open; they get a broken pipe if
// they write on. A relative program path is taken from the caller's working
// folder, also when the child starts in another.
// Fails with the operating system's error when the program cannot be started
// (missing, not executable, a working folder that cannot be entered, an
// inherited descriptor that is not open); then on_started is not called. The
// outputs are held in memory without a limit.
IoResult<ProcessOutput> run_process(const ProcessCommand& command, const std::function<void()>& on_started = {});

}  // namespace quorvel::base
