// Reading genuine catalogs of 200,000 photos: a Lightroom Classic catalog (200 folders of 1,000
// files) and a Photos library, built once in a temporary folder. Shows what the untrusted-input
// checks of the catalog connections cost a real reading. Then hostile catalogs: one folder of 300
// photos named in 3,000 spellings, twelve names computed by a search over megabyte texts, and one
// photo named by a million rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/database/sqlite.hpp"
#include "engine/scanner/catalog_paths.hpp"
#include "library/lightroom_reader.hpp"
#include "library/photos_app_reader.hpp"
#include "library/windows_photos_reader.hpp"

namespace {

using namespace dupliscope;
namespace fs = std::filesystem;

// Times three catalog readers on databases generated with SQL, so the number of rows and the shape
// of each are known exactly. Every benchmark takes its input from catalogs(), which builds all of
// them on its first call and hands back the same folder later; that call sits ahead of the
// measured loops, so building is not timed. Two shared templates judge the answers: one counts the
// paths read, the other also checks them on the disk and asks a predicate. main removes the folder
// after the last run.
constexpr int kPhotos = 200'000;
constexpr int kPerFolder = 1'000;

// Any failure aborts the process, since a half-built catalog would give meaningless times. The
// CREATE TABLE statements have no IF NOT EXISTS, so each database file must be new.
void run_sql(const fs::path& file, const std::string& sql) {
    fs::create_directories(file.parent_path());
    auto db = Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
    if (!db || !db->exec(sql)) std::abort();
}

// The static is set by a lambda that runs once, however often the library re-enters a benchmark
// function to settle its iteration count. The process id in the name keeps two simultaneous runs
// apart.
const fs::path& catalogs() {
    static const fs::path folder = [] {
        fs::path dir = fs::temp_directory_path() / ("bench-catalog-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string count = std::to_string(kPhotos);
        const std::string per = std::to_string(kPerFolder);
        // The recursive queries count 1 to 200 for folders and 1 to 200,000 for files. Integer
        // division spreads the files: row 1000 gives 999 / 1000 + 1 = folder 1, row 1001 gives
        // folder 2, and row 200,000 gives folder 200. Row 1001 is thus IMG_001001 in '2024/0002/'.
        run_sql(
            dir / "big.lrcat",
            "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath);"
            "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder INTEGER, pathFromRoot);"
            "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder INTEGER, baseName, extension);"
            "INSERT INTO AgLibraryRootFolder VALUES (1, '/home/someone/Pictures/');"
            "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " +
                count + " / " + per +
                ") INSERT INTO AgLibraryFolder SELECT n, 1, '2024/' || printf('%04d', n) || '/' FROM r;"
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " +
                count + ") INSERT INTO AgLibraryFile SELECT n, (n - 1) / " + per +
                " + 1, 'IMG_' || printf('%06d', n), 'JPG' FROM r;");
        // The directory is one hex digit, n % 16, so the rows fall into sixteen directories. Row
        // 31 gets directory F and the name 0000001F-0000-4000-8000-00000000001F.heic. Only the
        // database is written, none of the photos it names.
        run_sql(dir / "big.photoslibrary" / "database" / "Photos.sqlite",
                "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZDIRECTORY, ZFILENAME, ZTRASHEDSTATE, ZKIND);"
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " +
                    count +
                    ") INSERT INTO ZASSET SELECT n, printf('%X', n % 16), "
                    "printf('%08X-0000-4000-8000-%012X', n, n) "
                    "|| '.heic', 0, 0 FROM r;");
        fs::create_directories(dir / "pictures");
        // Each file holds its own number, so no two have the same content. The temporary stream
        // closes at the end of each statement, which keeps one file open at a time.
        for (int i = 0; i < 300; ++i)
            std::ofstream(dir / "pictures" / ("p" + std::to_string(i) + ".jpg")) << i;
        // hex() gives two zeros per blob byte, and each pair becomes '/.', which leaves the folder
        // the same but its spelling longer. Row 3 ends in '/././.', row 250 has no suffix, and row
        // 249 has 498 extra characters. That makes 250 distinct spellings, each used by 12 rows.
        run_sql(dir / "padded" / "shared.sqlite",
                "CREATE TABLE mediaFolder (FolderId INTEGER, Path, IsLibraryFolder INTEGER);"
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3000) "
                "INSERT INTO mediaFolder SELECT n, '" +
                    (dir / "pictures").string() +
                    "' || replace(hex(zeroblob(n % 250)), '00', '/.'), 1 FROM r;");
        // The name is a virtual column, so its search runs when the row is read, not when it is
        // inserted. The hay is 524,288 letters a and the needle 262,144 of them plus a b, so
        // instr() finds nothing, yet matches almost the whole needle at each of 262,144 starting
        // points. substr(..., 0, 0) then drops the result, and every name is just 'a'.
        run_sql(
            dir / "computed.lrcat",
            "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath);"
            "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder INTEGER, pathFromRoot);"
            "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder INTEGER, hay, needle, "
            "extension);"
            "INSERT INTO AgLibraryRootFolder VALUES (1, '/p');"
            "INSERT INTO AgLibraryFolder VALUES (1, 1, '');"
            "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 12) "
            "INSERT INTO AgLibraryFile (folder, hay, needle, extension) SELECT 1, "
            "replace(hex(zeroblob(524288)), '00', 'a'), replace(hex(zeroblob(262144)), '00', 'a') || 'b', "
            "'jpg' FROM r;"
            "ALTER TABLE AgLibraryFile ADD COLUMN baseName AS ('a' || substr(instr(hay, needle), 0, 0));");
        // One photo named by 1,000,000 rows.
        fs::create_directories(dir / "one");
        // The file must exist, because the benchmark using this folder expects the disk check to
        // keep exactly one photo.
        std::ofstream(dir / "one" / "one.jpg") << std::string(4096, 'x');
        run_sql(
            dir / "one_path.lrcat",
            "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath);"
            "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder INTEGER, pathFromRoot);"
            "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder INTEGER, baseName, extension);"
            "INSERT INTO AgLibraryRootFolder VALUES (1, '" +
                (dir / "one").string() +
                "');"
                "INSERT INTO AgLibraryFolder VALUES (1, 1, '');"
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1000000) "
                "INSERT INTO AgLibraryFile SELECT n, 1, 'one', 'jpg' FROM r;");
        return dir;
    }();
    return folder;
}

// Reads the catalog on every iteration; any answer but `expected` photos marks the run wrong.
template <typename Reader>
void read_each_time(benchmark::State& state, Reader read, const std::string& catalog, size_t expected) {
    for (auto _ : state) {
        auto paths = read(catalog);
        // The null test comes first, so size() is not called on a failed read.
        if (!paths || paths->size() != expected) state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(paths);
    }
}

// Reads the catalog and checks its paths on the disk as a catalog scan does, on every iteration.
template <typename Judge>
void read_and_check_each_time(benchmark::State& state, const std::string& catalog, Judge right) {
    const std::atomic<bool> never{false};
    for (auto _ : state) {
        auto paths = read_lightroom_catalog(catalog);
        if (!paths) {
            state.SkipWithError("no answer");
            // SkipWithError does not leave a range-based loop by itself; without the break, the
            // next step would dereference an empty result.
            break;
        }
        // Both the reading and the disk check fall inside the measured iteration.
        auto checked = verify_catalog_paths(*paths, never);
        if (!right(checked)) state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(checked);
    }
}

void BM_LightroomClassic200k(benchmark::State& state) {
    read_each_time(state, read_lightroom_catalog, (catalogs() / "big.lrcat").string(), kPhotos);
}
// UseRealTime bases the figures on elapsed time rather than on the CPU time of the calling thread,
// so waiting and work done elsewhere count too.
BENCHMARK(BM_LightroomClassic200k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same catalog read and checked on the disk as a catalog scan does (its files do not exist).
void BM_LightroomClassic200kChecked(benchmark::State& state) {
    read_and_check_each_time(state, (catalogs() / "big.lrcat").string(), [](const auto& checked) {
        return checked.missing == static_cast<uint64_t>(kPhotos);
    });
}
BENCHMARK(BM_LightroomClassic200kChecked)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhotosLibrary200k(benchmark::State& state) {
    // The reader is given the library folder, not the database inside it.
    read_each_time(state, read_photos_app_folder, (catalogs() / "big.photoslibrary").string(), kPhotos);
}
BENCHMARK(BM_PhotosLibrary200k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Answers the photos once each, or (when folders were walked once per row) 900,000 paths.
void BM_PaddedFolderSpellings(benchmark::State& state) {
    const std::string library = (catalogs() / "padded").string();
    for (auto _ : state) {
        auto paths = read_windows_photos(library);
        if (!paths) state.SkipWithError("no answer");
        state.counters["paths"] = paths ? static_cast<double>(paths->size()) : 0;
        benchmark::DoNotOptimize(paths);
    }
}
// Iterations(1) switches off the search for a suitable iteration count, so this costly input is
// read once per run.
BENCHMARK(BM_PaddedFolderSpellings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The answer is not judged: a refusal and a list of paths are both accepted, and only the time
// matters.
void BM_ComputedNames(benchmark::State& state) {
    const std::string catalog = (catalogs() / "computed.lrcat").string();
    for (auto _ : state) {
        auto paths = read_lightroom_catalog(catalog);
        benchmark::DoNotOptimize(paths);
    }
}
BENCHMARK(BM_ComputedNames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The catalog's rows read and then checked on the disk, as a catalog scan does: one photo stored.
void BM_OnePathInAMillionRows(benchmark::State& state) {
    read_and_check_each_time(state, (catalogs() / "one_path.lrcat").string(),
                             [](const auto& checked) { return checked.photos.size() == 1; });
}
BENCHMARK(BM_OnePathInAMillionRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// Written out instead of using BENCHMARK_MAIN so that the temporary folder can be removed after
// the benchmarks. The error code overload keeps a failed removal from throwing.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(catalogs(), ec);
    return 0;
}
