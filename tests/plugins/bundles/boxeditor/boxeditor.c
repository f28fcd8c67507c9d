/* An object that edits its patcher the way the interface does, through
 * the patcher's controller: a bang makes two boxes and a cord between
 * them ("newobjects", "newlines"), copies the first and pastes it
 * ("copy", "paste"), then deletes the second ("removeobjects"). It posts
 * "boxeditor: done" when every step answered as it should. */
#include "../common/testbundle.h"

typedef struct {
    t_object ob;
} t_boxeditor;

static t_kivclass *boxeditor_class;

/* Sends a message by name and narrows the pointer-sized result of typedmess to an error code,
   where 0 means success. */
static t_kiv_err boxeditor_send(t_jpatchercontroller *c, const char *msg, long ac, t_atom *av)
{
    return (t_kiv_err)(t_atom_long)typedmess((t_object *)c, gensym(msg), ac, av);
}

/* Makes the two boxes, then the cord. The ids written here are the ones the cord and
   boxeditor_bang refer to, so they must change together. */
static t_kiv_err boxeditor_make(t_jpatchercontroller *c)
{
    t_atom av[3];
    atom_setlong(av, 0);
    atom_setobj(av + 1, dictionary_fromjson("{ \"box\" : { \"id\" : \"obj-10\", \"kivclass\" : \"newobj\", "
                                            "\"text\" : \"int 1\", \"patching_rect\" : [ 200.0, 40.0, 50.0, 22.0 ] } }"));
    atom_setobj(av + 2, dictionary_fromjson("{ \"box\" : { \"id\" : \"obj-11\", \"kivclass\" : \"newobj\", "
                                            "\"text\" : \"int 2\", \"patching_rect\" : [ 200.0, 90.0, 50.0, 22.0 ] } }"));
    t_kiv_err err = boxeditor_send(c, "newobjects", 3, av);
    /* The dictionaries are freed before err is looked at, so a refused "newobjects" releases them
       too. */
    object_free(atom_getobj(av + 1));
    object_free(atom_getobj(av + 2));
    if (err)
        return err;
    /* The first atom is reused, and "newlines" gets just this one. The cord runs from outlet 0 of
       obj-10 to inlet 1 of obj-11, counting from 0. */
    atom_setobj(av, dictionary_fromjson("{ \"patchline\" : { \"source\" : [ \"obj-10\", 0 ], "
                                        "\"destination\" : [ \"obj-11\", 1 ] } }"));
    err = boxeditor_send(c, "newlines", 1, av);
    object_free(atom_getobj(av));
    return err;
}

/* Stops at the first step that answers non-zero and posts which one; edits already made are not
   undone here. */
static void boxeditor_bang(t_boxeditor *x)
{
    t_object *patcher = NULL;
    object_obex_lookup(x, gensym("#P"), &patcher);
    t_jpatchercontroller *c = (t_jpatchercontroller *)jpatcher_get_controller(patcher);
    if (!c || boxeditor_make(c) != 0) {
        post("boxeditor: making failed");
        return;
    }
    t_atom box, flags;
    atom_setsym(&box, gensym("obj-10"));
    atom_setlong(&flags, 0x53);
    /* The || keeps "paste" from being sent when "copy" fails. */
    if (boxeditor_send(c, "copy", 1, &box) != 0 || boxeditor_send(c, "paste", 1, &flags) != 0) {
        post("boxeditor: copy and paste failed");
        return;
    }
    atom_setsym(&box, gensym("obj-11"));
    if (boxeditor_send(c, "removeobjects", 1, &box) != 0) {
        post("boxeditor: removing failed");
        return;
    }
    post("boxeditor: done");
}

static void *boxeditor_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    (void)ac;
    (void)av;
    return object_alloc(boxeditor_class);
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    /* There is no free function because an instance holds nothing beyond its object header. */
    t_kivclass *c = class_new("boxeditor", TESTBUNDLE_METHOD(boxeditor_new), NULL, sizeof(t_boxeditor), NULL,
                              A_GIMME, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(boxeditor_bang), "bang", 0);
    class_register(gensym("box"), c);
    /* boxeditor_new allocates from this pointer. */
    boxeditor_class = c;
}
