#pragma once
// The bound on the work that one file's outside bytes can cause: the command's cancel flag and an
// allowance of CPU time, both read through one call, stop_file_work(), that every decode loop,
// library progress hook and embedded-image search asks between steps. Whatever asks it gives up
// the way an unreadable file does.
//
// The caller that works on one file (one scan entry, one fingerprint, one thumbnail or preview)
// opens a FileWorkScope on its thread for that file, so the file's every decode attempt (400
// embedded copies included) shares one allowance; each decoder opens one too, which bounds a
// decode called outside any file's scope. An inner scope shares the enclosing scope's allowance,
// and by default its answer to a cancel (a thumbnail's decode ignores a scan's cancel).
//
// What is counted is work, not waiting: this thread's CPU time (kernel time included, so reading
// gigabytes of a sparse file counts) and the CPU time a worker process spends on the file's jobs.
// Waiting on a slow disk, on memory that other decodes hold or for a core of a busy machine costs
// nothing, so a large photo on a small or loaded machine takes longer but is never cut off, and
// two byte copies of one file always get the same answer.
//
// What is allowed follows the picture the file declares: kFileWorkBase before any header is known
// (headers and metadata), and once a decoder has read a header (declare_file_picture), enough for
// the slowest genuine decode of a picture of that size with a wide margin, up to what the largest
// picture anything decodes justifies. A file whose bytes make more work than that is stopped;
// one that declares a small picture gets a small allowance however much work its bytes ask for.
//
// The copies of its picture that a file embeds (Exif thumbnails, RAW previews, JPEG starts in its
// head) are tried under an EmbeddedCopiesScope: together they get an allowance of their own that
// grows with what they declare only up to the picture the file itself declares, and what they
// spend is not taken from the file's own decode. However hostile its copies, a file costs at most
// about twice what a genuine photo of its own picture costs, and its own picture is still read.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "engine/core/scan_cancel.hpp"

namespace dupliscope {

// CPU time allowed before the file's picture is known: header, metadata and date reads, and the
// parse of a HEIF container, whose size libheif reads only after it (up to 0.75 s for a 50 MP
// HEIC on a machine busy on all its cores).
inline constexpr std::chrono::milliseconds kFileWorkBase{3'000};
// CPU time allowed per declared megapixel of a picture decoded in this process. The slowest
// genuine photos measured (progressive JPEG, WebP, LZW and deflate TIFF in strips and tiles,
// 16-bit PNG, 50 MP each, on a machine busy on all its cores) cost up to 90 ms per megapixel for
// a preview (decode, resize and encode); this is three times that and a little more.
inline constexpr std::chrono::milliseconds kFileWorkPerMegapixel{300};
// The largest picture that raises the allowance: the largest that any decoder accepts.
inline constexpr uint64_t kFileWorkLargestPicture = 250'000'000;

// How much CPU time one file's work may take.
struct FileWorkAllowance {
    std::chrono::nanoseconds base = kFileWorkBase;
    bool grows_with_picture = true;

    // The same allowance whatever picture the file declares.
    static constexpr FileWorkAllowance fixed(std::chrono::nanoseconds cpu) { return {cpu, false}; }
};

namespace detail {

inline int64_t clock_ns(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

struct FileWorkState {
    bool active = false;
    bool honours_cancel = false;
    FileWorkAllowance allowance{};
    int64_t start_cpu_ns = 0;      // this thread's CPU clock when the file's work began
    int64_t charged_ns = 0;        // CPU time spent on the file elsewhere (worker jobs)
    int64_t picture_ns = 0;        // what the largest picture the file declared may take
    int64_t limit_cpu_ns = 0;      // this thread's CPU clock at which the allowance is used up
    // One thread's CPU clock runs no faster than the monotonic clock, so before this monotonic
    // time the limit cannot have been reached and the CPU clock (a system call) is not read.
    int64_t recheck_at_ns = 0;
    // Inside an EmbeddedCopiesScope: the most pixels a declared picture counts for, and the
    // limit the enclosing work had (the copies never get more than it had left).
    bool in_copies = false;
    uint64_t copies_largest_picture = 0;
    int64_t ceiling_cpu_ns = INT64_MAX;

    void update_limit() {
        const int64_t allowed = allowance.base.count() + (allowance.grows_with_picture ? picture_ns : 0);
        limit_cpu_ns = std::min(start_cpu_ns + allowed - charged_ns, ceiling_cpu_ns);
        recheck_at_ns = 0;
    }
    bool used_up() {
        const int64_t now = clock_ns(CLOCK_MONOTONIC);
        if (now < recheck_at_ns) return false;
        const int64_t cpu = clock_ns(CLOCK_THREAD_CPUTIME_ID);
        if (cpu >= limit_cpu_ns) return true;
        recheck_at_ns = now + (limit_cpu_ns - cpu);
        return false;
    }
};
inline thread_local FileWorkState file_work_state;

}  // namespace detail

class FileWorkScope {
public:
    // Whether the process-wide cancel flag ends this work too (thumbnails and previews have no
    // cancel; their allowance is their bound). as_enclosing: as the enclosing scope does, and
    // honoured without one.
    enum class Cancel { honoured, ignored, as_enclosing };

    // `allowance` counts only for the outermost scope: an inner one shares the file's.
    explicit FileWorkScope(Cancel cancel = Cancel::as_enclosing, FileWorkAllowance allowance = {}) {
        auto& state = detail::file_work_state;
        outermost_ = !state.active;
        enclosing_honours_cancel_ = state.honours_cancel;
        if (outermost_) {
            state = {};
            state.active = true;
            state.allowance = allowance;
            state.start_cpu_ns = detail::clock_ns(CLOCK_THREAD_CPUTIME_ID);
            state.update_limit();
            state.honours_cancel = cancel != Cancel::ignored;
        } else if (cancel != Cancel::as_enclosing) {
            state.honours_cancel = cancel == Cancel::honoured;
        }
    }
    ~FileWorkScope() {
        auto& state = detail::file_work_state;
        if (outermost_)
            state = {};
        else
            state.honours_cancel = enclosing_honours_cancel_;
    }
    FileWorkScope(const FileWorkScope&) = delete;
    FileWorkScope& operator=(const FileWorkScope&) = delete;

private:
    bool outermost_ = false;
    bool enclosing_honours_cancel_ = false;
};

// Whether this thread works on one file under a FileWorkScope now.
inline bool file_work_scoped() { return detail::file_work_state.active; }

// Called by a decoder once it has read the picture's size from the file's header: the file's
// allowance grows to what a genuine picture of that size needs, at `per_megapixel` for decoders
// slower than this process's own (the largest picture declared counts).
inline void declare_file_picture(uint64_t width, uint64_t height,
                                 std::chrono::milliseconds per_megapixel = kFileWorkPerMegapixel) {
    auto& state = detail::file_work_state;
    if (!state.active) return;
    const uint64_t pixels = width != 0 && height > UINT64_MAX / width ? UINT64_MAX : width * height;
    // An embedded copy claims no more than the file's own picture.
    const uint64_t largest = state.in_copies ? std::min(state.copies_largest_picture, kFileWorkLargestPicture)
                                             : kFileWorkLargestPicture;
    const auto counted = static_cast<int64_t>(std::min(pixels, largest));
    const int64_t work = std::chrono::nanoseconds(per_megapixel).count() / 1'000'000 * counted;
    if (work <= state.picture_ns) return;
    state.picture_ns = work;
    state.update_limit();
}

// Around the attempts on a file's embedded copies of its picture, inside the file's FileWorkScope
// (without one, or inside another EmbeddedCopiesScope, it changes nothing). `own_pixels`: the
// size of the picture the file itself declares (its header; for a RAW file the largest size its
// directories give), 0 when it is not known; the file's allowance grows by it as by a header's
// declaration. The copies together get the file's base allowance, grown by the pictures they
// declare counted up to `own_pixels`, and never more than the file has left; when the scope ends,
// the file goes on with what it had left before the copies.
class EmbeddedCopiesScope {
public:
    explicit EmbeddedCopiesScope(uint64_t own_pixels) {
        auto& state = detail::file_work_state;
        if (!state.active || state.in_copies) return;
        declare_file_picture(own_pixels, 1);
        entered_ = true;
        enclosing_ = state;
        state.in_copies = true;
        state.copies_largest_picture = own_pixels;
        state.ceiling_cpu_ns = enclosing_.limit_cpu_ns;
        state.start_cpu_ns = detail::clock_ns(CLOCK_THREAD_CPUTIME_ID);
        state.charged_ns = 0;
        state.picture_ns = 0;
        state.update_limit();
    }
    ~EmbeddedCopiesScope() {
        if (!entered_) return;
        auto& state = detail::file_work_state;
        const int64_t spent = detail::clock_ns(CLOCK_THREAD_CPUTIME_ID) - state.start_cpu_ns;
        state = enclosing_;
        state.start_cpu_ns += spent;
        state.update_limit();
    }
    EmbeddedCopiesScope(const EmbeddedCopiesScope&) = delete;
    EmbeddedCopiesScope& operator=(const EmbeddedCopiesScope&) = delete;

private:
    bool entered_ = false;
    detail::FileWorkState enclosing_{};
};

// True when the file's work must stop now: the command was cancelled (where this work honours
// it), or the file's CPU allowance is used up. Cheap enough for every row of a decode.
inline bool stop_file_work() {
    auto& state = detail::file_work_state;
    if (!state.active) return false;
    if (state.honours_cancel && is_scan_cancelled()) return true;
    return state.used_up();
}

// Whether the file's work stops because the command was cancelled (not for its allowance).
inline bool file_work_cancelled() {
    const auto& state = detail::file_work_state;
    return state.active && state.honours_cancel && is_scan_cancelled();
}

// Why stop_file_work() answered true, for the file's error text.
inline const char* file_work_stop_text() {
    return file_work_cancelled() ? "stopped: cancelled" : "stopped: the file needs more work than a picture of its size";
}

// The CPU time the file may still take (nothing left: zero or less); unbounded outside a scope.
inline std::chrono::nanoseconds file_work_left() {
    const auto& state = detail::file_work_state;
    if (!state.active) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(state.limit_cpu_ns - detail::clock_ns(CLOCK_THREAD_CPUTIME_ID));
}

// Counts CPU time spent on the file outside this thread (a worker's job) against its allowance.
inline void charge_file_work(std::chrono::nanoseconds cpu) {
    auto& state = detail::file_work_state;
    if (!state.active || cpu.count() <= 0) return;
    state.charged_ns += cpu.count();
    state.update_limit();
}

}  // namespace dupliscope
