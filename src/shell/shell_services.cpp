/*
 * Carries events and window requests to the GTK main thread by posting closures to the shared
 * queue. The Shell and GtkWindow pointers are looked up when a closure runs, so one that finds
 * nothing attached does nothing. Success from a window request means that it was queued, not that
 * the window has obeyed.
 */
#include "shell/shell_services.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <optional>

#include "shell/shell.hpp"

namespace dupliscope {

namespace {
constexpr const char* kWindowNotFound = "Window not found";
}

void ShellEvents::emit(std::string_view event, const Json& payload) {
    std::string text;
    try {
        text = payload.dump();
    } catch (const std::exception&) {
        return;  // emitting never fails a command
    }
    // The name is copied because the caller's view may end before the closure runs.
    queue_.post([this, name = std::string(event), text = std::move(text)] {
        if (shell_) shell_->deliver_event(name, text);
    });
}

void ShellWindowControl::attach(GtkWindow* window) {
    window_ = window;
    present_ = true;
}

void ShellWindowControl::detach() {
    present_ = false;
    window_ = nullptr;
}

std::expected<void, std::string> ShellWindowControl::post_to_window(void (*action)(GtkWindow*)) {
    if (!present_) return std::unexpected(kWindowNotFound);
    // The window can be detached after the check above, so the pointer is tested again on the main
    // thread; the caller still gets success.
    if (!queue_.post([this, action] {
            if (window_) action(window_);
        }))
        return std::unexpected(kEventLoopEnded);
    return {};
}

std::expected<void, std::string> ShellWindowControl::minimize() {
    return post_to_window(gtk_window_iconify);
}

std::expected<void, std::string> ShellWindowControl::close() {
    return post_to_window(gtk_window_close);
}

// Blocks until the main thread has run the query, so call it from another thread. A maximized
// window then gets unmaximize, any other maximize.
std::expected<void, std::string> ShellWindowControl::toggle_maximize() {
    if (!present_) return std::unexpected(kWindowNotFound);
    // Ask the main thread for the state and wait: the answer decides which request follows.
    auto state = std::make_shared<std::promise<std::optional<bool>>>();
    auto answer = state->get_future();
    if (!queue_.post([this, state] {
            state->set_value(window_ ? std::optional<bool>(gtk_window_is_maximized(window_)) : std::nullopt);
        }))
        return std::unexpected(kEventLoopEnded);
    std::optional<bool> maximized;
    try {
        maximized = answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(kEventLoopEnded);  // the loop ended before it answered
    }
    if (!maximized) return std::unexpected(kWindowNotFound);
    return post_to_window(*maximized ? gtk_window_unmaximize : gtk_window_maximize);
}

}  // namespace dupliscope
