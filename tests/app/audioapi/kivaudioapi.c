/* Stands in for the outside audio framework: its start counts the calls
 * and keeps the argument in the environment, where the test reads them. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("default"))) void z_sysinit(long arg);

void z_sysinit(long arg)
{
    const char *calls = getenv("KIV_TEST_AUDIOAPI_CALLS");
    char text[32];
    snprintf(text, sizeof text, "%d", (calls ? atoi(calls) : 0) + 1);
    setenv("KIV_TEST_AUDIOAPI_CALLS", text, 1);
    snprintf(text, sizeof text, "%ld", arg);
    setenv("KIV_TEST_AUDIOAPI_ARG", text, 1);
}
