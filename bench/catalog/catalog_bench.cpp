// Reading genuine catalogs of 200,000 photos: a Lightroom Classic catalog (200 folders of 1,000
// files) and a Photos library, built once in a temporary folder. Shows what the untrusted-input
// checks of the catalog connections cost a real reading.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/database/sqlite.hpp"
#include "library/lightroom_reader.hpp"
#include "library/photos_app_reader.hpp"

namespace {

using namespace dupliscope;
namespace fs = std::filesystem;

constexpr int kPhotos = 200'000;
constexpr int kPerFolder = 1'000;

void run_sql(const fs::path& file, const std::string& sql) {
    fs::create_directories(file.parent_path());
    auto db = Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
    if (!db || !db->exec(sql)) std::abort();
}

const fs::path& catalogs() {
    static const fs::path folder = [] {
        fs::path dir = fs::temp_directory_path() / ("bench-catalog-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string count = std::to_string(kPhotos);
        const std::string per = std::to_string(kPerFolder);
        run_sql(dir / "big.lrcat",
                "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath);"
                "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder INTEGER, pathFromRoot);"
                "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder INTEGER, baseName, extension);"
                "INSERT INTO AgLibraryRootFolder VALUES (1, '/home/someone/Pictures/');"
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + count + " / " + per +
                    ") INSERT INTO AgLibraryFolder SELECT n, 1, '2024/' || printf('%04d', n) || '/' FROM r;"
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + count +
                    ") INSERT INTO AgLibraryFile SELECT n, (n - 1) / " + per +
                    " + 1, 'IMG_' || printf('%06d', n), 'JPG' FROM r;");
        run_sql(dir / "big.photoslibrary" / "database" / "Photos.sqlite",
                "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZDIRECTORY, ZFILENAME, ZTRASHEDSTATE, ZKIND);"
                "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + count +
                    ") INSERT INTO ZASSET SELECT n, printf('%X', n % 16), printf('%08X-0000-4000-8000-%012X', n, n) "
                    "|| '.heic', 0, 0 FROM r;");
        return dir;
    }();
    return folder;
}

void BM_LightroomClassic200k(benchmark::State& state) {
    const std::string catalog = (catalogs() / "big.lrcat").string();
    for (auto _ : state) {
        auto paths = read_lightroom_catalog(catalog);
        if (!paths || paths->size() != static_cast<size_t>(kPhotos)) state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(paths);
    }
}
BENCHMARK(BM_LightroomClassic200k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhotosLibrary200k(benchmark::State& state) {
    const std::string library = (catalogs() / "big.photoslibrary").string();
    for (auto _ : state) {
        auto paths = read_photos_app_folder(library);
        if (!paths || paths->size() != static_cast<size_t>(kPhotos)) state.SkipWithError("wrong answer");
        benchmark::DoNotOptimize(paths);
    }
}
BENCHMARK(BM_PhotosLibrary200k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(catalogs(), ec);
    return 0;
}
