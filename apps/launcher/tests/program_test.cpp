// The launcher program itself, started as a user would start it, in a fresh
// working folder and data home under the test's display: it settles its data
// root, keys and runtime root, clears what a last run left, and keeps its
// window open until it is ended.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/base/io.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts the program in its own process group; ends it on destruction.
class RunningLauncher {
public:
    RunningLauncher(const fs::path& working_dir, const fs::path& data_home) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
            ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (data_home / "cache").c_str(), 1);
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            ::execl(QUORVEL_LAUNCHER_PROGRAM, "quorvel-launcher", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);  // either side may come first
    }
    ~RunningLauncher() {
        if (pid_ > 0 && !exited_) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Whether it is still running; once it has ended, its wait status.
    bool running(int& status) {
        if (exited_) return false;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

bool wait_for(const fs::path& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(LauncherProgram, StartsOnItsDataRootAndKeepsItsWindowOpen) {
    quorvel::testing::TempDir dir;
    const fs::path work = dir.path() / "work";
    const fs::path data_root = dir.path() / "home" / "Quorvel";
    const fs::path stale = data_root / "QuorvelRuntime" / "Sessions" / "s_000000000000000000000000";
    fs::create_directories(work);
    fs::create_directories(stale);
    ASSERT_TRUE(quorvel::base::write_file(stale / "game.sh", quorvel::base::as_bytes("left by a crash")));

    RunningLauncher launcher(work, dir.path() / "home");
    const fs::path keys = data_root / "local-platform-keys.json";
    ASSERT_TRUE(wait_for(keys, 60s));
    struct stat st {};
    ASSERT_EQ(::stat(keys.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Still running a while later: the window is up and the stale session gone.
    std::this_thread::sleep_for(3s);
    int status = 0;
    EXPECT_TRUE(launcher.running(status)) << "ended with wait status " << status;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(work / ".quorvel-local"));
}

}  // namespace
