/*
 * Tests the listing of a save folder and the watcher that reports changes to it. The listing tests
 * set file times by hand and compare the names, sizes, time texts and order that come back. The
 * watcher tests run watch_save_files on a thread of its own, change the folder from the test
 * thread and collect the emitted events in an EventLog. They let the watcher take its first
 * listing before making a change, because that listing is the baseline and emits nothing. Once the
 * thread has been stopped and joined, the collected events are read directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "quorvel/base/io.hpp"
#include "quorvel/json/writer.hpp"
#include "quorvel/runtime/saves.hpp"
#include "quorvel/runtime/saves_watcher.hpp"
#include "temp_dir.hpp"

using namespace quorvel;
using namespace quorvel::runtime;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, std::string_view text) { ASSERT_TRUE(base::write_file(path, base::as_bytes(text))); }

// Sets access and modification time alike, so the order of a listing does not depend on how fast
// the files were written. With flags of 0 a symbolic link is followed to its target.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string text_form(const std::vector<SaveFileEntry>& entries) {
    std::string out;
    // The writer appends to out, which is complete once save_files_to_json has returned.
    auto writer = json::Writer::compact(out);
    save_files_to_json(entries, writer);
    return out;
}

// Events as the page would receive them.
struct EventLog {
    // Guards events while a watcher thread appends and the test thread polls count(). Reading
    // events without it is fine once no watcher is running.
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    EventEmitter emitter() {
        // Holds a pointer to this log, so the log must outlive the emitter and the thread that
        // uses it. The tests declare the log before the jthread, which is therefore joined first
        // when a test returns early.
        return [this](std::string_view name, const nlohmann::json& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(name), payload);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

}  // namespace

TEST(Saves, ListsRegularFilesNewestFirstWithTheirSizeAndTime) {
    quorvel::testing::TempDir dir;
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_EQ(text_form(list_save_files(dir.path() / "missing")), "[]");

    fs::create_directories(dir.path() / "old");
    write(dir.path() / "persistent", "p");
    write(dir.path() / "1-1-LT1.save", "save data");
    // A lone E9 byte is not valid UTF-8; the listing shows it as U+FFFD, the bytes EF BF BD. The
    // size of 12 is that of the content, not of the name.
    write(dir.path() / "caf\xE9.save", "latin-1 name");
    fs::create_symlink(dir.path() / "persistent", dir.path() / "link-to-file");
    fs::create_directory_symlink(dir.path() / "old", dir.path() / "link-to-folder");
    set_mtime(dir.path() / "persistent", 1767261600, 0);            // 2026-01-01T10:00:00
    set_mtime(dir.path() / "1-1-LT1.save", 1767261600, 500000000);  // half a second later
    // One second before the others, so it comes last despite its fraction. The time text carries
    // no fraction, three digits or nine, as the value needs.
    set_mtime(dir.path() / "caf\xE9.save", 1767261599, 123456789);

    auto entries = list_save_files(dir.path());
    // Three regular files and the link to a file; the folder and the link to it are left out.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], (SaveFileEntry{"1-1-LT1.save", 9, "2026-01-01T10:00:00.500+00:00"}));
    // The link shares the file's time: the two keep their listing order.
    EXPECT_EQ(entries[1].modified_at, "2026-01-01T10:00:00+00:00");
    EXPECT_EQ(entries[2].modified_at, "2026-01-01T10:00:00+00:00");
    EXPECT_EQ(entries[3], (SaveFileEntry{"caf\xEF\xBF\xBD.save", 12, "2026-01-01T09:59:59.123456789+00:00"}));

    EXPECT_EQ(text_form({entries[0]}),
              R"([{"file_name":"1-1-LT1.save","bytes":9,"modified_at":"2026-01-01T10:00:00.500+00:00"}])");
    // Here the keys come out in alphabetical order, since nlohmann::json sorts them, while the
    // writer above keeps file_name first.
    EXPECT_EQ(save_file_entry_to_value(entries[0]).dump(),
              R"({"bytes":9,"file_name":"1-1-LT1.save","modified_at":"2026-01-01T10:00:00.500+00:00"})");
}

TEST(Saves, ATimeAfter2262IsShownRightAndIsTheNewest) {
    quorvel::testing::TempDir dir;
    write(dir.path() / "today.save", "a");
    write(dir.path() / "future.save", "b");
    set_mtime(dir.path() / "today.save", 1767261600, 0);
    // A signed 64-bit count of nanoseconds since 1970 ends in the year 2262, so this time would
    // overflow such a count and could sort as the oldest.
    set_mtime(dir.path() / "future.save", 10413792000, 250000000);  // 2300-01-01T00:00:00.250
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "future.save").c_str(), &st), 0);
    // Some file systems clamp or wrap times they cannot store, so the value is read back before
    // anything is expected of it.
    if (st.st_mtim.tv_sec != 10413792000) GTEST_SKIP() << "this file system cannot hold the year 2300";

    auto entries = list_save_files(dir.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (SaveFileEntry{"future.save", 1, "2300-01-01T00:00:00.250+00:00"}));
    EXPECT_EQ(entries[1].file_name, "today.save");
}

TEST(Saves, EqualTimesKeepTheirOrderAndAFractionIsNewer) {
    std::vector<SaveFileEntry> entries = {
        {"a", 1, "2026-01-01T10:00:00+00:00"},
        {"b", 1, "2026-01-01T10:00:00.500+00:00"},
        {"c", 1, "2026-01-01T10:00:00+00:00"},
        {"d", 1, "2026-01-02T00:00:00+00:00"},
    };
    // Traced: d is a day later, b half a second later, and a and c are equal, so a stays before c.
    // An unstable sort could swap those two.
    sort_saves_newest_first(entries);
    std::string order;
    for (const auto& e : entries) order += e.file_name;
    EXPECT_EQ(order, "dbac");
}

TEST(SavesWatcher, ReportsEachChangeWithTheWholeListAndNothingElse) {
    // Every change is one rename or removal, so each gives exactly one event.
    quorvel::testing::TempDir dir;
    const fs::path saves = dir.path() / "saves", outside = dir.path() / "outside";
    fs::create_directories(saves);
    fs::create_directories(outside);
    // The file gets its content and time outside the watched folder and arrives by a rename, so a
    // poll never sees it half written or with a passing time.
    auto add = [&](const char* name, std::int64_t seconds) {
        write(outside / name, name);
        set_mtime(outside / name, seconds, 0);
        fs::rename(outside / name, saves / name);
    };
    // Present before the watcher starts, so it belongs to the baseline and gives no event.
    add("1.save", 1767261600);

    EventLog log;
    std::jthread watcher([&](std::stop_token stop) {
        watch_save_files({log.emitter(), saves, "Game 1", std::chrono::milliseconds(10)}, stop);
    });
    // Waits up to 500 times 10 ms, about five seconds, and returns the count reached, so that a
    // failed assertion shows the real number.
    auto wait_for = [&](std::size_t n) {
        for (int i = 0; i < 500 && log.count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return log.count();
    };
    // Without this pause 2.save could arrive before the first listing, become part of it and never
    // be reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.count(), 0u) << "an unchanged folder gives no event";

    add("2.save", 1767261700);
    // Each change is awaited before the next is made; two changes between polls would show up as
    // one event.
    ASSERT_EQ(wait_for(1), 1u);
    fs::remove(saves / "1.save");
    ASSERT_EQ(wait_for(2), 2u);
    fs::remove(saves / "2.save");
    ASSERT_EQ(wait_for(3), 3u);
    watcher.request_stop();
    watcher.join();

    auto names = [&](std::size_t i) {
        std::string out;
        for (const auto& file : log.events[i].second["save_files"]) out += file["file_name"].get<std::string>() + ";";
        return out;
    };
    EXPECT_EQ(log.events[0].first, "quorvel-saves-updated");
    EXPECT_EQ(log.events[0].second["game_id"], "Game 1");
    EXPECT_EQ(names(0), "2.save;1.save;");
    EXPECT_EQ(names(1), "2.save;");
    // Removing the last file is reported too, with an empty array rather than a missing key.
    EXPECT_EQ(log.events[2].second.dump(), R"({"game_id":"Game 1","save_files":[]})");
    // The last listing at the stop finds no change, so it adds no fourth event.
    EXPECT_EQ(log.count(), 3u);
}

TEST(SavesWatcher, AStopCutsTheWaitShortAfterOneLastListing) {
    quorvel::testing::TempDir dir;
    EventLog log;
    std::jthread watcher([&](std::stop_token stop) {
        watch_save_files({log.emitter(), dir.path(), "g", std::chrono::hours(1)}, stop);
    });
    // Gives the watcher time to take its baseline. With an hour between polls, the file written
    // next can be seen in time just by the listing that follows the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write(dir.path() / "last-moment.save", "x");
    watcher.request_stop();
    watcher.join();  // would take an hour if the wait were not cut short
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.events[0].second["save_files"][0]["file_name"], "last-moment.save");
}

// An emission that throws is a failed emission: dropped, and the watcher
// (a thread of its own, which an escaping exception would end the program
// from) goes on reporting.
TEST(SavesWatcher, AnEmissionThatThrowsIsDroppedAndWatchingGoesOn) {
    quorvel::testing::TempDir dir;
    EventLog log;
    // Atomic because the watcher thread counts up while the test thread polls it.
    std::atomic<int> calls = 0;
    const EventEmitter breaks_first = [&](std::string_view name, const nlohmann::json& payload) {
        if (calls++ == 0) throw std::runtime_error("the page went away");
        log.emitter()(name, payload);
    };
    std::jthread watcher([&](std::stop_token stop) {
        watch_save_files({breaks_first, dir.path(), "g", std::chrono::milliseconds(10)}, stop);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past its first listing
    write(dir.path() / "1.save", "x");
    // Waits for the failed emission, so that the second file is written after the event for the
    // first was lost.
    for (int i = 0; i < 500 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    write(dir.path() / "2.save", "x");
    for (int i = 0; i < 500 && log.count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    watcher.request_stop();
    watcher.join();
    // Not an exact count: a file written in place may be seen first empty and then filled. If the
    // wait above ended on an event for 1.save alone, the listing at the stop still brings in
    // 2.save, so the last event holds both.
    ASSERT_GE(log.count(), 1u);
    EXPECT_EQ(log.events.back().second["save_files"].size(), 2u);

    // The notifier must swallow the exception itself; this one comes from the standard library and
    // is no runtime_error.
    auto notifier = notify_game_running([](std::string_view, const nlohmann::json&) { throw std::bad_alloc(); }, "g");
    EXPECT_NO_THROW(notifier());
}

TEST(SavesWatcher, TheGameRunningNoticeCarriesTheGameId) {
    EventLog log;
    auto notifier = notify_game_running(log.emitter(), "My Game");
    // The notifier is a callable that may be empty, so it is tested before the call.
    ASSERT_TRUE(notifier);
    notifier();
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.events[0].first, "quorvel-game-running");
    EXPECT_EQ(log.events[0].second.dump(), R"({"game_id":"My Game"})");

    { auto unused = notify_game_running(log.emitter(), "other"); }
    EXPECT_EQ(log.count(), 1u) << "released uncalled, it emits nothing";
}
