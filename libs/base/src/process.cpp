#include "quorvel/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace quorvel::base {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

IoResult<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec, so that no other child started meanwhile inherits an
    // end and keeps the pipe open after this child has exited.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The first descriptor number that an inherited descriptor takes in the child.
constexpr std::size_t kFirstInherited = 3;

// Close-on-exec copies of the descriptors, numbered at least `floor`, so that
// placing them at 3, 4, ... in the child never overwrites one not yet placed.
IoResult<std::vector<Fd>> lift_above(const std::vector<int>& descriptors, std::size_t floor) {
    std::vector<Fd> copies;
    copies.reserve(descriptors.size());
    for (int fd : descriptors) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(floor));
        if (copy < 0) return std::unexpected(IoError::from_errno(errno));
        copies.emplace_back(copy);
    }
    return copies;
}

// The caller's environment without the names that are set anew, then the new
// ones: "NAME=value" strings, owned here.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : added) replaced = replaced || key == name;
        if (!replaced) out.emplace_back(text);
    }
    for (const auto& [key, value] : added) out.push_back(key + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Appends what one read gives; closes the pipe at its end or on an error
// (the first error is kept for the caller).
void read_once(Fd& fd, Bytes& bytes, std::span<std::uint8_t> buffer, std::optional<IoError>& failure) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got > 0) {
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + got);
    } else if (got == 0) {
        fd.reset();
    } else if (errno != EINTR && errno != EAGAIN) {
        if (!failure) failure = IoError::from_errno(errno);
        fd.reset();
    }
}

// Reads what the pipe holds at this moment and no more: a process that
// outlives the child and writes on is not waited for.
void read_what_is_there(Fd& fd, Bytes& bytes, std::span<std::uint8_t> buffer, std::optional<IoError>& failure) {
    if (!fd.is_open()) return;
    int pending = 0;
    if (::ioctl(fd.get(), FIONREAD, &pending) != 0) pending = 0;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    auto left = static_cast<std::size_t>(pending);
    while (left > 0 && fd.is_open()) {
        const std::size_t before = bytes.size();
        read_once(fd, bytes, buffer.first(std::min(left, buffer.size())), failure);
        if (bytes.size() == before) break;
        left -= bytes.size() - before;
    }
}

// Whether the child has exited, without reaping it.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Reads both pipes at once (so a child that fills one never blocks) until the
// child has exited, then what they still hold. The child's exit is what ends
// the reading, not the end of the pipes: a helper the child started may hold
// them open for as long as it lives. The exit is seen through a pidfd, or,
// where the kernel has none, by looking every 50 ms. A read error ends that
// stream and is reported once the child has exited.
IoResult<void> collect_output(pid_t pid, Fd& out, Fd& err, Bytes& out_bytes, Bytes& err_bytes) {
    std::array<std::uint8_t, 65536> buffer;
    std::optional<IoError> failure;
    const Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (bool exited = false; !exited;) {
        std::array<pollfd, 3> polls{};
        std::array<std::pair<Fd*, Bytes*>, 2> targets{};
        nfds_t count = 0;
        for (auto [fd, bytes] : {std::pair{&out, &out_bytes}, std::pair{&err, &err_bytes}}) {
            if (!fd->is_open()) continue;
            polls[count] = pollfd{fd->get(), POLLIN, 0};
            targets[count++] = {fd, bytes};
        }
        const nfds_t pipes = count;
        if (exit_fd.is_open()) polls[count++] = pollfd{exit_fd.get(), POLLIN, 0};
        if (::poll(polls.data(), count, exit_fd.is_open() ? -1 : 50) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        for (nfds_t i = 0; i < pipes; ++i)
            if (polls[i].revents != 0) read_once(*targets[i].first, *targets[i].second, buffer, failure);
        exited = exit_fd.is_open() ? polls[pipes].revents != 0 : has_exited(pid);
    }
    // Everything the child wrote is in the pipes by now.
    read_what_is_there(out, out_bytes, buffer, failure);
    read_what_is_there(err, err_bytes, buffer, failure);
    if (failure) return std::unexpected(std::move(*failure));
    return {};
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

}  // namespace

IoResult<ProcessOutput> run_process(const ProcessCommand& command, const std::function<void()>& on_started) {
    // The child resolves its program after entering its working folder.
    std::filesystem::path program = command.program;
    if (program.is_relative() && !command.working_directory.empty()) {
        std::error_code ec;
        program = std::filesystem::absolute(program, ec);
        if (ec) return std::unexpected(IoError::from_error_code(ec));
    }
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::unexpected(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return std::unexpected(err_pipe.error());
    auto inherited = lift_above(command.inherited_descriptors, kFirstInherited + command.inherited_descriptors.size());
    if (!inherited) return std::unexpected(inherited.error());

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), STDERR_FILENO);
    // A copy made by dup2 is not close-on-exec: the child holds these.
    for (std::size_t i = 0; i < inherited->size(); ++i)
        ::posix_spawn_file_actions_adddup2(&setup.actions, (*inherited)[i].get(),
                                           static_cast<int>(kFirstInherited + i));
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, static_cast<int>(kFirstInherited + inherited->size()));
    if (!command.working_directory.empty())
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_directory.c_str());
    // The child starts with no blocked signals and every signal at its default,
    // whatever this thread blocks or the launcher ignores (SIGPIPE, say).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argument_texts;
    argument_texts.push_back(program.native());
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    auto argv = pointers(argument_texts);
    auto environment_texts = child_environment(command.environment);
    auto envp = pointers(environment_texts);

    pid_t pid = 0;
    // glibc's posix_spawn reports a failed chdir or exec of the child as its
    // result, so every reason the program did not start comes back here.
    int spawned = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    out_pipe->write.reset();
    err_pipe->write.reset();
    inherited->clear();
    if (spawned != 0) return std::unexpected(IoError::from_errno(spawned));

    if (on_started) on_started();

    ProcessOutput output;
    auto collected = collect_output(pid, out_pipe->read, err_pipe->read, output.standard_output, output.standard_error);
    // Closing our ends lets a child blocked on a full pipe after a failed
    // read go on (or end), so that the wait below returns; a helper that
    // outlives the child gets a broken pipe when it writes again.
    out_pipe->read.reset();
    err_pipe->read.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
    if (!collected) return std::unexpected(collected.error());
    output.exit_code = exit_code_of(status);
    return output;
}

}  // namespace quorvel::base
