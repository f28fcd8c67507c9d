// The hub's host queries: by host index (from any thread, against the
// current set held through host_enter), by long name, the parameter
// interface's questions, remote controls, file references, focus and the
// device state.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherscript.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/atomtext.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/paramhub_internal.h"

namespace {

using Build = classbuild<t_param_hub>;

// The names a thread was last handed by the enumeration queries: each
// thread's block stays valid until that thread asks again, whatever other
// threads ask meanwhile.
struct EnumBlock {
    // Points into texts, so any change to texts makes these pointers stale.
    std::vector<char *> names;
    std::vector<std::string> texts;
};
struct EnumBlocks {
    // Separate blocks, so asking for the icons leaves the names handed out before intact.
    EnumBlock names, icons;
};

// The thread's blocks, made at its first query: the library's static
// thread block stays small for a host that loads the library late. Null
// without memory.
EnumBlocks *enum_blocks()
{
    thread_local std::unique_ptr<EnumBlocks> blocks;
    // A failed allocation is tried again at the thread's next query.
    if (!blocks)
        blocks.reset(new (std::nothrow) EnumBlocks);
    return blocks.get();
}

// Runs fn on the host parameter at the index; -1 when there is none.
template <typename Fn>
long with_param(t_param_hub *x, t_atom_long index, Fn fn)
{
    // fn runs while the set is held, and the main thread cannot retire a set until it is left, so
    // fn should be brief and must not wait for the main thread. The result tells only whether the
    // parameter exists; fn reports through what it captures.
    t_param_hub_data *set = param_hub_host_enter(x);
    t_param_object *p = param_hub_host_param(set, index);
    long result = -1;
    if (p) {
        fn(p);
        result = 0;
    }
    param_hub_host_leave(set);
    return result;
}

// Converts the stored real value to the linear scale; the conversion depends on the parameter.
double linear_current(t_param_object *p) { return param_object_real2linear(p, p->vellval); }

// The text stays the caller's until this thread asks again.
const char *keep_text(std::string text)
{
    // On the heap, for the same reason as the enumeration blocks.
    thread_local std::unique_ptr<std::string> kept;
    // One text per thread, shared by the display and the edit string queries: asking for either
    // replaces the other.
    if (!kept)
        kept.reset(new (std::nothrow) std::string);
    if (!kept)
        return "";
    *kept = std::move(text);
    return kept->c_str();
}

void gather_when_empty(t_param_hub *x)
{
    // A hostcount of -1 means not gathered yet, while 0 is a finished gather without host
    // parameters and causes no new one. The gather swaps the sets, so callers must load current
    // afterwards.
    t_param_hub_data *cur = x->current.load();
    if (!cur || cur->hostcount == -1)
        param_hub_gather_and_swap(x);
}

long msg_getparamcount(t_param_hub *x, t_atom_long *count)
{
    // Returns before gathering when there is nowhere to put the answer.
    if (!count)
        return 0;
    gather_when_empty(x);
    t_param_hub_data *set = param_hub_host_enter(x);
    *count = set && set->hostcount > 0 ? set->hostcount : 0;
    param_hub_host_leave(set);
    return 0;
}

long msg_getparamname(t_param_hub *x, t_atom_long i, const char **out)
{
    // Preset before the look-up, so a missing index gives null together with -1. The other queries
    // with a preset follow the same pattern.
    if (out)
        *out = nullptr;
    return with_param(x, i, [&](t_param_object *p) { if (out) *out = p->longname->s_name; });
}

long msg_getparamshortname(t_param_hub *x, t_atom_long i, const char **out)
{
    if (out)
        *out = nullptr;
    return with_param(x, i, [&](t_param_object *p) { if (out) *out = p->shortname->s_name; });
}

long msg_getparamtype(t_param_hub *x, t_atom_long i, int32_t *out)
{
    // A missing parameter reads as type -1, which keeps it apart from a real type for a caller
    // that ignores the result.
    if (out)
        *out = -1;
    return with_param(x, i, [&](t_param_object *p) { if (out) *out = p->type; });
}

long msg_getparamvaluerange(t_param_hub *x, t_atom_long i, float *lo, float *hi)
{
    // Either pointer may be null, to ask for one end only.
    if (lo)
        *lo = 0;
    if (hi)
        *hi = 0;
    return with_param(x, i, [&](t_param_object *p) {
        if (lo)
            *lo = static_cast<float>(param_object_parameter_do_mmin_get(p));
        if (hi)
            *hi = static_cast<float>(param_object_parameter_do_mmax_get(p));
    });
}

long msg_getparammodmode(t_param_hub *x, t_atom_long i, int32_t *out)
{
    if (out)
        *out = 0;
    return with_param(x, i, [&](t_param_object *p) {
        if (!out)
            return;
        // A Float reports its mode as stored. An Int reports the absolute mode or 0, whatever
        // other mode it has stored. An Enum keeps the preset 0.
        if (p->type == PARAM_TYPE_FLOAT)
            *out = p->modmode;
        else if (p->type == PARAM_TYPE_INT)
            *out = p->modmode == PARAM_MOD_ABSOLUTE ? PARAM_MOD_ABSOLUTE : 0;
    });
}

long msg_getparammodrange(t_param_hub *x, t_atom_long i, float *lo, float *hi)
{
    if (lo)
        *lo = 0;
    if (hi)
        *hi = 0;
    return with_param(x, i, [&](t_param_object *p) {
        // Reported as stored for any type, without regard to the mode msg_getparammodmode answers.
        if (lo)
            *lo = static_cast<float>(p->modmin);
        if (hi)
            *hi = static_cast<float>(p->modmax);
    });
}

long msg_getparamdefault(t_param_hub *x, t_atom_long i, float *value, int32_t *flag)
{
    if (value)
        *value = 0;
    if (flag)
        *flag = 0;
    return with_param(x, i, [&](t_param_object *p) {
        // Answers the current value on the linear scale, the same number msg_getparamcurrentvalue
        // gives. The flag is 1 for any parameter that exists and 0 for a missing index.
        if (value)
            *value = static_cast<float>(linear_current(p));
        if (flag)
            *flag = 1;
    });
}

long msg_getparamcurrentvalue(t_param_hub *x, t_atom_long i, double *value)
{
    // No preset here: with a missing index the caller's variable keeps what it held, so the result
    // must be checked.
    return with_param(x, i, [&](t_param_object *p) { if (value) *value = linear_current(p); });
}

long msg_getparamvalue(t_param_hub *x, t_atom_long i, float *value)
{
    return with_param(x, i, [&](t_param_object *p) {
        // The automation value as it stands, neither converted to the linear scale nor modulated.
        // A parameter without an owner gives 0 and still counts as found.
        if (value)
            *value = p->owner ? static_cast<float>(p->automation_value) : 0.0f;
    });
}

// The texts are made in a block of their own: the companion's shared
// buffer may be written by the main thread meanwhile.
long param_text(t_param_hub *x, t_atom_long i, const char **out, double value, bool edit)
{
    // Preset to an empty text, so the caller has a readable string even when the index is missing.
    if (out)
        *out = "";
    return with_param(x, i, [&](t_param_object *p) {
        // The getter allocates the text; it is copied into this thread's own string before being
        // freed below, so the pointer handed out does not depend on it.
        char *text = nullptr;
        if (edit)
            param_object_parameter_editstring_get(p, &text, value);
        else
            param_object_parameter_string_get(p, &text, value);
        if (out && text)
            *out = keep_text(text);
        sysmem_freeptr(text);
    });
}

long msg_getparamvaluestring(t_param_hub *x, t_atom_long i, const char **out, double value)
{
    // The value is the caller's: the text describes that number, not the parameter's present
    // state.
    return param_text(x, i, out, value, false);
}

long msg_getparamvalueeditstring(t_param_hub *x, t_atom_long i, const char **out, double value)
{
    return param_text(x, i, out, value, true);
}

long msg_getstringparamvalue(t_param_hub *x, t_atom_long i, float *value, const char *text)
{
    if (value)
        *value = 0;
    // The way back from msg_getparamvaluestring: the parameter turns the text into a number and is
    // not changed by it.
    return with_param(x, i, [&](t_param_object *p) {
        if (value)
            *value = static_cast<float>(param_object_parameter_value_get(p, text));
    });
}

long msg_geteditstringparamvalue(t_param_hub *x, t_atom_long i, float *value, const char *text)
{
    if (value)
        *value = 0;
    // The same for texts in the form msg_getparamvalueeditstring gives.
    return with_param(x, i, [&](t_param_object *p) {
        if (value)
            *value = static_cast<float>(param_object_parameter_value_get_editstring(p, text));
    });
}

long enum_query(t_param_hub *x, t_atom_long i, char ***names, int32_t *count, bool icons)
{
    if (names)
        *names = nullptr;
    if (count)
        *count = 0;
    // Kept apart from with_param's own result, which is 0 for any existing parameter, while here a
    // parameter that is not an Enum must give -1.
    long result = -1;
    with_param(x, i, [&](t_param_object *p) {
        EnumBlocks *blocks = enum_blocks();
        if (p->type != PARAM_TYPE_ENUM || !blocks)
            return;
        // Names and icons differ in the source array, its count and the block filled; the rest is
        // shared.
        EnumBlock &block = icons ? blocks->icons : blocks->names;
        const t_atom *items = icons ? p->enum_icons : p->enum_items;
        t_atom_long n = icons ? p->enum_icon_count : p->enum_count;
        // From here on the pointers this thread got from its previous query of the same kind are
        // stale.
        block.texts.clear();
        block.names.clear();
        // A null array gives an empty list with result 0, not a failure.
        for (t_atom_long k = 0; items && k < n; ++k) {
            long len = 0;
            char *s = nullptr;
            atom_gettext(1, const_cast<t_atom *>(items + k), &len, &s, 0);
            block.texts.emplace_back(s ? s : "");
            sysmem_freeptr(s);
        }
        // Pointers are taken only once every text is in place. Growing the vector moves the
        // strings, and a short string keeps its characters inside the object, so a pointer taken
        // during the first loop could dangle.
        for (std::string &t : block.texts)
            block.names.push_back(t.data());
        if (names)
            *names = block.names.data();
        if (count)
            *count = static_cast<int32_t>(block.names.size());
        // Set for any Enum reached, even one without items.
        result = 0;
    });
    return result;
}

long msg_getparamenumnames(t_param_hub *x, t_atom_long i, char ***names, int32_t *count)
{
    return enum_query(x, i, names, count, false);
}

long msg_getparamenumicons(t_param_hub *x, t_atom_long i, char ***names, int32_t *count)
{
    return enum_query(x, i, names, count, true);
}

long msg_paramautomationstate(t_param_hub *x, t_atom_long i, t_atom_long bits, t_atom_long on)
{
    with_param(x, i, [&](t_param_object *p) {
        // Turns the given bits on or off and leaves the others. From state 5, bits 2 on gives 7
        // and bits 4 off gives 1. The new state is set as an attribute, so the attribute's own
        // handling takes part.
        t_atom_long state = on ? (p->automation_state | bits) : (p->automation_state & ~bits);
        object_attr_setlong(p, param_syms().parameter_automation_state, state);
    });
    // A missing index is not reported; the host gets 0 either way.
    return 0;
}

long msg_assignment_changed(t_param_hub *x, t_atom_long i, t_atom_long kind, const char *text)
{
    const param_symbols &s = param_syms();
    with_param(x, i, [&](t_param_object *p) {
        // A null text is treated as an empty one, which clears the assignment text.
        t_symbol *value = gensym(text ? text : "");
        // Kinds 1, 2 and 3 choose the MIDI, key and macro text; any other kind changes nothing.
        t_symbol *name = kind == 1 ? s.parameter_assignment_text_midi
                         : kind == 2 ? s.parameter_assignment_text_key
                         : kind == 3 ? s.parameter_assignment_text_macro
                                     : nullptr;
        if (name)
            object_attr_setsym(p, name, value);
    });
    return 0;
}

// ---- By long name ----------------------------------------------------------------------------

t_param_object *host_by_name(t_param_hub *x, t_symbol *name)
{
    // Reads the current set without entering it, so it belongs on the main thread. Names are
    // compared as symbol pointers, which is enough because gensym gives one symbol per text.
    t_param_hub_data *cur = x->current.load();
    for (t_atom_long i = 0; cur && cur->host && i < cur->hostcount; ++i)
        if (cur->host[i] && cur->host[i]->longname == name)
            return cur->host[i];
    return nullptr;
}

long msg_getnamedparameter(t_param_hub *x, t_symbol *name, t_object **out)
{
    // The answer is in out alone, as the result is 0 either way. Unlike the two queries below it
    // does not gather first, so before the first gather it answers null.
    if (out)
        *out = host_by_name(x, name) ? reinterpret_cast<t_object *>(host_by_name(x, name)) : nullptr;
    return 0;
}

long msg_getparamvaluebyname(t_param_hub *x, t_symbol *name, double *out)
{
    gather_when_empty(x);
    t_param_object *p = host_by_name(x, name);
    // On -1 the caller's value is left as it was.
    if (!p || !p->owner)
        return -1;
    // Asks the owner object for the value instead of reading the parameter's fields.
    return object_parameter_value_get(p->owner, 0, 2, out);
}

long msg_getparaminfobyname(t_param_hub *x, t_symbol *name, long *ac, t_atom **av)
{
    gather_when_empty(x);
    t_param_object *p = host_by_name(x, name);
    // Returns 0 here too, so a caller recognises an unknown name by ac and av being left
    // untouched.
    if (!p || !ac || !av)
        return 0;
    char alloc = 0;
    // The reply is three pairs of name and value, for example min 0. max 127. units and the unit's
    // symbol.
    if (atom_alloc_array(6, ac, av, &alloc) != 0)
        return 0;
    atom_setsym(*av, gensym("min"));
    atom_setfloat(*av + 1, param_object_parameter_do_mmin_get(p));
    atom_setsym(*av + 2, gensym("max"));
    atom_setfloat(*av + 3, param_object_parameter_do_mmax_get(p));
    atom_setsym(*av + 4, gensym("units"));
    atom_setsym(*av + 5, p->units);
    *ac = 6;
    return 0;
}

// ---- The parameter interface's questions -------------------------------------------------------

bool api_param(const t_param_object *p) { return p->type <= PARAM_TYPE_ENUM && p->bogus == 0; }

// The parameter of the name in the set, with its position in *at.
t_param_object *api_find_in(const t_param_hub_data *cur, t_symbol *name, int64_t *at)
{
    // The name first: it rules out nearly every parameter of the list at
    // one comparison. Every value a mapping sets walks the list here, so
    // the names are compared four at a time until one matches; the plain
    // walk goes on from that group.
    t_param_object *const *begin = cur->list.data();
    t_param_object *const *it = begin;
    t_param_object *const *end = it + cur->list.size();
    // Stops at the group holding the name, not at the parameter. In a list of ten with the name at
    // 6, the groups start at 0 and 4, and the walk below tests 4, 5 and 6. Requiring four entries
    // left keeps the reads in bounds; the last one to three fall to the walk.
    for (; end - it >= 4; it += 4)
        if (it[0]->longname == name || it[1]->longname == name || it[2]->longname == name || it[3]->longname == name)
            break;
    // Goes on past an entry that has the name but fails api_param, so a placeholder does not hide
    // a usable parameter further down. The position is written on a hit only.
    for (; it != end; ++it)
        if ((*it)->longname == name && api_param(*it)) {
            *at = it - begin;
            return *it;
        }
    return nullptr;
}

t_param_object *api_find(t_param_hub *x, t_symbol *name)
{
    t_param_hub_data *cur = x->current.load();
    int64_t at = 0;
    // The position is of no use here; callers that ask repeatedly keep it through
    // param_hub_api_find.
    return cur ? api_find_in(cur, name, &at) : nullptr;
}

t_atom_long msg_api_getparamcount(t_param_hub *x)
{
    t_param_hub_data *cur = x->current.load();
    t_atom_long n = 0;
    // The conditional yields a temporary, so the loop walks a copy of the list, which lives until
    // the loop ends; without a set it is empty.
    for (t_param_object *p : cur ? cur->list : std::vector<t_param_object *>())
        n += api_param(p) ? 1 : 0;
    return n;
}

t_atomarray *msg_api_getparamnames(t_param_hub *x)
{
    t_param_hub_data *cur = x->current.load();
    if (!cur)
        return nullptr;
    // A new array in list order. The hub keeps no reference to it, so it is the caller's to
    // release. Null means no set or no memory.
    t_atomarray *names = atomarray_new(0, nullptr);
    for (t_param_object *p : cur->list)
        if (api_param(p) && names) {
            t_atom a;
            atom_setsym(&a, p->longname);
            atomarray_appendatom(names, &a);
        }
    return names;
}

t_atom_long msg_api_verify_paramname(t_param_hub *x, t_symbol *name) { return api_find(x, name) ? 1 : 0; }

t_object *msg_api_box_fromparamname(t_param_hub *x, t_symbol *name)
{
    t_param_object *p = api_find(x, name);
    if (!p || !p->owner)
        return nullptr;
    t_object *box = param_owner_box(p->owner);
    // An owner without a box of its own is answered itself, so the caller gets an object whenever
    // the parameter has an owner.
    return box ? box : p->owner;
}

long msg_api_getinfo(t_param_hub *x, t_symbol *name, t_param_hub_apiinfo *info)
{
    t_param_object *p = api_find(x, name);
    // On -1 nothing in info has been written.
    if (!p || !info)
        return -1;
    info->owner = p->owner;
    info->longname = p->longname;
    info->shortname = p->shortname;
    info->type = p->type;
    // The stored limits, not the ones the do_mmin and do_mmax getters answer to
    // msg_getparamvaluerange.
    info->mmin = p->mmin;
    info->mmax = p->mmax;
    return 0;
}

long msg_automappingindexexists(t_param_hub *x, t_atom_long index, t_atom_long *flag)
{
    t_param_hub_data *cur = x->current.load();
    if (flag)
        *flag = 0;
    for (t_param_object *p : cur ? cur->list : std::vector<t_param_object *>())
        if (p->bogus == 0 && p->mapping_index == index && index != 0 && flag)
            *flag = 1;
    return 0;
}

// ---- Remote controls and file references -------------------------------------------------------

long msg_getremotecount(t_param_hub *x, t_atom_long *count)
{
    gather_when_empty(x);
    t_param_hub_data *cur = x->current.load();
    // The remote controls have their own -1 mark, so they may still need a gather when the host
    // parameters do not.
    if (cur && cur->remotecount == -1)
        param_hub_gather_and_swap(x);
    cur = x->current.load();
    if (count)
        *count = cur && cur->remotecount > 0 ? cur->remotecount : 0;
    return 0;
}

long msg_getremoteindex(t_param_hub *x, t_symbol *path, t_atom_long *index)
{
    if (index)
        *index = -1;
    // The path is resolved from the owner patcher, and the object found is then compared with the
    // gathered remotes by pointer.
    t_object *o = x->owner && path ? jpatcher_resolveobj_boxpath(x->owner, path) : nullptr;
    t_param_hub_data *cur = x->current.load();
    for (t_atom_long i = 0; o && cur && cur->remotes && i < cur->remotecount; ++i)
        if (cur->remotes[i] == o && index)
            *index = i;
    return 0;
}

void msg_resendremotes(t_param_hub *x)
{
    t_param_hub_data *cur = x->current.load();
    // Empty slots are skipped, so the array may have gaps.
    for (t_atom_long i = 0; cur && cur->remotes && i < cur->remotecount; ++i)
        if (cur->remotes[i])
            object_method(cur->remotes[i], param_syms().relink);
}

long msg_getfilerefcount(t_param_hub *x, t_atom_long *count)
{
    t_param_hub_data *cur = x->current.load();
    // Tests the file references' own count, where -1 again means not gathered.
    if (!cur || cur->filerefcount == -1)
        param_hub_gather_and_swap(x);
    cur = x->current.load();
    if (count)
        *count = cur && cur->filerefcount > 0 ? cur->filerefcount : 0;
    return 0;
}

long msg_getfilerefname(t_param_hub *x, t_atom_long i, const char **out)
{
    t_param_hub_data *cur = x->current.load();
    if (out)
        *out = "";
    // An index out of range leaves the empty text. The pointer is the long name symbol's own text,
    // not a copy.
    if (out && cur && i >= 0 && i < static_cast<t_atom_long>(cur->filereflist.size()))
        *out = cur->filereflist[static_cast<size_t>(i)]->longname->s_name;
    return 0;
}

t_param_object *fileref_param(t_param_hub *x, const char *name)
{
    t_param_hub_data *cur = x->current.load();
    void *v = nullptr;
    // hashtab_lookup answers 0 on success, so any other answer is a miss.
    if (!cur || !cur->filerefs || !name || hashtab_lookup(cur->filerefs, gensym(name), &v) != 0)
        return nullptr;
    auto *p = param_object_cast(v);
    // Requires an owner, since the callers below set and read attributes on p->owner without
    // testing it.
    return p && p->owner ? p : nullptr;
}

void open_fileref(t_param_hub *x, t_param_object *p, t_symbol *path)
{
    // While a restore is collected the path is only recorded under the long name; the owner is not
    // touched.
    if (x->restore) {
        t_atom a;
        atom_setsym(&a, path);
        t_atomarray *value = atomarray_new(1, &a);
        if (value)
            hashtab_store(x->restore, p->longname, value);
        return;
    }
    // The context lets whatever reacts to the change see that it comes from a file reference on
    // this parameter. It must be closed below once the value is set, or later changes would seem
    // to belong to it.
    eventcontext_begin(EVENTCONTEXT_KIND_PARAMETER, PARAM_CONTEXT_FILEREF, 0, reinterpret_cast<t_object *>(p));
    t_atom a;
    atom_setsym(&a, path);
    object_attr_setvalueof(p->owner, param_syms().valueof, 1, &a);
    eventcontext_end();
}

long msg_openfileref(t_param_hub *x, const char *name, const char *displayname, const char *displaypath,
                     const char *path)
{
    t_param_object *p = fileref_param(x, name);
    if (!p)
        return -1;
    // The path and both display texts are in place before the value is set, so code that reacts to
    // the change reads the new ones. They are stored at once even while a restore is being
    // collected.
    p->fileref_path = gensym(path ? path : "");
    p->fileref_displayname = gensym(displayname ? displayname : "");
    p->fileref_displaypath = gensym(displaypath ? displaypath : "");
    open_fileref(x, p, p->fileref_path);
    return 0;
}

// Clearing is opening an empty path, so it takes the same route, restore included, and gives -1
// for an unknown name.
long msg_clearfileref(t_param_hub *x, const char *name) { return msg_openfileref(x, name, "", "", ""); }

void set_indecode(t_param_hub *x, const char *name, t_atom_long on)
{
    // The flag is kept on the parameter, while progress and decode mode belong to its owner. An
    // unknown name is ignored.
    if (t_param_object *p = fileref_param(x, name))
        object_obex_storelong(p, gensym("fileref_indecode"), on);
}

void msg_filerefdecode_begin(t_param_hub *x, const char *name) { set_indecode(x, name, 1); }
void msg_filerefdecode_end(t_param_hub *x, const char *name) { set_indecode(x, name, 0); }

long msg_filerefprogress(t_param_hub *x, const char *name, double amount)
{
    t_param_object *p = fileref_param(x, name);
    if (!p)
        return -1;
    // The amount is passed on as received, without a range check.
    object_attr_setfloat(p->owner, gensym("filerefprogress"), amount);
    return 0;
}

long msg_filerefdecodemode(t_param_hub *x, const char *name, t_atom_long *mode)
{
    t_param_object *p = fileref_param(x, name);
    // On -1 the mode is left as it was.
    if (!p || !mode)
        return -1;
    *mode = object_attr_getlong(p->owner, gensym("decodemode"));
    return 0;
}

// ---- Mapping -----------------------------------------------------------------------------------

long set_learning(void *on, t_object *o)
{
    // Objects without the learning attribute are passed over, as the walk meets all kinds of
    // objects.
    if (o && object_attr_get(o, param_syms().learning))
        object_attr_setlong(o, param_syms().learning, on ? 1 : 0);
    return 0;
}

void msg_enablemapping(t_param_hub *x, t_atom_long on)
{
    // The flag travels as the pointer itself: null is off, anything else is on, and set_learning
    // must not dereference it.
    if (x->owner)
        jpatcher_iterate(x->owner, set_learning, reinterpret_cast<void *>(static_cast<t_ptr_int>(on ? 1 : 0)), 5,
                         nullptr);
}

// ---- Focus and the device state ----------------------------------------------------------------

void drop_focus(t_param_hub *x)
{
    // The attribute is cleared only if the parameter still has it set, which spares a needless
    // change; the hub's pointer is dropped in either case.
    if (x->focus && x->focus->focus)
        object_attr_setlong(x->focus, param_syms().parameter_focus, 0);
    x->focus = nullptr;
}

void msg_wantsfocus(t_param_hub *x, t_param_object *p)
{
    // The old focus goes first, so at most one parameter of the hub holds it. It goes even when p
    // turns out not to be a parameter, which makes a null p a way to take the focus away.
    drop_focus(x);
    p = param_object_cast(p);
    if (!p)
        return;
    object_attr_setlong(p, param_syms().parameter_focus, 1);
    x->focus = p;
    if (!x->plugdevice)
        return;
    // The device knows parameters by host index; for one without an index the device itself is
    // selected instead.
    if (p->index >= 0)
        object_method(x->plugdevice, param_syms().focus, reinterpret_cast<void *>(static_cast<t_ptr_int>(p->index)));
    else
        object_method(x->plugdevice, param_syms().deviceselected, nullptr);
}

// A box clicked: a parameter box of the interface that takes focus keeps
// it; anything else takes the focus away and deselects the device.
void msg_boxclicked(t_param_hub *x, t_object *box)
{
    t_object *o = box ? jbox_get_object(box) : nullptr;
    // Having a focusgained method is what marks an object as able to take focus.
    bool focuses = o && zgetfn(o, gensym("focusgained"));
    // All four must hold: it can take focus, its parameter is enabled, it has a parameter object
    // and its class is a user interface one. The focus is then left alone here.
    if (focuses && object_attr_getlong(o, param_syms().parameter_enable) && object_parameter_getparameter(o) &&
        (object_class(o)->c_flags & KIV_CLASS_FLAG_UI))
        return;
    drop_focus(x);
    t_object *patcher = o ? param_owner_patcher(o) : nullptr;
    // An object that cannot take focus has the first view of its patcher selected. One that can,
    // but is no parameter box, loses only the parameter focus.
    if (o && !focuses && patcher)
        if (t_object *view = jpatcher_get_firstview(patcher))
            object_method(view, gensym("select"));
    if (x->plugdevice)
        object_method(x->plugdevice, param_syms().deviceselected, nullptr);
}

void msg_unselectdevice(t_param_hub *x) { drop_focus(x); }

long msg_devicestate(t_param_hub *x, t_atom_long bits, t_atom_long on)
{
    // Sets or clears the given bits and keeps the rest: from 1, bits 2 on gives 3, and bits 1 off
    // then gives 2.
    auto state = static_cast<int32_t>(on ? (x->devicestate | bits) : (x->devicestate & ~bits));
    t_param_hub_data *cur = x->current.load();
    // A call that changes no bit sends no notification.
    if (state != x->devicestate && cur) {
        x->devicestate = state;
        // Goes to every parameter of the list, whether or not it has a host index.
        for (t_param_object *p : cur->list)
            object_notify(p, param_syms().devicestatechanged, reinterpret_cast<void *>(static_cast<t_ptr_int>(state)));
    }
    return 0;
}

t_atom_long msg_getdevicestate(t_param_hub *x)
{
    // Without a device the hub's own copy is the state; with one, the device is asked and the copy
    // follows its answer.
    if (!x->plugdevice)
        return x->devicestate;
    t_atom answer;
    // Preset with the stored state, so a device that leaves the answer alone changes nothing.
    atom_setlong(&answer, x->devicestate);
    object_method_typed(x->plugdevice, param_syms().getdevicestate, 0, nullptr, &answer);
    x->devicestate = static_cast<int32_t>(atom_getlong(&answer));
    return x->devicestate;
}

long msg_is_in_endrestorepreset(t_param_hub *x) { return object_parameter_is_in_endrestorepreset(x->plugdevice); }

}  // namespace

void param_object_fileref_changed(t_param_object *p)
{
    if (!p || !p->owner)
        return;
    t_param_hub *x = param_hub_cast(param_object_get_hub(p));
    // Without a plug device there is nobody to tell.
    if (!x || !x->plugdevice)
        return;
    // Only the File parameter the hub lists under its name: a renamed one
    // or a placeholder of the name tells the host nothing.
    t_param_hub_data *cur = x->current.load();
    void *listed = nullptr;
    // The table must hold this very object; finding another parameter under the same name is not
    // enough.
    if (!cur || !cur->filerefs || hashtab_lookup(cur->filerefs, p->longname, &listed) != 0 || listed != p)
        return;
    t_atom names[2], answer;
    atom_setsym(names, p->longname);
    // The path is read from the parameter, so it must be updated before this is called, as
    // msg_openfileref does.
    atom_setsym(names + 1, p->fileref_path);
    atom_setlong(&answer, 0);
    object_method_typed(x->plugdevice, gensym("fileref_changed"), 2, names, &answer);
}

long param_hub_api_getinfo(t_param_hub *x, t_symbol *name, t_param_hub_apiinfo *info)
{
    return msg_api_getinfo(x, name, info);
}

t_param_object *param_hub_api_find(t_param_hub *x, t_symbol *name, int64_t *hint)
{
    if (!hint)
        return api_find(x, name);
    t_param_hub_data *cur = x->current.load();
    if (!cur)
        return nullptr;
    // No two parameters in use share a long name in one hub, so the one
    // the hint finds under the name is the one the walk would.
    std::atomic_ref<int64_t> slot(*hint);
    // The hint is a guess checked on every use, so relaxed order is enough: a stale value from
    // another thread costs a walk, not a wrong answer.
    int64_t at = slot.load(std::memory_order_relaxed);
    // The list may have shrunk since the hint was stored: 12 in a list of ten fails here and leads
    // to the walk.
    if (at >= 0 && static_cast<size_t>(at) < cur->list.size()) {
        t_param_object *p = cur->list[static_cast<size_t>(at)];
        // The list may also have been reordered, so the entry must still carry the name and be in
        // use.
        if (p->longname == name && api_param(p))
            return p;
    }
    t_param_object *p = api_find_in(cur, name, &at);
    // A name not found leaves the hint as it was.
    if (p)
        slot.store(at, std::memory_order_relaxed);
    return p;
}

void param_hub_gather_automation_state(t_param_hub *x)
{
    t_param_hub_data *cur = x->current.load();
    t_param_object *first = cur && cur->host && cur->hostcount > 0 ? cur->host[0] : nullptr;
    // The first host parameter's device is asked for the whole set.
    t_object *device = first ? param_object_get_plugdevice(first) : nullptr;
    for (t_atom_long i = 0; device && i < cur->hostcount; ++i) {
        t_param_object *p = cur->host[i];
        if (!p || p->valid.load() != PARAM_VALID)
            return;
        t_atom index, answer;
        atom_setlong(&index, i);
        // Preset to a symbol, so a device that answers nothing fails the A_LONG test below and
        // counts as state 0.
        atom_setsym(&answer, gensym(""));
        object_method_typed(device, param_syms().getparameterstate, 1, &index, &answer);
        t_atom_long state = atom_gettype(&answer) == A_LONG ? atom_getlong(&answer) : 0;
        object_attr_setlong(p, param_syms().parameter_automation_state, state);
        // Asking the device or setting the attribute can lead to another gather and swap. The set
        // walked here is then no longer current and may be retired, so the walk ends before
        // touching it again.
        if (x->current.load() != cur)
            return;
    }
}

void param_hub_query_register(t_kivclass *c)
{
    Build b(c);
    // Callers reach these functions by message name, so a handler's arguments must match what the
    // senders of that name pass, in order and in width.
    b.addmethod<msg_getparamcount, A_CANT>("getparamcount");
    b.addmethod<msg_getparamname, A_CANT>("getparamname");
    b.addmethod<msg_getparamshortname, A_CANT>("getparamshortname");
    b.addmethod<msg_getparamtype, A_CANT>("getparamtype");
    b.addmethod<msg_getparamvaluerange, A_CANT>("getparamvaluerange");
    b.addmethod<msg_getparammodmode, A_CANT>("getparammodmode");
    b.addmethod<msg_getparammodrange, A_CANT>("getparammodrange");
    b.addmethod<msg_getparamdefault, A_CANT>("getparamdefault");
    b.addmethod<msg_getparamcurrentvalue, A_CANT>("getparamcurrentvalue");
    b.addmethod<msg_getparamvalue, A_CANT>("getparamvalue");
    b.addmethod<msg_getparamvaluestring, A_CANT>("getparamvaluestring");
    b.addmethod<msg_getparamvalueeditstring, A_CANT>("getparamvalueeditstring");
    b.addmethod<msg_getstringparamvalue, A_CANT>("getstringparamvalue");
    b.addmethod<msg_geteditstringparamvalue, A_CANT>("geteditstringparamvalue");
    b.addmethod<msg_getparamenumnames, A_CANT>("getparamenumnames");
    b.addmethod<msg_getparamenumicons, A_CANT>("getparamenumicons");
    b.addmethod<msg_paramautomationstate, A_CANT>("paramautomationstate");
    b.addmethod<msg_assignment_changed, A_CANT>("assignment_changed");
    b.addmethod<msg_getnamedparameter, A_CANT>("getnamedparameter");
    b.addmethod<msg_getparamvaluebyname, A_CANT>("getparamvaluebyname");
    b.addmethod<msg_getparaminfobyname, A_CANT>("getparaminfobyname");
    b.addmethod<msg_api_getparamcount, A_CANT>("api_getparamcount");
    b.addmethod<msg_api_getparamnames, A_CANT>("api_getparamnames");
    b.addmethod<msg_api_verify_paramname, A_CANT>("api_verify_paramname");
    b.addmethod<msg_api_box_fromparamname, A_CANT>("api_box_fromparamname");
    b.addmethod<msg_api_getinfo, A_CANT>("api_getinfo");
    b.addmethod<msg_automappingindexexists, A_CANT>("automappingindexexists");
    b.addmethod<msg_getremotecount, A_CANT>("getremotecount");
    b.addmethod<msg_getremoteindex, A_CANT>("getremoteindex");
    b.addmethod<msg_resendremotes, A_CANT>("resendremotes");
    b.addmethod<msg_getfilerefcount, A_CANT>("getfilerefcount");
    b.addmethod<msg_getfilerefname, A_CANT>("getfilerefname");
    b.addmethod<msg_openfileref, A_CANT>("openfileref");
    b.addmethod<msg_clearfileref, A_CANT>("clearfileref");
    b.addmethod<msg_filerefdecode_begin, A_CANT>("filerefdecode_begin");
    b.addmethod<msg_filerefdecode_end, A_CANT>("filerefdecode_end");
    b.addmethod<msg_filerefprogress, A_CANT>("filerefprogress");
    b.addmethod<msg_filerefdecodemode, A_CANT>("filerefdecodemode");
    b.addmethod<msg_enablemapping, A_CANT>("enablemapping");
    b.addmethod<msg_boxclicked, A_CANT>("boxclicked");
    b.addmethod<msg_wantsfocus, A_CANT>("wantsfocus");
    b.addmethod<msg_unselectdevice, A_CANT>("unselectdevice");
    b.addmethod<msg_devicestate, A_CANT>("devicestate");
    b.addmethod<msg_getdevicestate, A_CANT>("getdevicestate");
    b.addmethod<msg_is_in_endrestorepreset, A_CANT>("is_in_endrestorepreset");
}
