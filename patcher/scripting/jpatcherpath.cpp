// Name paths and box-id paths: "sub::x" reaches box x inside the
// subpatcher of box sub, "::g::osc" box osc in the patcher whose global
// name is g, "parent::y" box y one patcher up, "sub::gain" the attribute
// gain of a box sub without subpatcher.
#include <cstring>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherscript.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// Parts of a path are separated by runs of this character.
constexpr char kSeparator = ':';
constexpr size_t kMostParts = 255;
// Counted in bytes. A longer part makes the whole path fail; it is not cut short.
constexpr size_t kLongestPart = 511;

// Interned once so that parts can be compared by pointer instead of by text.
struct PathSyms {
    t_symbol *global = gensym("global");
    t_symbol *parent = gensym("parent");
    t_symbol *parentpatcher = gensym("parentpatcher");
};

const PathSyms &pathsyms()
{
    // Made on the first call, so gensym does not run during static initialisation; the language
    // makes this first construction safe across threads.
    static const PathSyms made;
    return made;
}

// The parts of the text; false past the limits.
bool split_path(const char *text, std::vector<t_symbol *> *parts)
{
    // A leading separator becomes the word "global" as a part of its own: "::g::osc" gives global,
    // g, osc. It counts towards kMostParts.
    if (*text == kSeparator)
        parts->push_back(pathsyms().global);
    const char *c = text;
    while (*c) {
        while (*c == kSeparator)
            ++c;
        const char *start = c;
        while (*c && *c != kSeparator)
            ++c;
        size_t len = static_cast<size_t>(c - start);
        // Only a trailing run of separators, as in "sub::", gets here with nothing read; the outer
        // loop then ends and the path has the one part sub.
        if (!len)
            continue;
        // Tested before the part is added, so the 255th part is still taken and a 256th refuses
        // the path.
        if (len > kLongestPart || parts->size() >= kMostParts)
            return false;
        parts->push_back(gensym(std::string(start, len).c_str()));
    }
    return true;
}

// The array must end in a null entry, since no length travels with it; a null array counts as
// empty.
size_t count_parts(t_symbol **parts)
{
    size_t n = 0;
    while (parts && parts[n])
        ++n;
    return n;
}

t_object *first_subpatcher(t_object *o)
{
    if (!o)
        return nullptr;
    long index = 0;
    return static_cast<t_object *>(object_subpatcher(o, &index, nullptr));
}

// The patcher a box leads into: its instance subpatcher when chosen, its
// object when that is a patcher, else the object's first subpatcher.
t_object *patcher_of_box(t_object *box, t_object *instance)
{
    if (instance)
        return instance;
    t_object *o = jbox_get_object(box);
    if (jpatcher_is(o))
        return o;
    return first_subpatcher(o);
}

// One part looked up in the patcher (instance suffixes included).
t_object *lookup_one(t_object *p, t_symbol *part, t_object **patcher)
{
    t_object *instance = nullptr;
    t_object *box = jpatcher_getnamedbox_ex(p, part, &instance);
    // The patcher out tells the caller which instance a suffix chose; without one it is the
    // patcher searched.
    if (patcher)
        *patcher = box ? (instance ? instance : p) : nullptr;
    // As the last part, "parent" names a box first. Only when there is no such box does the
    // patcher above go out, and the box result stays null.
    if (!box && part == pathsyms().parent && patcher)
        *patcher = jpatcher_getparentpatcher(p);
    return box;
}

// The patcher above: the box's patcher, the associated object's parent,
// the creating patcher; for a poly~ voice its poly~'s report.
t_object *parent_of(t_object *p)
{
    if (t_object *up = jpatcher_getparentpatcher(p))
        return up;
    t_object *assoc = jpatcher_of(p)->assoc;
    if (assoc && !object_isnogood(assoc) && object_classname(assoc) == psyms().poly) {
        t_atom rv;
        // Preset to null so that a method which succeeds without writing a result reads as no
        // parent.
        atom_setobj(&rv, nullptr);
        if (object_method_typed(assoc, pathsyms().parentpatcher, 0, nullptr, &rv) == KIV_ERR_NONE)
            return jpatcher_is(static_cast<t_object *>(atom_getobj(&rv))) ? static_cast<t_object *>(atom_getobj(&rv))
                                                                          : nullptr;
    }
    return nullptr;
}

// An entry in the table that is not a patcher counts as not found.
t_object *global_patcher(t_symbol *name)
{
    void *found = nullptr;
    t_hashtab *table = jpatcher_globalnames();
    if (!table || hashtab_lookup(table, name, &found) != KIV_ERR_NONE)
        return nullptr;
    return jpatcher_is(static_cast<t_object *>(found)) ? static_cast<t_object *>(found) : nullptr;
}

// Called before any other check, so every early return of the resolvers leaves the outputs null
// instead of stale.
void set_out(t_symbol **attr, t_object **patcher)
{
    if (attr)
        *attr = nullptr;
    if (patcher)
        *patcher = nullptr;
}

}  // namespace

// Returns the number of parts, or 0 with *parts null on any failure. The caller owns the array and
// frees it with sysmem_freeptr; the symbols in it are not the caller's to free.
extern "C" long jpatcher_namepath_symarray_new(t_symbol *name, t_symbol ***parts) noexcept
{
    if (!parts)
        return 0;
    *parts = nullptr;
    if (!name || !*name->s_name)
        return 0;
    std::vector<t_symbol *> found;
    // The string and vector may throw when memory runs out, and an exception leaving a noexcept
    // function would end the program.
    try {
        if (!split_path(name->s_name, &found) || found.empty())
            return 0;
    } catch (const std::exception &) {
        return 0;
    }
    // One slot more than the parts, for the null that count_parts stops at: "sub::x" takes three
    // slots and returns 2.
    auto *out = reinterpret_cast<t_symbol **>(sysmem_newptr((found.size() + 1) * sizeof(t_symbol *)));
    if (!out)
        return 0;
    std::memcpy(out, found.data(), found.size() * sizeof(t_symbol *));
    out[found.size()] = nullptr;
    *parts = out;
    return static_cast<long>(found.size());
}

// Walks every part but the last, each moving current to another patcher, then looks the last one
// up there. A null box with a patcher set means that the path ended at a patcher.
extern "C" t_object *jpatcher_resolvebox_symarray_ex(t_object *x, t_symbol **parts, t_symbol **attr,
                                                     t_object **patcher) noexcept
{
    set_out(attr, patcher);
    size_t n = count_parts(parts);
    if (!jpatcher_is(x) || n == 0)
        return nullptr;
    t_object *current = x;
    for (size_t i = 0; i + 1 < n; ++i) {
        t_symbol *part = parts[i];
        // Before the last part, "parent" always climbs, even if a box here has that name.
        if (part == pathsyms().parent) {
            current = parent_of(current);
        } else if (part == pathsyms().global && i == 0) {
            // Takes two parts in one step; the loop condition guarantees that the second exists.
            // For "::g" n is 2 and i becomes 1, so the path ends at the patcher itself; for
            // "::g::osc" the loop ends and osc is looked up in it.
            current = global_patcher(parts[++i]);
            if (i + 1 == n) {
                if (patcher)
                    *patcher = current;
                return nullptr;
            }
        } else {
            t_object *instance = nullptr;
            t_object *box = jpatcher_getnamedbox_ex(current, part, &instance);
            if (!box)
                return nullptr;
            t_object *sub = patcher_of_box(box, instance);
            bool boxspace = sub && object_namespace(sub) == psyms().box;
            // Only the part before the last can own an attribute: in "sub::gain" n is 2 and i is
            // 0. A subpatcher in the box namespace rules this out, so there the last part is a box
            // name. If the object lacks the attribute, the walk goes on into sub, if any.
            if ((!sub || !boxspace) && i + 2 == n) {
                t_object *o = jbox_get_object(box);
                if (o && object_attr_get(o, parts[n - 1])) {
                    if (attr)
                        *attr = parts[n - 1];
                    if (patcher)
                        *patcher = current;
                    return box;
                }
            }
            current = sub;
        }
        if (!current)
            return nullptr;
    }
    return lookup_one(current, parts[n - 1], patcher);
}

extern "C" t_object *jpatcher_resolvebox_ex(t_object *x, t_symbol *name, t_symbol **attr, t_object **patcher) noexcept
{
    set_out(attr, patcher);
    if (!jpatcher_is(x) || !name)
        return nullptr;
    // The whole name is tried first, so a box whose scripting name itself contains colons is found
    // before the text is split.
    if (t_object *box = jpatcher_getnamedbox(x, name)) {
        if (patcher)
            *patcher = x;
        return box;
    }
    t_symbol **parts = nullptr;
    if (!jpatcher_namepath_symarray_new(name, &parts))
        return nullptr;
    t_object *box = jpatcher_resolvebox_symarray_ex(x, parts, attr, patcher);
    sysmem_freeptr(parts);
    return box;
}

extern "C" t_object *jpatcher_resolvebox(t_object *x, t_symbol *name, t_symbol **attr) noexcept
{
    return jpatcher_resolvebox_ex(x, name, attr, nullptr);
}

// When *attr comes back set, the object returned is the one that has that attribute.
extern "C" t_object *jpatcher_resolveobj(t_object *x, t_symbol *name, t_symbol **attr) noexcept
{
    t_object *box = jpatcher_resolvebox_ex(x, name, attr, nullptr);
    return box ? jbox_get_object(box) : nullptr;
}

extern "C" t_object *jpatcher_resolvepatcher(t_object *x, t_symbol *name) noexcept
{
    if (!jpatcher_is(x) || !name)
        return nullptr;
    t_object *instance = nullptr;
    // A box with this very name settles the answer, even if it leads into no patcher; the path is
    // not tried then.
    if (t_object *box = jpatcher_getnamedbox_ex(x, name, &instance))
        return patcher_of_box(box, instance);
    t_object *reached = nullptr;
    t_symbol **parts = nullptr;
    if (!jpatcher_namepath_symarray_new(name, &parts))
        return nullptr;
    t_object *box = jpatcher_resolvebox_symarray_ex(x, parts, nullptr, &reached);
    sysmem_freeptr(parts);
    // No box, yet perhaps a patcher: "::g" and a final "parent" end this way. Otherwise reached is
    // null.
    if (!box)
        return reached;
    // A patcher out other than the box's own patcher is the instance the
    // last part's suffix chose.
    if (reached && reached != jbox_get_patcher(box))
        return reached;
    return patcher_of_box(box, nullptr);
}

// Parts are box ids here, so "parent" and "global" have no special meaning and are looked up like
// any other id. Each part but the last must lead into a patcher.
extern "C" t_object *jpatcher_resolvebox_boxpath_symarray(t_object *x, t_symbol **parts) noexcept
{
    size_t n = count_parts(parts);
    if (!jpatcher_is(x) || n == 0)
        return nullptr;
    t_object *current = x;
    for (size_t i = 0; i + 1 < n; ++i) {
        t_object *instance = nullptr;
        t_object *box = jpatcher_getboxfromid_ex(current, parts[i], &instance);
        current = box ? patcher_of_box(box, instance) : nullptr;
        if (!current)
            return nullptr;
    }
    return jpatcher_getboxfromid(current, parts[n - 1]);
}

extern "C" t_object *jpatcher_resolvebox_boxpath(t_object *x, t_symbol *idpath) noexcept
{
    if (!jpatcher_is(x) || !idpath)
        return nullptr;
    // As with names, an id equal to the whole text wins over splitting it.
    if (t_object *box = jpatcher_getboxfromid(x, idpath))
        return box;
    t_symbol **parts = nullptr;
    if (!jpatcher_namepath_symarray_new(idpath, &parts))
        return nullptr;
    t_object *box = jpatcher_resolvebox_boxpath_symarray(x, parts);
    sysmem_freeptr(parts);
    return box;
}

extern "C" t_object *jpatcher_resolveobj_boxpath(t_object *x, t_symbol *idpath) noexcept
{
    t_object *box = jpatcher_resolvebox_boxpath(x, idpath);
    return box ? jbox_get_object(box) : nullptr;
}
