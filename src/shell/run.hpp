#pragma once
// The program's entry: assembles the shell, builds the application context on a thread of its
// own and runs the window's event loop until the window closes.
#include <string>
#include <vector>

#include "shell/app_context.hpp"

namespace dupliscope {

class Shell;

// Never returns before the event loop has ended; the process ends with it. Every start-up
// failure writes one line to the error stream and ends the process with status 101.
int run();

// A second launch's command line and working folder reach the running instance here; it leaves
// the window as it is.
void on_second_instance(Shell& app, std::vector<std::string> argv, std::string cwd);

// The body of the context thread.
AppContext context_thread_main();

}  // namespace dupliscope
