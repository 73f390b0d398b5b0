// The window as the user's pointer meets it, under a display: the title bar
// moves the window only once dragged and maximises it on a double click, and
// nothing dropped on the window or sent to its page takes the page away.
// The pointer is the X server's own, driven through XTest (x_pointer.hpp).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_server.hpp"
#include "window_test.hpp"
#include "x_pointer.hpp"

namespace quorvel::shell::testing {
namespace {

using nlohmann::json;

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

Point point_of(const json& value) { return {value["x"].get<int>(), value["y"].get<int>()}; }

void move_pointer(Point p) { pointer_to(p.x, p.y); }

// Where the main window's web view is on the screen.
Point view_origin() {
    Point origin;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child) || !gtk_widget_get_mapped(child)) continue;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(child, GTK_WIDGET(it->data), 0, 0, &x, &y);
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(it->data)), &origin.x, &origin.y);
        origin.x += x;
        origin.y += y;
        break;
    }
    g_list_free(toplevels);
    return origin;
}

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

// Steps run one per tick of the harness (50 ms apart), once the page has
// told where to point.
class PointerScript {
public:
    void then(std::function<void()> step) { steps_.push_back(std::move(step)); }
    void wait(int ticks) {
        for (int i = 0; i < ticks; ++i) steps_.emplace_back([] {});
    }
    void tick() {
        if (next_ < steps_.size()) steps_[next_++]();
    }
    bool finished() const { return next_ == steps_.size(); }

private:
    std::vector<std::function<void()>> steps_;
    std::size_t next_ = 0;
};

// A window test whose page tells where to point ("target" of its test calls).
class PointerTest : public WindowTest {
protected:
    // Runs `scenario`: `script` steps on once the page has told the target,
    // and `done` answers each of its calls.
    WindowRun run_script(std::string scenario, std::function<bool(const json& args)> done) {
        return run({.scenario = std::move(scenario),
                    .on_tick =
                        [this] {
                            if (target) script.tick();
                        },
                    .keep_running = {},
                    .on_test_call =
                        [this, done = std::move(done)](const json& args) {
                            target = point_of(args["target"]);
                            return json{{"done", done(args)}};
                        }});
    }

    std::optional<Point> target;  // in the page
    PointerScript script;
};

// A real window manager takes the pointer over as soon as a move starts, so a
// move started by the first press of a double click swallows the second one.
TEST_F(PointerTest, TitleBarMovesTheWindowOnlyOnceDraggedAndADoubleClickMaximisesIt) {
    StubWindowManager manager;
    ASSERT_TRUE(manager.ready());
    Point before, after;
    bool maximized = false;
    int waited = 0;
    const auto at = [&](Point offset) { move_pointer(view_origin() + *target + offset); };

    // Pressed, moved a little (still a click), then further: the window moves
    // with the pointer from where it was pressed.
    script.then([&] {
        before = view_origin();
        at({0, 0});
    });
    script.then([] { primary_button(true); });
    script.then([&] { at({2, 1}); });
    script.wait(3);
    script.then([&] { at({12, 6}); });
    script.wait(4);
    script.then([&] { move_pointer(before + *target + Point{30, 20}); });
    script.wait(2);
    script.then([] { primary_button(false); });
    script.wait(4);
    // A double click in place.
    script.then([&] {
        after = view_origin();
        at({0, 0});
    });
    script.then([] { primary_button(true); });
    script.then([] { primary_button(false); });
    script.then([] { primary_button(true); });
    script.then([] { primary_button(false); });

    const json r = run_script("titlebar", [&](const json& args) {
                       maximized = args["maximized"].get<bool>();
                       return script.finished() && (maximized || ++waited > 40);
                   }).report;
    const std::vector<std::string> reported = manager.stop();

    ASSERT_TRUE(target.has_value()) << r.dump(2);
    const Point pressed = before + *target;
    EXPECT_EQ(reported, std::vector<std::string>{fmt::format("move {} {}", pressed.x, pressed.y)});
    EXPECT_EQ(after - before, (Point{30, 20}));
    EXPECT_EQ(r["maximized"], true) << r.dump(2);
    EXPECT_EQ(r["presses"], json::parse("[1, 1, 2]"));
}

GtkWindow* main_gtk_window() {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr && found == nullptr; it = it->next) {
        GtkWidget* child = GTK_IS_BIN(it->data) ? gtk_bin_get_child(GTK_BIN(it->data)) : nullptr;
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child) && gtk_widget_get_mapped(child)) found = GTK_WINDOW(it->data);
    }
    g_list_free(toplevels);
    return found;
}

// A pointer event given to the main window's web view itself, at a point of
// the page, as automation delivers them: the page's pointer is there while
// the X pointer rests where it is.
void view_event(GdkEventType type, Point at) {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(main_gtk_window()));
    GdkEvent* event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    if (type == GDK_MOTION_NOTIFY) {
        event->motion.x = at.x;
        event->motion.y = at.y;
        event->motion.time = GDK_CURRENT_TIME;
    } else {
        event->button.x = at.x;
        event->button.y = at.y;
        event->button.button = GDK_BUTTON_PRIMARY;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        event->button.time = GDK_CURRENT_TIME;
    }
    gtk_widget_event(view, event);
    gdk_event_free(event);
}

// Whether GTK shows a tooltip: the web view shows an element's title in one.
bool tooltip_shown() {
    bool shown = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        shown = shown || (std::string_view(G_OBJECT_TYPE_NAME(it->data)) == "GtkTooltipWindow" &&
                          gtk_widget_get_mapped(GTK_WIDGET(it->data)));
    }
    g_list_free(toplevels);
    return shown;
}

// The button's tooltip shows, and a click on it makes the window fill the
// screen: the button moves away from where its tooltip was, and the pointer
// does not move. WebKit reads the element under the pointer again only when
// the pointer moves, so nothing of the page would take that tooltip away.
TEST_F(PointerTest, ATooltipGoesWhenTheWindowChangesSizeUnderIt) {
    StubWindowManager manager;
    ASSERT_TRUE(manager.ready());
    std::optional<bool> shown_before, shown_after, shown_again;
    int waited = 0;

    // Away from the corner the window fills the screen from, as a window
    // manager places it; the X pointer over the page, away from the button.
    script.then([] { gtk_window_move(main_gtk_window(), 90, 60); });
    script.wait(4);
    script.then([&] { move_pointer(view_origin() + Point{200, 200}); });
    script.wait(2);
    script.then([&] { view_event(GDK_MOTION_NOTIFY, *target); });
    script.wait(30);  // a tooltip shows after half a second at rest
    script.then([&] { shown_before = tooltip_shown(); });
    script.then([&] { view_event(GDK_BUTTON_PRESS, *target); });
    script.then([&] { view_event(GDK_BUTTON_RELEASE, *target); });
    script.wait(30);
    script.then([&] { shown_after = tooltip_shown(); });
    // Over the button where it is now: its tooltip shows again.
    script.then([&] { view_event(GDK_MOTION_NOTIFY, *target); });
    script.wait(30);
    script.then([&] { shown_again = tooltip_shown(); });

    // The target is the button, wherever it is.
    const json r = run_script("tooltip", [&](const json&) { return script.finished() || ++waited > 200; }).report;
    manager.stop();

    EXPECT_EQ(r["maximized"], true) << r.dump(2);
    EXPECT_EQ(shown_before, true);
    EXPECT_EQ(shown_after, false);
    EXPECT_EQ(shown_again, true);
}

// The drag source of the drop test: a small window whose content is dragged
// as a list of addresses.
class DragSource {
public:
    explicit DragSource(Point at) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(window_), 80, 80);
        gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
        GtkWidget* box = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(window_), box);
        GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1,
                            static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
        g_signal_connect(box, "drag-data-get", G_CALLBACK(give_uri), this);
        gtk_widget_show_all(window_);
        centre_ = at + Point{40, 40};
    }
    ~DragSource() { gtk_widget_destroy(window_); }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    Point centre() const { return centre_; }
    std::string uri;  // what the next drag carries

private:
    static void give_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
        gchar* uris[] = {const_cast<gchar*>(static_cast<DragSource*>(self)->uri.c_str()), nullptr};
        gtk_selection_data_set_uris(data, uris);
    }

    GtkWidget* window_ = nullptr;
    Point centre_;
};

TEST_F(PointerTest, DropsOnTheWindowOpenNothing) {
    FakeBrowser browser(data_.path(), {"http", "https"});
    ASSERT_TRUE(browser.usable()) << kFakeBrowserAlone;
    const std::filesystem::path file = data_.path() / "dropped.txt";
    std::ofstream(file) << "dropped\n";

    std::optional<DragSource> source;
    script.then([&] { source.emplace(view_origin() + Point{60, 60}); });
    script.wait(4);
    for (const std::string& uri : {"file://" + file.string(), std::string("https://example.org/dropped")}) {
        script.then([&, uri] {
            source->uri = uri;
            move_pointer(source->centre());
        });
        script.then([] { primary_button(true); });
        // Past the drag threshold, then over to the page and onto the target.
        for (int step = 1; step <= 3; ++step)
            script.then([&, step] { move_pointer(source->centre() + Point{step * 10, 0}); });
        script.wait(2);
        for (int step = 3; step >= 0; --step)
            script.then([&, step] { move_pointer(view_origin() + *target - Point{step * 15, step * 10}); });
        script.wait(3);
        script.then([] { primary_button(false); });
        script.wait(12);
    }

    const WindowRun result = run_script("drop", [&](const json&) { return script.finished(); });
    source.reset();
    const json& r = result.report;

    // The drags reached the page, which is still the one it was.
    ASSERT_TRUE(r["seen"].is_array()) << r.dump(2);
    EXPECT_NE(std::find(r["seen"].begin(), r["seen"].end(), "dragenter"), r["seen"].end()) << r.dump(2);
    EXPECT_TRUE(r["href"].get<std::string>().ends_with("/index.html?scenario=drop")) << r.dump(2);
    EXPECT_TRUE(browser.starts().empty());
}

// Only the main window is kept at home; web addresses that the user's action
// sends it to go to the user's browser, other addresses and those a script
// sends it to on its own nowhere.
TEST_F(WindowTest, ThePageNeverLeavesItsOriginAndWebAddressesGoToTheBrowser) {
    FakeBrowser browser(data_.path(), {"http", "https"});
    ASSERT_TRUE(browser.usable()) << kFakeBrowserAlone;
    const json r = run("navigate").report;
    EXPECT_TRUE(r["start"].get<std::string>().ends_with("/index.html?scenario=navigate")) << r.dump(2);
    EXPECT_EQ(r["afterFile"], r["start"]);
    EXPECT_EQ(r["afterWeb"], r["start"]);
    EXPECT_EQ(r["afterLink"], r["start"]);
    EXPECT_EQ(r["afterTimer"], r["start"]);
    EXPECT_EQ(browser.starts(3), (std::vector<std::vector<std::string>>{{"https://example.org/from-the-page"},
                                                                        {"http://example.org/a%20link"}}));
}

// A window that the page opened holds a reference to the page's window and
// can send it elsewhere (`opener.location`): the page stays and nothing
// opens. The user's click on a link of the page still opens the browser.
TEST_F(PointerTest, OnlyTheUsersActionSendsAnAddressToTheBrowser) {
    FakeBrowser browser(data_.path(), {"http", "https"});
    ASSERT_TRUE(browser.usable()) << kFakeBrowserAlone;
    LoopbackServer other(std::map<std::string, std::string>{{"/opener.html", R"(<!doctype html><script>
            opener.location = "https://example.invalid/";
            setTimeout(() => { opener.location.href = "http://example.invalid/again"; }, 200);
            setTimeout(() => window.close(), 600);
        </script>)"}});
    ASSERT_TRUE(other.listening());

    bool clicked = false;
    script.then([&] { move_pointer(view_origin() + *target); });
    script.wait(2);
    script.then([] { primary_button(true); });
    script.then([] { primary_button(false); });
    script.wait(20);
    script.then([&] { clicked = true; });
    const json r = run({.scenario = "opener",
                        .on_tick =
                            [this] {
                                if (target) script.tick();
                            },
                        .keep_running = {},
                        .on_test_call =
                            [&](const json& args) {
                                if (!args.contains("target")) return json{{"port", other.port()}};
                                target = point_of(args["target"]);
                                return json{{"done", clicked}};
                            }})
                       .report;

    EXPECT_EQ(other.requests(), std::vector<std::string>{"/opener.html"});
    EXPECT_EQ(r["popupClosed"], true) << r.dump(2);
    EXPECT_EQ(r["afterOpener"], r["start"]);
    EXPECT_EQ(r["afterClick"], r["start"]);
    EXPECT_EQ(browser.starts(2), (std::vector<std::vector<std::string>>{{"https://example.org/clicked"}}));
}

}  // namespace
}  // namespace quorvel::shell::testing
