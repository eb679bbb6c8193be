// Checks that the similar mode's fingerprints depend only on the files: scans TREE into fresh
// libraries RUNS times, runs compute_hashes in the similar mode each time, and compares the stored
// fingerprints and pixel sizes row by row. Also lists every image that decodes but was stored
// without a fingerprint. Prints a summary; exits 1 when anything differs or is missing.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/commands_hashing.hpp"
#include "app/commands_scan.hpp"
#include "app/testing_context.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/image.hpp"

namespace {

using namespace dupliscope;

// Repeats a full scan and hashing of one tree and compares what was stored. one_run builds a
// library in its own temporary folder, reads it back into a map keyed by path and deletes the
// folder; main keeps the first map as the reference for every later run. Fingerprint and size are
// held as joined text, so comparing two rows is plain string equality.
struct Row {
    std::string fingerprint;
    std::string size;
    bool operator==(const Row&) const = default;
};
using Rows = std::map<std::string, Row>;

// Finds the library by its extension, wherever it lies below the data folder; the path is empty if
// there is none.
std::filesystem::path find_library(const std::filesystem::path& data) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data))
        if (entry.path().extension() == ".db") return entry.path();
    return {};
}

Rows read_rows(const std::filesystem::path& db_path) {
    Rows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return rows;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT path, width, height, ahash_hex, histogram FROM photos", -1, &stmt, nullptr);
    // Turns NULL into an empty string and copies the text, because SQLite's pointer is valid only
    // until the next step.
    auto text = [&](int column) {
        const auto* t = sqlite3_column_text(stmt, column);
        return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    // A photo with neither hash nor histogram is stored as "/", the marker main looks for.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        rows[text(0)] = {text(3) + "/" + text(4), text(1) + "x" + text(2)};
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

Rows one_run(const std::filesystem::path& tree, int run) {
    const auto data = std::filesystem::temp_directory_path() / ("fingerprint-check-" + std::to_string(::getpid()) +
                                                                "-" + std::to_string(run));
    // Clears leftovers of an earlier process that had the same id, so each run starts from
    // nothing.
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    Rows rows;
    {
        // The block ends the context before the library is read and its folder deleted.
        TestingContext t{data};
        if (auto a = cmd_scan_folders(Json{{"folders", Json::array({tree.string()})}}, t.ctx); !a)
            std::fprintf(stderr, "scan failed: %s\n", a.error().c_str());
        if (auto a = cmd_compute_hashes(Json{{"similarityNeeded", true}}, t.ctx); !a)
            std::fprintf(stderr, "hashing failed: %s\n", a.error().c_str());
    }
    rows = read_rows(find_library(data));
    std::filesystem::remove_all(data);
    return rows;
}

bool decodes(const std::filesystem::path& path) {
    // The HEIF decoder is tried only when the general one fails.
    if (decode_image_file(path)) return true;
    return static_cast<bool>(decode_heif_file(path));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path tree = std::filesystem::absolute(argv[1]);
    // The reference counts as a run: 2 means one comparison, and 1 leaves only the check for
    // missing fingerprints.
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    const Rows first = one_run(tree, 0);
    int differing = 0;
    for (int run = 1; run < runs; ++run) {
        const Rows other = one_run(tree, run);
        // Catches rows that exist only in the later run, which the loop over the first cannot see.
        // If the reference has 10 rows and the other lacks one of them, this adds 1 and the loop
        // adds 1 more.
        if (other.size() != first.size()) ++differing;
        for (const auto& [path, row] : first) {
            auto it = other.find(path);
            if (it == other.end() || !(it->second == row)) {
                ++differing;
                std::printf("differs in run %d: %s\n", run + 1, path.c_str());
            }
        }
    }
    int missing = 0, without = 0, zero_size = 0;
    for (const auto& [path, row] : first) {
        if (row.size == "0x0") ++zero_size;
        if (row.fingerprint != "/") continue;
        ++without;
        // An image that cannot be decoded may lack a fingerprint without failing the check.
        if (decodes(path)) {
            ++missing;
            std::printf("decodes but has no fingerprint: %s\n", path.c_str());
        }
    }
    std::printf("%zu photos, %d runs: %d differing rows, %d without a fingerprint (%d of them decodable), %d of "
                "size 0x0\n",
                first.size(), runs, differing, without, missing, zero_size);
    return differing == 0 && missing == 0 ? 0 : 1;
}
