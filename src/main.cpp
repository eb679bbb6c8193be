/*
 * Runs the desktop shell, or without one prints a notice and returns 101.
 */
#ifdef DUPLISCOPE_NO_SHELL
#include <cstdio>

int main() {
    std::fputs("dupliscope: this build has no desktop window yet; the command backend is built and tested.\n",
               stderr);
    return 101;
}
#else
#include "shell/run.hpp"

int main() { return dupliscope::run(); }
#endif
