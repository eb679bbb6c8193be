// Runs the similar mode at level 9 on a corpus of large photos the way a user meets it, through the
// command bodies: scan_folders, compute_hashes (similar, level 9), get_similar_photos, then the
// thumbnail of every file (get_thumbnail, in parallel) and the preview of every file one at a time
// (get_full_image). Prints what failed, with the texts the commands answer, and the
// CPU time and peak memory of this process and its worker processes.
// Usage: bench_large_photos CORPUS LABEL
//   CORPUS holds originals/NAME.EXT and copies/NAME-copy.EXT (a byte copy of each original).
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/commands_hashing.hpp"
#include "app/commands_review.hpp"
#include "app/commands_scan.hpp"
#include "app/commands_thumbnails.hpp"
#include "app/testing_context.hpp"
#include "engine/core/parallel.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"

namespace {

using namespace dupliscope;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// The kernel gives VmRSS in kB, so the figure is divided by 1024: "VmRSS: 204800 kB" gives 200.0.
// The number is read from just past the six characters of the key. A process that has gone, or
// whose status has no such line, gives 0 and so adds nothing to a sum.
double resident_mb(const fs::path& proc) {
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The live child processes (the decode workers): pid -> (CPU seconds, resident MB now).
std::map<int, std::pair<double, double>> live_children() {
    std::map<int, std::pair<double, double>> children;
    // The kernel lists a child under the thread that started it, so the lists of this process's
    // threads are all read, not just the main thread's.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (int pid = 0; list >> pid;) {
            const fs::path proc = "/proc/" + std::to_string(pid);
            std::ifstream stat_file(proc / "stat");
            std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
            double cpu = 0;
            // The second field of stat is the program name in parentheses, which may itself hold
            // spaces or brackets. Counting therefore starts after the last closing bracket, and
            // close + 2 skips the bracket and the space to land on field 3.
            if (auto close = stat.rfind(')'); close != std::string::npos) {
                std::istringstream fields(stat.substr(close + 2));
                std::string field;
                double utime = 0, stime = 0;
                for (int k = 3; fields >> field; ++k) {  // field 3 is the state
                    if (k == 14) utime = std::atof(field.c_str());
                    if (k == 15) stime = std::atof(field.c_str());
                }
                // utime and stime are counted in clock ticks: at 100 ticks a second, 250 and 50
                // give 3.0 s.
                cpu = (utime + stime) / double(sysconf(_SC_CLK_TCK));
            }
            // A child that ends between the listing and these reads still gets an entry, with
            // zeros for whatever could no longer be read.
            children[pid] = {cpu, resident_mb(proc)};
        }
    }
    return children;
}

// Gives the first .db file met anywhere below the data folder, or an empty path when there is
// none.
fs::path find_library(const fs::path& data) {
    for (const auto& entry : fs::recursive_directory_iterator(data))
        if (entry.path().extension() == ".db") return entry.path();
    return {};
}

// The paths stored with a fingerprint.
std::set<std::string> fingerprinted(const fs::path& db_path) {
    std::set<std::string> paths;
    sqlite3* db = nullptr;
    // Opened read-only because the command context in main still exists while this runs. If the
    // open fails the set stays empty, and the report then counts each photo as being without a
    // fingerprint.
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        // When the statement can't be prepared, stmt stays null: the step below then returns
        // something other than SQLITE_ROW, the loop is skipped, and finalizing null does nothing.
        sqlite3_prepare_v2(db, "SELECT path FROM photos WHERE ahash_hex IS NOT NULL AND ahash_hex != ''", -1,
                           &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            paths.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return paths;
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

// An empty list becomes "-", so that a report line or a table cell is never left blank.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "-" : text;
}

[[noreturn]] void fail(const char* what, const std::string& error) {
    std::fprintf(stderr, "%s failed: %s\n", what, error.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS LABEL\n", argv[0]);
        return 2;
    }
    // The paths built from here are later looked up as plain text in the library and in the group
    // answer, so they are made absolute once and must keep the same spelling throughout.
    const fs::path corpus = fs::absolute(argv[1]);
    const std::string label = argv[2];
    // Each original and its copy, by the original's path.
    std::map<std::string, std::string> pairs;
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(corpus / "originals")) {
        const fs::path original = entry.path();
        // Only the last extension is split off: "a.b.jpg" pairs with "a.b-copy.jpg". Each copy has
        // to exist, as the sort by size further down asks for its file size and throws if the file
        // is missing.
        const fs::path copy =
            corpus / "copies" / (original.stem().string() + "-copy" + original.extension().string());
        pairs[original.string()] = copy.string();
        paths.push_back(original.string());
        paths.push_back(copy.string());
    }
    // Directory order is unspecified, so sorting makes the order of the previews, and of equally
    // large thumbnails, the same from run to run.
    std::sort(paths.begin(), paths.end());

    double load[3] = {};
    getloadavg(load, 3);
    std::printf("== %s: %zu originals, %zu files; load average %.1f %.1f %.1f; %ld processors online\n",
                label.c_str(), pairs.size(), paths.size(), load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN));
    // Shows the heading before the long steps start, even when the output goes to a pipe or a file
    // and is buffered.
    std::fflush(stdout);

    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/bench-large-photos-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("mkdtemp", std::strerror(errno));
    const fs::path data = pattern;
    // Workers come and go (a worker past its deadline is killed and replaced), so the memory of this
    // process and its workers together is sampled while the run lasts.
    std::atomic<double> peak_together_mb{0};
    // Takes a sample about every 50 ms, so a shorter peak can be missed. This thread is the only
    // writer of the maximum, which is why a separate compare and store are enough; the atomic is
    // there for the read in main.
    std::jthread sampler([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            double mb = resident_mb("/proc/self");
            for (const auto& [pid, usage] : live_children()) mb += usage.second;
            if (mb > peak_together_mb) peak_together_mb = mb;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // The wall time runs from here to the last preview, so it also covers setting up the context,
    // the group query and the fingerprint check, which have no step figure of their own.
    const auto start = Clock::now();
    TestingContext t{data};

    auto step = Clock::now();
    if (auto a = cmd_scan_folders(Json{{"folders", Json::array({(corpus / "originals").string(),
                                                                 (corpus / "copies").string()})}},
                                  t.ctx);
        !a)
        fail("scan_folders", a.error());
    const double scan_s = seconds_since(step);

    step = Clock::now();
    if (auto a = cmd_compute_hashes(Json{{"similarityNeeded", true}, {"similarityThreshold", 9}}, t.ctx); !a)
        fail("compute_hashes", a.error());
    const double hashing_s = seconds_since(step);

    auto groups_answer = cmd_get_similar_photos(Json{{"threshold", 9}}, t.ctx);
    if (!groups_answer) fail("get_similar_photos", groups_answer.error());
    // Holds only photos that appear in some group, numbered by the group's position in the answer.
    // A photo missing here was grouped with nothing.
    std::map<std::string, size_t> group_of;  // path -> group number
    const Json groups = Json::parse(answer_json_text(*groups_answer));
    for (size_t g = 0; g < groups.size(); ++g)
        for (const auto& photo : groups[g]["photos"]) group_of[photo["path"].get<std::string>()] = g;

    // Has to come after compute_hashes, since it reads the stored result straight from the
    // database and not from a command's answer.
    const std::set<std::string> with_fingerprint = fingerprinted(find_library(data));
    std::vector<std::string> originals_without, copies_without, split, apart;
    size_t together = 0;
    for (const auto& [original, copy] : pairs) {
        const bool o = with_fingerprint.contains(original), c = with_fingerprint.contains(copy);
        if (!o) originals_without.push_back(name_of(original));
        if (!c) copies_without.push_back(name_of(copy));
        // Exactly one of the two has a fingerprint although their bytes are the same. Such a pair
        // is listed here and also in one of the two "without" lists.
        if (o != c) split.push_back(name_of(original));
        // Both must be found before their numbers are compared, as two ungrouped files would
        // otherwise both sit at end(). A pair goes into "apart" only if both have fingerprints:
        // with the original fingerprinted and the copy not, it counts as split and not as apart.
        const auto go = group_of.find(original), gc = group_of.find(copy);
        if (go != group_of.end() && gc != group_of.end() && go->second == gc->second)
            ++together;
        else if (o && c)
            apart.push_back(name_of(original));
    }

    // Thumbnails on a cold cache, made in parallel largest file first as get_thumbnails_batch makes
    // them, but each asked with get_thumbnail, whose answer names a failure (a batch leaves it out).
    step = Clock::now();
    thumbnail_cache().clear();
    // Sorted as a separate copy, because the previews below still go through paths in name order.
    std::vector<std::string> by_size = paths;
    // An original and its copy have the same size; the stable sort keeps such ties in path order,
    // so the work order is repeatable.
    std::stable_sort(by_size.begin(), by_size.end(),
                     [](const std::string& a, const std::string& b) { return fs::file_size(a) > fs::file_size(b); });
    // One slot per file: each thread writes only the slots of the indexes it took, so no lock is
    // needed, and failures are printed in size order whatever order they finish in.
    std::vector<std::string> thumbnail_texts(by_size.size());
    std::atomic<size_t> next{0};
    // The range passed in is ignored. Each call keeps taking the next index from the shared
    // counter until the files run out, so a thread that finishes early goes on with the largest
    // file left; a call that starts after that returns at once.
    parallel_chunks(by_size.size(), 1, [&](size_t, size_t) {
        for (size_t k = next++; k < by_size.size(); k = next++) {
            const auto one = Clock::now();
            auto thumbnail = cmd_get_thumbnail(Json{{"path", by_size[k]}}, t.ctx);
            if (thumbnail) continue;
            char line[1024];
            // An error text too long for the buffer is cut at 1023 characters, not written past
            // its end.
            std::snprintf(line, sizeof line, "%s: %s (%.1f s)", name_of(by_size[k]).c_str(),
                          thumbnail.error().c_str(), seconds_since(one));
            thumbnail_texts[k] = line;
        }
    });
    std::vector<std::string> thumbnail_failures;
    for (const auto& text : thumbnail_texts)
        if (!text.empty()) thumbnail_failures.push_back(text);
    const double thumbnails_s = seconds_since(step);

    // Previews one at a time, as a user opens them.
    step = Clock::now();
    std::vector<std::string> preview_failures;
    double slowest_preview = 0;
    std::string slowest_name;
    for (const auto& path : paths) {
        const auto one = Clock::now();
        auto preview = cmd_get_full_image(Json{{"path", path}}, t.ctx);
        const double s = seconds_since(one);
        // Checked before the result is looked at, so a preview that failed slowly can be the
        // slowest one too. On a tie the earlier file keeps the place.
        if (s > slowest_preview) slowest_preview = s, slowest_name = name_of(path);
        if (!preview) {
            char line[1024];
            std::snprintf(line, sizeof line, "%s: %s (%.1f s)", name_of(path).c_str(), preview.error().c_str(), s);
            preview_failures.push_back(line);
        }
    }
    const double previews_s = seconds_since(step);
    const double wall_s = seconds_since(start);

    // Stopped only after the wall time is taken, so waiting out the sampler's last sleep isn't
    // counted. After the join the peak no longer changes.
    sampler.request_stop();
    sampler.join();
    rusage self{}, reaped{};
    getrusage(RUSAGE_SELF, &self);
    // RUSAGE_CHILDREN covers only children that have ended and been waited for. The workers still
    // running are added from /proc below, so the two sources together count replaced and live
    // workers without overlap.
    getrusage(RUSAGE_CHILDREN, &reaped);
    double workers_cpu = seconds(reaped.ru_utime) + seconds(reaped.ru_stime);
    for (const auto& [pid, usage] : live_children()) workers_cpu += usage.first;
    // This includes the sampler thread's own CPU time, since RUSAGE_SELF covers all threads of the
    // process.
    const double main_cpu = seconds(self.ru_utime) + seconds(self.ru_stime);

    getloadavg(load, 3);
    std::printf("scan %.1f s, similar mode (level 9) %.1f s, thumbnails %.1f s, previews %.1f s "
                "(slowest %.1f s: %s)\n",
                scan_s, hashing_s, thumbnails_s, previews_s, slowest_preview, slowest_name.c_str());
    std::printf("originals without a fingerprint: %zu of %zu: %s\n", originals_without.size(), pairs.size(),
                joined(originals_without).c_str());
    std::printf("copies without a fingerprint: %zu of %zu: %s\n", copies_without.size(), pairs.size(),
                joined(copies_without).c_str());
    std::printf("groups found: %zu; pairs grouped together: %zu of %zu; pairs split (one fingerprinted): %s; "
                "pairs both fingerprinted but not grouped together: %s\n",
                groups.size(), together, pairs.size(), joined(split).c_str(), joined(apart).c_str());
    std::printf("thumbnails failed: %zu of %zu\n", thumbnail_failures.size(), paths.size());
    for (const auto& line : thumbnail_failures) std::printf("  %s\n", line.c_str());
    std::printf("previews failed: %zu of %zu\n", preview_failures.size(), paths.size());
    for (const auto& line : preview_failures) std::printf("  %s\n", line.c_str());
    // ru_maxrss is in kB on Linux. The sampled figure adds up the resident memory of several
    // processes, so pages they share are counted once for each of them.
    std::printf("wall %.1f s; CPU %.1f s (this process %.1f s, workers %.1f s); peak RSS %.0f MB (this process "
                "and its workers together, sampled), this process alone %.0f MB; load average at the end %.1f\n",
                wall_s, main_cpu + workers_cpu, main_cpu, workers_cpu, peak_together_mb.load(),
                double(self.ru_maxrss) / 1024.0, load[0]);
    // One row of the summary table that the run script prints.
    std::printf("| %s | %zu of %zu: %s | %zu groups, %zu of %zu pairs together, split: %s | %zu | %zu | %.0f s | %.0f s | "
                "%.0f MB |\n",
                label.c_str(), originals_without.size(), pairs.size(), joined(originals_without).c_str(), groups.size(),
                together,
                pairs.size(), joined(split).c_str(), thumbnail_failures.size(), preview_failures.size(), wall_s,
                main_cpu + workers_cpu, peak_together_mb.load());
    std::fflush(stdout);
    fs::remove_all(data);
    return 0;
}
