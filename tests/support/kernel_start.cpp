#include "tests/support/kernel_start.h"

namespace kivtest {

void kernel_start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
}

}  // namespace kivtest
