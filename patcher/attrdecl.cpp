#include "patcher/attrdecl.h"

#include <cstring>
#include <string>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

namespace {

// One "name value" item of an extras text.
void add_extra(t_kivclass *c, const char *attrname, const char *type, const std::string &item)
{
    size_t space = item.find(' ');
    std::string name = item.substr(0, space);
    std::string value = space == std::string::npos ? std::string() : item.substr(space + 1);
    if (name.empty())
        return;
    if (value.empty()) {
        class_attr_addattr_parse(c, attrname, name.c_str(), gensym("long"), 0, "1");
        return;
    }
    if (name == "label" || name == "category" || name == "style") {
        t_atom a;
        atom_setsym(&a, name == "style" ? gensym(value.c_str()) : gensym_tr(value.c_str()));
        class_attr_addattr_atoms(c, attrname, name.c_str(), gensym("symbol"), 0, 1, &a);
        return;
    }
    if (name == "default") {
        class_attr_addattr_parse(c, attrname, "default", gensym(type), 0, value.c_str());
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, value.c_str()) != 0 || ac <= 0)
        return;
    if (name == "enumvals") {
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == A_SYM)
                atom_setsym(av + i, symbol_tr(atom_getsym(av + i)));
    }
    class_attr_addattr_atoms(c, attrname, name.c_str(), gensym("atom"), 0, ac, av);
    sysmem_freeptr(av);
}

}  // namespace

void attrdecl_addextras(t_kivclass *c, const char *attrname, const char *type, const char *extras)
{
    if (!extras)
        return;
    std::string text(extras);
    size_t start = 0;
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        std::string item = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        add_extra(c, attrname, type, item);
        if (bar == std::string::npos)
            break;
        start = bar + 1;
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
