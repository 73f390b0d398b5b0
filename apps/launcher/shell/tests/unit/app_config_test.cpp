// The application context: window and package settings, the default icon,
// and the parsing that guards the built-in values.

#include <gtest/gtest.h>

#include "fixture_page.hpp"
#include "quorvel/shell/app_config.hpp"

namespace quorvel::shell {
namespace {

TEST(AppContext, HoldsTheFixedConfiguration) {
    AppContext context = build_app_context(testing::fixture_page_assets());
    const AppConfig& config = context.config;
    EXPECT_EQ(config.product_name, "Quorvel");
    EXPECT_EQ(config.version, "0.1.0");
    EXPECT_TRUE(config.identifier.ends_with(".launcher"));
    EXPECT_FALSE(config.main_binary_name);
    EXPECT_FALSE(config.security.csp);
    EXPECT_FALSE(config.security.dev_csp);
    EXPECT_TRUE(config.security.headers.empty());
    EXPECT_FALSE(config.security.isolation);
    EXPECT_FALSE(config.app.with_global_api);
    EXPECT_FALSE(config.app.tray_icon);
    EXPECT_TRUE(config.plugins.empty());
    EXPECT_EQ(config.build.dev_url, (AbsoluteUrl{"http", "localhost", 1420, "/"}));
    EXPECT_EQ(config.build.frontend_dist, "../dist");
    EXPECT_EQ(config.bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.png", "icons/icon.ico"}));

    ASSERT_EQ(config.windows.size(), 1u);
    const MainWindowSettings& w = config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Quorvel");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 1340);
    EXPECT_EQ(w.height, 860);
    EXPECT_EQ(w.min_width, 1024);
    EXPECT_EQ(w.min_height, 680);
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_TRUE(w.center && w.create && w.visible && w.focus && w.resizable && w.maximizable && w.minimizable &&
                w.closable && w.shadow && w.browser_accelerator_keys && w.drag_drop_enabled);
    EXPECT_FALSE(w.decorations || w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar ||
                 w.incognito || w.use_https_scheme || w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.devtools || w.data_directory || w.user_agent || w.theme);

    EXPECT_EQ(context.package.name, "Quorvel");
    EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(context.package.authors, "");
    EXPECT_FALSE(context.package.description.empty());
    EXPECT_EQ(context.package.package_name, "quorvel-launcher");

    EXPECT_EQ(context.permissions.grants.allowed.size(), 103u);
    EXPECT_EQ(context.assets.list().size(), testing::fixture_page_assets().list().size());
}

TEST(AppContext, DefaultIconIsTheApplicationIconAtTheStandardSize) {
    AppContext context = build_app_context({});
    ASSERT_TRUE(context.default_window_icon);
    const WindowIcon& icon = *context.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);  // opaque in the middle
    EXPECT_EQ(icon.rgba[3], 0);                         // transparent in the corner
}

TEST(AppContext, BuildsOnItsOwnThread) {
    auto context = build_app_context_on_own_thread(testing::fixture_page_assets());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->config.windows.at(0).label, "main");
}

TEST(WindowIcon, ChoosesTheNearestImageAndScalesIt) {
    auto images = app_icon_images();
    ASSERT_EQ(images.size(), 7u);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        auto icon = load_window_icon(images, size);
        ASSERT_TRUE(icon) << size;
        EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
    }
    for (int size : {20, 40, 300}) {
        auto icon = load_window_icon(images, size);
        ASSERT_TRUE(icon) << size;
        EXPECT_EQ(icon->width, static_cast<std::uint32_t>(size));
        EXPECT_EQ(icon->rgba.size(), static_cast<std::size_t>(size) * size * 4);
    }
}

TEST(WindowIcon, MissingOrBrokenImagesGiveNoIcon) {
    EXPECT_FALSE(load_window_icon({}, 32));
    const std::array<EmbeddedIcon, 1> broken = {{{32, "\x89PNG\r\n\x1a\n not really"}}};
    EXPECT_FALSE(load_window_icon(broken, 32));
    EXPECT_FALSE(load_window_icon(app_icon_images(), 0));
}

TEST(SemanticVersion, Parses) {
    EXPECT_EQ(SemanticVersion::parse("0.1.0").value(), (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(SemanticVersion::parse("1.22.333-rc.1+build.5").value(),
              (SemanticVersion{1, 22, 333, "rc.1", "build.5"}));
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c",
                            "1.2.3-rc..1", "-1.2.3", "99999999999999999999.0.0"})
        EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
}

TEST(AbsoluteUrl, Parses) {
    EXPECT_EQ(AbsoluteUrl::parse("http://localhost:1420/").value(), (AbsoluteUrl{"http", "localhost", 1420, "/"}));
    EXPECT_EQ(AbsoluteUrl::parse("https://example.org").value(), (AbsoluteUrl{"https", "example.org", {}, "/"}));
    for (const char* bad : {"", "localhost:1420", "://x/", "http://", "http://:80/", "http://host:99999/",
                            "http://host:/", "http://ho st/", "http://host/a b"})
        EXPECT_FALSE(AbsoluteUrl::parse(bad)) << bad;
}

}  // namespace
}  // namespace quorvel::shell
