#pragma once
// A file step that a file system refuses for a moment is tried again for a short, bounded while
// before the file is reported: a share answers "busy" while the server still holds a file that
// this program (or a client killed a moment ago) has just closed, and a network file system answers
// an I/O error while it reconnects to its server.
#include <chrono>
#include <filesystem>
#include <functional>

namespace dupliscope {

// About how long one step is tried again.
inline constexpr std::chrono::milliseconds kBusyWait{2000};

// Whether `error`, met by a step on `path`, may pass if the step is tried again: EBUSY anywhere,
// and on a network file system the errors of a connection being made again (EIO, ECONNRESET,
// ECONNABORTED, ETIMEDOUT, EAGAIN). A share that stayed silent through a whole wait is taken as
// away for a while: its other files are not waited for again.
bool passing_refusal(const std::filesystem::path& path, int error);

// Whether `error` is of the kinds above (on any file system): what it refused may still be there.
bool refusal_of_the_moment(int error);

// Runs `step` (0 or an errno), and again after short sleeps while its refusal is passing (see
// passing_refusal), for about kBusyWait; answers the last result. At the first EBUSY, what the
// calling thread holds open on its files (see LetGoOnBusy) is closed and the step tried again at
// once, before any wait.
int retry_while_busy(const std::filesystem::path& path, const std::function<int()>& step);

// For its lifetime, the descriptors the calling thread holds open on the files its next steps
// rename or remove: `let_go` closes them (answering whether it closed any) when a step first
// answers EBUSY, since a share refuses to rename or remove a file that is open.
class LetGoOnBusy {
  public:
    explicit LetGoOnBusy(std::function<bool()> let_go);
    ~LetGoOnBusy();
    LetGoOnBusy(const LetGoOnBusy&) = delete;
    LetGoOnBusy& operator=(const LetGoOnBusy&) = delete;

    // Closes them; whether any was open.
    bool let_go() const { return let_go_(); }

  private:
    std::function<bool()> let_go_;
    LetGoOnBusy* outer_;
};

}  // namespace dupliscope
