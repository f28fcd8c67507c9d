/*
 * Leads from an object or a console row to a view of the patcher that holds it, then highlights,
 * selects or inspects the object there. The ways in that need a view get it from object_reveal,
 * which may bring one up or open one, and they stop when it answers null. Rows enter through
 * row_referent, which turns down a row whose object the console no longer knows before that object
 * is used. Obtrusive errors go another way: they look for a patcher only, and fall back to a plain
 * error without one. Nothing is kept between calls.
 */
#include "ui/console/consolereveal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcherquery.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "ui/console/kivwindow.h"
#include "ui/windows/patcherframe.h"

namespace {


t_object *first_view(t_object *patcher) { return patcher ? jpatcher_get_firstview(patcher) : nullptr; }

// The answer is written through the pointer argument, so it stays null when there is no patcher or
// the patcher does not take the message.
t_object *assoc_of(t_object *patcher)
{
    t_object *assoc = nullptr;
    if (patcher && zgetfn(patcher, KIV_SYM("getassoc")))
        object_method(patcher, KIV_SYM("getassoc"), &assoc);
    return assoc;
}

// Null covers both nothing to ask and nothing opened; object_reveal then goes on to show the
// patcher itself.
t_object *open_assoc(t_object *assoc, t_object *patcher)
{
    return assoc && zgetfn(assoc, KIV_SYM("openassoc"))
               ? static_cast<t_object *>(object_method(assoc, KIV_SYM("openassoc"), patcher))
               : nullptr;
}

// A patcher inside a bpatcher shows in the bpatcher's box: reveal a view of
// its own, a window (or what its associated object opens for it).
t_object *view_outside_bpatcher(t_object *patcher)
{
    const long n = object_attr_getlong(patcher, KIV_SYM("numviews"));
    t_object *firstseen = nullptr;
    for (long i = 0; i < n; ++i) {
        auto *view = static_cast<t_object *>(
            object_method(patcher, KIV_SYM("getnthview"), reinterpret_cast<void *>(static_cast<t_ptr_int>(i))));
        if (!view)
            continue;
        // Kept for the very end: a view inside a bpatcher is still better than none when no window
        // can be made.
        if (!firstseen)
            firstseen = view;
        t_object *holder = nullptr;
        if (zgetfn(view, KIV_SYM("getholder")))
            object_method(view, KIV_SYM("getholder"), &holder);
        // A view without a holder is passed over as well, not just one held by a bpatcher.
        if (holder && object_classname(holder) != KIV_SYM("bpatcher_holder"))
            return view;
    }
    // Once the associated object can open views its answer is final, even null: no view is made
    // here and firstseen is not used.
    t_object *assoc = assoc_of(patcher);
    if (assoc && zgetfn(assoc, KIV_SYM("openassoc")))
        return open_assoc(assoc, patcher);
    t_atom a;
    atom_setobj(&a, patcher);
    // The class is looked up first so that nothing is created from a class that is not registered.
    t_object *made = class_findbyname(KIV_SYM("nobox"), KIV_SYM("patcherview"))
                         ? static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("patcherview"), 1, &a))
                         : nullptr;
    return made ? made : firstseen;
}

// The view's "tinge": count, object atoms, texts, scroll, animate, keep.
// A reveal scrolls the boxes into view and lets the tinge fade by itself:
// a kept one would stay until a "fadetinge" nobody sends.
void tinge(t_object *view, long count, t_atom *objects, t_atom *texts)
{
    object_method(view, KIV_SYM("tinge"), reinterpret_cast<void *>(static_cast<t_ptr_int>(count)), objects, texts,
                  reinterpret_cast<void *>(1), reinterpret_cast<void *>(1), nullptr);
}

// Only the first object decides which view is revealed; the others are handed to that same view.
// With open 0 a patcher without a view ends the call here.
void show(long count, t_object **objects, t_atom *texts, long open)
{
    if (count < 1 || !objects || !objects[0])
        return;
    t_object *view = object_reveal(objects[0], open);
    if (!view)
        return;
    // The view's list holds as many as one highlight passes on.
    const long n = std::min(count, kObjectShowMax);
    // A count of 300 gives n = 256, which fills the array exactly; objects past that get no
    // highlight.
    t_atom atoms[kObjectShowMax];
    for (long i = 0; i < n; ++i)
        atom_setobj(atoms + i, objects[i]);
    tinge(view, n, atoms, texts);
}

t_object *box_of(t_object *x)
{
    t_object *box = nullptr;
    return x && object_obex_lookup(x, KIV_SYM("#B"), &box) == 0 ? box : nullptr;
}

// The object a row's highlight is about: its "postreference" when it
// answers one, else the object; null unless the object is still there.
t_object *row_referent(const Postrow *row)
{
    // The known check has to come before postrow_referent, which would otherwise be handed an
    // object that is gone.
    if (!row || !row->object || !kivwindow_known(row->object))
        return nullptr;
    return postrow_referent(row->object);
}

// Tries x as a box, then the box x belongs to, then the console's own lookup, and takes the first
// patcher found.
t_object *obtrusive_patcher(t_object *x)
{
    if (!x)
        return nullptr;
    t_object *patcher = jbox_get_patcher(x);
    if (patcher)
        return patcher;
    t_object *box = box_of(x);
    if (box && (patcher = jbox_get_patcher(box)) != nullptr)
        return patcher;
    // A box whose patcher is known by its obex only.
    return postrow_patcher(x);
}

}  // namespace

// Answers the view, or null when x has no patcher or no view came of it. With open 0 it only
// looks: nothing is shown or opened.
extern "C" t_object *object_reveal(t_object *x, long open) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *patcher = x ? postrow_patcher(x) : nullptr;
    if (!patcher)
        return nullptr;
    if (!open)
        return first_view(patcher);
    t_object *view = jpatcher_containedwithin(patcher, KIV_SYM("bpatcher"), 0) ? view_outside_bpatcher(patcher)
                                                                               : first_view(patcher);
    t_object *assoc = assoc_of(patcher);
    // An associated object that can open views goes before a view found above. If it opens
    // nothing, control drops past the other branch to the patcher's own "vis".
    if (assoc && zgetfn(assoc, KIV_SYM("openassoc"))) {
        if (t_object *opened = open_assoc(assoc, patcher))
            return opened;
    } else if (view) {
        // The view gets its own "vis" only when patcherview_showtab answers nonzero.
        if (patcherview_showtab(view) != 0)
            object_method(view, KIV_SYM("vis"));
        return view;
    }
    // The first view is read again afterwards because the one found earlier, if any, predates this
    // message.
    object_method(patcher, KIV_SYM("vis"));
    return first_view(patcher);
}

extern "C" void object_show(long count, t_object **objects, t_atom *texts) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    show(count, objects, texts, 1);
}

void object_show_ifvisible(long count, t_object **objects, t_atom *texts) { show(count, objects, texts, 0); }

void object_select(void *, t_object **objects)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!objects || !objects[0])
        return;
    // The reveal comes before the box is checked, so an object without a box still brings up its
    // patcher, with nothing selected.
    t_object *view = object_reveal(objects[0], 1);
    t_object *box = box_of(objects[0]);
    if (!view || !box)
        return;
    patcherview_set_locked(view, 0);
    object_attr_setobj(view, KIV_SYM("selectedboxes"), box);
}

extern "C" void object_inspect(long count, t_object **objects) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (count < 1 || !objects || !objects[0])
        return;
    t_object *view = object_reveal(objects[0], 1);
    if (!view)
        return;
    // Objects that are null or have no box are left out, so three objects of which one has no box
    // send a count of 2. The list goes to the first object's view, even when it is empty.
    std::vector<t_atom> boxes;
    for (long i = 0; i < count; ++i) {
        if (t_object *box = objects[i] ? box_of(objects[i]) : nullptr) {
            boxes.emplace_back();
            atom_setobj(&boxes.back(), box);
        }
    }
    object_method_typed(view, KIV_SYM("inspector"), static_cast<long>(boxes.size()), boxes.data(), nullptr);
}

// The argument list is used up by one formatting call, so each path formats once and then leaves.
void object_error_obtrusive_va(t_object *x, const char *fmt, va_list args)
{
    KIV_ASSERT_MAIN_THREAD();
    t_object *patcher = obtrusive_patcher(x);
    if (!patcher) {
        object_error_va(x, fmt ? fmt : "", args);
        return;
    }
    // Longer messages are cut to 2047 characters and the closing zero.
    char text[2048];
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    jpatcher_error_obtrusive_owner(patcher, x, text, x, 0, nullptr, nullptr, nullptr);
}

extern "C" void object_error_obtrusive(t_object *x, const char *fmt, ...) noexcept
{
    va_list args;
    va_start(args, fmt);
    object_error_obtrusive_va(x, fmt, args);
    va_end(args);
}

void object_consolepurge(t_object *) {}

void postrow_reveal(const Postrow *row)
{
    t_object *ref = row_referent(row);
    if (!ref)
        return;
    // The string is owned here and is freed below whether or not a view was found.
    t_string *text = string_new(row->text);
    if (t_object *view = object_reveal(ref, 1)) {
        t_atom object, texts;
        atom_setobj(&object, ref);
        atom_setobj(&texts, text);
        tinge(view, 1, &object, &texts);
    }
    if (text)
        object_free(text);
}

void postrow_select(const Postrow *row)
{
    t_object *ref = row_referent(row);
    if (!ref)
        return;
    // object_select reads the first entry only, so an array of one is enough.
    t_object *objects[1] = {ref};
    object_select(nullptr, objects);
}
