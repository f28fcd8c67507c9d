// Walks over a patcher with its subpatchers: every box (jpatcher_iterate),
// every patcher before or after its subpatchers (the traversals), the
// patcher's parents, and "setrock", which enables or disables every
// object of a patcher.
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// Patchers nested deeper than this are not entered (a patcher that holds
// itself must not hang the walk).
constexpr int kMaxNesting = 256;

// Calls fn(sub) for every subpatcher of the box's object in index order;
// a true answer stops.
template <typename Fn>
bool each_subpatcher(t_jbox *b, Fn &&fn)
{
    t_object *o = jbox_getobject(b);
    long index = 0;
    // The loop does not change `index` itself; object_subpatcher moves it on through the pointer.
    // Answers that are not patchers are passed over without ending the walk.
    while (auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, nullptr))) {
        if (t_jpatcher *p = jpatcher_if(sub))
            if (fn(p))
                return true;
    }
    return false;
}

struct Iteration {
    t_jpatcher_iterfn fn;
    void *arg;
    long flags;
};

// The boxes of one patcher; true when a visit stopped the walk.
bool iterate_boxes(t_jpatcher *p, const Iteration &it, int depth, t_object **stoppedat)
{
    // A true answer from the function ends the search through the list, so false below means "go
    // on with the next box".
    return patcher_find<t_jbox>(p->boxlist, [&](t_jbox *b) {
        // Without the boxes flag the visit gets the box's object, or the box itself when it has
        // none.
        t_object *visit = (it.flags & JPATCHER_ITERATE_BOXES) ? jbox_obj(b) : b->object ? b->object : jbox_obj(b);
        // This leaves out only the visit; the subpatchers of the box are still looked for below.
        bool skip = (it.flags & JPATCHER_ITERATE_OBJECTSONLY) && !b->object;
        if (!skip && it.fn(it.arg, visit)) {
            *stoppedat = jbox_obj(b);
            return true;
        }
        if (!(it.flags & JPATCHER_ITERATE_SUBPATCHERS) || depth >= kMaxNesting)
            return false;
        bool stopped = each_subpatcher(b, [&](t_jpatcher *sub) {
            // A subpatcher of another namespace is left out with everything inside it.
            if ((it.flags & JPATCHER_ITERATE_BOXNAMESPACE) && !jpatcher_is_box_namespace(jpatcher_obj(sub)))
                return false;
            // For a subpatcher a nonzero answer means "do not enter", and the walk goes on with
            // the next one. For a box, above, the same answer stops the whole walk.
            if ((it.flags & JPATCHER_ITERATE_PATCHERS) && it.fn(it.arg, jpatcher_obj(sub)))
                return false;
            t_object *inner = nullptr;
            return iterate_boxes(sub, it, depth + 1, &inner);
        });
        // The inner result is dropped at each level, so the caller learns which box of the
        // starting patcher the stop lies under. A stop two levels down reports the outermost box,
        // not the one visited last.
        if (stopped)
            *stoppedat = jbox_obj(b);
        return stopped;
    });
}

struct Traversal {
    t_jpatcher_travfn fn;
    void *arg;
    long flags;
    t_hashtab *visited;
};

bool take_subpatcher(const Traversal &t, t_jpatcher *sub)
{
    // A nonzero path is what this flag goes by. The patcher is passed over with its contents,
    // since the caller neither visits nor enters it.
    if ((t.flags & JPATCHER_TRAVERSE_SKIPFILES) && sub->path)
        return false;
    if (!t.visited)
        return true;
    // The table wants symbols as keys, so the patcher's address is used as one; it is only
    // compared, not read as a symbol.
    auto *key = reinterpret_cast<t_symbol *>(sub);
    void *seen = nullptr;
    if (hashtab_lookup(t.visited, key, &seen) == 0)
        return false;
    // Marked before it is visited or entered, so a patcher that contains itself is not taken again
    // further down. The table does not own the patchers.
    hashtab_storeflags(t.visited, key, jpatcher_obj(sub), HASHTAB_FLAG_KEEP);
    return true;
}

// The subpatchers below the patcher's boxes; true when a visit stopped it.
bool traverse_boxes(t_jpatcher *p, const Traversal &t, int depth)
{
    // The start is depth 0, so patchers up to 256 levels below it are visited and the contents of
    // the deepest of them are not.
    if (depth >= kMaxNesting)
        return false;
    return patcher_find<t_jbox>(p->boxlist, [&](t_jbox *b) {
        return each_subpatcher(b, [&](t_jpatcher *sub) {
            if (!take_subpatcher(t, sub))
                return false;
            // Contents come first here, and a stop inside them ends the walk before the patcher
            // that holds them is visited.
            if (t.flags & JPATCHER_TRAVERSE_POSTORDER)
                return traverse_boxes(sub, t, depth + 1) || t.fn(jpatcher_obj(sub), t.arg) != 0;
            // With the skip-only flag a nonzero answer just leaves out this patcher's contents and
            // the walk continues; without it the answer ends everything.
            if (t.fn(jpatcher_obj(sub), t.arg))
                return !(t.flags & JPATCHER_TRAVERSE_SKIPONLY);
            return traverse_boxes(sub, t, depth + 1);
        });
    });
}

bool traverse(t_jpatcher *p, const Traversal &t)
{
    bool post = (t.flags & JPATCHER_TRAVERSE_POSTORDER) != 0;
    // On the starting patcher a nonzero answer ends the walk even with the skip-only flag, as
    // there is nothing beside it to go on to.
    if (!post && t.fn(jpatcher_obj(p), t.arg))
        return true;
    if (traverse_boxes(p, t, 0))
        return true;
    return post && t.fn(jpatcher_obj(p), t.arg);
}

long clear_visited(t_object *x, void *)
{
    jpatcher_of(x)->visited = 0;
    return 0;
}

// "setrock": every object that answers "enable" gets the value.
long enable_object(void *value, t_object *o)
{
    t_symbol *enable = gensym("enable");
    // Returning 0 whatever happens keeps jpatcher_iterate going, so one object without "enable"
    // does not end the pass.
    if (o && zgetfn(o, enable))
        object_method_long(o, enable, static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(value)), nullptr);
    return 0;
}

void setrock_message(t_jpatcher *p, t_atom_long value, t_atom_long deep)
{
    long flags = JPATCHER_ITERATE_OBJECTSONLY | (deep ? JPATCHER_ITERATE_SUBPATCHERS : 0);
    // The value travels inside the pointer argument and enable_object turns it back into a number,
    // so no storage has to outlive the call.
    jpatcher_iterate(jpatcher_obj(p), enable_object, reinterpret_cast<void *>(static_cast<t_ptr_int>(value)), flags,
                     nullptr);
}

t_object *iterate_message(t_jpatcher *p, t_jpatcher_iterfn fn, void *arg, long flags, t_object **result)
{
    return jpatcher_iterate(jpatcher_obj(p), fn, arg, flags, result);
}

void traverse_message(t_jpatcher *p, t_jpatcher_travfn fn, void *arg, long *result)
{
    jpatcher_traverse(jpatcher_obj(p), fn, arg, result);
}

void traverseunique_message(t_jpatcher *p, t_jpatcher_travfn fn, void *arg, t_hashtab *visited, long *result)
{
    jpatcher_traverseunique(jpatcher_obj(p), fn, arg, visited, result);
}

void traverseclear_message(t_jpatcher *p) { jpatcher_traverseclear(jpatcher_obj(p)); }

void getparent_message(t_jpatcher *p, t_object **result) { jpatcher_getparent(jpatcher_obj(p), result); }

}  // namespace

// A patcher that a box holds as its object ("p") is that box's one
// subpatcher: the walks over subpatchers ask the box's object.
static void *subpatcher_message(t_jpatcher *p, t_atom_long index, void *)
{
    return index == 0 && p->box ? jpatcher_obj(p) : nullptr;
}

void jpatcher_class_addwalks(t_kivclass *c)
{
    // The A_CANT methods take C pointers and cannot be sent as messages from a patch. "setrock"
    // can, and arguments left out count as 0, so a bare "setrock" disables the objects of this
    // patcher alone.
    classbuild<t_jpatcher> b(c);
    b.addmethod<subpatcher_message, A_CANT>("subpatcher");
    b.addmethod<setrock_message, A_DEFLONG, A_DEFLONG>("setrock");
    b.addmethod<iterate_message, A_CANT>("iterate");
    b.addmethod<traverse_message, A_CANT>("traverse");
    b.addmethod<traverseunique_message, A_CANT>("traverseunique");
    b.addmethod<traverseclear_message, A_CANT>("traverseclear");
    b.addmethod<getparent_message, A_CANT>("getparent");
}

extern "C" t_object *jpatcher_iterate(t_object *x, t_jpatcher_iterfn fn, void *arg, long flags, t_object **result) noexcept
{
    // Cleared before the checks, so the caller reads null and not an old value when x is not a
    // patcher or fn is missing.
    if (result)
        *result = nullptr;
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !fn)
        return nullptr;
    // The return value is x only when the visit to the starting patcher itself stops the walk. A
    // stop at a box is told through `result`, with null returned.
    if ((flags & JPATCHER_ITERATE_PATCHERS) && fn(arg, x))
        return x;
    t_object *stoppedat = nullptr;
    if (iterate_boxes(p, Iteration{fn, arg, flags}, 0, &stoppedat) && result)
        *result = stoppedat;
    return nullptr;
}

extern "C" void jpatcher_traverse(t_object *x, t_jpatcher_travfn fn, void *arg, long *result) noexcept
{
    jpatcher_traverse_flags(x, fn, arg, result, 0);
}

extern "C" void jpatcher_traverse_flags(t_object *x, t_jpatcher_travfn fn, void *arg, long *result, long flags) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    // A missing patcher or function counts as a walk that was not stopped, so `result` gets 0.
    bool stopped = p && fn && traverse(p, Traversal{fn, arg, flags, nullptr});
    if (result)
        *result = stopped ? 1 : 0;
}

extern "C" void jpatcher_traverseunique(t_object *x, t_jpatcher_travfn fn, void *arg, t_hashtab *visited,
                                        long *result) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    // The table is the caller's and stays filled afterwards: passing it to a second call leaves
    // out the patchers seen in the first. With a null table nothing is remembered and each
    // occurrence is visited. The starting patcher is visited without being entered in it.
    bool stopped = p && fn && traverse(p, Traversal{fn, arg, 0, visited});
    if (result)
        *result = stopped ? 1 : 0;
}

extern "C" void jpatcher_traverseclear(t_object *x) noexcept { jpatcher_walk(jpatcher_if(x), clear_visited, nullptr); }

extern "C" void jpatcher_getparent(t_object *, t_object **result) noexcept
{
    if (result)
        *result = nullptr;
}

extern "C" t_object *jpatcher_getparentpatcher(t_object *p) noexcept { return jpatcher_get_parentpatcher(p); }

extern "C" t_object *jpatcher_gettoppatcher(t_object *p) noexcept { return jpatcher_get_toppatcher(p); }

extern "C" long jpatcher_containedwithin(t_object *x, t_symbol *classname, long nearest) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    // Each round moves one holder outwards, within the same bound as the walks, so a chain that
    // loops ends with 0.
    for (int depth = 0; p && depth < kMaxNesting; ++depth) {
        t_object *box = p->box;
        // A patcher that no box holds ends the search. The starting patcher's own class is not
        // tested, only its holders.
        if (!box || object_isnogood(box))
            return 0;
        // Either the box or the object in it may be of the class asked for.
        if (object_classname(box) == classname || object_classname(jbox_get_object(box)) == classname)
            return 1;
        // With `nearest` only the box directly around the patcher counts, so a match further out
        // still gives 0.
        if (nearest)
            return 0;
        p = jpatcher_if(jbox_of(box)->patcher);
    }
    return 0;
}
