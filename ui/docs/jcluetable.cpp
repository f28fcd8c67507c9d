// The clue table: the headline and text of every element of the program's
// own interface, read once from the clue file and looked up by the kind of
// element and its id.
#include <unordered_map>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictutil.h"
#include "kiv/path.h"
#include "kiv/translate.h"
#include "ui/console/jclue.h"
#include "ui/docs/jclue_internal.h"

namespace {

// Turns the clue file's dictionary into a map from class to element id to headline and text, and
// answers lookups from it. A lookup makes sure the window's class and the table exist before it
// searches. A file that cannot be read still leaves an empty table, so it is not tried again at
// each lookup. Keys are symbols compared by address.
struct Clue {
    t_symbol *headline;
    t_symbol *text;
};
using ElementTable = std::unordered_map<t_symbol *, Clue>;
using ClueTable = std::unordered_map<t_symbol *, ElementTable>;

// Process-wide, main thread only: null until the clue file was first read.
ClueTable *s_table = nullptr;

// The array of dictionaries under key, as atoms; none when it is missing.
long dictionaries_of(t_dictionary *d, t_symbol *key, t_atom **av)
{
    t_object *array = nullptr;
    long ac = 0;
    *av = nullptr;
    if (dictionary_getatomarray(d, key, &array) != 0 || !array ||
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, av) != 0)
        return 0;
    return ac;
}

t_dictionary *dictionary_in(const t_atom *a)
{
    // Null for an atom that holds no object or an object of another class; the callers skip such
    // entries.
    if (atom_gettype(a) != A_OBJ || !atom_getobj(a))
        return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    return object_classname(o) == KIV_SYM("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

t_symbol *symbol_at(t_dictionary *d, const char *key)
{
    t_symbol *s = nullptr;
    // A missing headline or text becomes the empty symbol, so a stored clue has no null in it.
    if (dictionary_getsym(d, gensym(key), &s) != 0 || !s)
        return KIV_SYM("");
    return s;
}

void read_class(ElementTable &elements, t_dictionary *entry)
{
    t_atom *av = nullptr;
    const long ac = dictionaries_of(entry, KIV_SYM("elements"), &av);
    for (long i = 0; i < ac; ++i) {
        t_dictionary *element = dictionary_in(av + i);
        t_symbol *id = nullptr;
        if (!element || dictionary_getsym(element, KIV_SYM("id"), &id) != 0 || !id)
            continue;
        t_symbol *head = symbol_at(element, "head");
        t_symbol *text = symbol_at(element, "text");
        if (head != KIV_SYM(""))
            head = symbol_tr(head);
        // An id that comes twice in a class keeps its last entry. Empty texts are not sent for
        // translation.
        elements[id] = Clue{head ? head : KIV_SYM(""), text != KIV_SYM("") ? symbol_tr(text) : text};
    }
}

}  // namespace

void jclue_readtable(t_dictionary *clues)
{
    KIV_ASSERT_MAIN_THREAD();
    auto *table = new ClueTable();
    t_atom *av = nullptr;
    const long ac = clues ? dictionaries_of(clues, KIV_SYM("clues"), &av) : 0;
    for (long i = 0; i < ac; ++i) {
        t_dictionary *entry = dictionary_in(av + i);
        t_symbol *name = nullptr;
        if (!entry || dictionary_getsym(entry, KIV_SYM("class"), &name) != 0 || !name)
            continue;
        // A class listed twice adds to the same element table.
        read_class((*table)[name], entry);
    }
    // The old table goes only once the new one is filled.
    delete s_table;
    s_table = table;
}

void jclue_loadtable()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_table)
        return;
    short folder = 0;
    t_dictionary *d = nullptr;
    if (path_sysnameinpath("interfaces", &folder) != 0 || !folder || dictionary_read("kivclues.json", folder, &d) != 0)
        d = nullptr;
    jclue_readtable(d);
    // The table keeps symbols and nothing that points into the dictionary, so it can go now.
    if (d)
        object_free(d);
}

void jclue_forgettable()
{
    // Back to null, so the next lookup reads the file again.
    delete s_table;
    s_table = nullptr;
}

void jclue_getmessage(t_symbol *classname, t_symbol *element, t_symbol **headline, t_symbol **text)
{
    KIV_ASSERT_MAIN_THREAD();
    jclue_initclass();
    jclue_loadtable();
    // A miss leaves the caller's pointers untouched, so callers set them to null first and test
    // them afterwards.
    if (!classname || !element || !s_table)
        return;
    auto c = s_table->find(classname);
    if (c == s_table->end())
        return;
    auto e = c->second.find(element);
    if (e == c->second.end())
        return;
    if (headline)
        *headline = e->second.headline;
    if (text)
        *text = e->second.text;
}

void jclue_writemessage(t_symbol *classname, t_symbol *element)
{
    t_symbol *headline = nullptr;
    t_symbol *text = nullptr;
    jclue_getmessage(classname, element, &headline, &text);
    // Without a clue nothing is written and the former text stays, unlike menu_clue, which clears
    // it.
    if (headline && text)
        jclue_writetext(0, headline->s_name, text->s_name);
}
