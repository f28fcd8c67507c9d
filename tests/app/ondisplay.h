// The fixture of tests on a display lives with the toolkit's tests, which
// use it too.
#include "tests/toolkit/ondisplay.h"
