#include "app/command_context.hpp"

namespace dupliscope {

DbResult<LibraryDb> open_library(const CommandContext& ctx) {
    if (!ctx.data_dir) return std::unexpected("the application's data folder is not known");
    auto dir = ctx.data_dir();
    if (!dir) return std::unexpected(dir.error());
    return open_library_db((*dir / kLibraryFileName).string());
}

}  // namespace dupliscope
