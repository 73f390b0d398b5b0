// Automation of the window by a WebDriver client, for the end-to-end tests
// (RunOptions::automation). WebKitWebDriver starts or finds the program with
// WEBKIT_INSPECTOR_SERVER set, and WebKit opens an automation session on the
// web context that allows it; the session is handed the window "main",
// whose web view was made under automation control. Nothing here runs
// unless the option is set.

#include "quorvel/shell/app_config.hpp"
#include "shell_app.hpp"

namespace quorvel::shell {
namespace {

// The session's browsing context: the window that is already open. A
// session asks for one view only; there is never a second window to give.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    ShellWindow* main = static_cast<ShellApp*>(data)->main_window();
    return main != nullptr ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<ShellApp*>(data);
    const AppContext& context = app->context();
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, context.config.product_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(context.package.version.major),
                                        static_cast<guint64>(context.package.version.minor),
                                        static_cast<guint64>(context.package.version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
}

}  // namespace

void allow_automation(ShellApp& app, WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace quorvel::shell
