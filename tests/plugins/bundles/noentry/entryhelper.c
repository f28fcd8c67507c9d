/* A library beside the plug-in that defines entry points of its own; were
 * they called, the class "noentry" would exist. */
#include "kiv/kiv.h"

static void *helper_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    return NULL;
}

static void helper_register(void)
{
    class_register(gensym("box"), class_new("noentry", (method)(void (*)(void))helper_new, NULL, sizeof(t_object), NULL, A_GIMME, 0));
}

__attribute__((visibility("default"))) void ext_main(void *bundle)
{
    (void)bundle;
    helper_register();
}

__attribute__((visibility("default"))) void helper_main(void *bundle) __asm__("main");
void helper_main(void *bundle)
{
    (void)bundle;
    helper_register();
}
