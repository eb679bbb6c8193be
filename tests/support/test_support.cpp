/*
 * Gives tests scratch folders that clean up after themselves, whole-file reads and writes, a
 * loopback port number, and control over child processes and user identity. Work for an
 * unprivileged user runs through in_fresh_process(), so the change of user ends with the child and
 * the test process keeps its rights. Handing files to another user is the counterpart on disk, and
 * both leave identity and ownership alone when the tests do not run as root.
 */
#include "support/test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fresh_process.hpp"

namespace dupliscope::testing {

TempDir::TempDir() {
    // mkdtemp() replaces the X characters in place, so afterwards the string holds the real folder
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "dupliscope-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error-code overloads keep filesystem failures from throwing out of the destructor.
    std::error_code ec;
    // Restore permissions that a test may have taken away so the folder can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before the iterator steps into the folder, so a locked one can be entered next.
        // Links are left out because changing permissions through them would alter a target that
        // may lie outside.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& bytes) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is closed on the way out, so the file is complete by the time the caller has the
    // path.
    return target;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ChildEnd kill_once_gone(int child, const std::filesystem::path& watched) {
    int status = 0;
    pid_t ended = 0;
    // Zero from waitpid() means the child still runs. The loop ends when the child does or when
    // the watched path disappears.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && ::access(watched.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ended = ::waitpid(child, &status, 0);
    }
    if (ended != child) return ChildEnd::lost;
    // Judged by the wait status, since the child may have finished by itself just before the
    // signal was sent.
    return WIFSIGNALED(status) ? ChildEnd::killed : ChildEnd::ended;
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // Port 0 in the zeroed address lets the kernel choose, and getsockname() tells which one it
    // took. On failure the result stays 0. The socket is closed before returning so that the
    // caller can bind the port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::optional<std::string> run_as_ordinary_user(const std::function<std::string()>& work) {
    try {
        return in_fresh_process([&] {
            // The groups go first, because after setuid() the process no longer has the right to
            // change them. A failure exits with 2, which in_fresh_process() turns into the
            // exception caught below.
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryUser) != 0 ||
                                     ::setuid(kOrdinaryUser) != 0))
                ::_exit(2);
            return work();
        });
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

void give_to(const std::filesystem::path& path, unsigned uid) {
    if (::geteuid() != 0) return;
    (void)::lchown(path.c_str(), uid, uid);
    std::error_code ec;
    // symlink_status() does not follow links, so a link to a folder changes owner itself but its
    // target is not walked.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        (void)::lchown(it->path().c_str(), uid, uid);
}

}  // namespace dupliscope::testing
