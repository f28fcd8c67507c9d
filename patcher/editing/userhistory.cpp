// The typed-text history. Each category is a list of "historyentry"
// objects, most recent first, that the list owns; a second table keeps the
// category's recency counter. Dates read from the file are not trusted:
// the entries are renumbered from their order, so the counter always
// stays above every date of its category.
#include "patcher/editing/userhistory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "patcher/psyms.h"

namespace {

// Keeps, for each category, the texts a user typed, in two tables held by one static state: the
// entry lists and the recency counters. userhistory_add and userhistory_search both begin with
// userhistory_init, which makes the class and the tables and reads the file, so callers need no
// set-up of their own. An add puts its text at the front of the list under the category's next
// number, while a search hands out copies and leaves the lists alone. userhistory_save runs as a
// shut-down step and writes the lists back only when an add has set the flag for it.
constexpr const char *kFileName = "userhistory.kivpref";

struct HistoryState {
    t_kivclass *klass = nullptr;
    t_hashtab *lists = nullptr;     // category -> t_linklist of entries; owns the lists, they the entries
    t_hashtab *counters = nullptr;  // category -> recency counter (a plain number)
    bool restored = false;          // the file was looked at in this run
    bool added = false;             // this run added an entry: the file is rewritten
};

HistoryState s_history;

t_symbol *sym(const char *text) { return gensym(text); }
// Keeps an entry's kind and othertext non-null, so later comparisons with the empty symbol and the
// write to a dictionary need no null check.
t_symbol *or_empty(t_symbol *s) { return s ? s : psyms().empty; }

// Also given to the class as its constructor, so an entry made either way starts with usable
// symbols. Null when the allocation fails.
void *historyentry_new()
{
    auto *x = static_cast<t_historyentry *>(object_alloc(s_history.klass));
    if (x) {
        x->text = x->kind = x->othertext = psyms().empty;
        x->date = 0;
    }
    return x;
}

// The text is stored as it comes and must not be null, since userhistory_search reads its
// characters; kind and othertext may be null.
t_historyentry *entry_new(t_symbol *text, t_symbol *kind, t_symbol *othertext, t_atom_long date)
{
    auto *x = static_cast<t_historyentry *>(historyentry_new());
    if (x) {
        x->text = text;
        x->kind = or_empty(kind);
        x->othertext = or_empty(othertext);
        x->date = date;
    }
    return x;
}

// Null for an unknown category and also before the tables exist, which spares userhistory_search a
// check of its own.
t_linklist *list_of(t_symbol *category)
{
    void *found = nullptr;
    if (!s_history.lists || hashtab_lookup(s_history.lists, category, &found) != 0)
        return nullptr;
    return static_cast<t_linklist *>(found);
}

// Needs the lists table to exist already. Null means that the list could not be made or stored.
t_linklist *list_for(t_symbol *category)
{
    if (t_linklist *l = list_of(category))
        return l;
    t_linklist *l = linklist_new();
    if (l && hashtab_store(s_history.lists, category, l) != 0) {
        // The table did not take the list, so it has no other owner.
        object_free(l);
        return nullptr;
    }
    return l;
}

void set_counter(t_symbol *category, t_atom_long n) { hashtab_storelong(s_history.counters, category, n); }

// n starts at 0, so the first add to a new category gets 1; after a restore from five elements the
// counter is 5 and the next add gets 6.
t_atom_long next_date(t_symbol *category)
{
    t_atom_long n = 0;
    hashtab_lookuplong(s_history.counters, category, &n);
    set_counter(category, ++n);
    return n;
}

t_symbol *entry_sym(t_dictionary *d, const char *key)
{
    t_symbol *s = nullptr;
    return dictionary_getsym(d, sym(key), &s) == 0 && s ? s : psyms().empty;
}

// One category of the file: the array's entries in order, numbered from
// the array's length down to 1.
void restore_category(t_dictionary *all, t_symbol *category)
{
    long ac = 0;
    t_atom *av = nullptr;
    // Checked before list_for, so that a missing or empty array leaves no empty list behind.
    if (dictionary_getatoms(all, category, &ac, &av) != 0 || ac <= 0 || !av)
        return;
    // A list that is already there wins: appending to it would mix two numberings in one category.
    if (list_of(category))
        return;
    t_linklist *l = list_for(category);
    if (!l)
        return;
    for (long i = 0; i < ac; ++i) {
        // Elements that are not dictionaries are passed over, as are those without a text. The
        // numbers follow the index, so a skipped element leaves a gap but never upsets the order.
        auto *d = atom_gettype(av + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
        if (!d || object_classname(d) != sym("dictionary"))
            continue;
        t_symbol *text = entry_sym(reinterpret_cast<t_dictionary *>(d), "text");
        if (text == psyms().empty)
            continue;
        auto *dict = reinterpret_cast<t_dictionary *>(d);
        // Three elements get 3, 2 and 1. The file's "date" is not read at all; the position alone
        // decides.
        if (t_historyentry *e = entry_new(text, entry_sym(dict, "kind"), entry_sym(dict, "othertext"), ac - i))
            linklist_append(l, e);
    }
    // The full length counts even when elements were skipped, so the next add is numbered above
    // everything restored.
    set_counter(category, ac);
}

// Reports nothing: without a preferences folder or a readable file the history simply starts
// empty.
void userhistory_restore()
{
    short path = 0;
    if (preferences_path("", 1, &path) != 0)
        return;
    t_dictionary *all = nullptr;
    if (dictionary_read(kFileName, path, &all) != 0 || !all) {
        // A failed read may still have handed over a dictionary, which is then ours to free.
        if (all)
            object_free(all);
        return;
    }
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(all, &n, &keys);
    for (long i = 0; i < n; ++i)
        restore_category(all, keys[i]);
    if (keys)
        dictionary_freekeys(all, n, keys);
    object_free(all);
}

t_dictionary *historyentry_appendtodictionary(t_historyentry *x)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, sym("kind"), x->kind);
    // Left out when empty, because entry_sym turns a missing key back into the empty symbol on
    // reading.
    if (x->othertext != psyms().empty)
        dictionary_appendsym(d, sym("othertext"), x->othertext);
    dictionary_appendlong(d, sym("date"), x->date);
    dictionary_appendsym(d, sym("text"), x->text);
    return d;
}

// The category's entries as an array of dictionaries, in list order.
t_object *category_array(t_linklist *l)
{
    t_atomarray *array = atomarray_new(0, nullptr);
    if (!array)
        return nullptr;
    // With this flag the array owns the dictionaries appended below and frees them with itself.
    atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
    for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i)
        if (t_dictionary *d = historyentry_appendtodictionary(
                static_cast<t_historyentry *>(linklist_getindex(l, static_cast<long>(i))))) {
            t_atom a;
            atom_setobj(&a, d);
            atomarray_appendatom(array, &a);
        }
    return reinterpret_cast<t_object *>(array);
}

}  // namespace

void userhistory_init()
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_history.klass) {
        auto b = classbuild<t_historyentry>::make<historyentry_new, nullptr>("historyentry");
        // Without the class no tables are made either; userhistory_add and list_of then see null
        // lists and do nothing, and the next call tries again.
        if (b.registerclass("nobox") != 0)
            return;
        s_history.klass = b.klass();
    }
    if (!s_history.lists) {
        s_history.lists = hashtab_new(0);
        s_history.counters = hashtab_new(0);
    }
    if (!s_history.restored && s_history.lists && s_history.counters) {
        // Set before the read, so a missing or unreadable file is tried once and not again at each
        // add or search.
        s_history.restored = true;
        userhistory_restore();
    }
}

void userhistory_add(t_symbol *category, t_symbol *text, t_symbol *kind, t_symbol *othertext)
{
    userhistory_init();
    if (!category || !text || !s_history.lists)
        return;
    t_linklist *l = list_for(category);
    if (!l)
        return;
    // Symbols are unique by spelling, so comparing pointers compares the texts. The loop must stop
    // after a deletion, as n no longer fits the shortened list.
    for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i)
        if (static_cast<t_historyentry *>(linklist_getindex(l, static_cast<long>(i)))->text == text) {
            linklist_deleteindex(l, static_cast<long>(i));
            break;
        }
    t_historyentry *e = entry_new(text, kind, othertext, next_date(category));
    if (!e)
        return;
    // The front place goes with the highest number. restore_category depends on this match when it
    // numbers entries by position.
    linklist_insertindex(l, e, 0);
    s_history.added = true;
}

void userhistory_search(t_symbol *category, const char *text, long *count, t_historyentry **records)
{
    userhistory_init();
    // Both results are cleared before any early return, so the caller can read them after every
    // call.
    if (count)
        *count = 0;
    if (records)
        *records = nullptr;
    t_linklist *l = category ? list_of(category) : nullptr;
    if (!l || !text || !count || !records)
        return;
    std::vector<t_historyentry *> found;
    for (t_atom_long i = 0, n = linklist_getsize(l); i < n; ++i) {
        auto *e = static_cast<t_historyentry *>(linklist_getindex(l, static_cast<long>(i)));
        // An empty search text is found in every entry and so returns the whole category.
        if (std::strstr(e->text->s_name, text))
            found.push_back(e);
    }
    if (found.empty())
        return;
    auto *out = reinterpret_cast<t_historyentry *>(sysmem_newptr(static_cast<t_ptr_size>(found.size() * sizeof(t_historyentry))));
    if (!out)
        return;
    // Whole entries are copied, so the results stay readable after a later add deletes the
    // originals from the list.
    for (size_t i = 0; i < found.size(); ++i)
        out[i] = *found[i];
    *count = static_cast<long>(found.size());
    *records = out;
}

void userhistory_save()
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_history.lists || !s_history.added)
        return;
    short path = 0;
    t_dictionary *all = preferences_path("", 1, &path) == 0 ? dictionary_new() : nullptr;
    if (!all)
        return;
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(s_history.lists, &n, &keys);
    // Categories in name order: the file reads the same from run to run.
    std::vector<t_symbol *> categories(keys, keys + n);
    std::sort(categories.begin(), categories.end(),
              [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    if (keys)
        sysmem_freeptr(keys);
    // The dictionary takes over each array, so freeing it below releases the arrays and their
    // entries too.
    for (t_symbol *category : categories)
        if (t_object *array = category_array(list_of(category)))
            dictionary_appendatomarray(all, category, array);
    // The flag falls only after a successful write; after a failed one another call tries again.
    if (dictionary_write(all, kFileName, path) == 0)
        s_history.added = false;
    object_free(all);
}

void userhistory_test_reset()
{
    // The table frees its lists, and each list its entries.
    if (s_history.lists)
        object_free(s_history.lists);
    if (s_history.counters)
        object_free(s_history.counters);
    // The class stays registered and is used again; only the tables and flags start afresh, so the
    // next userhistory_init reads the file once more.
    s_history.lists = s_history.counters = nullptr;
    s_history.restored = s_history.added = false;
}

KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_SAVE + 70, userhistory_save);
