// The dictionary window: a small window holding one dict.view box that
// shows a test dictionary of its own, or a JSON file read into it.
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/classfactory.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/rect.h"
#include "kiv/registry.h"
#include "kiv/translate.h"
#include "ui/widgets/dictview.h"

// Holds at most one window at a time. Patcher, view and box are null while none is open; the view
// and the box go with the patcher, which dvwindow_free frees if it is still open.
struct t_dvwindow {
    t_object ob;
    t_object *patcher;
    t_object *view;
    t_object *box;
    t_dictionary *dictionary;  // owned: the next window shows it
    t_dictionary *shown;       // owned: the one the window's box was given, when another
};

namespace {

t_kivclass *s_class = nullptr;
// Where the last window stood, for the next one, for the whole run.
t_rect s_rect = {0.0, 0.0, 0.0, 0.0};

// Gives the tree a sample of many kinds: a symbol, a long, a float, a list, dictionaries nested
// two deep and an array holding a dictionary. The inner objects pass to what holds them, so the
// caller frees only the outer one.
t_dictionary *test_dictionary()
{
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, KIV_SYM("title"), KIV_SYM("A dictionary"));
    dictionary_appendlong(d, KIV_SYM("count"), 3);
    dictionary_appendfloat(d, KIV_SYM("ratio"), 0.25);
    t_atom av[3];
    for (int i = 0; i < 3; ++i)
        atom_setlong(av + i, i + 1);
    dictionary_appendatoms(d, KIV_SYM("numbers"), 3, av);
    t_dictionary *inner = dictionary_new();
    dictionary_appendsym(inner, KIV_SYM("name"), KIV_SYM("inner"));
    t_dictionary *deepest = dictionary_new();
    dictionary_appendlong(deepest, KIV_SYM("level"), 3);
    dictionary_appenddictionary(inner, KIV_SYM("deeper"), reinterpret_cast<t_object *>(deepest));
    dictionary_appenddictionary(d, KIV_SYM("nested"), reinterpret_cast<t_object *>(inner));
    t_atomarray *mixed = atomarray_new(0, nullptr);
    atomarray_flags(mixed, ATOMARRAY_FLAG_FREECHILDREN);  // the dictionary it holds goes with it
    t_atom a;
    atom_setsym(&a, KIV_SYM("first"));
    atomarray_appendatom(mixed, &a);
    t_dictionary *held = dictionary_new();
    dictionary_appendlong(held, KIV_SYM("held"), 1);
    atom_setobj(&a, held);
    atomarray_appendatom(mixed, &a);
    dictionary_appendatomarray(d, KIV_SYM("mixed"), reinterpret_cast<t_object *>(mixed));
    return d;
}

// Stretches the box over the whole view from its origin. It does nothing until both exist, so it
// may be called early.
void fit_box(t_dvwindow *x)
{
    t_rect r = {0.0, 0.0, 0.0, 0.0};
    if (!x->view || !x->box || patcherview_get_rect(x->view, &r) != 0)
        return;
    t_rect box = {0.0, 0.0, r.width, r.height};
    jbox_set_patching_rect(x->box, &box);
}

void dvwindow_dblclick(t_dvwindow *x)
{
    KIV_ASSERT_MAIN_THREAD();
    // A second double click brings the open window forward instead of making another.
    if (x->patcher) {
        object_method(x->patcher, KIV_SYM("front"));
        return;
    }
    // A width of 0 means no window has reported its place yet; then it opens at 200, 200 with a
    // size of 600 by 400.
    const bool remembered = s_rect.width != 0.0;
    t_dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title %s @presentation 0 @toolbarid 0 @noedit 1",
        remembered ? s_rect.x : 200.0, remembered ? s_rect.y : 200.0, remembered ? s_rect.width : 600.0,
        remembered ? s_rect.height : 400.0, mayquote(str_tr("Dictionary")));
    if (!d)
        return;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("jpatcher"), 1, &a));
    // The settings were needed only while the patcher was made, so they are freed before the
    // result is tested and both outcomes are covered.
    object_free(d);
    if (!p)
        return;
    x->patcher = p;
    object_attr_setlong(p, KIV_SYM("locked"), 1);
    object_attr_setlong(p, KIV_SYM("enablehscroll"), 0);
    object_attr_setlong(p, KIV_SYM("enablevscroll"), 0);
    object_attach_byptr_register(x, p, KIV_SYM("nobox"));
    x->box = newobject_sprintf(p, "@kivclass dictionaryview @patching_rect 0 0 100 100");
    // No window was open on entry, so the box that was given this dictionary is gone and it can be
    // freed now. The new box gets x->dictionary, and shown starts over as null.
    if (x->shown && x->shown != x->dictionary)
        object_free(x->shown);
    x->shown = nullptr;
    if (x->box && x->dictionary)
        object_method(jbox_get_object(x->box), KIV_SYM("setdictionary"), x->dictionary);
    object_method(p, KIV_SYM("vis"));
    // Asked for after "vis", which brings the view up.
    x->view = jpatcher_getfirstview(p);
    if (x->view) {
        object_attach_byptr_register(x, x->view, KIV_SYM("nobox"));
        fit_box(x);
    }
}

t_kiv_err dvwindow_notify(t_dvwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // When the patcher goes, all three pointers are cleared, so the next double click builds a new
    // window. When only the view goes, the patcher and the box stay known.
    if (msg == KIV_SYM("free") && sender && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        if (x->view)
            object_detach_byptr(x, x->view);
        x->patcher = nullptr;
        x->view = nullptr;
        x->box = nullptr;
    } else if (msg == KIV_SYM("free") && sender && sender == x->view) {
        object_detach_byptr(x, x->view);
        x->view = nullptr;
    } else if (msg == KIV_SYM("attr_modified") && sender && sender == x->view && data &&
               attr_getname(static_cast<t_object *>(data)) == KIV_SYM("rect")) {
        // Kept at each change of the rectangle, not at closing, so the place is already known when
        // the window goes. It is shared by all dvwindow objects.
        patcherview_get_rect(x->view, &s_rect);
        fit_box(x);
    }
    return KIV_ERR_NONE;
}

void dvwindow_read(t_dvwindow *x, t_symbol *s)
{
    if (s && s != KIV_SYM(""))
        return;
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    t_fourcc type = 0;
    t_fourcc json = 0x4a534f4e;  // 'JSON'
    if (open_dialog(name, &path, &type, &json, 1) != 0)
        return;
    t_dictionary *d = nullptr;
    // A cancelled dialog or a failed read keeps the present dictionary.
    if (dictionary_read(name, path, &d) != 0 || !d)
        return;
    // The box already shown keeps the dictionary it was given: that one
    // goes with the window object, after the window; the next window
    // shows the new one.
    if (x->box && !x->shown) {
        // With a window showing A, reading B makes A the shown one and B the next. Reading C then
        // frees B, which no box was given, and keeps A for the open window.
        x->shown = x->dictionary;
    } else if (x->dictionary) {
        object_free(x->dictionary);
    }
    x->dictionary = d;
}

void *dvwindow_new()
{
    auto *x = s_class ? static_cast<t_dvwindow *>(object_alloc(s_class)) : nullptr;
    if (x)
        x->dictionary = test_dictionary();
    return x;
}

void dvwindow_free(t_dvwindow *x)
{
    // Detached before the patcher is freed, so its "free" notice does not come back to an object
    // half gone. The dictionaries follow the patcher because its box may still show one of them.
    if (x->view)
        object_detach_byptr(x, x->view);
    if (t_object *p = x->patcher) {
        object_detach_byptr(x, p);
        x->patcher = nullptr;
        object_free(p);
    }
    if (x->dictionary)
        object_free(x->dictionary);
    if (x->shown)
        object_free(x->shown);
}

}  // namespace

void dvwindow_initclass()
{
    if (s_class)
        return;
    auto b = classbuild<t_dvwindow>::make<dvwindow_new, dvwindow_free>("dvwindow");
    b.addmethod<dvwindow_notify, A_CANT>("notify");
    b.addmethod<dvwindow_dblclick, A_CANT>("dblclick");
    b.addmethod<dvwindow_read, A_DEFSYM>("read");
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = b.klass();
}

// The class test must pass before the cast: other objects, and any object before the class is
// registered, give null.
t_object *dvwindow_box(t_object *o) { return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_dvwindow *>(o)->box : nullptr; }
t_object *dvwindow_patcher(t_object *o)
{
    return o && s_class && object_class(o) == s_class ? reinterpret_cast<t_dvwindow *>(o)->patcher : nullptr;
}
