/*
 * Runs the program's one window: it holds the web view, serves the page's requests, answers its
 * messages and carries events back to it. build_and_run claims the single instance, waits for the
 * page's storage, opens the window and stays in the GTK main loop until the window is destroyed.
 * Messages come in through script_message and go on to a shell service or to the program's
 * dispatcher, with a PageReply carrying the answer back. The destroy callback clears window_ and
 * view_, so the code that may run later tests them first. The instance lock outlives the Shell,
 * whose end lets the web engine finish.
 */
#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "app/dispatcher.hpp"
#include "platform/data_folder.hpp"
#include "platform/private_files.hpp"
#include "platform/opener.hpp"
#include "shell/automation.hpp"
#include "shell/engine_storage.hpp"
#include "shell/page_scripts.hpp"
#include "shell/serve.hpp"

namespace dupliscope {

namespace {

// Serves as the label of both the window and the web view; the window patterns of the capabilities
// are matched against it.
constexpr const char* kWindowLabel = "main";
constexpr const char* kWindowNotFound = "Window not found";
// How long a start or a quit waits for the web engine to finish with the page's storage.
constexpr std::chrono::seconds kEnginePatience{10};

// 128 random bits as hexadecimal text: the key every bridge message of this run carries.
std::string make_run_key() {
    // Sixteen bytes make a key of 32 characters.
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        // One call may deliver fewer bytes than asked for, so the loop goes on behind those
        // already filled.
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    // If the system call fails, all sixteen bytes are drawn again from the library's random
    // device, including any already filled.
    if (filled < sizeof bytes) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        // The high half of the byte comes first: 167 is 10 * 16 + 7 and becomes "a7".
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

// Accepts a name made wholly of letters, digits and the four signs below; an empty name is
// refused.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_'))
            return false;
    return true;
}

std::string display_error() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as not set.
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    // If both are set, the message names the X11 display.
    return std::string("cannot open the display ") + (x11 && *x11 ? x11 : wayland);
}

// Ends a script call whose result nobody needs. The finish call still has to be made, because it
// hands over a value or an error that must be released here.
void discard_script_result(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    g_clear_error(&error);
}

// A window without decorations has no frame to resize it by: the outermost pixels of a
// restored window serve as its edges.
constexpr int kResizeBorder = 5;

// Gives the edge or corner under a point, or nothing when the point lies further in or the window
// can't be resized by hand: it has a frame of its own, a fixed size, or is maximized.
std::optional<GdkWindowEdge> edge_at(GtkWidget* widget, double x, double y) {
    GtkWindow* window = GTK_WINDOW(widget);
    if (gtk_window_get_decorated(window) || !gtk_window_get_resizable(window) ||
        gtk_window_is_maximized(window))
        return std::nullopt;
    const int width = gtk_widget_get_allocated_width(widget),
              height = gtk_widget_get_allocated_height(widget);
    // In a window 800 wide, x from 0 to 4 is the left edge and x from 795 on is the right one.
    const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
    // Corners are tested before sides, since a corner point satisfies both: at 800 wide, x = 797
    // and y = 2 is the north-east corner and not just the top.
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

// The names are the CSS cursor names GDK looks up; the default branch stands for the east edge,
// the one value without a case.
const char* edge_cursor(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return "se-resize";
        case GDK_WINDOW_EDGE_NORTH:
            return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH:
            return "s-resize";
        case GDK_WINDOW_EDGE_WEST:
            return "w-resize";
        default:
            return "e-resize";
    }
}

// Belongs to the dialog's signal connection, which deletes it when the dialog goes; until then it
// keeps the page's reply alive.
struct DialogCall {
    std::shared_ptr<PageReply> reply;
    bool multiple;
};

// Travels with the script call as a bare pointer; smoke_done takes ownership and frees it, whether
// or not the shell still exists.
struct SmokeCall {
    Shell* shell;
    std::weak_ptr<void> shell_alive;  // the script can close the window: its answer may come after the shell
    Json before;
};

}  // namespace

// The GTK and WebKit callbacks, with their real signatures.
struct ShellCallbacks {
    // Takes one message of the page, checks its form and key, and passes it on with a reply of its
    // own. Returning TRUE tells WebKit that the message is handled here, so the answer may also
    // come later.
    static gboolean script_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        char* json = jsc_value_to_json(value, 0);
        std::string text = json ? json : "";
        g_free(json);
        // A message without this run's key did not come from our bridge: dropped unanswered.
        Json message;
        // Text that can't be parsed leaves the message null, which the test below drops like one
        // without a key.
        try {
            message = Json::parse(text);
        } catch (const std::exception&) {
        }
        // The order counts: the object test comes before any lookup, and each contains before the
        // access to that member, so a message of another shape is dropped and raises no exception.
        if (!message.is_object() || !message.contains("key") || message["key"] != shell->run_key_ ||
            !message.contains("cmd") || !message["cmd"].is_string()) {
            std::fputs("dupliscope: dropped a page message without this run's key\n", stderr);
            shell->hold_unanswered(reply);
            return TRUE;
        }
        auto pending =
            std::make_shared<PageReply>(shell->services_.queue, reply, jsc_value_get_context(value));
        // Missing or null arguments become an empty object, so the handlers can look for members
        // without first asking whether there are any arguments.
        shell->handle_message(
            message["cmd"].get<std::string>(),
            message.contains("args") && !message["args"].is_null() ? message["args"] : Json::object(),
            pending);
        return TRUE;
    }

    // Answers one request for the page's own scheme. serve does the work, and the rest hands its
    // result to WebKit in the form of a stream with status and headers.
    static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        const auto& security = shell->context_.config.security;
        ServeResponse r = serve(webkit_uri_scheme_request_get_uri(request), *shell->context_.page,
                                shell->origin_, std::optional<std::string>(security.csp));
        // The bytes are copied here, so the stream does not depend on r, which ends with this
        // function.
        GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
        webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // With headers of its own the response takes its type from them too (a module script
        // without a JavaScript type is refused).
        soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
        for (const auto& [name, value] : r.headers)
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, response);
        // These release only this function's references; what WebKit still needs for the answer it
        // holds itself.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // The navigation lock: the view only ever shows our own origin. Links the user follows to
    // web, mail or telephone addresses go to the desktop's handler; everything else is dropped.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
        // Other decisions, such as those on responses, are left to WebKit's default handling.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* shell = static_cast<Shell*>(data);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = uri_text ? uri_text : "";
        // The slash is part of the comparison, so a longer host name that begins like ours does
        // not pass as the own origin.
        const bool own = uri == shell->origin_ || uri.starts_with(shell->origin_ + "/");
        if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // A request for a new window counts as followed, as does a clicked link; a redirect or a
        // script's own navigation does not and is dropped without reaching the desktop.
        const bool followed =
            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
            webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        // No command was called here, so no grants are passed and only the opener's global scope
        // decides. An address of our own asked for in a new window is neither shown nor handed on.
        if (!own && followed && shell->builder_.has(ShellBuilder::Plugin::opener) &&
            check_url_scope(shell->context_.permissions, {}, uri))
            (void)open_url(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Starts a resize when the primary button goes down on an edge. TRUE keeps that press from the
    // page; FALSE lets every other press, including the double-click events, through to it.
    static gboolean edge_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        if (!shell->window_ || event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY)
            return FALSE;
        const auto edge = edge_at(shell->window_, event->x, event->y);
        if (!edge) return FALSE;
        // The window manager carries the drag from here, which is why it needs the position on the
        // screen and the time of the press.
        gtk_window_begin_resize_drag(GTK_WINDOW(shell->window_), *edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                     event->time);
        return TRUE;
    }

    static gboolean edge_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        if (!shell->window_) return FALSE;
        const auto edge = edge_at(shell->window_, event->x, event->y);
        // The cursor is touched only on an edge or on the first move away from one. At all other
        // times the page's own cursor is left alone.
        if (edge || shell->edge_cursor_) {
            GdkWindow* target = gtk_widget_get_window(widget);
            // Off the edge the cursor is null, which takes the resize shape away again.
            GdkCursor* cursor =
                edge ? gdk_cursor_new_from_name(gdk_window_get_display(target), edge_cursor(*edge)) : nullptr;
            gdk_window_set_cursor(target, cursor);
            if (cursor) g_object_unref(cursor);
            shell->edge_cursor_ = edge.has_value();
        }
        return FALSE;  // the page still sees the pointer move
    }

    // window.open and target=_blank end here: the shell never opens a second web view.
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    // Follows the loading of the page. The automatic script runs after the first finished load
    // only; run_smoke_hook sets the flag that keeps later loads from starting it again.
    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        // A new document has none of the old one's callbacks.
        if (event == WEBKIT_LOAD_STARTED) shell->listeners_.clear();
        if (event == WEBKIT_LOAD_FINISHED && shell->smoke_ && !shell->smoke_started_) shell->run_smoke_hook();
    }

    // Automation: the session drives the one view the program has; ending the session closes it.
    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        // Has to be in place before the session asks for a view, which it does through the signal
        // connected at the end.
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "dupliscope");
        webkit_application_info_set_version(info, 5, 0, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&ShellCallbacks::automation_web_view), data);
    }

    // Gives the session the existing view the first time it asks. The mark is not taken back, so
    // every later request gets null.
    static WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        if (shell->view_handed_out_ || !shell->view_) return nullptr;  // one window, one browsing context
        shell->view_handed_out_ = true;
        return shell->view_;
    }

    // Destroying the window leads on to the destroy callback below, which ends the main loop.
    static void view_close(WebKitWebView*, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        if (shell->window_) gtk_widget_destroy(shell->window_);
    }

    // The one place where the window's end is recorded. Services are cut off from the window and
    // the shell first, then the pointers are cleared, so that late calls find null and not freed
    // widgets; build_and_run goes on once the main loop has returned.
    static void destroy(GtkWidget*, gpointer data) {
        auto* shell = static_cast<Shell*>(data);
        shell->services_.window.detach();
        shell->services_.events.attach(nullptr);
        shell->window_ = nullptr;
        shell->view_ = nullptr;
        gtk_main_quit();
    }

    // Turns the user's choice into the page's answer: a list when several files may be chosen, one
    // path otherwise, and null when the dialog was cancelled.
    static void dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* call = static_cast<DialogCall*>(data);
        Json answer = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
            Json paths = Json::array();
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            // Both the list and each name in it belong to the caller: the names are freed one by
            // one here, the list after the loop.
            for (GSList* item = files; item; item = item->next) {
                paths.push_back(static_cast<const char*>(item->data));
                g_free(item->data);
            }
            g_slist_free(files);
            if (call->multiple)
                answer = paths;
            else if (!paths.empty())
                answer = paths[0];
        }
        // File names on Linux are bytes and need not be UTF-8. dump raises an exception for such a
        // name, and the page gets a refusal instead of a damaged path.
        try {
            call->reply->resolve(answer.dump());
        } catch (const Json::exception&) {
            call->reply->reject("path contains invalid UTF-8 characters");
        }
        // Drops the dialog's reference. The signal connection goes with the dialog and deletes
        // call, so neither may be used after this.
        g_object_unref(dialog);
    }

    // Collects the result of the automatic script and passes it on for the report. The unique_ptr
    // frees the call on every way out.
    static void smoke_done(GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<SmokeCall> call(static_cast<SmokeCall*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // A script that returns nothing, or a value without a JSON form, is reported as null and
        // not as a failure.
        std::string json = "null", failure;
        if (value) {
            if (!jsc_value_is_undefined(value)) {
                char* text = jsc_value_to_json(value, 0);
                if (text) json = text;
                g_free(text);
            }
            g_object_unref(value);
        } else {
            // The message is copied before the error holding it is cleared below.
            failure = error ? error->message : "the script failed";
        }
        g_clear_error(&error);
        // call->shell may point to a Shell that is gone, so it is followed only while alive_ still
        // has an owner. Both run on the main loop, so it can't end between the test and the call.
        if (!call->shell_alive.expired()) call->shell->finish_smoke_hook(json, failure, call->before);
    }
};

// Keeps the callback and also registers the plug-in, since build_and_run claims the single
// instance only when has finds it.
ShellBuilder& ShellBuilder::add_single_instance(SecondInstance callback) {
    second_instance_ = std::move(callback);
    return add_plugin(Plugin::single_instance);
}

ShellBuilder& ShellBuilder::add_plugin(Plugin plugin) {
    plugins_.push_back(plugin);
    return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

// The services ask this before they act, so a plug-in that was not added is answered as an unknown
// command even when a capability permits it.
bool ShellBuilder::has(Plugin plugin) const {
    return std::find(plugins_.begin(), plugins_.end(), plugin) != plugins_.end();
}

// Returns the exit status, or the reason why the start failed. The folder comes first because both
// the instance claim and the page's storage lie on it.
std::expected<int, std::string> ShellBuilder::build_and_run(AppContext context, ShellServices& services) {
    auto folder = ensure_app_data_folder();
    if (!folder) return std::unexpected(folder.error());
    std::unique_ptr<SingleInstance> instance;
    if (has(Plugin::single_instance)) {
        // Claimed before GTK starts, so a second launch can hand itself over and end with status 0
        // without opening a display.
        auto claim = SingleInstanceClaim::claim(*folder, current_launch());
        if (!claim) return std::unexpected(claim.error());
        if (!claim->instance) return 0;  // handed over to the running instance
        instance = std::move(claim->instance);
    }
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(display_error());

    // An earlier run's engine may still be flushing the page's storage (after an abrupt exit it
    // does so on its own): opened meanwhile, the storage would read as empty.
    const auto storage = *folder / "webview";
    // This waits for ten seconds at most and then starts all the same, so an engine that hangs
    // can't keep the program from opening.
    if (engine_uses_storage(storage)) {
        std::fputs("dupliscope: waiting for the web engine of an earlier run to finish with the page's storage\n",
                   stderr);
        if (!wait_until_engine_leaves_storage(storage, kEnginePatience))
            std::fputs("dupliscope: the web engine of an earlier run still holds the page's storage\n", stderr);
    }
    {
        // The inner block ends the Shell, and with it the web context, before the wait at the end
        // of the function; without that the engine would still be in use while it is waited for.
        Shell shell(std::move(context), *this, services, *folder, automation_requested(current_launch().argv));
        // The web engine's processes start here and make the page's storage with their own modes,
        // less the umask they start with: they start with one that keeps all they make to the user.
        const mode_t user_umask = ::umask(077);
        // The mask applies to the whole process, so it is put back right after the window is open,
        // whether or not that succeeded.
        auto opened = shell.open_window();
        ::umask(user_umask);
        if (!opened) return std::unexpected(opened.error());
        // The callback holds a reference to shell, which lives only to the end of this block; that
        // is one more reason why listening stops before the block ends.
        if (instance)
            instance->listen([this, &shell](LaunchRequest request) {
                if (second_instance_) second_instance_(shell, std::move(request.argv), std::move(request.cwd));
            });
        // Runs until the destroy callback calls gtk_main_quit.
        gtk_main();
        // A launch from now on must not hand itself to this ending instance: it waits for the lock.
        if (instance) instance->stop_listening();
        // Closed while the shell still exists, because command tasks may still be running and
        // trying to answer.
        services.queue.close();
    }
    // With the view and its context gone, the engine writes what the page stored and ends; the
    // lock is held until it has, so the next run opens the storage complete.
    wait_until_engine_leaves_storage(storage, kEnginePatience);
    return 0;
}

// Keeps references to the builder and the services, which must outlive it. The run key is made
// anew for each Shell, and the prepared dialog answers are read only under automation, so an
// ordinary run shows real dialogs.
Shell::Shell(AppContext context, ShellBuilder& builder, ShellServices& services,
             std::filesystem::path data_folder, bool automation)
    : context_(std::move(context)),
      builder_(builder),
      services_(services),
      data_folder_(std::move(data_folder)),
      origin_(config::kPageOrigin),
      run_key_(make_run_key()),
      smoke_(SmokeHook::from_environment()),
      automation_(automation),
      test_dialogs_(automation ? TestDialogAnswers::from_environment() : std::nullopt) {}

// Held replies are released only now, when an answer can no longer matter. The context is null if
// open_window failed before it was made.
Shell::~Shell() {
    for (auto* reply : unanswered_) webkit_script_message_reply_unref(reply);
    if (web_context_) g_object_unref(web_context_);
}

void Shell::hold_unanswered(WebKitScriptMessageReply* reply) {
    // A released reply would answer the call; a dropped call gets no answer. A few hundred are
    // held; beyond that the oldest is let go.
    constexpr size_t kHeld = 256;
    // Takes a reference of its own, since the one passed in belongs to WebKit's callback and may
    // end with it.
    unanswered_.push_back(webkit_script_message_reply_ref(reply));
    // With the 257th held reply the first one is released.
    if (unanswered_.size() > kHeld) {
        webkit_script_message_reply_unref(unanswered_.front());
        unanswered_.pop_front();
    }
}

// Builds everything from the storage up to the visible window, in an order that matters: the
// scheme, the scripts and the signal handlers are in place before the page is loaded. Only the
// first configured window is used.
std::expected<void, std::string> Shell::open_window() {
    if (context_.config.windows.empty()) return std::unexpected("the configuration has no window");
    const auto& settings = context_.config.windows.front();

    // Persistent storage under the data folder: the page's local storage survives restarts.
    const auto webview_dir = data_folder_ / "webview";
    // Made here rather than by the engine, so that they are the user's alone like the rest.
    for (const char* part : {"data", "cache"}) (void)make_private_folders(webview_dir / part);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", (webview_dir / "data").c_str(),
                                        "base-cache-directory", (webview_dir / "cache").c_str(), nullptr);
    // The context keeps its own reference to the data manager, so ours is dropped at once.
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web_context_, config::kPageScheme, &ShellCallbacks::scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Without this WebKit would treat the page as an insecure one and withhold functions reserved
    // for secure pages; the line below lets the scheme take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, config::kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kPageScheme);
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(&ShellCallbacks::automation_started),
                         this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Limits the injected scripts, and with them the run key in the bridge, to pages of our own
    // origin.
    const std::string allowed = origin_ + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    // The bridge goes in first, so that it exists when the global API scripts run after it.
    std::vector<std::string> scripts = {bridge_script(run_key_)};
    if (context_.config.global_api)
        scripts.insert(scripts.end(), context_.global_api_scripts.begin(), context_.global_api_scripts.end());
    for (const auto& text : scripts) {
        // Runs at document start, ahead of the page's own scripts, and in the top frame only: an
        // embedded frame gets neither the bridge nor the key.
        WebKitUserScript* script =
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName,
                                                                           nullptr);
    // The handler's name is the detail of the signal, so only messages posted to that name arrive
    // in script_message.
    const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&ShellCallbacks::script_message), this);

    // Made through g_object_new because these properties can be set only at construction. The
    // automation mark is what allows automation_web_view to hand this view to a session.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "user-content-manager", content, "is-controlled-by-automation",
                                         automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    // A transparent window needs all its parts: a clear background here, and further down a visual
    // with an alpha channel and a window that GTK does not paint itself.
    if (settings.transparent) {
        const GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&ShellCallbacks::decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&ShellCallbacks::create), this);
    // Only under automation: otherwise a page's window.close() could end the program.
    if (automation_) g_signal_connect(view_, "close", G_CALLBACK(&ShellCallbacks::view_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellCallbacks::load_changed), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&ShellCallbacks::edge_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&ShellCallbacks::edge_motion), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorations);
    // If the screen has no such visual, the window keeps its default one and still opens.
    if (settings.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
            gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
    }
    // An icon of any other size is left out, as the pixbuf would read past its data. Four bytes
    // make a pixel, so a side of 32 would need 32 * 32 * 4 = 4096 bytes.
    if (context_.window_icon.size() == config::kWindowIconSize * config::kWindowIconSize * 4) {
        // The pixbuf does not copy the pixels and gets no function to free them: they stay in
        // context_, which lives as long as the Shell.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   config::kWindowIconSize, config::kWindowIconSize,
                                                   config::kWindowIconSize * 4, nullptr, nullptr);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    // From here the window owns the view and takes it along when destroyed, which is why the
    // destroy callback clears both pointers.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&ShellCallbacks::destroy), this);
    if (settings.maximized) gtk_window_maximize(window);

    // Attached before the load begins, so that the page's first commands already find the window
    // and their events a receiver.
    services_.window.attach(window);
    services_.events.attach(this);
    webkit_web_view_load_uri(view_, (origin_ + "/" + settings.start_page).c_str());
    if (settings.visible) gtk_widget_show_all(window_);
    return {};
}

// Judges by the address the view shows at this moment. Without a view or an address the answer is
// no, and grants for the own page then do not apply.
bool Shell::calling_page_is_local() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    if (!uri) return false;
    const std::string_view text = uri;
    return text == origin_ || text.starts_with(origin_ + "/");
}

// Sorts a message by its name: shell services by their prefix, then the automatic script's own
// command, and everything else to the program's dispatcher. The second name is known only while
// the hook is active; otherwise it goes to the dispatcher like any other.
void Shell::handle_message(const std::string& command, const Json& args,
                           const std::shared_ptr<PageReply>& reply) {
    if (shell_command_key(command)) {
        handle_shell_command(command, args, reply);
        return;
    }
    if (smoke_ && command == kSmokeCommand) {
        smoke_emit_then_answer(reply);
        return;
    }
    // The program's own commands need no permission. The dispatcher takes the invocation in
    // every case; for a name it does not know it answers nothing, and the shell answers here.
    Invocation invocation{command, args, std::make_unique<PageResponder>(reply)};
    if (!builder_.invoke_handler_ || !builder_.invoke_handler_(std::move(invocation)))
        reply->reject(command_not_found_text(command));
}

void Shell::handle_shell_command(const std::string& wire_name, const Json& args,
                                 const std::shared_ptr<PageReply>& reply) {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    // The views in the call site point to WebKit's own text and to constants, so the site is meant
    // for this check only and must not be kept.
    const CallSite site{kWindowLabel, kWindowLabel, calling_page_is_local(), uri ? uri : ""};
    // The permission comes before the search for a handler, so a name that is not permitted gets
    // the same refusal whether or not it exists.
    auto grants = check_permission(context_.permissions, site, wire_name);
    if (!grants) {
        reply->reject(grants.error());
        return;
    }
    // check_permission has already refused names without the prefix, so the key is there.
    const std::string_view key = *shell_command_key(wire_name);
    using Plugin = ShellBuilder::Plugin;
    if (key == "event/listen")
        event_listen(args, reply);
    else if (key == "event/unlisten")
        event_unlisten(args, reply);
    else if (key == "dialog/open" && builder_.has(Plugin::dialog))
        dialog_open(args, reply);
    else if (key == "opener/open_url" && builder_.has(Plugin::opener))
        opener_open_url(args, *grants, reply);
    else if (key == "window/start_dragging")
        window_start_dragging(reply);
    else if (key == "window/internal_toggle_maximize")
        window_toggle_maximize(reply);
    else
        reply->reject(command_not_found_text(wire_name));  // permitted, but nothing here serves it
}

void Shell::event_listen(const Json& args, const std::shared_ptr<PageReply>& reply) {
    // Where the member is missing, the reference is bound to a null value that lives as long as
    // the reference does; the type tests below then refuse it.
    const Json& event = args.contains("event") ? args["event"] : Json();
    const Json& handler = args.contains("handler") ? args["handler"] : Json();
    if (!event.is_string() || !valid_event_name(event.get<std::string>())) {
        reply->reject(
            "invalid args `event` for command `listen`: an event name of letters, digits, '-', '/', ':' "
            "and '_' is required");
        return;
    }
    // Only a non-negative whole number passes, because the id is stored as an unsigned one.
    if (!handler.is_number_unsigned()) {
        reply->reject("invalid args `handler` for command `listen`: a callback id is required");
        return;
    }
    // One counter serves all events, so an id is not used twice within a run, even after the page
    // was loaded again.
    const uint64_t id = next_listener_++;
    // Two numbers are kept: id is ours and is what the page gives back to unlisten, handler is the
    // page's callback and is what deliver_event calls.
    listeners_[event.get<std::string>()].push_back({id, handler.get<uint64_t>()});
    reply->resolve(std::to_string(id));
}

void Shell::event_unlisten(const Json& args, const std::shared_ptr<PageReply>& reply) {
    const Json& event = args.contains("event") ? args["event"] : Json();
    const Json& id = args.contains("eventId") ? args["eventId"] : Json();
    if (!event.is_string() || !id.is_number_unsigned()) {
        reply->reject("invalid args for command `unlisten`: `event` and `eventId` are required");
        return;
    }
    if (auto it = listeners_.find(event.get<std::string>()); it != listeners_.end()) {
        // A listener is removed only when both the event's name and the id fit.
        std::erase_if(it->second, [&](const Listener& l) { return l.id == id.get<uint64_t>(); });
        if (it->second.empty()) listeners_.erase(it);
    }
    // An unknown event or id is answered the same way, so removing a listener twice is no error.
    reply->resolve("null");
}

// Sends one event to each of its listeners, and does nothing when there is none or the view is
// gone. The payload has to be valid JSON already, since it is put into the record unchanged.
void Shell::deliver_event(const std::string& name, const std::string& payload_json) {
    auto it = listeners_.find(name);
    if (it == listeners_.end() || !view_) return;
    // The name is written by the JSON library, which adds the quotes. For the event "tick",
    // listener 3 and the payload 5 the record is {"event":"tick","id":3,"payload":5}.
    const std::string head = "{\"event\":" + Json(name).dump() + ",\"id\":";
    for (const auto& listener : it->second) {
        const std::string record = head + std::to_string(listener.id) + ",\"payload\":" + payload_json + "}";
        // Both arguments go over as text; the script body turns them back with Number and
        // JSON.parse.
        const std::string handler = std::to_string(listener.handler);
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "handler", g_variant_new_string(handler.c_str()));
        g_variant_builder_add(&args, "{sv}", "record", g_variant_new_string(record.c_str()));
        // The length -1 means that the script text ends at its zero character. The call returns at
        // once, and discard_script_result later releases what comes of it.
        webkit_web_view_call_async_javascript_function(view_, kDeliverEventBody, -1,
                                                       g_variant_builder_end(&args), nullptr, nullptr,
                                                       nullptr, &discard_script_result, nullptr);
    }
}

// Opens the file dialog and returns without waiting: dialog_response gives the answer once the
// user has chosen. Options that are missing or of the wrong type count as not given.
void Shell::dialog_open(const Json& args, const std::shared_ptr<PageReply>& reply) {
    if (!window_) {
        reply->reject(kWindowNotFound);
        return;
    }
    const Json options =
        args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
    auto flag = [&](const char* name) {
        return options.contains(name) && options[name].is_boolean() && options[name].get<bool>();
    };
    const bool directory = flag("directory");
    const bool multiple = flag("multiple");
    // Under automation with prepared answers no dialog is shown; the next answer goes straight
    // back to the page.
    if (test_dialogs_) {
        auto answer = test_dialogs_->next(multiple);
        if (answer)
            reply->resolve(answer->dump());
        else
            reply->reject(answer.error());
        return;
    }
    const std::string title =
        options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";

    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), GTK_WINDOW(window_),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const auto& spec : options["filters"]) {
            // A filter without a list of extensions is passed over, and the others still apply.
            if (!spec.is_object() || !spec.contains("extensions") || !spec["extensions"].is_array()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, spec.contains("name") && spec["name"].is_string()
                                                 ? spec["name"].get<std::string>().c_str()
                                                 : "");
            for (const auto& ext : spec["extensions"]) {
                if (!ext.is_string()) continue;
                // The patterns are case-sensitive, so each extension goes in twice: "jpg" gives
                // "*.jpg" and "*.JPG". For one without letters, such as "7", both forms are equal
                // and one is enough.
                std::string lower = ext.get<std::string>(), upper = lower;
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
                if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
            }
            // The chooser takes over the new filter, so it is not released here.
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
        const std::string path = options["defaultPath"].get<std::string>();
        // A folder is opened and an existing file is preselected; for a path that does not exist
        // the dialog starts where it would without one.
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The call data is tied to the connection, and the function given with it deletes the data
    // when the dialog ends, so no other place may free it.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(&ShellCallbacks::dialog_response), new DialogCall{reply, multiple},
        [](gpointer data, GClosure*) { delete static_cast<DialogCall*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Shell::opener_open_url(const Json& args, const std::vector<const Grant*>& grants,
                            const std::shared_ptr<PageReply>& reply) {
    if (!args.contains("url") || !args["url"].is_string()) {
        reply->reject("invalid args `url` for command `open_url`: a text is required");
        return;
    }
    const std::string url = args["url"].get<std::string>();
    // Here the grants of this very call count too, so a scope set on the command adds its patterns
    // to those of the opener's global scope.
    if (auto allowed = check_url_scope(context_.permissions, grants, url); !allowed) {
        reply->reject(allowed.error());
        return;
    }
    if (auto opened = open_url(url); !opened) {
        reply->reject(opened.error());
        return;
    }
    reply->resolve("null");
}

void Shell::window_start_dragging(const std::shared_ptr<PageReply>& reply) {
    if (!window_) {
        reply->reject(kWindowNotFound);
        return;
    }
    // The page's message carries no mouse event, so the pointer's place on the screen is asked for
    // now and the primary button is taken as the one held down.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
    gint x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    // Answered as soon as the drag has been asked for, not when it ends.
    reply->resolve("null");
}

void Shell::window_toggle_maximize(const std::shared_ptr<PageReply>& reply) {
    if (!window_) {
        reply->reject(kWindowNotFound);
        return;
    }
    GtkWindow* window = GTK_WINDOW(window_);
    // A window of fixed size is left as it is, and the page still gets the ordinary answer.
    if (gtk_window_get_resizable(window)) {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    }
    reply->resolve("null");
}

void Shell::smoke_emit_then_answer(const std::shared_ptr<PageReply>& reply) {
    // From a worker, like a command: the events are emitted before the answer is given.
    services_.runtime.spawn([this, reply] {
        // Three events with n from 1 to 3, so the script can check both their number and their
        // order against the answer that follows.
        for (int i = 1; i <= 3; ++i) services_.events.emit(kSmokeEvent, Json{{"n", i}});
        reply->resolve(Json("answered").dump());
    });
}

// A snapshot for the report, or null once the window is gone.
Json Shell::window_state() const {
    if (!window_) return nullptr;
    GtkWindow* window = GTK_WINDOW(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // A window that has not been realized has no GDK window yet; its state then counts as zero, so
    // it is reported as not iconified.
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return Json{{"title", gtk_window_get_title(window) ? gtk_window_get_title(window) : ""},
                {"decorated", static_cast<bool>(gtk_window_get_decorated(window))},
                {"maximized", static_cast<bool>(gtk_window_is_maximized(window))},
                {"iconified", (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
                {"mapped", static_cast<bool>(gtk_widget_get_mapped(window_))},
                {"width", width},
                {"height", height}};
}

void Shell::run_smoke_hook() {
    // Set before the call, so that a page loaded again by the script does not start it a second
    // time.
    smoke_started_ = true;
    // The state before the script is taken while the call is being made, and alive_ is kept only
    // as a weak pointer, so a waiting script does not make the shell look alive.
    webkit_web_view_call_async_javascript_function(view_, smoke_->script.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, &ShellCallbacks::smoke_done,
                                                   new SmokeCall{this, alive_, window_state()});
}

// Takes the screenshot, if one is asked for, and writes the report. The script may have closed the
// window by now: then there is no picture, and the state afterwards is null.
void Shell::finish_smoke_hook(const std::string& result_json, const std::string& error, const Json& before) {
    if (!smoke_->screenshot_path.empty() && window_) {
        if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
            GdkPixbuf* shot =
                gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
            // Without a picture the report is written all the same.
            if (shot) {
                gdk_pixbuf_save(shot, smoke_->screenshot_path.c_str(), "png", nullptr, nullptr);
                g_object_unref(shot);
            }
        }
    }
    Json report{{"result", Json::parse(result_json, nullptr, false)},
                {"error", error.empty() ? Json() : Json(error)},
                {"window_before", before},
                {"window_after", window_state()}};
    // Written under another name first and then renamed, so that whoever waits for the report does
    // not find it half written. The inner block closes the stream, and so writes out its last
    // bytes, before the rename.
    const std::string temp = smoke_->report_path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary);
        // Bytes that are not valid UTF-8, for instance in an error text or a title, are replaced
        // here; by default dump would raise an exception and the report would be lost.
        out << report.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
    std::rename(temp.c_str(), smoke_->report_path.c_str());
}

}  // namespace dupliscope
