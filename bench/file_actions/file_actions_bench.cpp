// Removes all but one member of one large exact group through the delete_files command: real files
// in a temp folder, a real library, and the peak memory and time of the call.
//
//   bench_file_actions [MEMBERS]   (default 100000)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/commands_file_actions.hpp"
#include "app/testing_context.hpp"
#include "engine/database/library_db.hpp"

namespace fs = std::filesystem;
using namespace dupliscope;

namespace {

// Measures one bulk deletion from start to finish. main writes identical files, records them in a
// library as one group, asks cmd_delete_files to remove every path but the first, and then counts
// what is left on the disk. Memory comes from ru_maxrss, which Linux reports in KiB and which is a
// high-water mark: it never falls, so the figure taken before the call is needed to see what the
// call added.
long peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t members = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    // mkdtemp replaces the X characters in place, so the string must be writable and root may only
    // be built from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "bench-file-actions-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path root(pattern), files = root / "files", data = root / "data";
    fs::create_directories(files);
    fs::create_directories(data);

    // Small identical non-empty files (an empty file_hash never forms a group).
    std::vector<std::string> paths;
    paths.reserve(members);
    for (size_t i = 0; i < members; ++i) {
        paths.push_back((files / ("p" + std::to_string(i) + ".jpg")).string());
        // These are 18 bytes, matching the size written into every row below.
        std::ofstream(paths.back(), std::ios::binary) << "the same few bytes";
    }
    {
        // The enclosing block closes this connection before the command runs.
        auto db = open_library_db((data / "library.db").string());
        if (!db) return std::fprintf(stderr, "%s\n", db.error().c_str()), 1;
        // The shared literal hash is what puts all rows in one exact group; no hash is computed
        // here.
        auto insert = db->prepare("INSERT INTO photos (path, name, size, file_hash) VALUES (?1, ?2, 18, 'same')");
        (void)db->exec("BEGIN");
        for (const auto& path : paths) {
            // SQLite refuses new bindings on a statement that has been stepped but not reset.
            insert->reset();
            insert->bind_text(1, path);
            insert->bind_text(2, fs::path(path).filename().string());
            (void)insert->step();
        }
        (void)db->exec("COMMIT");
    }

    Json spares = Json::array();
    // Starts at 1, so p0.jpg is the member that must survive.
    for (size_t i = 1; i < members; ++i) spares.push_back(paths[i]);
    const long before_mb = peak_rss_mb();
    TestingContext tc(data);
    const auto start = std::chrono::steady_clock::now();
    auto answer = cmd_delete_files({{"paths", std::move(spares)}, {"permanent", true}}, tc.ctx);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    size_t left = 0;
    // Each regular file adds 1.
    for (const auto& entry : fs::directory_iterator(files)) left += entry.is_regular_file();
    std::printf("delete_files: %zu of %zu members of one exact group: %.2f s, peak RSS %ld MB "
                "(%ld MB before the call), %zu file(s) left, answer %s\n",
                members - 1, members, seconds, peak_rss_mb(), before_mb, left,
                answer ? "null" : answer.error().substr(0, 200).c_str());
    fs::remove_all(root);
    // Succeeds only if the command answered without an error and exactly one file remains.
    return answer && left == 1 ? 0 : 1;
}
