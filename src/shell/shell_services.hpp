#pragma once
// What the command side sees of the shell: events to the page and control of the window "main".
// Both hand their work to the main thread through the one queue.
#include <atomic>
#include <string>

#include "app/command_context.hpp"
#include "app/task_runtime.hpp"
#include "shell/main_queue.hpp"

typedef struct _GtkWindow GtkWindow;

namespace dupliscope {

class Shell;

// The text a window command answers when the event loop no longer takes requests.
inline constexpr const char* kEventLoopEnded = "The window's event loop is no longer running";

class ShellEvents : public EventEmitter {
  public:
    explicit ShellEvents(MainQueue& queue) : queue_(queue) {}
    // Any thread. A payload that cannot be written as JSON is dropped.
    void emit(std::string_view event, const Json& payload) override;
    // Main thread: where events go once the window exists.
    void attach(Shell* shell) { shell_ = shell; }

  private:
    MainQueue& queue_;
    Shell* shell_ = nullptr;  // read on the main thread only
};

class ShellWindowControl : public WindowControl {
  public:
    explicit ShellWindowControl(MainQueue& queue) : queue_(queue) {}
    std::expected<void, std::string> minimize() override;
    std::expected<void, std::string> toggle_maximize() override;
    std::expected<void, std::string> close() override;
    // Main thread: the window appears and goes away.
    void attach(GtkWindow* window);
    void detach();

  private:
    std::expected<void, std::string> post_to_window(void (*action)(GtkWindow*));

    MainQueue& queue_;
    std::atomic<bool> present_{false};
    GtkWindow* window_ = nullptr;  // read on the main thread only
};

// Lives for the whole process: command tasks may still hold it when the window is gone.
struct ShellServices {
    MainQueue queue;
    ShellEvents events{queue};
    ShellWindowControl window{queue};
    TaskRuntime runtime;
};

}  // namespace dupliscope
