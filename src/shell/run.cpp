#include "shell/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "app/commands_file_actions.hpp"
#include "app/dispatcher.hpp"
#include "platform/data_folder.hpp"
#include "shell/automation.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace dupliscope {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;
constexpr int kStartupFailure = 101;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "dupliscope: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(kStartupFailure);
}

struct ContextSlot {
    std::optional<AppContext> context;
    std::string failure;
};

void* context_thread(void* data) {
    pthread_setname_np(pthread_self(), "app-context-gen");
    auto* slot = static_cast<ContextSlot*>(data);
    try {
        slot->context = context_thread_main();
    } catch (const std::exception& e) {
        slot->failure = e.what();
    } catch (...) {
        slot->failure = "unknown error";
    }
    return nullptr;
}

// std::thread cannot choose its stack size; the context is built on a thread with 8 MiB.
AppContext create_context() {
    ContextSlot slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &context_thread, &slot);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc) + " (os error " +
             std::to_string(rc) + ")");
    pthread_join(thread, nullptr);
    if (!slot.context) fail("the generated application context failed during its creation: " + slot.failure);
    return std::move(*slot.context);
}

}  // namespace

void on_second_instance(Shell&, std::vector<std::string>, std::string) {}

AppContext context_thread_main() {
    return build_app_context();
}

int run() {
    // Command tasks may still be running when the window closes; what they use lives for the
    // whole process, which ends right after the event loop without waiting for them.
    auto* services = new ShellServices;
    auto* dispatcher = new Dispatcher(
        CommandContext{
            services->events, &services->window,
            []() -> std::expected<std::filesystem::path, std::string> { return app_data_folder(); },
            automation_requested(current_launch().argv)},
        services->runtime);

    // What a killed run left under hidden names gets its names back, off the main thread.
    std::thread([dispatcher] { recover_interrupted_actions(dispatcher->context()); }).detach();

    ShellBuilder builder;
    builder.add_single_instance(&on_second_instance)
        .add_plugin(ShellBuilder::Plugin::opener)
        .add_plugin(ShellBuilder::Plugin::dialog)
        .add_plugin(ShellBuilder::Plugin::file_system)
        .invoke_handler([dispatcher](Invocation invocation) {
            return dispatcher->invoke_handler(std::move(invocation));
        });

    AppContext context = create_context();

    auto status = builder.build_and_run(std::move(context), *services);
    if (!status) fail("error while running the application: " + status.error());
    std::fflush(nullptr);
    std::_Exit(*status);
}

}  // namespace dupliscope
