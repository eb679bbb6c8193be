#include "app/command_context.hpp"

namespace dupliscope {

DbResult<LibraryDb> open_library(const CommandContext& ctx) {
    if (!ctx.data_dir) return std::unexpected("the application's data folder is not known");
    auto dir = ctx.data_dir();
    if (!dir) return std::unexpected(dir.error());
    // Told when this command, at its open or at its end, sets a damaged library aside; the page
    // tells the user what became of the old one.
    EventEmitter& events = ctx.events;
    return open_library_db((*dir / kLibraryFileName).string(), [&events](const std::string& text) {
        events.emit(kLibrarySetAsideEvent, Json{{"message", text}});
    });
}

}  // namespace dupliscope
