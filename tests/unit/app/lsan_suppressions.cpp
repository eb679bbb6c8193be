// The HEVC encoder that the tests use to write HEIC fixtures keeps one allocation for the life of
// the process; it is not ours to free, so the leak checker is told to ignore it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
