/*
 * [winprobe banks]: stands in for the partner host. Its first tick makes
 * the probe's patcher a partner device's: a plug interface in plug context
 * 1 under "##pluginterface##" and a device of the partner's own class
 * ("vellowner", which the probe registers) under "##plugdevice##". It then
 * turns the patcher's dials into parameters, so that the hub they make has
 * banks, and opens the hub's banks window ("showbankswindow"). It posts
 * "winprobe: banks window" once it asked for it.
 */
#include "winprobe.h"

/* The method cast of the bundles (testbundle.h is the main file's alone). */
#define WINPROBE_METHOD(f) ((method)(void (*)(void))(f))

typedef struct {
    t_object ob;
    t_atom_long plugcontext;
} t_winprobe_interface;

static t_kivclass *winprobe_interface_class, *winprobe_device_class;

static void *winprobe_interface_new(void) { return object_alloc(winprobe_interface_class); }
static void *winprobe_device_new(void) { return object_alloc(winprobe_device_class); }
/* The hub tells the device when the banks changed, and asks it for the
 * automation state of its parameters: the device has nothing to say. */
static void winprobe_device_bankschanged(t_object *x) { (void)x; }
static void winprobe_device_getparameterstate(t_object *x, t_symbol *s, long ac, t_atom *av)
{
    (void)x;
    (void)s;
    (void)ac;
    (void)av;
}

static int winprobe_partner_classes(void)
{
    if (!winprobe_interface_class) {
        t_kivclass *c = class_new("winprobe_pluginterface", WINPROBE_METHOD(winprobe_interface_new), NULL,
                                  sizeof(t_winprobe_interface), NULL, 0);
        class_addattr(c, attr_offset_new("plugcontext", gensym("long"), 0, NULL, NULL,
                                         offsetof(t_winprobe_interface, plugcontext)));
        class_register(gensym("nobox"), c);
        winprobe_interface_class = c;
    }
    if (!winprobe_device_class) {
        t_kivclass *c = class_new("vellowner", WINPROBE_METHOD(winprobe_device_new), NULL, sizeof(t_object), NULL, 0);
        class_addmethod(c, WINPROBE_METHOD(winprobe_device_bankschanged), "bankschanged", A_CANT, 0);
        class_addmethod(c, WINPROBE_METHOD(winprobe_device_getparameterstate), "getparameterstate", A_GIMME, 0);
        class_register(gensym("nobox"), c);
        winprobe_device_class = c;
    }
    return winprobe_interface_class && winprobe_device_class;
}

void winprobe_banks_tick(t_winprobe *x)
{
    t_object *patcher = winprobe_patcher(x);
    if (!patcher || x->done || !winprobe_partner_classes())
        return;
    x->done = 1;
    t_object *plug = (t_object *)object_new(gensym("nobox"), gensym("winprobe_pluginterface"));
    t_object *device = (t_object *)object_new(gensym("nobox"), gensym("vellowner"));
    if (!plug || !device) {
        post("winprobe: no partner device");
        return;
    }
    object_attr_setlong(plug, gensym("plugcontext"), 1);
    object_obex_store(device, gensym("#P"), patcher);
    object_obex_store(patcher, gensym("##pluginterface##"), plug);
    object_obex_store(patcher, gensym("##plugdevice##"), device);
    t_object *hub = NULL;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == gensym("paramdial")) {
            object_attr_setlong(jbox_get_object(b), gensym("parameter_enable"), 1);
            if (!hub)
                hub = object_parameter_get_hub(jbox_get_object(b));
        }
    if (!hub) {
        post("winprobe: no hub");
        return;
    }
    object_method(hub, gensym("showbankswindow"));
    post("winprobe: banks window");
}
