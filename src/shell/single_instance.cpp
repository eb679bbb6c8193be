#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "engine/core/json.hpp"

namespace dupliscope {

namespace {

constexpr const char* kLockName = "dupliscope.lock";
constexpr const char* kSocketName = "dupliscope.sock";
constexpr size_t kMaxMessage = 1 << 20;
constexpr char kTaken = '1';
// A running instance answers from its main loop; one that is busy starting may take seconds.
constexpr std::chrono::seconds kAnswerPatience{20};
// How long a launch waits for an ending instance to let go of the lock.
constexpr std::chrono::seconds kLockPatience{30};

std::string os_error(const std::string& what, int err) {
    return what + ": " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof addr.sun_path) return std::unexpected("the socket path is too long: " + text);
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

// Hands the launch to the running instance. True only when it answered that its handler took
// it: an instance that is ending takes nothing, and the launch must then wait for the lock.
bool hand_over(const std::filesystem::path& socket_path, const LaunchRequest& request) {
    auto addr = socket_address(socket_path);
    if (!addr) return false;
    const std::string message = Json{{"argv", request.argv}, {"cwd", request.cwd}}.dump(
        -1, ' ', false, nlohmann::detail::error_handler_t::replace);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool taken = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
        size_t sent = 0;
        while (sent < message.size()) {
            const ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        if (sent == message.size() && shutdown(fd, SHUT_WR) == 0) {
            pollfd reply{fd, POLLIN, 0};
            const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerPatience);
            int ready;
            do ready = poll(&reply, 1, static_cast<int>(patience.count()));
            while (ready < 0 && errno == EINTR);
            char answer = 0;
            taken = ready > 0 && read(fd, &answer, 1) == 1 && answer == kTaken;
        }
    }
    close(fd);
    return taken;
}

// One hand-over connection, read without blocking the main loop until the sender closes it.
struct Connection {
    int fd;
    std::string data;
    SingleInstance::Handler* handler;
};

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* conn = static_cast<Connection*>(data);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            conn->data.append(buffer, static_cast<size_t>(n));
            if (conn->data.size() > kMaxMessage) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (n == 0) {  // complete
            try {
                const Json message = Json::parse(conn->data);
                LaunchRequest request{message.at("argv").get<std::vector<std::string>>(),
                                      message.at("cwd").get<std::string>()};
                if (*conn->handler) {
                    (*conn->handler)(std::move(request));
                    const char answer = kTaken;
                    (void)!write(fd, &answer, 1);
                }
            } catch (const std::exception&) {
                // Not a hand-over of ours: ignored.
            }
        }
        break;
    }
    close(fd);
    delete conn;
    return G_SOURCE_REMOVE;
}

}  // namespace

LaunchRequest current_launch() {
    LaunchRequest request;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) request.argv.push_back(arg);
    std::error_code ec;
    request.cwd = std::filesystem::current_path(ec).string();
    return request;
}

std::expected<SingleInstanceClaim, std::string> SingleInstanceClaim::claim(
    const std::filesystem::path& folder, const LaunchRequest& request) {
    const auto lock_path = folder / kLockName;
    const auto socket_path = folder / kSocketName;
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return std::unexpected(os_error("cannot open " + lock_path.string(), errno));
    // The lock's holder takes the launch, or it is ending (or still setting its socket up) and the
    // lock is tried again.
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            close(lock_fd);
            return std::unexpected(os_error("cannot lock " + lock_path.string(), err));
        }
        if (hand_over(socket_path, request)) {
            close(lock_fd);
            return SingleInstanceClaim{};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            close(lock_fd);
            return std::unexpected("another instance holds " + lock_path.string() + " but takes no launch");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // We hold the lock, so a socket file left behind by an instance that died is stale.
    unlink(socket_path.c_str());
    auto addr = socket_address(socket_path);
    const int fd = addr ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
    // The name bind makes takes the socket's own mode (less the umask): it appears 0600. Where that
    // cannot be set, the data folder (0700) still keeps others away from it.
    if (fd >= 0) (void)fchmod(fd, 0600);
    if (fd >= 0 &&
        (bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || listen(fd, 8) != 0)) {
        const int err = errno;
        close(fd);
        close(lock_fd);
        return std::unexpected(os_error("cannot listen on " + socket_path.string(), err));
    }
    // Without a socket (a path too long for one) the lock alone still keeps a second window away.
    return SingleInstanceClaim{std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd, socket_path))};
}

SingleInstance::SingleInstance(int lock_fd, int socket_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), socket_path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
    stop_listening();
    close(lock_fd_);
}

void SingleInstance::stop_listening() {
    // Connections already accepted but not read yet get no answer: their launches try again.
    handler_ = nullptr;
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (socket_fd_ >= 0) {
        close(socket_fd_);
        unlink(socket_path_.c_str());
        socket_fd_ = -1;
    }
}

void SingleInstance::listen(Handler handler) {
    handler_ = std::move(handler);
    if (socket_fd_ >= 0 && !watch_)
        watch_ = g_unix_fd_add(socket_fd_, G_IO_IN, &SingleInstance::on_accept, this);
}

gboolean SingleInstance::on_accept(gint fd, GIOCondition, gpointer self) {
    auto* instance = static_cast<SingleInstance*>(self);
    for (;;) {
        const int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) break;
        auto* conn = new Connection{client, {}, &instance->handler_};
        g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_readable, conn);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace dupliscope
