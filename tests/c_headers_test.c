/* Compiles every public header as plain C: the umbrella includes them all. */
#include "kiv/kiv.h"

int main(void)
{
    t_atom a;
    a.a_type = A_LONG;
    a.a_w.w_long = 1;
    return a.a_w.w_long == 1 ? 0 : 1;
}
