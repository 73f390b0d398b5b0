#include "quorvel/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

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

// Reads both pipes until each reaches its end. A read error ends that stream
// and is reported once the other has ended too.
IoResult<void> drain(Fd& out, Fd& err, Bytes& out_bytes, Bytes& err_bytes) {
    std::array<std::uint8_t, 65536> buffer;
    std::optional<IoError> failure;
    while (out.is_open() || err.is_open()) {
        std::array<pollfd, 2> polls{};
        nfds_t count = 0;
        std::array<std::pair<Fd*, Bytes*>, 2> targets{};
        for (auto [fd, bytes] : {std::pair{&out, &out_bytes}, std::pair{&err, &err_bytes}}) {
            if (!fd->is_open()) continue;
            polls[count] = pollfd{fd->get(), POLLIN, 0};
            targets[count++] = {fd, bytes};
        }
        if (::poll(polls.data(), count, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (polls[i].revents == 0) continue;
            auto [fd, bytes] = targets[i];
            ssize_t got = ::read(fd->get(), buffer.data(), buffer.size());
            if (got > 0) {
                bytes->insert(bytes->end(), buffer.data(), buffer.data() + got);
            } else if (got == 0) {
                fd->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                if (!failure) failure = IoError::from_errno(errno);
                fd->reset();
            }
        }
    }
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
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::unexpected(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return std::unexpected(err_pipe.error());

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, out_pipe->write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, err_pipe->write.get(), STDERR_FILENO);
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
    argument_texts.push_back(command.program.native());
    argument_texts.insert(argument_texts.end(), command.arguments.begin(), command.arguments.end());
    auto argv = pointers(argument_texts);
    auto environment_texts = child_environment(command.environment);
    auto envp = pointers(environment_texts);

    pid_t pid = 0;
    // glibc's posix_spawn reports a failed chdir or exec of the child as its
    // result, so every reason the program did not start comes back here.
    int spawned =
        ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    out_pipe->write.reset();
    err_pipe->write.reset();
    if (spawned != 0) return std::unexpected(IoError::from_errno(spawned));

    if (on_started) on_started();

    ProcessOutput output;
    auto drained = drain(out_pipe->read, err_pipe->read, output.standard_output, output.standard_error);
    // After a failed drain, closing our ends lets a child blocked on a full
    // pipe go on (or end), so that the wait below returns.
    out_pipe->read.reset();
    err_pipe->read.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
    if (!drained) return std::unexpected(drained.error());
    output.exit_code = exit_code_of(status);
    return output;
}

}  // namespace quorvel::base
