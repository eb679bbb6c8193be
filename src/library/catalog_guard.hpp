#pragma once
// Another application's catalog is untrusted input: a view named like a catalog table can recurse
// without end, and a query over it can sort or collect rows until the memory or the disk is full.
// The guard is the progress handler of one catalog connection. It interrupts the connection's
// statements when the reading has done more work than any genuine catalog needs, when SQLite's
// memory has grown by more than any genuine catalog needs, or when a scan cancel arrives, and it
// keeps the reason so that the reader answers it instead of a partial list.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dupliscope {

// SQLite calls the handler after this many virtual-machine steps: often enough that a cancel is
// seen within a few milliseconds and memory cannot run far ahead of the check.
inline constexpr int kCatalogStepsPerCheck = 1000;
// Steps one reading may take. Measured on synthetic catalogs of 200,000 photos, the readers'
// statements take 1.0 to 2.8 million steps, and 5.6 million for a classic catalog whose folder
// ids are not indexed (about 28 steps a photo). The budget allows about nine times that, some
// 1.8 million photos in the slowest layout, while a statement that never ends, running 10 to 35
// million steps a second, stops within about 1.5 to 5 seconds.
inline constexpr uint64_t kCatalogStepBudget = 50'000'000;
// Growth of SQLite's heap while one catalog is read. The temporary store of catalog connections
// is kept in memory, so this bounds the sorts and temporary tables a catalog can ask for; a
// genuine catalog's statements need a few megabytes.
inline constexpr int64_t kCatalogHeapBudget = 256LL << 20;
// Bytes of row texts one reading may gather, a bound on this program's own memory: rows that
// repeat long values through a join could otherwise fill it within the step budget. 200,000
// photos gather about 12 MB.
inline constexpr uint64_t kCatalogGatheredBudget = 512ULL << 20;

class CatalogGuard {
  public:
    // Installs the handler on `db`, which must be closed before the guard ends. `catalog` names the
    // file in the texts shown to the user.
    CatalogGuard(sqlite3* db, std::string catalog);
    CatalogGuard(const CatalogGuard&) = delete;
    CatalogGuard& operator=(const CatalogGuard&) = delete;

    // Why the reading was stopped, as the text to answer; nothing while it goes on.
    const std::optional<std::string>& stopped() const { return stopped_; }
    uint64_t steps() const { return checks_ * kCatalogStepsPerCheck; }
    // Counts `bytes` of gathered row text; false, and the reading stopped, once over the budget.
    bool gathered(uint64_t bytes);

  private:
    std::string too_much(const char* what) const;
    static int on_progress(void* self);
    int check();

    std::string catalog_;
    // The scan cancel flag stays raised after a cancelled scan until the next scan lowers it, and
    // listing a catalog alone does not lower it: only a cancel that arrives during this reading
    // stops it.
    bool cancel_raised_at_start_;
    int64_t heap_at_start_;
    uint64_t checks_ = 0;
    uint64_t gathered_ = 0;
    std::optional<std::string> stopped_;
};

}  // namespace dupliscope
