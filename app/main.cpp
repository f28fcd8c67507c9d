// The kiv program: the application shell, the toolkit and the kernel live in
// libkiv.so, so the process has one of each; the executable only enters it.
#include "kiv/application.h"

int main(int argc, char **argv) { return kivapp_main(argc, argv); }

// fontconfig keeps the parts of its patterns as offsets from the pattern,
// not as pointers, so the leak checker cannot follow them and reports the
// font caches fontconfig keeps for the whole process as lost once the
// program has drawn text. Asked by the sanitizer tree only; other builds
// never call it.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// Nor does a run of the program end its output with the suppressions it
// used: its standard error is what the program says.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
