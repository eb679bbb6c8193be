#include "app/command_context.hpp"

namespace dupliscope {

DbResult<LibraryDb> open_library(const CommandContext& ctx) {
    if (!ctx.data_dir) return std::unexpected("the application's data folder is not known");
    auto dir = ctx.data_dir();
    if (!dir) return std::unexpected(dir.error());
    std::string set_aside;
    auto db = open_library_db((*dir / kLibraryFileName).string(), &set_aside);
    // The command goes on with the fresh library; the page tells the user what became of the old one.
    if (!set_aside.empty()) ctx.events.emit(kLibrarySetAsideEvent, Json{{"message", set_aside}});
    return db;
}

}  // namespace dupliscope
