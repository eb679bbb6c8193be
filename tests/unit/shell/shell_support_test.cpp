// The shell's pieces that work without a window: the context, the data folder, the main-thread
// queue and the single-instance hand-over.
#include <glib.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/data_folder.hpp"
#include "shell/app_context.hpp"
#include "shell/main_queue.hpp"
#include "shell/single_instance.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

TEST(AppContext, CarriesTheWindowIdentityAndScripts) {
    const AppContext context = build_app_context();
    EXPECT_EQ(context.config.identity.identifier, "com.tarnwick.dupliscope");
    EXPECT_EQ(context.config.identity.version, "5.0.0");
    ASSERT_EQ(context.config.windows.size(), 1u);
    const auto& main = context.config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Dupliscope");
    EXPECT_EQ(main.start_page, "index.html");
    EXPECT_EQ(main.width, 1200);
    EXPECT_EQ(main.height, 800);
    EXPECT_TRUE(main.maximized && main.transparent && main.resizable && main.visible && main.shadow);
    EXPECT_FALSE(main.decorations || main.centered || main.incognito || main.zoom_hotkeys);
    EXPECT_EQ(context.config.security.capabilities, (std::vector<std::string>{"default", "fs-scope"}));
    EXPECT_EQ(context.package_version.major, 5u);
    EXPECT_EQ(context.dev_url.port, 1420);
    EXPECT_EQ(context.window_icon.size(), 32u * 32u * 4u);
    ASSERT_EQ(context.global_api_scripts.size(), 4u);
    ASSERT_NE(context.page, nullptr);
    EXPECT_EQ(context.page->size(), 68u);
}

TEST(AppContext, VersionAndAddressParsing) {
    const auto v = parse_semantic_version("1.22.333-beta.1+build.7");
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 22u);
    EXPECT_EQ(v.patch, 333u);
    EXPECT_EQ(v.pre_release, "beta.1");
    EXPECT_EQ(v.build, "build.7");
    for (const char* bad : {"5.0", "5.0.0.0", "05.0.0", "5.x.0", ""})
        EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << bad;
    const auto url = parse_url("http://localhost:1420");
    EXPECT_EQ(url.scheme, "http");
    EXPECT_EQ(url.host, "localhost");
    EXPECT_EQ(url.path, "/");
    EXPECT_THROW(parse_url("localhost:1420"), std::invalid_argument);
    EXPECT_THROW(parse_url("http://localhost:99999"), std::invalid_argument);
}

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DataFolder, FollowsXdgDataHomeAndIsCreated) {
    testing::TempDir temp;
    {
        ScopedEnv xdg("XDG_DATA_HOME", (temp.path() / "xdg").c_str());
        auto folder = ensure_app_data_folder();
        ASSERT_TRUE(folder.has_value());
        EXPECT_EQ(*folder, temp.path() / "xdg" / "com.tarnwick.dupliscope");
        EXPECT_TRUE(std::filesystem::is_directory(*folder));
    }
    ScopedEnv relative("XDG_DATA_HOME",
                       "relative/dir");  // ignored, as the XDG base directory rules require
    ScopedEnv home("HOME", temp.path().c_str());
    EXPECT_EQ(*app_data_folder(), temp.path() / ".local/share/com.tarnwick.dupliscope");
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_FALSE(app_data_folder().has_value());
}

void run_loop_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
}

TEST(MainQueue, RunsTasksFromManyThreadsInPostingOrderThenRefusesWhenClosed) {
    MainQueue queue;
    std::vector<int> seen;
    std::vector<std::thread> threads;
    // Each thread posts its own increasing sequence; per thread the order must hold.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) queue.post([&seen, t, i] { seen.push_back(t * 1000 + i); });
        });
    for (auto& th : threads) th.join();
    run_loop_until([&] { return seen.size() == 400; });
    ASSERT_EQ(seen.size(), 400u);
    std::vector<int> last(4, -1);
    for (int v : seen) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }

    // Closing drops what has not run yet and refuses the rest; a dropped task's captures are freed.
    auto witness = std::make_shared<int>(0);
    EXPECT_TRUE(queue.post([witness] { ++*witness; }));
    queue.close();
    EXPECT_FALSE(queue.post([] {}));
    EXPECT_EQ(witness.use_count(), 1);
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);  // the queue's idle sources
    EXPECT_EQ(*witness, 0);
}

TEST(SingleInstance, SecondClaimHandsItsLaunchToTheFirst) {
    testing::TempDir temp;
    auto first = SingleInstanceClaim::claim(temp.path(), {{"dupliscope"}, "/"});
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_NE(first->instance, nullptr);
    std::optional<LaunchRequest> received;
    first->instance->listen([&](LaunchRequest r) { received = std::move(r); });

    // The launch waits for the running instance's answer, which comes from its main loop.
    std::optional<std::expected<SingleInstanceClaim, std::string>> second;
    std::thread launch([&] {
        second = SingleInstanceClaim::claim(temp.path(), {{"dupliscope", "--x", "ünï"}, "/home/someone"});
    });
    run_loop_until([&] { return received.has_value(); });
    launch.join();
    ASSERT_TRUE(second->has_value()) << second->error();
    EXPECT_EQ((*second)->instance, nullptr);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->argv, (std::vector<std::string>{"dupliscope", "--x", "ünï"}));
    EXPECT_EQ(received->cwd, "/home/someone");

    // Once the first instance is gone, the next launch becomes the running one.
    first->instance.reset();
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "dupliscope.sock"));
    auto third = SingleInstanceClaim::claim(temp.path(), {{"dupliscope"}, "/"});
    ASSERT_TRUE(third.has_value());
    EXPECT_NE(third->instance, nullptr);
}

TEST(SingleInstance, ALaunchIsNotHandedToAnEndingInstance) {
    testing::TempDir temp;
    auto first = SingleInstanceClaim::claim(temp.path(), {{"dupliscope"}, "/"});
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_NE(first->instance, nullptr);
    // The instance is ending: it takes no more launches but still holds the lock. A socket of
    // its that is still there reads the launch and drops it unanswered.
    first->instance->stop_listening();
    const auto socket_path = temp.path() / "dupliscope.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    std::optional<std::expected<SingleInstanceClaim, std::string>> second;
    std::thread launch([&] { second = SingleInstanceClaim::claim(temp.path(), {{"dupliscope", "--y"}, "/"}); });
    pollfd incoming{listener, POLLIN, 0};
    ASSERT_EQ(poll(&incoming, 1, 20000), 1) << "the launch never tried the socket";
    const int connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    std::string message;
    char buffer[256];
    for (ssize_t n; (n = read(connection, buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(n));
    EXPECT_NE(message.find("--y"), std::string::npos);
    close(connection);
    close(listener);
    unlink(socket_path.c_str());

    // Once the ending instance has let go of the lock, the launch becomes the running instance.
    first->instance.reset();
    launch.join();
    ASSERT_TRUE(second->has_value()) << second->error();
    EXPECT_NE((*second)->instance, nullptr);
}

}  // namespace
}  // namespace dupliscope
