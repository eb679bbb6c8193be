#pragma once
// One running instance per user: a lock file and a Unix socket in the data folder. A second
// launch finds the lock taken, hands its command line and working folder over the socket and
// ends without a window once the running instance has answered that it took them.
#include <glib.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dupliscope {

struct LaunchRequest {
    std::vector<std::string> argv;
    std::string cwd;
};

class SingleInstance {
  public:
    using Handler = std::function<void(LaunchRequest)>;

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Starts taking hand-overs on the GTK main loop; `handler` runs on the main thread.
    void listen(Handler handler);

    // Takes no more hand-overs (the socket goes) but keeps the lock: for an instance that is
    // ending, so a launch meanwhile waits for the lock instead of handing itself over.
    void stop_listening();

  private:
    friend struct SingleInstanceClaim;
    SingleInstance(int lock_fd, int socket_fd, std::filesystem::path socket_path);
    static gboolean on_accept(gint fd, GIOCondition condition, gpointer self);

    int lock_fd_;
    int socket_fd_;
    unsigned watch_ = 0;
    std::filesystem::path socket_path_;
    Handler handler_;
};

struct SingleInstanceClaim {
    // Null when another instance runs and took `request`.
    std::unique_ptr<SingleInstance> instance;

    static std::expected<SingleInstanceClaim, std::string> claim(const std::filesystem::path& folder,
                                                                 const LaunchRequest& request);
};

// This process's command line and working folder.
LaunchRequest current_launch();

}  // namespace dupliscope
