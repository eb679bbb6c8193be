#pragma once
// The desktop shell: one GTK window "main" holding a WebKitGTK web view that shows the embedded
// page on the program's own origin, with the bridge, the permission check for shell services,
// events to the page, the navigation lock, native dialogs and the opener.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/invocation.hpp"
#include "shell/app_context.hpp"
#include "shell/page_reply.hpp"
#include "shell/shell_services.hpp"
#include "shell/single_instance.hpp"
#include "shell/smoke_hook.hpp"
#include "shell/test_dialog_answers.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace dupliscope {

class Shell;

// How the program assembles its shell: the plug-in services in the order they were added, and
// the one command handler.
class ShellBuilder {
  public:
    enum class Plugin { single_instance, opener, dialog, file_system };
    using SecondInstance = std::function<void(Shell&, std::vector<std::string>, std::string)>;
    using InvokeHandler = std::function<bool(Invocation)>;

    ShellBuilder& add_single_instance(SecondInstance callback);
    ShellBuilder& add_plugin(Plugin plugin);
    ShellBuilder& invoke_handler(InvokeHandler handler);
    bool has(Plugin plugin) const;

    // Builds the shell from the context and runs its event loop until the window closes.
    // Answers the exit status (0, also for a second launch handed to the running instance)
    // or the reason the shell could not be built or run.
    std::expected<int, std::string> build_and_run(AppContext context, ShellServices& services);

  private:
    friend class Shell;
    std::vector<Plugin> plugins_;
    SecondInstance second_instance_;
    InvokeHandler invoke_handler_;
};

class Shell {
  public:
    // `automation`: the program was started with --automation (WebDriver may drive it).
    Shell(AppContext context, ShellBuilder& builder, ShellServices& services,
          std::filesystem::path data_folder, bool automation);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Creates the web view and the window from the configuration and starts loading the page.
    std::expected<void, std::string> open_window();

    // Main thread: hands one event to every page listener of `name`.
    void deliver_event(const std::string& name, const std::string& payload_json);

    const AppContext& context() const { return context_; }

  private:
    struct Listener {
        uint64_t id;
        uint64_t handler;
    };

    void handle_message(const std::string& command, const Json& args,
                        const std::shared_ptr<PageReply>& reply);
    void handle_shell_command(const std::string& wire_name, const Json& args,
                              const std::shared_ptr<PageReply>& reply);
    bool calling_page_is_local() const;
    void hold_unanswered(WebKitScriptMessageReply* reply);

    void event_listen(const Json& args, const std::shared_ptr<PageReply>& reply);
    void event_unlisten(const Json& args, const std::shared_ptr<PageReply>& reply);
    void dialog_open(const Json& args, const std::shared_ptr<PageReply>& reply);
    void opener_open_url(const Json& args, const std::vector<const Grant*>& grants,
                         const std::shared_ptr<PageReply>& reply);
    void window_start_dragging(const std::shared_ptr<PageReply>& reply);
    void window_toggle_maximize(const std::shared_ptr<PageReply>& reply);
    void smoke_emit_then_answer(const std::shared_ptr<PageReply>& reply);

    void run_smoke_hook();
    void finish_smoke_hook(const std::string& result_json, const std::string& error, const Json& before);
    Json window_state() const;

    friend struct ShellCallbacks;

    AppContext context_;
    ShellBuilder& builder_;
    ShellServices& services_;
    std::filesystem::path data_folder_;
    std::string origin_;
    std::string run_key_;
    std::optional<SmokeHook> smoke_;
    bool automation_ = false;
    bool view_handed_out_ = false;                   // to the automation session
    std::optional<TestDialogAnswers> test_dialogs_;  // only under automation
    bool smoke_started_ = false;
    // Expires with the shell; callbacks that may outlive it (the engine answers after the window) check it.
    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
    bool edge_cursor_ = false;  // the pointer shows a resize cursor at the window's edge

    WebKitWebContext* web_context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;

    std::deque<WebKitScriptMessageReply*> unanswered_;  // calls dropped for a wrong key
    std::map<std::string, std::vector<Listener>> listeners_;
    uint64_t next_listener_ = 1;
};

}  // namespace dupliscope
