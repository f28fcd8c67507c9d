// Drops on a bpatcher box in an unlocked view: a patcher file, a help file
// or a clipping dragged onto it offers one action, "Set Patcher". A patcher
// or help file becomes the box's file in one undoable step; a clipping
// replaces the whole box by the clipping's first bpatcher (or by an
// embedded bpatcher named after the file), after the drop has finished.
#include <algorithm>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/object.h"
#include "kiv/paralleltask.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "plugins/classhooks.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

t_jpatchercontroller *controller_of(t_object *box)
{
    t_object *parent = jbox_get_patcher(box);
    return parent && !object_isnogood(parent)
               ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(parent))
               : nullptr;
}

bool all_of_role(t_object *drag, const char *role) { return jdrag_matchdragrole(drag, sym(role), 0) != 0; }

long bpatcher_acceptsdrag_unlocked(t_object *box, t_object *drag, t_object *)
{
    if (!all_of_role(drag, "patcher") && !all_of_role(drag, "helpfile") && !all_of_role(drag, "clipping"))
        return 0;
    jdrag_add(drag, box, sym("drag_replace"), str_tr("Set Patcher"), nullptr);
    return 1;
}

// A clipping replacement waiting for its drop to finish; the box may go
// before it runs. The call waits on the watch of the box, not on the box:
// the watch lives until the call has run and frees it, while a freed box
// could not even be asked whether it is still there.
struct Pending {
    t_objectdeletionwatcher *watch;
    t_object *box;
    t_symbol *name;
};
std::vector<Pending> s_pending;

// The new content of the box: the clipping's first bpatcher box, else an
// embedded bpatcher named after the file; with the program's version.
t_dictionary *clipping_content(t_symbol *name, t_dictionary *file)
{
    t_dictionary *box = nullptr;
    t_object *patcher = nullptr;
    t_atom *boxes = nullptr;
    long count = 0;
    if (file && dictionary_getdictionary(file, sym("patcher"), &patcher) == 0 && patcher &&
        dictionary_getatoms(reinterpret_cast<t_dictionary *>(patcher), sym("boxes"), &count, &boxes) == 0) {
        for (long i = 0; i < count && !box; ++i) {
            auto *entry = static_cast<t_dictionary *>(atom_getobj(boxes + i));
            t_object *record = nullptr;
            t_symbol *kind = nullptr;
            if (entry && object_classname(reinterpret_cast<t_object *>(entry)) == sym("dictionary") &&
                dictionary_getdictionary(entry, sym("box"), &record) == 0 && record &&
                dictionary_getsym(reinterpret_cast<t_dictionary *>(record), sym("kivclass"), &kind) == 0 &&
                kind == sym("bpatcher")) {
                box = dictionary_clone(reinterpret_cast<t_dictionary *>(record));
            }
        }
    }
    if (!box) {
        box = dictionary_fromtext("@kivclass bpatcher @embed 1");
        if (box)
            dictionary_appendsym(box, sym("name"), name);
    }
    if (!box)
        return nullptr;
    t_dictionary *content = dictionary_new();
    t_dictionary *wrapper = dictionary_new();
    if (!content || !wrapper) {
        object_free(content);
        object_free(wrapper);
        object_free(box);
        return nullptr;
    }
    dictionary_appenddictionary(wrapper, sym("box"), reinterpret_cast<t_object *>(box));
    t_atom entry;
    atom_setobj(&entry, wrapper);
    dictionary_appendatoms(content, sym("boxes"), 1, &entry);
    jpatcher_appendappversiontodictionary(content);
    return content;
}

void replace_clipping(t_object *box, t_symbol *name)
{
    char file[KIV_PATH_CHARS];
    strncpy_zero(file, name->s_name, sizeof file);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(file, &path, &type, nullptr, 0) != 0) {
        object_error(box, "can't locate file %s", name->s_name);
        return;
    }
    t_dictionary *read = nullptr;
    dictionary_read(file, path, &read);
    t_dictionary *content = clipping_content(name, read);
    object_free(read);
    t_jpatchercontroller *c = controller_of(box);
    if (content && c) {
        t_atom target;
        atom_setobj(&target, box);
        jpatchercontroller_wrapper_begin(c, sym("dragpatcher"));
        jpatchercontroller_replaceboxes(c, content, 1, &target, 0);
        jpatchercontroller_wrapper_end(c, 0);
    }
    object_free(content);
}

void run_pending(t_objectdeletionwatcher *watch, t_symbol *, long, t_atom *)
{
    auto at = std::find_if(s_pending.begin(), s_pending.end(), [&](const Pending &p) { return p.watch == watch; });
    if (at == s_pending.end())
        return;
    Pending p = *at;
    s_pending.erase(at);
    const bool gone = objectdeletionwatcher_wasobjectdeleted(p.watch) != 0;
    // objectdeletionwatcher_free is the watch's free method (it only lets
    // go of the box); the watch itself goes with object_free.
    object_free(reinterpret_cast<t_object *>(p.watch));
    if (!gone)
        replace_clipping(p.box, p.name);
}

void bpatcher_drag_replace(t_object *box, t_object *drag, long index, t_object *, void *)
{
    KIV_ASSERT_MAIN_THREAD();
    const std::string name = jdrag_getitemstring(drag, index, 0, 0);
    t_jpatchercontroller *c = controller_of(box);
    if (!c || name.empty())
        return;
    if (all_of_role(drag, "clipping")) {
        t_objectdeletionwatcher *watch = objectdeletionwatcher_new(box);
        if (!watch)
            return;
        s_pending.push_back({watch, box, sym(name.c_str())});
        if (!defer_low_typed<run_pending>(watch, nullptr, 0, nullptr)) {
            s_pending.pop_back();
            object_free(reinterpret_cast<t_object *>(watch));
        }
        return;
    }
    t_atom target, value;
    atom_setobj(&target, box);
    atom_setsym(&value, sym(name.c_str()));
    jpatchercontroller_wrapper_begin(c, sym("dragpatcher"));
    jpatchercontroller_setattr(c, 1, &target, sym("name"), -1, 1, &value);
    jpatchercontroller_wrapper_end(c, 0);
}

void bpatcher_register_drag(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<bpatcher_acceptsdrag_unlocked, A_CANT>("acceptsdrag_unlocked");
    b.addmethod<bpatcher_drag_replace, A_CANT>("drag_replace");
}

[[maybe_unused]] const bool s_registered =
    (register_class_registration_hook("bpatcher", KIV_CLASSHOOK_ONLY, bpatcher_register_drag), true);

}  // namespace
