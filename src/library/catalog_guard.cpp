/*
 * Bounds the reading of one catalog from two sides: SQLite calls check while statements run, and
 * the reader reports the text it keeps through gathered. Both record the reason in stopped_, where
 * the first one stays.
 */
#include "library/catalog_guard.hpp"

#include "engine/core/scan_cancel.hpp"

namespace dupliscope {

namespace {
// The answer of a cancelled scan, the same as the scan commands give.
constexpr const char* kCancelled = "CANCELLED";
}  // namespace

CatalogGuard::CatalogGuard(sqlite3* db, std::string catalog)
    : catalog_(std::move(catalog)),
      cancel_raised_at_start_(is_scan_cancelled()),
      heap_at_start_(sqlite3_memory_used()) {
    // SQLite keeps this pointer, so the guard must not move or be destroyed while the connection
    // can still run statements.
    sqlite3_progress_handler(db, kCatalogStepsPerCheck, &CatalogGuard::on_progress, this);
}

int CatalogGuard::on_progress(void* self) { return static_cast<CatalogGuard*>(self)->check(); }

std::string CatalogGuard::too_much(const char* what) const {
    return std::string("Reading the catalog was stopped: it asks for far more ") + what +
           " than a photo catalog of any size needs. The file may be damaged or not a photo catalog: " +
           catalog_;
}

int CatalogGuard::check() {
    // Once stopped, later statements on the connection are interrupted at their next check too.
    if (stopped_) return 1;
    ++checks_;
    if (!cancel_raised_at_start_ && is_scan_cancelled()) {
        stopped_ = kCancelled;
    } else if (steps() > kCatalogStepBudget) {
        stopped_ = too_much("work");
    } else if (sqlite3_memory_used() - heap_at_start_ > kCatalogHeapBudget) {
        stopped_ = too_much("memory");
    }
    return stopped_ ? 1 : 0;
}

bool CatalogGuard::gathered(uint64_t bytes) {
    // Added before the test, so the text that crosses the budget is itself refused: with 90 of 100
    // used, 20 more makes 110 and answers false.
    gathered_ += bytes;
    if (gathered_ > kCatalogGatheredBudget && !stopped_) stopped_ = too_much("data");
    return !stopped_;
}

}  // namespace dupliscope
