#pragma once
// The scripts the shell runs in the page before the page's own script: the bridge (with the
// run's key) and the four global API scripts (core, dialog, file system, opener).
#include <string>
#include <string_view>
#include <vector>

namespace dupliscope {

// Name of the script-message handler the bridge posts to.
inline constexpr const char* kMessageHandlerName = "dupliscope";
// Elements carrying this attribute move the window when dragged.
inline constexpr const char* kDragRegionAttribute = "data-dupliscope-drag-region";

std::string bridge_script(std::string_view run_key);
std::vector<std::string> global_api_scripts();

// Body of the function the shell calls to hand one event to one page listener; its arguments
// are `handler` (the listener's callback id, as text) and `record` (the event record as JSON).
inline constexpr const char* kDeliverEventBody =
    "const b = window.__DUPLISCOPE_BRIDGE__; if (b) b.deliver(Number(handler), JSON.parse(record));";

}  // namespace dupliscope
