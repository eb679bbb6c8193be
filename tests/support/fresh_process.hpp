#pragma once
// Runs a computation in a forked child and answers what it returned: an answer from a process in
// which nothing was decoded before (the reference a decode must match whatever ran earlier on the
// same thread), or from one that changed its user, its memory group or its limits for the work.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

namespace dupliscope::testing {

inline std::string in_fresh_process(const std::function<std::string()>& compute) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(fds[0]);
        const std::string answer = compute();
        size_t sent = 0;
        while (sent < answer.size()) {
            const ssize_t n = ::write(fds[1], answer.data() + sent, answer.size() - sent);
            if (n <= 0) ::_exit(2);
            sent += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        throw std::runtime_error("the child process was killed by signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the child process failed");
    return answer;
}

}  // namespace dupliscope::testing
