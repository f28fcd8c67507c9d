// The kiv program: the application shell, the toolkit and the kernel live in
// libkiv.so, so the process has one of each; the executable only enters it.
#include "kiv/application.h"

int main(int argc, char **argv) { return kivapp_main(argc, argv); }
