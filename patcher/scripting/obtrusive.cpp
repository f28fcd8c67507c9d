// Errors a patcher shows in its window until the user dismisses them: the
// list of entries the patcher keeps, and the messages that add and remove
// them. Without a view nobody would see an entry, so each new one is posted
// once as an error too.
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

// The lookup shared by reading and dismissing an entry. A null patcher, a patcher that has never
// held an error and a negative index all give null here, so callers need only test the result; an
// index past the end is left to linklist_getindex to answer.
t_dictionary *entry_at(t_jpatcher *p, long index)
{
    if (!p || !p->obtrusiveerrors || index < 0)
        return nullptr;
    return static_cast<t_dictionary *>(linklist_getindex(p->obtrusiveerrors, index));
}

// Compares the text alone, not the object, owner or link, so the same words from two objects count
// as one entry. The list must already exist, as it is used here without a test.
bool has_message(t_jpatcher *p, const char *message)
{
    return patcher_find<t_dictionary>(p->obtrusiveerrors, [message](t_dictionary *e) {
        const char *text = nullptr;
        // Returning true ends the search with a match. An entry whose message can't be read counts
        // as different rather than as an error.
        return dictionary_getstring(e, sym("message"), &text) == 0 && text && strcmp(text, message) == 0;
    });
}

// The first visible view with a window, of the patcher or, when it has
// none, of its parents.
t_object *showing_view(t_jpatcher *p)
{
    // Starts at the patcher itself and climbs, so a subpatcher without a window of its own finds
    // the window of the nearest parent that has one. The climb ends early at a parent that is not
    // a jpatcher.
    for (t_object *x = jpatcher_obj(p); x; x = jpatcher_get_parentpatcher(x)) {
        t_jpatcher *q = jpatcher_if(x);
        if (!q)
            break;
        t_object *found = nullptr;
        // The result comes out through found, not through patcher_find's own return value; the
        // lambda returns true only to stop at the first match.
        patcher_find<t_object>(q->viewlist, [&found](t_object *view) {
            t_object *holder = nullptr;
            // A view that has no getholder method leaves holder null and is passed over, just like
            // one that has no window yet.
            if (zgetfn(view, sym("getholder")))
                object_method(view, sym("getholder"), &holder);
            if (holder && object_attr_getlong(view, sym("visible")))
                found = view;
            return found != nullptr;
        });
        if (found)
            return found;
    }
    return nullptr;
}

// Builds the dictionary that stands for one error. Optional parts are stored only when given, and
// jpatcher_get_obtrusiveerror reads an absent key back as null. The caller owns the result until
// it is appended to a list.
t_dictionary *new_entry(t_object *obj, const char *message, t_object *owner, long param, const char *linktext,
                        const char *hyperlink, t_symbol *dontshowid)
{
    t_dictionary *e = dictionary_new();
    if (!e)
        return nullptr;
    // Stored as a reference because the entry only points at the object and must not take it along
    // when the entry is freed. The object may die while the entry is still listed, which is why
    // readers check object_isnogood before using it.
    dictionary_appendobject_flags(e, sym("object"), obj, DICTIONARY_FLAG_REFERENCE);
    if (owner)
        dictionary_appendobject_flags(e, sym("owner"), owner, DICTIONARY_FLAG_REFERENCE);
    dictionary_appendlong(e, sym("param"), param);
    dictionary_appendstring(e, sym("message"), message);
    if (linktext)
        dictionary_appendstring(e, sym("linktext"), linktext);
    if (hyperlink)
        dictionary_appendstring(e, sym("hyperlink"), hyperlink);
    if (dontshowid)
        dictionary_appendsym(e, sym("dontshowid"), dontshowid);
    return e;
}

// The atoms as one text; empty when there are none.
std::string atoms_text(long ac, t_atom *av)
{
    if (ac <= 0 || !av)
        return {};
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(ac, av, &size, &text, 0) != 0 || !text)
        return {};
    std::string s(text);
    // The text was allocated by atom_gettext and belongs to this function, so it is copied into
    // the string first and then freed.
    sysmem_freeptr(text);
    return s;
}

// All the atoms form the message, and the entry has no link and no id. With no atoms the text is
// empty and nothing is added.
void jpatcher_error_message(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    std::string text = atoms_text(ac, av);
    if (!text.empty())
        jpatcher_error_obtrusive(jpatcher_obj(p), nullptr, text.c_str(), nullptr, nullptr, nullptr);
}

// The last atom is the id and the ones before it are the message: "errorhideable disk full nodisk"
// gives the text "disk full" and the id nodisk. With a single atom, ac - 1 is 0, the text is empty
// and nothing is added.
void jpatcher_errorhideable(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    std::string text = atoms_text(ac - 1, av);
    // A last atom that is not a symbol gives a null id, but it is still left out of the message.
    t_symbol *id = atom_gettype(av + ac - 1) == A_SYM ? atom_getsym(av + ac - 1) : nullptr;
    if (!text.empty())
        jpatcher_error_obtrusive(jpatcher_obj(p), nullptr, text.c_str(), nullptr, nullptr, id);
}

// Splits the atoms as errorhideable does, except that the last one may be of any type, because it
// is turned into text and stored as the link text. No hyperlink is stored.
void jpatcher_errorwithlink(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    std::string text = atoms_text(ac - 1, av);
    std::string link = atoms_text(1, av + ac - 1);
    if (!text.empty())
        jpatcher_error_obtrusive(jpatcher_obj(p), nullptr, text.c_str(), link.c_str(), nullptr, nullptr);
}

}  // namespace

void jpatcher_class_addobtrusive(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<jpatcher_error_message>("error");
    b.addmethod<jpatcher_errorhideable>("errorhideable");
    b.addmethod<jpatcher_errorwithlink>("errorwithlink");
}

// Adds one error and shows it. The work goes in a fixed order: find a view, choose the patcher
// that keeps the entry, drop repeats, append, notify, then bring up the window or post. The result
// is what the view's vis method returned, and 0 in every other case, so 0 does not tell a dropped
// error from one that was only posted.
extern "C" long jpatcher_error_obtrusive_owner(t_object *x, t_object *obj, const char *message, t_object *owner,
                                               long param, const char *linktext, const char *hyperlink,
                                               t_symbol *dontshowid) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !message)
        return 0;
    t_object *view = showing_view(p);
    t_jpatcher *keeper = p;
    // The entry is kept by the patcher whose view is showing, not by the one that raised it. If a
    // windowless subpatcher reports an error and its parent has a window, the parent's list gets
    // the entry, and counting or clearing must be done on the parent.
    if (view) {
        t_object *viewpatcher = nullptr;
        if (zgetfn(view, sym("getpatcher")))
            object_method(view, sym("getpatcher"), &viewpatcher);
        if (t_jpatcher *q = jpatcher_if(viewpatcher))
            keeper = q;
    }
    // The list is made on first use, with at most two attempts; a patcher that already has one
    // skips the loop. If both fail, the test below gives up.
    for (int tries = 0; !keeper->obtrusiveerrors && tries < 2; ++tries)
        keeper->obtrusiveerrors = linklist_new();
    // A repeat is dropped before the post further down, so a message raised many times is neither
    // listed nor posted again while its entry stands. Once dismissed, it can be added anew.
    if (!keeper->obtrusiveerrors || has_message(keeper, message))
        return 0;
    t_dictionary *e = new_entry(obj, message, owner, param, linktext, hyperlink, dontshowid);
    if (!e)
        return 0;
    linklist_append(keeper->obtrusiveerrors, e);
    // Sent after the append, so anyone who answers the notification by reading the list finds the
    // new entry in it.
    jpatcher_patchernotify(jpatcher_obj(keeper), sym("obtrusiveerror"));
    if (view)
        return reinterpret_cast<t_atom_long>(object_method(view, sym("vis")));
    // Nobody sees the entry without a view: say it once on the console.
    object_error(obj && !object_isnogood(obj) ? obj : nullptr, "%s", message);
    return 0;
}

extern "C" long jpatcher_error_obtrusive(t_object *p, t_object *obj, const char *message, const char *linktext,
                                         const char *hyperlink, t_symbol *dontshowid) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    return jpatcher_error_obtrusive_owner(p, obj, message, nullptr, 0, linktext, hyperlink, dontshowid);
}

// Gives the upper limit for the indexes used by the two functions below. Indexes shift when an
// entry is cleared, so a count or index held across a dismissal is out of date.
extern "C" long jpatcher_obtrusiveerror_count(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    return p && p->obtrusiveerrors ? static_cast<long>(linklist_getsize(p->obtrusiveerrors)) : 0;
}

extern "C" t_kiv_err jpatcher_get_obtrusiveerror(t_object *x, long index, t_object **obj, const char **message,
                                                 t_object **owner, long *param, const char **linktext,
                                                 const char **hyperlink, t_symbol **dontshowid) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *e = entry_at(jpatcher_if(x), index);
    // On a bad index the outputs are left untouched, so a caller must check the result before
    // reading them.
    if (!e)
        return KIV_ERR_GENERIC;
    if (obj) {
        t_object *o = nullptr;
        dictionary_getobject(e, sym("object"), &o);
        *obj = o && !object_isnogood(o) ? o : nullptr;
        if (owner) {
            t_object *w = nullptr;
            dictionary_getobject(e, sym("owner"), &w);
            *owner = w && !object_isnogood(w) ? w : nullptr;
        }
        if (param) {
            t_atom_long v = 0;
            dictionary_getlong(e, sym("param"), &v);
            *param = static_cast<long>(v);
        }
    }
    if (message)
        dictionary_getstring(e, sym("message"), message);
    // A key that was never stored makes the getter fail, and the output is then set to null so
    // that no stale value stays in the caller's variable.
    if (linktext && dictionary_getstring(e, sym("linktext"), linktext) != 0)
        *linktext = nullptr;
    if (hyperlink && dictionary_getstring(e, sym("hyperlink"), hyperlink) != 0)
        *hyperlink = nullptr;
    if (dontshowid && dictionary_getsym(e, sym("dontshowid"), dontshowid) != 0)
        *dontshowid = nullptr;
    return KIV_ERR_NONE;
}

// Dismisses one entry: its owner hears of it first, then the entry leaves the list, is freed, and
// the patcher notifies. A bad index does nothing.
extern "C" void jpatcher_clear_obtrusiveerror(t_object *x, long index) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    t_dictionary *e = entry_at(p, index);
    if (!e)
        return;
    t_object *owner = nullptr;
    t_atom_long param = 0;
    dictionary_getlong(e, sym("param"), &param);
    // Only an owner that was recorded and is still alive is told. The param given when the error
    // was raised travels as a plain number in a pointer-sized argument and is not an address.
    if (dictionary_getobject(e, sym("owner"), &owner) == 0 && owner && !object_isnogood(owner))
        object_method(owner, sym("errordismissed"), reinterpret_cast<void *>(param));
    // Chucking takes the entry out of the list without freeing it, so the object_free that follows
    // is the one release. The notification comes last, when the list no longer holds the entry.
    linklist_chuckindex(p->obtrusiveerrors, index);
    object_free(e);
    jpatcher_patchernotify(x, sym("obtrusiveerror"));
}

// Turns a link into a message to the object bound to the symbol kiv. After the four characters of
// the prefix, "kiv:open 3" parses into two atoms: the symbol open becomes the message and 3 its
// one argument. Links with another prefix are ignored.
extern "C" void jpatcher_obtrusiveerror_linkclicked(t_object *, t_object *, const char *link) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!link || strncmp(link, "kiv:", 4) != 0)
        return;
    t_object *app = sym("kiv")->s_thing;
    long ac = 0;
    t_atom *av = nullptr;
    if (!app || atom_setparse(&ac, &av, link + 4) != 0 || ac < 1 || !av) {
        sysmem_freeptr(av);
        return;
    }
    // A link whose first atom is a number names no message, so nothing is sent. The parsed atoms
    // are freed below either way.
    if (atom_gettype(av) == A_SYM)
        typedmess(app, atom_getsym(av), static_cast<short>(ac - 1), av + 1);
    sysmem_freeptr(av);
}
