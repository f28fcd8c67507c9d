/* A box that asks the user through a popup menu, built on the exported
 * interface alone:
 *   popup   at a bang, builds a menu of "One" (1, checked), "Two" (2,
 *           disabled), "Three" (3), a separator and a submenu "More"
 *           holding "Ten" (10), coloured through jpopupmenu_setcolors,
 *           shows it below the screen point (200, 150) and posts
 *           "popup: chosen <n>" with the chosen item's number (0 for
 *           none). */
#include "../common/testbundle.h"

static t_kivclass *popup_class;

static void *popup_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    return object_alloc(popup_class);
}

static void popup_bang(t_object *x)
{
    (void)x;
    t_jpopupmenu *menu = jpopupmenu_create();
    t_jpopupmenu *more = jpopupmenu_create();
    if (!menu || !more) {
        post("popup: no menu");
        jpopupmenu_destroy(menu);
        jpopupmenu_destroy(more);
        return;
    }
    jpopupmenu_additem(menu, 1, "One", NULL, 1, 0, NULL);
    jpopupmenu_additem(menu, 2, "Two", NULL, 0, 1, NULL);
    jpopupmenu_additem(menu, 3, "Three", NULL, 0, 0, NULL);
    jpopupmenu_addseperator(menu);
    jpopupmenu_additem(more, 10, "Ten", NULL, 0, 0, NULL);
    jpopupmenu_addsubmenu(menu, "More", more, 0);
    /* The submenu's items were copied: it can go before the menu shows. */
    jpopupmenu_destroy(more);
    {
        t_jrgba text = {0, 0, 0, 1}, bg = {1, 1, 1, 1}, hitext = {1, 1, 1, 1}, hibg = {0, 0, 0.8, 1};
        jpopupmenu_setcolors(menu, text, bg, hitext, hibg);
    }
    {
        t_pt at = {200, 150};
        int chosen = jpopupmenu_popup(menu, at, 0);
        post("popup: chosen %d", chosen);
    }
    jpopupmenu_destroy(menu);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("popup", TESTBUNDLE_METHOD(popup_new), NULL, sizeof(t_object), NULL, A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(popup_bang), "bang", 0);
    class_register(gensym("box"), c);
    popup_class = c;
}
