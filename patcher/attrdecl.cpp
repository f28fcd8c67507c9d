#include "patcher/attrdecl.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

namespace {

// One "name value" item of an extras text, read once: the same tables
// declare the attributes of many classes, so each text is split and its
// values parsed the first time it is met, and later classes reuse that.
struct extra_item {
    enum kind_t { flag, translated, style, typed_default, atoms, enumvals } kind;
    std::string name;            // the attribute attribute's name
    std::string text;            // the value text (translated kinds, style)
    t_symbol *sym = nullptr;     // the style's symbol, once made
    std::vector<t_atom> values;  // parsed values (default, atoms, enumvals)
};

struct extra_items {
    std::vector<extra_item> items;
};

// Parses the value text into atoms (what was read, even when the parse
// fails); false when it gave no atoms: the parse answers a block it could
// not allocate as no atoms, so such a reading is never kept.
bool parse_values(const std::string &value, std::vector<t_atom> &out)
{
    long ac = 0;
    t_atom *av = nullptr;
    bool ok = atom_setparse(&ac, &av, value.c_str()) == 0 && ac > 0 && av;
    // Freed however the copy ends: it throws when memory runs out.
    const std::unique_ptr<t_atom, void (*)(t_atom *)> held(av, [](t_atom *a) { sysmem_freeptr(a); });
    if (av)
        out.assign(av, av + (ac > 0 ? ac : 0));
    return ok;
}

// Reads one item; false when it could not be read whole and must not be
// kept for later classes.
bool read_item(const std::string &item, std::vector<extra_item> &out)
{
    size_t space = item.find(' ');
    std::string name = item.substr(0, space);
    std::string value = space == std::string::npos ? std::string() : item.substr(space + 1);
    if (name.empty())
        return true;
    extra_item e{extra_item::flag, name, std::string(), nullptr, {}};
    if (value.empty()) {
        out.push_back(std::move(e));
        return true;
    }
    if (name == "label" || name == "category") {
        e.kind = extra_item::translated;
        e.text = value;
    } else if (name == "style") {
        e.kind = extra_item::style;
        e.text = value;
        e.sym = gensym(value.c_str());
        // Without memory for the symbol it is asked for again at each use.
        bool ok = e.sym != nullptr;
        out.push_back(std::move(e));
        return ok;
    } else {
        e.kind = name == "default" ? extra_item::typed_default
                 : name == "enumvals" ? extra_item::enumvals
                                      : extra_item::atoms;
        bool ok = parse_values(value, e.values);
        // A default takes whatever was read; other values that read as
        // nothing add nothing. A reading with no atoms is not kept, so it
        // is tried again next time.
        if (e.kind == extra_item::typed_default || ok)
            out.push_back(std::move(e));
        return ok;
    }
    out.push_back(std::move(e));
    return true;
}

// The items of an extras text, "|"-separated; false when some item could
// not be read.
bool read_items(const char *extras, std::vector<extra_item> &out)
{
    std::string text(extras);
    size_t start = 0;
    bool whole = true;
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        whole = read_item(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start), out) &&
                whole;
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return whole;
}

struct extras_cache {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<const extra_items>> texts;
};

extras_cache &cache()
{
    static extras_cache *c = new extras_cache;  // kept for the run: classes may be built until exit
    return *c;
}

// The read items of the text, from the cache or read now (and kept when
// read whole); null without memory.
std::shared_ptr<const extra_items> items_of(const char *extras)
{
    extras_cache &c = cache();
    try {
        {
            std::lock_guard<std::mutex> hold(c.lock);
            auto found = c.texts.find(extras);
            if (found != c.texts.end())
                return found->second;
        }
        auto made = std::make_shared<extra_items>();
        if (read_items(extras, made->items)) {
            std::lock_guard<std::mutex> hold(c.lock);
            c.texts.emplace(extras, made);
        }
        return made;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Adds the made attribute attribute to the class attribute; one that
// cannot be added is freed.
void add_made(t_kivclass *c, t_symbol *attr, t_object *made)
{
    if (made && class_attr_addattr(c, attr, made) != 0)
        object_free(made);
}

void add_atoms(t_kivclass *c, t_symbol *attr, const extra_item &e, t_symbol *type, std::vector<t_atom> values)
{
    add_made(c, attr,
             attribute_new_atoms(e.name.c_str(), type, 0, static_cast<long>(values.size()),
                                 values.empty() ? nullptr : values.data()));
}

void add_item(t_kivclass *c, t_symbol *attr, const char *type, const extra_item &e)
{
    static t_symbol *const s_long = gensym("long");
    static t_symbol *const s_symbol = gensym("symbol");
    static t_symbol *const s_atom = gensym("atom");
    t_atom a;
    switch (e.kind) {
    case extra_item::flag:
        atom_setlong(&a, 1);
        add_made(c, attr, attribute_new_atoms(e.name.c_str(), s_long, 0, 1, &a));
        return;
    case extra_item::translated:
    case extra_item::style:
        atom_setsym(&a, e.kind != extra_item::style ? gensym_tr(e.text.c_str())
                        : e.sym                     ? e.sym
                                                    : gensym(e.text.c_str()));
        add_made(c, attr, attribute_new_atoms(e.name.c_str(), s_symbol, 0, 1, &a));
        return;
    case extra_item::typed_default:
        add_atoms(c, attr, e, gensym(type), e.values);
        return;
    case extra_item::enumvals: {
        std::vector<t_atom> values = e.values;
        for (t_atom &v : values)
            if (atom_gettype(&v) == A_SYM)
                atom_setsym(&v, symbol_tr(atom_getsym(&v)));
        add_atoms(c, attr, e, s_atom, std::move(values));
        return;
    }
    case extra_item::atoms:
        add_atoms(c, attr, e, s_atom, e.values);
        return;
    }
}

}  // namespace

void attrdecl_addextras(t_kivclass *c, const char *attrname, const char *type, const char *extras)
{
    if (!extras || !attrname)
        return;
    std::shared_ptr<const extra_items> items = items_of(extras);
    if (!items)
        return;
    t_symbol *attr = gensym(attrname);
    try {
        for (const extra_item &e : items->items)
            add_item(c, attr, type, e);
    } catch (const std::bad_alloc &) {
        // The items added so far stay; the rest are missing, as when their
        // attributes cannot be made.
    }
}

bool attrdecl_add(t_kivclass *c, const attrdecl &row)
{
    t_symbol *type = gensym(row.type);
    long offset = row.offset == ATTRDECL_COMPUTED ? 0 : row.offset;
    t_object *attr = row.count > 0
                         ? attr_offset_array_new(row.name, type, row.count, row.flags, row.get, row.set, 0, offset)
                         : attr_offset_new(row.name, type, row.flags, row.get, row.set, offset);
    if (!attr)
        return false;
    if (class_addattr(c, attr) != 0) {
        object_free(attr);
        return false;
    }
    attrdecl_addextras(c, row.name, row.type, row.extras);
    return true;
}

t_kiv_err attrdecl_answer(long *ac, t_atom **av, long n)
{
    char alloc = 0;
    return atom_alloc_array(n, ac, av, &alloc);
}

bool attrdecl_atoms_to_jrgba(long ac, const t_atom *av, t_jrgba *c)
{
    if (!av || ac < 3)
        return false;
    c->red = atom_getfloat(av);
    c->green = atom_getfloat(av + 1);
    c->blue = atom_getfloat(av + 2);
    c->alpha = ac == 4 ? atom_getfloat(av + 3) : 1.0;
    return true;
}

void attrdecl_jrgba_to_atoms(const t_jrgba *c, t_atom *av)
{
    atom_setfloat(av, c->red);
    atom_setfloat(av + 1, c->green);
    atom_setfloat(av + 2, c->blue);
    atom_setfloat(av + 3, c->alpha);
}

void attrdecl_sticky_undocumented(t_kivclass *c, bool on)
{
    t_symbol *table = gensym("sticky_method");
    if (!on) {
        class_sticky_clear(c, table, nullptr);
        return;
    }
    if (t_object *attr = attribute_new_parse("undocumented", gensym("long"), 0, "1"))
        if (class_sticky(c, table, gensym("undocumented"), attr) != 0)
            object_free(attr);
}
