/*
 * Assembles the context the launcher starts with from the constants below: window and bundle
 * settings, package details, window icon, command permissions and the asset table handed in. The
 * address and version constants go through the two parsers in this code, and a constant that does
 * not parse ends in base::fatal. build_app_context does the work on the calling thread.
 * build_app_context_on_own_thread runs the same function on a thread with a stack size chosen
 * here, waits for it, and turns a thread that could not be made or an escaped exception into an
 * error value.
 */
#include "quorvel/shell/app_config.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "quorvel/base/fatal.hpp"

namespace quorvel::shell {
namespace {

constexpr std::string_view kProductName = "Quorvel";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kIdentifier = "com.quorvel.launcher";
constexpr std::string_view kDevUrl = "http://localhost:1420/";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kDescription =
    "Quorvel desktop launcher: play visual novels, and package and publish them as a creator";
constexpr std::string_view kPackageName = "quorvel-launcher";
// Comes to 8388608 bytes and applies just to the thread that builds the context.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // A lone "0" passes because the leading zero rule needs two characters or more; "01" and the
    // empty text are refused.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit and still reports success, so
    // "1x" is caught by comparing the end pointer. A value past 64 bits, such as
    // 18446744073709551616, is caught by the error code.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a
// pre-release without leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        // After a trailing dot, start equals the size of the text, which substr allows. The part
        // is then empty, so "rc." is refused just like "rc..1".
        std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (part.empty()) return false;
        bool numeric = true;
        for (char c : part) {
            if (!is_digit(c) && !is_alpha(c) && c != '-') return false;
            numeric = numeric && is_digit(c);
        }
        // With the numeric rule "01" is refused while "0" and "01a" pass, the latter because it is
        // not all digits. Build metadata is checked without the rule, so "001" is valid there.
        if (numeric_rule && numeric && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The label has to stay in step with the window pattern in main_window_capability: grants are
// matched against it, so renaming one alone would get the window's built-in commands refused.
// Since decorations are off, moving the window by its content depends on the drag regions that the
// page script handles.
MainWindowSettings main_window() {
    MainWindowSettings window;
    window.label = "main";
    window.title = std::string(kProductName);
    window.url = "index.html";
    window.width = 1340;
    window.height = 860;
    window.min_width = 1024;
    window.min_height = 680;
    window.center = true;
    window.decorations = false;
    return window;
}

// Meant for constants that are part of the program, where a parse failure is a programming error
// and not something to report. The dereference after the check relies on base::fatal not
// returning.
template <typename T>
T must(std::expected<T, std::string> value, std::string_view what) {
    if (!value) base::fatal(fmt::format("{} does not parse: {}", what, value.error()));
    return std::move(*value);
}

}  // namespace

// Cuts the text from the right: build metadata, then pre-release, then the three numbers.
// "1.2.3-rc.1+b-7" gives build "b-7", pre-release "rc.1" and the core "1.2.3".
std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    // The plus has to be looked for before the dash, because build metadata may contain dashes. In
    // "1.0.0+a-b" a search for the dash first would split inside the metadata.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return std::unexpected("invalid build metadata");
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!valid_identifiers(version.pre_release, true)) return std::unexpected("invalid pre-release");
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t dot = i < 2 ? core.find('.') : core.size();
        if (dot == std::string_view::npos) return std::unexpected("expected major.minor.patch");
        auto number = parse_number(core.substr(0, dot));
        if (!number) return std::unexpected("invalid version number");
        *parts[i] = *number;
        core = i < 2 ? core.substr(dot + 1) : std::string_view{};
    }
    return version;
}

std::expected<AbsoluteUrl, std::string> AbsoluteUrl::parse(std::string_view text) {
    AbsoluteUrl url;
    auto colon = text.find("://");
    // The tests on colon come first so that text[0] is read only when at least one character
    // precedes the separator.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::unexpected("no scheme");
    for (char c : text.substr(0, colon))
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::unexpected("invalid scheme");
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 3);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // The last colon separates the port, and one with nothing after it is refused because
    // parse_number takes no empty text. The limit of 65535 must be tested before the cast, which
    // would otherwise wrap 65536 to 0.
    if (auto port = authority.rfind(':'); port != std::string_view::npos) {
        auto number = parse_number(authority.substr(port + 1));
        if (!number || *number > 65535) return std::unexpected("invalid port");
        url.port = static_cast<std::uint16_t>(*number);
        authority = authority.substr(0, port);
    }
    if (authority.empty()) return std::unexpected("no host");
    // This also refuses user names, bracketed IPv6 addresses and a query that follows the host
    // directly, since '@', '[' and '?' are not in the accepted set.
    for (char c : authority)
        if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return std::unexpected("invalid host");
    url.host = std::string(authority);
    // The unsigned type makes bytes from 0x80 up compare as large values. Spaces, control
    // characters and non-ASCII text are therefore refused and have to arrive percent-encoded.
    for (unsigned char c : url.path)
        if (c <= 0x20 || c >= 0x7f) return std::unexpected("invalid path");
    return url;
}

// Bad constants and permissions that do not resolve go to base::fatal and have no error value of
// their own. The asset table is passed through into the result unexamined.
AppContext build_app_context(UiAssetTable assets) {
    AppConfig config;
    config.product_name = std::string(kProductName);
    config.version = std::string(kVersion);
    config.identifier = std::string(kIdentifier);
    config.windows.push_back(main_window());
    config.build.dev_url = must(AbsoluteUrl::parse(kDevUrl), "the development server address");
    config.build.frontend_dist = std::string(kFrontendDist);
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                           "icons/icon.ico"};

    auto icon = load_window_icon(app_icon_images(), kStandardIconSize);

    PackageDetails package{
        .name = std::string(kProductName),
        .version = must(SemanticVersion::parse(kVersion), "the version"),
        .authors = "",
        .description = std::string(kDescription),
        .package_name = std::string(kPackageName),
    };
    return AppContext{
        .config = std::move(config),
        .package = std::move(package),
        .default_window_icon = std::move(icon),
        .permissions = build_command_authority(),
        .assets = assets,
    };
}

// Blocks the caller until the build has ended. The error kind tells a thread that could not be
// started from a build that threw.
std::expected<AppContext, ContextBuildFailure> build_app_context_on_own_thread(UiAssetTable assets) {
    // Lives in this function's frame and is shared with the new thread by address. That holds
    // because the function joins the thread before it returns, and the join also makes the
    // thread's writes visible here without a lock.
    struct Job {
        UiAssetTable assets;
        std::optional<AppContext> context;
        std::string failure;
    } job{assets, std::nullopt, {}};

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return std::unexpected(ContextBuildFailure{ContextBuildFailure::Kind::thread_not_created, "attributes"});
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and receives
    // the job through its void pointer argument.
    int created = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* job = static_cast<Job*>(arg);
            // An exception that left the thread's start function would end the process, so both
            // handlers turn it into text for the caller.
            try {
                job->context = build_app_context(job->assets);
            } catch (const std::exception& e) {
                job->failure = e.what();
            } catch (...) {
                job->failure = "unknown failure";
            }
            return nullptr;
        },
        &job);
    // The attributes are needed only while the thread is being created, so they can go before the
    // join, and at this point one call covers both outcomes.
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number instead of setting errno, hence strerror on the
    // result.
    if (created != 0)
        return std::unexpected(
            ContextBuildFailure{ContextBuildFailure::Kind::thread_not_created, std::strerror(created)});
    pthread_join(thread, nullptr);
    // An empty context means that one of the handlers ran, since a build that finishes fills it.
    if (!job.context) return std::unexpected(ContextBuildFailure{ContextBuildFailure::Kind::build_failed, job.failure});
    return std::move(*job.context);
}

}  // namespace quorvel::shell
