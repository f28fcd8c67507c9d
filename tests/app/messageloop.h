// Serving the message loop in a test lives with the toolkit's tests, which
// use it too.
#include "tests/toolkit/messageloop.h"
