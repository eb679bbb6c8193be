// The catalog readers over hostile SQLite files. The first input byte chooses how the catalog is
// made: 0 writes the remaining bytes as the database file itself (damaged pages, odd schemas,
// views or virtual tables in place of the tables, joins that multiply rows);
// anything else builds a catalog with every reader's tables and fills their rows with values of
// any type (text that is not UTF-8, blobs, numbers, NULL) taken from the input. Every reader then
// opens it under the names it looks for. The Windows Photos reader walks the folders a catalog
// names; here that walk is the stub beside this file, so no input makes it walk the disk.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/utf8.hpp"
#include "fuzz_files.hpp"
#include "library/image_paths.hpp"
#include "library/lightroom_reader.hpp"
#include "library/photos_app_reader.hpp"
#include "library/windows_photos_reader.hpp"

namespace {

using namespace dupliscope;

// Every table the readers query, with the columns they name.
constexpr const char* kSchema =
    "CREATE TABLE AgLibraryRootFolder(id_local, absolutePath);"
    "CREATE TABLE AgLibraryFolder(id_local, pathFromRoot, rootFolder);"
    "CREATE TABLE AgLibraryFile(folder, baseName, extension);"
    "CREATE TABLE photos(localPath);"
    "CREATE TABLE assets(path);"
    "CREATE TABLE images(filePath);"
    "CREATE TABLE ZGENERICASSET(ZDIRECTORY, ZFILENAME, ZTRASHEDSTATE, ZKIND);"
    "CREATE TABLE ZASSET(ZDIRECTORY, ZFILENAME, ZTRASHEDSTATE, ZKIND);"
    "CREATE TABLE RKMaster(imagePath, isInTrash);"
    "CREATE TABLE mediaFolder(Path, IsLibraryFolder, FolderId);"
    "CREATE TABLE Item(id);"
    "CREATE TABLE Folder(Folder_Path);";

constexpr const char* kInserts[] = {
    "INSERT INTO AgLibraryRootFolder VALUES(?, ?)",
    "INSERT INTO AgLibraryFolder VALUES(?, ?, ?)",
    "INSERT INTO AgLibraryFile VALUES(?, ?, ?)",
    "INSERT INTO photos VALUES(?)",
    "INSERT INTO assets VALUES(?)",
    "INSERT INTO images VALUES(?)",
    "INSERT INTO ZGENERICASSET VALUES(?, ?, ?, ?)",
    "INSERT INTO ZASSET VALUES(?, ?, ?, ?)",
    "INSERT INTO RKMaster VALUES(?, ?)",
    "INSERT INTO mediaFolder VALUES(?, ?, ?)",
    "INSERT INTO Item VALUES(?)",
    "INSERT INTO Folder VALUES(?)",
};

// One value of a type the input chooses; small integers mostly, so joins and flags match.
void bind_value(sqlite3_stmt* stmt, int index, FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            sqlite3_bind_null(stmt, index);
            break;
        case 1:
            sqlite3_bind_int64(stmt, index, in.ConsumeIntegralInRange<int64_t>(-1, 3));
            break;
        case 2:
            sqlite3_bind_int64(stmt, index, in.ConsumeIntegral<int64_t>());
            break;
        case 3:
            sqlite3_bind_double(stmt, index, in.ConsumeFloatingPoint<double>());
            break;
        case 4: {
            const auto blob = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
            sqlite3_bind_blob(stmt, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const auto text = in.ConsumeRandomLengthString(256);
            sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
    }
}

void build_catalog(const std::string& path, FuzzedDataProvider& in) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) abort();
    if (sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;", nullptr, nullptr,
                     nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        abort();
    for (int rows = 0; rows < 64 && in.remaining_bytes() > 0; ++rows) {
        sqlite3_stmt* stmt = nullptr;
        const char* sql = kInserts[in.ConsumeIntegralInRange<size_t>(0, std::size(kInserts) - 1)];
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) abort();
        for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) bind_value(stmt, i, in);
        if (sqlite3_step(stmt) != SQLITE_DONE) abort();
        sqlite3_finalize(stmt);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) abort();
    sqlite3_close(db);
}

// What a reader answers is either an error text or photo paths: UTF-8 texts (the page receives
// them as JSON) that end in a photo extension and hold no NUL (the file system would read a
// shorter name, of another file).
void check(const PathListResult& result) {
    if (!result) return;
    if (result->empty()) __builtin_trap();
    for (const auto& path : *result)
        if (!is_valid_utf8(path) || !is_supported_image_path(path) || path.find('\0') != std::string::npos)
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The names each reader looks for, all one catalog file.
    static const fuzz::InputFiles files(
        {"classic.lrcat", "lightroom.db", "Photos.sqlite", "MediaDb.v1.sqlite"});
    static const std::string root = [] {
        const std::string& folder = files.folder();
        for (const char* sub : {"/cc", "/photos", "/photos/database", "/media", "/shared"})
            if (mkdir((folder + sub).c_str(), 0700) != 0) abort();
        const auto& p = files.paths();
        if (link(p[1].c_str(), (folder + "/cc/lightroom.db").c_str()) != 0 ||
            link(p[2].c_str(), (folder + "/photos/database/Photos.sqlite").c_str()) != 0 ||
            link(p[3].c_str(), (folder + "/media/MediaDb.v1.sqlite").c_str()) != 0 ||
            link(p[3].c_str(), (folder + "/shared/shared.sqlite").c_str()) != 0)
            abort();
        return folder;
    }();

    if (data[0] == 0) {
        files.write(std::span<const uint8_t>(data + 1, size - 1));
    } else {
        // Built in place over the emptied file (no journal), so every name sees it.
        files.write({});
        FuzzedDataProvider in(data + 1, size - 1);
        build_catalog(files.paths()[0], in);
    }

    check(read_lightroom_catalog(files.paths()[0]));
    check(read_lightroom_cc(root + "/cc"));
    check(read_photos_app_folder(root + "/photos"));
    check(read_windows_photos(root + "/media"));
    check(read_windows_photos(root + "/shared"));
    return 0;
}
