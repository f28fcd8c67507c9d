// The parameter banks of a hub: the bank records and their list, the
// dictionary form, banks from the parameters' mapping indices, the checks
// every bank passes, the edits in their three forms (the hub's messages,
// which become controller steps; the controller's own; the device's record)
// and the queries a partner-host device asks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/parameters/parambanks.h"
#include "patcher/parameters/paramhub_internal.h"

namespace {

using Build = classbuild<t_param_hub>;

t_symbol *S(const char *text) { return gensym(text); }
t_symbol *empty_slot() { return gensym("-"); }

bool partner(const t_param_hub *x) { return x && param_plugdevice_is_Vell(x->plugdevice); }

// The list as it is, without making it: every operation but the first
// sees it only while the device is the partner host's.
t_linklist *banks_of(const t_param_hub *x) { return partner(x) ? x->banks : nullptr; }

// A null list yields null, so callers can pass on the result of banks_of or param_banks_getbanks
// without testing it first.
t_param_bank *bank_at(t_linklist *list, long position)
{
    return list ? static_cast<t_param_bank *>(linklist_getindex(list, position)) : nullptr;
}

// The position of the bank with the index, or -1 (a negative index never
// matches).
long position_of(t_linklist *list, t_atom_long index)
{
    if (!list || index < 0)
        return -1;
    // The scan compares the index stored in each record, not its place in the list, and the first
    // match wins.
    for (long i = 0, n = static_cast<long>(linklist_getsize(list)); i < n; ++i)
        if (bank_at(list, i)->index == index)
            return i;
    return -1;
}

// Declared ahead because new_bank starts every record from it.
t_param_bank blank_bank(t_atom_long index);

// The caller owns the record until it goes into a list. A null name keeps the empty name that
// blank_bank gives.
t_param_bank *new_bank(t_atom_long index, t_symbol *name, bool placeholder)
{
    // The memory comes from sysmem_newptr, so a record that never reaches a list must go back
    // through sysmem_freeptr. The whole struct is assigned before any field is read.
    auto *b = reinterpret_cast<t_param_bank *>(sysmem_newptr(sizeof(t_param_bank)));
    if (!b)
        return nullptr;
    *b = blank_bank(index);
    if (name)
        b->name = name;
    b->placeholder = placeholder ? 1 : 0;
    return b;
}

// Slots start as "-", the mark for an empty slot that verify_info passes over, so a blank bank
// always passes the slot checks.
t_param_bank blank_bank(t_atom_long index)
{
    t_param_bank b{};
    b.index = index;
    b.name = gensym("");
    for (t_symbol *&slot : b.params)
        slot = empty_slot();
    return b;
}

// The atom's text form as a symbol; null when it has none.
t_symbol *text_of(const t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a);
    // With no buffer given, atom_gettext allocates one. The symbol has to be made before that
    // buffer is freed. An integer atom 5 becomes the symbol "5"; empty text becomes null.
    long len = 0;
    char *text = nullptr;
    atom_gettext(1, const_cast<t_atom *>(a), &len, &text, 0);
    t_symbol *s = text && *text ? gensym(text) : nullptr;
    sysmem_freeptr(text);
    return s;
}

// Declared ahead for named_parameter; the definition follows in the second unnamed namespace.
t_param_hub_data *parameters_of(t_param_hub *x);

// The parameter of the hub with the long name, or null. Banks read before
// the hub's first gathering must still find their parameters.
t_param_object *named_parameter(t_param_hub *x, t_symbol *name)
{
    t_param_hub_data *cur = parameters_of(x);
    if (!cur)
        return nullptr;
    // Names are compared as symbol pointers, which works because gensym returns one symbol per
    // text. Bogus parameters are passed over, so a bank cannot refer to one.
    for (t_param_object *p : cur->list)
        if (p->longname == name && p->bogus == 0)
            return p;
    return nullptr;
}

// ---- Making and checking records ---------------------------------------------------------

t_param_bank *newbank_info(t_linklist *list, t_atom_long index, t_symbol *name, long count, t_atom *av)
{
    // A negative index asks for the next free number. With banks 0, 1 and 2 the size is 3, so the
    // new bank gets index 3; this relies on the numbering having no gaps.
    t_param_bank *b = new_bank(index < 0 ? linklist_getsize(list) : index, name, false);
    if (!b)
        return nullptr;
    // Atoms past the last slot are ignored, and an atom without text leaves its slot at "-".
    // Whether the names exist is left to verify_info.
    for (long i = 0; av && i < std::min(count, PARAM_BANK_SLOTS); ++i)
        if (t_symbol *s = text_of(av + i))
            b->params[i] = s;
    return b;
}

// Slots naming what cannot be in a bank are emptied, never refused.
bool verify_info(t_param_hub *x, t_object *device, t_param_bank *b)
{
    if (b->index < 0) {
        object_error(device, "bad index for parameter bank");
        return false;
    }
    if (!b->name)
        b->name = gensym("");
    // The loop variable is a reference, so each correction is written straight into the record.
    // After the loop a slot holds either "-" or the long name of a parameter the hub has.
    for (t_symbol *&slot : b->params) {
        if (!slot || slot == gensym("")) {
            slot = empty_slot();
            continue;
        }
        if (slot == empty_slot())
            continue;
        t_param_object *p = named_parameter(x, slot);
        if (!p) {
            object_error(device, "parameter '%s' not found", slot->s_name);
            // Only this slot is lost: a saved bank that names a parameter since removed still
            // loads with its other slots.
            slot = empty_slot();
        } else if (p->type > PARAM_TYPE_ENUM) {
            object_error(device, "parameter '%s' cannot be automated (nor in a bank)", slot->s_name);
            slot = empty_slot();
        }
    }
    // A record that passes counts as a real bank. This matters when editbank_impl copies a
    // placeholder, flag included: the edit turns it into a bank of its own.
    b->placeholder = 0;
    return true;
}

// Orders by ascending index. It compares instead of subtracting, so a large difference cannot be
// cut short when returned as a long.
long index_compare(void *a, void *b)
{
    auto *l = static_cast<t_param_bank *>(a);
    auto *r = static_cast<t_param_bank *>(b);
    return l->index < r->index ? -1 : l->index > r->index ? 1 : 0;
}

// Appends, sorts, and fills every gap in the numbering with a placeholder.
void append_and_sort(t_linklist *list, t_param_bank *b)
{
    linklist_append(list, b);
    linklist_sort(list, index_compare);
    t_param_bank *last = bank_at(list, static_cast<long>(linklist_getsize(list)) - 1);
    // After the sort the last record has the highest index. With distinct indices from 0 up,
    // highest plus one equals the size exactly when nothing is missing, and the walk can be
    // skipped.
    if (!last || last->index + 1 == linklist_getsize(list))
        return;
    // The size is read again on each pass because the list grows. Adding bank 4 to banks 0 and 1
    // finds index 4 at position 2, inserts placeholder 2, then placeholder 3, and at position 4
    // the indices agree again.
    for (long i = 0; i < static_cast<long>(linklist_getsize(list)); ++i) {
        if (bank_at(list, i)->index == i)
            continue;
        t_param_bank *gap = new_bank(i, nullptr, true);
        if (!gap)
            return;
        linklist_insertindex(list, gap, i);
    }
}

// Renumbers the records behind the position and leaves the one at the position alone. Position -1
// therefore renumbers the whole list.
void shift_after(t_linklist *list, long position, t_atom_long by)
{
    for (long i = position + 1, n = static_cast<long>(linklist_getsize(list)); i < n; ++i)
        bank_at(list, i)->index += by;
}

// Returns 0 once the list has taken the new record, and -1 with the list unchanged when the record
// could not be made or was refused.
long newbank_impl(t_param_hub *x, t_object *device, t_linklist *list, t_atom_long index, t_symbol *name,
                  long count, t_atom *av)
{
    if (!list || !name)
        return -1;
    t_param_bank *b = newbank_info(list, index, name, count, av);
    if (!b)
        return -1;
    if (!verify_info(x, device, b)) {
        // The refused record is in no list yet, so nothing else would free it.
        sysmem_freeptr(b);
        return -1;
    }
    // A negative index never matches, so such a bank always takes the appending branch with the
    // number newbank_info chose.
    long at = position_of(list, index);
    if (at < 0) {
        append_and_sort(list, b);
    } else if (bank_at(list, at)->placeholder) {
        // The placeholder was only holding this number, so the new bank takes its place and no
        // other bank is renumbered.
        linklist_deleteindex(list, at);
        linklist_insertindex(list, b, at);
    } else {
        // The number belongs to a real bank, which moves up with all that follow. Inserting at 1
        // among banks 0, 1, 2 puts the new record at position 1, and the old 1 and 2 become 2 and
        // 3.
        linklist_insertindex(list, b, at);
        shift_after(list, at, 1);
    }
    return 0;
}

long deletebank_impl(t_object *device, t_linklist *list, t_atom_long index)
{
    if (!list || index < 0)
        return -1;
    long at = position_of(list, index);
    if (at < 0) {
        if (index == 0)
            object_error(device, "cannot delete Best of Bank");
        else
            object_error(device, "cannot delete missing bank %d", static_cast<int>(index));
        return -1;
    }
    linklist_deleteindex(list, at);
    // The record now at the deleted position must be renumbered too, hence at - 1. Deleting 1 from
    // banks 0 to 3 leaves 2 and 3 at positions 1 and 2, and they become 1 and 2. Deleting the
    // first bank passes -1, which covers the whole list.
    shift_after(list, at - 1, -1);
    return 0;
}

const char *type_name(const t_atom *a)
{
    switch (atom_gettype(a)) {
    case A_LONG: return "int";
    case A_FLOAT: return "float";
    case A_SYM: return "symbol";
    default: return "unknown";
    }
}

// Names from slot 0 on (those beyond the eighth slot have nowhere to go and
// are left out), or slot and name pairs. A bad pair stops the edit; the
// pairs before it stay applied.
void editbank_parseparams(t_param_bank *copy, t_atom_long index, t_symbol *name, long count, t_atom *av)
{
    copy->index = index;
    // A null name or "-" means the bank keeps the name it has.
    if (name && name != empty_slot())
        copy->name = name;
    // Without atoms the slots stay as they were, so an edit can change the name alone.
    if (!av || count <= 0)
        return;
    // The type of the first atom decides the form of the whole list: a symbol means names,
    // anything else is read as pairs.
    if (atom_gettype(av) == A_SYM) {
        // Slots beyond the names given keep their contents: two names replace slots 0 and 1 and
        // leave 2 to 7. An atom without text empties its slot.
        for (long i = 0; i < std::min(count, PARAM_BANK_SLOTS); ++i)
            copy->params[i] = text_of(av + i) ? text_of(av + i) : empty_slot();
        return;
    }
    // The atoms 3 Cutoff 5 Gain put Cutoff in slot 3 and Gain in slot 5. A missing last name is
    // noticed only when the loop reaches it, after the earlier pairs are in the copy.
    for (long i = 0; i < count; i += 2) {
        if (i + 1 >= count) {
            error("edit bank: incorrect number of arguments, expected a multiple of 2 (index/name pairs)");
            return;
        }
        if (atom_gettype(av + i) != A_LONG) {
            error("edit bank: bad argument, expected int, got %s", type_name(av + i));
            return;
        }
        if (atom_gettype(av + i + 1) != A_SYM) {
            error("edit bank: bad argument, expected symbol, got %s",
                  atom_gettype(av + i + 1) == A_LONG || atom_gettype(av + i + 1) == A_FLOAT
                      ? type_name(av + i + 1)
                      : "unknown");
            return;
        }
        t_atom_long slot = atom_getlong(av + i);
        // The slot number is used directly as an array index below, so it has to be within range
        // first.
        if (slot < 0 || slot >= PARAM_BANK_SLOTS) {
            error("edit bank: bad argument, index must be between 0 and %d", static_cast<int>(PARAM_BANK_SLOTS - 1));
            return;
        }
        copy->params[slot] = atom_getsym(av + i + 1);
    }
}

// The edit is made on a copy by value, and the list is touched only once verify_info has accepted
// it. An index that no bank has starts from a blank record, so editing can also create a bank.
long editbank_impl(t_param_hub *x, t_object *device, t_linklist *list, t_atom_long index, t_symbol *name,
                   long count, t_atom *av)
{
    if (!list || index < 0)
        return -1;
    long at = position_of(list, index);
    t_param_bank copy = at >= 0 ? *bank_at(list, at) : blank_bank(index);
    editbank_parseparams(&copy, index, name, count, av);
    if (!verify_info(x, device, &copy))
        return -1;
    // Looked up afresh, because verify_info may have made the hub gather its parameters since the
    // first lookup.
    at = position_of(list, copy.index);
    if (at >= 0) {
        *bank_at(list, at) = copy;
        return 0;
    }
    t_param_bank *b = reinterpret_cast<t_param_bank *>(sysmem_newptr(sizeof(t_param_bank)));
    if (!b)
        return -1;
    *b = copy;
    // A new bank can lie beyond the end, so it takes the path that fills gaps: editing bank 4 when
    // only 0 and 1 exist also creates placeholders 2 and 3.
    append_and_sort(list, b);
    return 0;
}

}  // namespace

// ---- The list and its forms --------------------------------------------------------------

namespace {

void announce(t_param_hub *x, t_symbol *, short, t_atom *) { param_banks_do_bankschanged(x); }

// Defers the announcement instead of calling the device and the banks window while the list is
// still being filled.
void schedule_announcement(t_param_hub *x)
{
    defer_low_typed<announce>(x, nullptr, 0, nullptr);
}

// The hub's parameters, gathered first when the hub has none yet.
t_param_hub_data *parameters_of(t_param_hub *x)
{
    t_param_hub_data *cur = x->current.load();
    // A hostcount of -1 is treated like having no data at all: both lead to a gathering.
    if (!cur || cur->hostcount == -1)
        param_hub_gather_and_swap(x);
    // Loaded again because the gathering may have swapped in new data. The result can still be
    // null, and callers test for it.
    return x->current.load();
}

// The dictionary returned still belongs to saved_params: callers read or clone it and must not
// free it.
t_dictionary *saved_banks(t_param_hub *x)
{
    t_object *d = nullptr;
    if (!x->saved_params || !dictionary_entryisdictionary(x->saved_params, param_syms().parameterbanks) ||
        dictionary_getdictionary(x->saved_params, param_syms().parameterbanks, &d) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(d);
}

// Does nothing when no window is set or the window lacks the method. With a bank the window
// receives the pointer to the list's own record, not a copy; without one, the index alone.
void tell_window(t_param_hub *x, const char *what, t_atom_long index, t_param_bank *b)
{
    if (!x->bankswindow || !zgetfn(x->bankswindow, S(what)))
        return;
    if (b)
        object_method(x->bankswindow, S(what), reinterpret_cast<void *>(index), b);
    else
        object_method(x->bankswindow, S(what), reinterpret_cast<void *>(index));
}

// Without a device the hub's owner stands in; with one, the patcher is whatever the device has
// stored under "#P", or null if nothing is found.
t_object *patcher_for(t_param_hub *x, t_object *device)
{
    if (!device)
        return x->owner;
    t_object *p = nullptr;
    object_obex_lookup(device, gensym("#P"), &p);
    return p;
}

t_jpatchercontroller *controller_for(t_param_hub *x, t_object *device)
{
    t_object *p = patcher_for(x, device);
    return p ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p)) : nullptr;
}

}  // namespace

t_linklist *param_banks_getbanks(t_param_hub *x)
{
    if (!partner(x))
        return nullptr;
    // The list is built on first use and is stored in the hub before it is filled, since both
    // fillers write to x->banks. Saved banks take precedence; mapping indices are used only when
    // none were saved.
    if (!x->banks) {
        if (!(x->banks = linklist_new()))
            return nullptr;
        // The items are plain memory blocks, not objects, and the list has to know this to release
        // them properly.
        linklist_flags(x->banks, LINKLIST_FLAG_MEMORY);
        if (t_dictionary *saved = saved_banks(x))
            param_banks_fromdictionary(x, saved);
        else
            param_banks_fromautomapping_index(x);
    }
    return x->banks;
}

void param_banks_fromdictionary(t_param_hub *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    // Loading replaces the banks instead of merging, and the window's rows are cleared along with
    // the list.
    if (x->banks) {
        linklist_clear(x->banks);
        if (x->bankswindow && zgetfn(x->bankswindow, S("clear")))
            object_method(x->bankswindow, S("clear"));
    }
    long kc = 0;
    t_symbol **kv = nullptr;
    dictionary_getkeys_ordered(d, &kc, &kv);
    for (long i = 0; i < kc; ++i) {
        t_object *o = nullptr;
        // An entry that is not a dictionary, or that lacks its parameters, index or name, is
        // skipped and the rest still load.
        if (!dictionary_entryisdictionary(d, kv[i]) || dictionary_getdictionary(d, kv[i], &o) != 0 || !o)
            continue;
        auto *entry = reinterpret_cast<t_dictionary *>(o);
        t_atom_long index = 0;
        t_symbol *name = nullptr;
        t_object *params = nullptr;
        if (!dictionary_entryisatomarray(entry, S("parameters")) ||
            dictionary_getatomarray(entry, S("parameters"), &params) != 0 || !params ||
            dictionary_getlong(entry, S("index"), &index) != 0 || dictionary_getsym(entry, S("name"), &name) != 0 ||
            !name)
            continue;
        long n = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(params), &n, &av);
        // The entry's own index places the bank, not its key. Names of parameters the hub lacks
        // are emptied on the way in.
        newbank_impl(x, nullptr, x->banks, index, name, n, av);
    }
    dictionary_freekeys(d, kc, kv);
    schedule_announcement(x);
}

void param_banks_fromautomapping_index(t_param_hub *x)
{
    t_param_hub_data *cur = x ? parameters_of(x) : nullptr;
    if (!cur)
        return;
    // Starting from 0 means that bank 0 is made, with empty slots, even when no parameter has a
    // mapping index.
    t_atom_long highest = 0;
    for (t_param_object *p : cur->list)
        highest = std::max(highest, p->mapping_index);
    for (t_atom_long k = 0;; ++k) {
        t_atom slots[PARAM_BANK_SLOTS];
        for (t_atom &a : slots)
            atom_setsym(&a, gensym(""));
        // Mapping indices count from 1, eight to a bank. Index 10 falls in the range 9 to 16 of k
        // = 1 and lands in slot 10 - 8 - 1 = 1. If two parameters share an index, the later one in
        // the list takes the slot.
        for (t_param_object *p : cur->list)
            if (p->bogus == 0 && p->mapping_index >= 8 * k + 1 && p->mapping_index <= 8 * k + 8)
                atom_setsym(slots + (p->mapping_index - 8 * k - 1), p->longname);
        if (newbank_impl(x, nullptr, x->banks, k, gensym(""), PARAM_BANK_SLOTS, slots) == 0)
            schedule_announcement(x);
        // Stops when no index reaches the next bank. A highest index of 8 ends after bank 0, as 8
        // < 9; a highest of 9 goes on to bank 1 and ends there, as 9 < 17.
        if (highest < 8 * (k + 1) + 1)
            break;
    }
}

// Returns a new dictionary that the caller owns. It reads the list only if it exists, so callers
// run param_banks_getbanks first; without a list the result is empty.
t_dictionary *param_banks_todictionary(t_param_hub *x)
{
    t_dictionary *d = dictionary_new();
    t_linklist *list = banks_of(x);
    for (long i = 0; d && list && i < static_cast<long>(linklist_getsize(list)); ++i) {
        t_param_bank *b = bank_at(list, i);
        t_dictionary *entry = dictionary_new();
        if (!entry)
            break;
        dictionary_appendlong(entry, S("index"), b->index);
        dictionary_appendsym(entry, S("name"), b->name);
        t_atom slots[PARAM_BANK_SLOTS];
        for (long s = 0; s < PARAM_BANK_SLOTS; ++s)
            atom_setsym(slots + s, b->params[s]);
        dictionary_appendatoms(entry, S("parameters"), PARAM_BANK_SLOTS, slots);
        char key[32];
        // The key is the index as text, "12" for bank 12. The placeholder flag is not written, so
        // a gap comes back from a saved dictionary as an ordinary bank with empty slots.
        std::snprintf(key, sizeof key, "%ld", static_cast<long>(b->index));
        dictionary_appenddictionary(d, gensym(key), reinterpret_cast<t_object *>(entry));
    }
    return d;
}

// When the device is not the partner host's there is no live list, and the banks saved earlier are
// cloned so that saving does not lose them. The caller owns the result in both cases.
t_dictionary *param_banks_forsaving(t_param_hub *x)
{
    t_dictionary *d = nullptr;
    if (param_banks_getbanks(x))
        d = param_banks_todictionary(x);
    else if (t_dictionary *saved = x ? saved_banks(x) : nullptr)
        d = dictionary_clone(saved);
    // An empty dictionary is turned into null, so callers see a single answer for having no banks.
    if (d && dictionary_getentrycount(d) == 0) {
        object_free(d);
        d = nullptr;
    }
    return d;
}

void param_banks_free(t_param_hub *x)
{
    if (x && x->banks) {
        object_free(x->banks);
        // Cleared so that the next param_banks_getbanks builds the list anew instead of using the
        // freed one.
        x->banks = nullptr;
    }
}

void param_banks_do_bankschanged(t_param_hub *x)
{
    if (!x)
        return;
    if (x->plugdevice && zgetfn(x->plugdevice, param_syms().bankschanged))
        object_method(x->plugdevice, param_syms().bankschanged);
    // Tests x->banks directly, so announcing a change never builds the list as a side effect.
    if (x->banks && x->bankswindow && zgetfn(x->bankswindow, S("addsomerows")))
        object_method(x->bankswindow, S("addsomerows"), x->banks);
}

void param_banks_init() {}

// ---- Queries -------------------------------------------------------------------------------

t_atom_long param_banks_getbankcount(t_param_hub *x)
{
    t_linklist *list = param_banks_getbanks(x);
    t_param_bank *last = bank_at(list, list ? static_cast<long>(linklist_getsize(list)) - 1 : -1);
    // The list is sorted and free of gaps, so the last index plus one is the count, placeholders
    // included. Without a list, position -1 gives no bank and the count is 0.
    return last ? last->index + 1 : 0;
}

t_symbol *param_banks_getbankname(t_param_hub *x, t_atom_long index)
{
    t_linklist *list = param_banks_getbanks(x);
    // A negative index is read as bank 0 here, while the two queries below treat it as no bank.
    long at = position_of(list, std::max<t_atom_long>(index, 0));
    return at >= 0 ? bank_at(list, at)->name : gensym("");
}

long param_banks_getbankparameters(t_param_hub *x, t_atom_long index, long count, int32_t *out)
{
    // Every output is set first, so a missing bank, or places beyond the last slot, read as -1.
    // The return value is 0 either way.
    for (long i = 0; out && i < count; ++i)
        out[i] = -1;
    t_linklist *list = param_banks_getbanks(x);
    long at = position_of(list, index);
    for (long i = 0; out && at >= 0 && i < std::min(count, PARAM_BANK_SLOTS); ++i)
        out[i] = static_cast<int32_t>(param_hub_get_param_index(x, bank_at(list, at)->params[i]));
    return 0;
}

long param_banks_getbankparamnames(t_param_hub *x, t_atom_long index, long count, t_atom *out)
{
    // Filled with "-" first for the same reason: the caller gets valid symbols even when the bank
    // does not exist.
    for (long i = 0; out && i < count; ++i)
        atom_setsym(out + i, empty_slot());
    t_linklist *list = param_banks_getbanks(x);
    long at = position_of(list, index);
    for (long i = 0; out && at >= 0 && i < std::min(count, PARAM_BANK_SLOTS); ++i) {
        t_symbol *s = bank_at(list, at)->params[i];
        atom_setsym(out + i, s == gensym("") ? empty_slot() : s);
    }
    return 0;
}

// ---- The attribute ------------------------------------------------------------------------

t_kiv_err param_banks_state_get(t_param_hub *x, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    t_kiv_err err = attrdecl_answer(ac, av, 1);
    if (err != 0)
        return err;
    // Called for its effect: param_banks_todictionary does not build the list itself.
    param_banks_getbanks(x);
    atom_setobj(*av, param_banks_todictionary(x));
    return 0;
}

t_kiv_err param_banks_state_set(t_param_hub *x, t_object *, long ac, t_atom *av)
{
    // The object is cast to a dictionary below, so its class is checked by name before that.
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ || !atom_getobj(av) ||
        object_classname(atom_getobj(av)) != S("dictionary"))
        return -1;
    // Without a partner-host device there is no list to fill; the value is dropped and the set
    // still reports success.
    if (param_banks_getbanks(x))
        param_banks_fromdictionary(x, static_cast<t_dictionary *>(atom_getobj(av)));
    return 0;
}

// ---- The controller's forms ----------------------------------------------------------------

long param_banks_newbank_fromcontroller(t_param_hub *x, t_object *device, t_atom_long index, t_symbol *name,
                                        long count, t_atom *av)
{
    t_linklist *list = param_banks_getbanks(x);
    long err = newbank_impl(x, device, list, index, name, count, av);
    if (err == 0) {
        // A bank added with a negative index got the highest number and so sits last. The window
        // is told the position, which equals the index in a list without gaps.
        long at = index < 0 ? static_cast<long>(linklist_getsize(list)) - 1 : position_of(list, index);
        tell_window(x, "newbank", at, bank_at(list, at));
    }
    return err;
}

long param_banks_editbank_fromcontroller(t_param_hub *x, t_object *device, t_atom_long index, t_symbol *name,
                                         long count, t_atom *av)
{
    t_linklist *list = param_banks_getbanks(x);
    // A negative index means the last bank. For an empty list this stays -1, which editbank_impl
    // refuses.
    if (list && index < 0)
        index = static_cast<t_atom_long>(linklist_getsize(list)) - 1;
    long err = editbank_impl(x, device, list, index, name, count, av);
    if (err == 0)
        tell_window(x, "editbank", index, bank_at(list, position_of(list, index)));
    return err;
}

long param_banks_deletebank_fromcontroller(t_param_hub *x, t_object *device, t_atom_long index)
{
    t_linklist *list = param_banks_getbanks(x);
    if (list && index < 0)
        index = static_cast<t_atom_long>(linklist_getsize(list)) - 1;
    long err = deletebank_impl(device, list, index);
    // The list is already one shorter here. Deleting the last of three banks leaves index 2 and
    // size 2, which still passes.
    if (err == 0 && index <= linklist_getsize(list))
        tell_window(x, "deletebank", index, nullptr);
    return err;
}

// Takes a whole record from the device and hands it to the controller as an edit naming every
// slot. The list itself is not touched here. Null slots are sent as "-".
long param_banks_editbank_direct(t_param_hub *x, t_object *device, t_param_bank *bank)
{
    if (!bank)
        return -1;
    t_atom slots[PARAM_BANK_SLOTS];
    for (long i = 0; i < PARAM_BANK_SLOTS; ++i)
        atom_setsym(slots + i, bank->params[i] ? bank->params[i] : empty_slot());
    t_jpatchercontroller *c = controller_for(x, device);
    if (!c)
        return -1;
    return jpatchercontroller_parameterbanks_editbank(c, device, static_cast<long>(bank->index), bank->name,
                                                      PARAM_BANK_SLOTS, slots);
}

// ---- The hub's messages ---------------------------------------------------------------------

long param_banks_newbank(t_param_hub *x, t_object *device, t_atom_long index, t_symbol *name, long count,
                         t_atom *av)
{
    // The call to param_banks_getbanks refuses devices of other hosts and also makes sure the list
    // exists before the controller acts. A negative index is let through, since it asks for a new
    // bank at the end.
    t_jpatchercontroller *c = param_banks_getbanks(x) && name ? controller_for(x, device) : nullptr;
    if (!c)
        return -1;
    return jpatchercontroller_parameterbanks_newbank(c, device, static_cast<long>(index), name, count, av);
}

long param_banks_editbank(t_param_hub *x, t_object *device, t_atom_long index, t_symbol *name, long count,
                          t_atom *av)
{
    // Unlike adding or deleting, an edit requires a device, so the hub's owner is never used to
    // find the controller.
    t_jpatchercontroller *c = device && index >= 0 && param_banks_getbanks(x) ? controller_for(x, device) : nullptr;
    if (!c)
        return -1;
    return jpatchercontroller_parameterbanks_editbank(c, device, static_cast<long>(index), name, count, av);
}

long param_banks_deletebank(t_param_hub *x, t_object *device, t_atom_long index)
{
    // The negative index that stands for the last bank in the controller's form is refused here.
    t_jpatchercontroller *c = index >= 0 && param_banks_getbanks(x) ? controller_for(x, device) : nullptr;
    if (!c)
        return -1;
    return jpatchercontroller_parameterbanks_deletebank(c, device, static_cast<long>(index));
}

// The A_CANT methods take typed C arguments, so they are meant to be called from code and cannot
// be sent as ordinary patcher messages.
void param_banks_register(t_kivclass *c)
{
    Build b(c);
    b.addmethod<param_banks_newbank, A_CANT>("newbank");
    b.addmethod<param_banks_editbank, A_CANT>("editbank");
    b.addmethod<param_banks_deletebank, A_CANT>("deletebank");
    b.addmethod<param_banks_getbankcount, A_CANT>("getbankcount");
    b.addmethod<param_banks_getbankname, A_CANT>("getbankname");
    b.addmethod<param_banks_getbankparameters, A_CANT>("getbankparameters");
    b.addmethod<param_banks_getbankparamnames, A_CANT>("getbankparamnames");
    // The attribute is computed: each get builds a dictionary from the banks, and each set
    // replaces them.
    attrdecl_add(c, {"parameterbanks_state", "object", ATTRDECL_HIDDEN, ATTRDECL_COMPUTED, 0,
                     Build::getter<param_banks_state_get>(), Build::setter<param_banks_state_set>(), "invisible"});
}
