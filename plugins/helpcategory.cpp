// Help categories: four tables from a key to its categories, and the help
// files and items of each category. Each table is made (9 slots) on first
// use and lasts for the run; the values are atom arrays that the tables
// own. Main thread, unlocked.
#include "plugins/helpcategory.h"

#include "kiv/hashtab.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"

namespace {

constexpr long kSlots = 9;

struct HelpcategoryState {
    // Main thread only.
    t_hashtab *keys[4] = {};   // one per helpcategory_table
    t_hashtab *files = nullptr;  // category -> help file names
    t_hashtab *items = nullptr;  // category -> help item names
};

HelpcategoryState s_help;

t_hashtab *table_made(t_hashtab *&table)
{
    if (!table)
        table = hashtab_new(kSlots);
    return table;
}

t_atomarray *array_of(t_hashtab *table, t_symbol *key)
{
    void *value = nullptr;
    if (!table || !key || hashtab_lookup(table, key, &value) != 0)
        return nullptr;
    return static_cast<t_atomarray *>(value);
}

// Appends the atom, as the symbol it reads as, to the key's array, making
// the table and the array when they are missing. A string object is read
// now: the table must not hold on to an object it does not own.
void append(t_hashtab *&table, t_symbol *key, const t_atom *a)
{
    if (!key || !a || !table_made(table))
        return;
    t_atomarray *array = array_of(table, key);
    if (!array) {
        array = atomarray_new(0, nullptr);
        if (!array || hashtab_store(table, key, array) != 0)
            return;
    }
    t_atom copy;
    atom_setsym(&copy, helpcategory_atomsym(a));
    atomarray_appendatom(array, &copy);
}

}  // namespace

void helpcategory_add(helpcategory_table table, t_symbol *key, const t_atom *category)
{
    append(s_help.keys[table], key, category);
}

t_atomarray *helpcategory_get(helpcategory_table table, t_symbol *key) { return array_of(s_help.keys[table], key); }

void helpcategory_addhelp(t_symbol *category, const t_atom *file, const t_atom *item)
{
    if (!file || !item)
        return;
    append(s_help.files, category, file);
    append(s_help.items, category, item);
}

void helpcategory_gethelp(t_symbol *category, t_atomarray **files, t_atomarray **items)
{
    if (files)
        *files = array_of(s_help.files, category);
    if (items)
        *items = array_of(s_help.items, category);
}

t_symbol *helpcategory_atomsym(const t_atom *a)
{
    if (a && atom_gettype(a) == A_SYM)
        return atom_getsym(a);
    if (a && atom_gettype(a) == A_OBJ) {
        auto *x = static_cast<t_object *>(atom_getobj(a));
        if (x && !object_isnogood(x) && object_classname(x) == gensym("string"))
            return gensym(string_getptr(reinterpret_cast<t_string *>(x)));
    }
    return gensym("");
}
