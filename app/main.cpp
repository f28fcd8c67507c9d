// The kiv program: everything it does is the application part's.
#include "kiv/program.h"

int main(int argc, char **argv) { return kiv_program_run(argc, argv); }
