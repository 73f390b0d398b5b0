// The save-binding script run as Python against a stand-in for the parts of
// the engine it touches (tests/renpy_stand_in: Ren'Py 8.0.3's persistent data,
// save location and start, from its public sources).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorvel/base/io.hpp"
#include "quorvel/base/process.hpp"
#include "quorvel/runtime/session_script.hpp"
#include "temp_dir.hpp"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

struct Game {
    quorvel::testing::TempDir dir;
    fs::path script = dir.path() / "000qvl_sys_0badc0de.rpy";
    fs::path own_saves = dir.path() / "own-saves";   // the game's own folder
    fs::path bound_saves = dir.path() / "launcher";  // QUORVEL_SAVE_DIR

    Game() {
        fs::create_directories(own_saves);
        EXPECT_TRUE(base::write_file(script, base::as_bytes(runtime::build_session_script())));
    }

    // One start of the game; what it saw once it ran.
    std::string play(const char* action) const {
        base::ProcessCommand command;
        command.program = "/usr/bin/env";
        command.arguments = {"python3",          "-B",  QUORVEL_RENPY_STAND_IN "/play.py", script.string(),
                             own_saves.string(), action};
        command.environment = {{"PYTHONPATH", QUORVEL_RENPY_STAND_IN}, {"QUORVEL_SAVE_DIR", bound_saves.string()}};
        auto ran = base::run_process(command);
        if (!ran) return "not started: " + ran.error().message();
        std::string out(base::as_text(ran->standard_output));
        if (ran->exit_code != 0)
            out += "exit " + std::to_string(ran->exit_code) + ": " + std::string(base::as_text(ran->standard_error));
        return out;
    }
};

}  // namespace

TEST(SessionScript, PersistentDataSavedInTheBoundFolderIsWhatTheGameSeesNextTime) {
    Game game;
    EXPECT_EQ(game.play("finish"), "ending_seen=False volume=1.0\n");
    EXPECT_TRUE(fs::exists(game.bound_saves / "persistent")) << "saved where the launcher keeps the game's saves";
    EXPECT_FALSE(fs::exists(game.own_saves / "persistent"));

    // The flag set last time wins over its default; the preferences come along.
    EXPECT_EQ(game.play("report"), "ending_seen=True volume=0.25\n");
}

TEST(SessionScript, AnUnreadablePersistentFileLeavesTheGameItsOwnData) {
    Game game;
    fs::create_directories(game.bound_saves);
    ASSERT_TRUE(base::write_file(game.bound_saves / "persistent", base::as_bytes("not a pickle")));
    EXPECT_EQ(game.play("report"), "ending_seen=False volume=1.0\n");
}
