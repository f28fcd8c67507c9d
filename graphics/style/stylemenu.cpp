// The style menu and the handling of a choice from it.
#include "graphics/style/stylemenu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "graphics/style/style.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kiv/hashtab.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

namespace {

// Ids are an offset plus the index in that section's name list: the third local style gets 2002,
// the third library style 4002. style_handlemenu turns them back by range, so the offsets must
// stay in ascending order, and the local and library lists have 2000 ids each.
constexpr long kNoStyle = 1;
constexpr long kLocal = 2000;
constexpr long kLibrary = 4000;
constexpr long kFactory = 6000;
constexpr size_t kTitleBytes = 256;

// Main thread.
struct StyleMenuModule {
    struct _jpopupmenu *(*make)(const style_menu *) = nullptr;
    // Shared by all titles that name a parent: the next such title overwrites it, so a caller
    // copies the text before asking for another.
    char title[kTitleBytes] = {};
};

StyleMenuModule s_menu;

// A sorted list of names, freed with the list.
struct Names {
    long count = 0;
    t_symbol **names = nullptr;
    // Frees the array only, not the symbols in it. The struct owns that array, so it is passed by
    // reference; a copy would free it a second time.
    ~Names() { sysmem_freeptr(names); }
    t_symbol *at(long i) const { return i >= 0 && i < count ? names[i] : nullptr; }
};

void local_names(t_object *context, Names &n) { style_getnames(context, &n.count, &n.names); }
void library_names(Names &n) { style_getnames(nullptr, &n.count, &n.names); }
void factory_names(Names &n) { style_getfactorynames(&n.count, &n.names); }

// Cuts the text at the end of the last whole UTF-8 character that fits
// before the terminator, so a long title never ends in half a character.
void cut_to_whole_character(char *text, size_t written)
{
    size_t end = std::strlen(text);
    // written is the length snprintf wanted, so a value below 256 means nothing was cut off.
    if (written < kTitleBytes || end == 0)
        return;
    // Steps back over continuation bytes to the lead byte of the last character. If 255 bytes
    // remain and the last two are the start of a three-byte character, start stops at 254, the
    // lead is byte 253, and 2 bytes are fewer than the 3 needed, so the text ends at 253.
    size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (end - (start - 1) < need)
        text[start - 1] = '\0';
}

// The result points either at the symbol's own text or at the shared buffer, so the caller must
// not free it.
const char *title_for(t_style *style, t_symbol *name)
{
    if (!style || !style->parentstyle || !*style->parentstyle->s_name)
        return name->s_name;
    const int written = std::snprintf(s_menu.title, kTitleBytes, "%s (%s %s)", name->s_name, str_tr("based on"),
                                      style->parentstyle->s_name);
    // A failed snprintf is passed on as 0, which counts as not cut.
    cut_to_whole_character(s_menu.title, written < 0 ? 0 : static_cast<size_t>(written));
    return s_menu.title;
}

struct Builder {
    style_menu *menu;
    t_symbol *current;
    long base;
    long sections = 0;

    long next_row() const { return static_cast<long>(menu->rows.size()); }

    void item(long id, const char *text, bool checked)
    {
        // The id is combined by OR, so base must not share bits with the ids. style_handlemenu
        // does not remove base: it expects the id without it.
        menu->rows.push_back({style_menurow::Item, base | id, text, checked});
    }

    // The first section comes after "No Style" and a separator.
    void section(const char *header)
    {
        // "No Style" appears only once some section has names; with three empty lists there are no
        // rows and position stays -1. An empty current name selects this row by position, while
        // section stays 0.
        if (sections++ == 0) {
            if (current == KIV_SYM(""))
                menu->position = next_row();
            item(kNoStyle, str_tr("No Style"), false);
            menu->rows.push_back({style_menurow::Separator, 0, std::string(), false});
        }
        menu->rows.push_back({style_menurow::Header, 0, str_tr(header), false});
    }

    // Local and library items show the parent of the style found without a
    // patcher.
    void titled_items(const Names &names, long first, bool checkable, long checksection)
    {
        for (long i = 0; i < names.count; ++i) {
            const char *title = nullptr;
            style_menutitle(nullptr, names.names[i], &title);
            const bool checked = checkable && names.names[i] == current;
            if (checked) {
                // Read before the row is added, so it is the index that row is about to get.
                menu->position = next_row();
                menu->section = checksection;
            }
            item(first + i, title, checked);
        }
    }
};

// The patcher's own table, or null: a patcher without one reads the
// library's, which is not the patcher's.
t_hashtab *own_table(t_object *context)
{
    if (!context)
        return nullptr;
    t_hashtab *t = style_gethashtab(context, 0);
    return t == style_gethashtab(nullptr, 0) ? nullptr : t;
}

// A null table or key counts as not found, so callers can pass the result of own_table unchecked.
t_style *find_in(t_hashtab *t, t_symbol *key)
{
    void *v = nullptr;
    return t && key && hashtab_lookup(t, key, &v) == 0 ? static_cast<t_style *>(v) : nullptr;
}

// The patcher's style of that name, else the factory's, else the
// greenroom's: never the library's.
t_style *find_from_context(t_object *context, t_symbol *name)
{
    // The patcher's table is keyed by style_hash, the factory and greenroom tables by the plain
    // name.
    if (t_style *own = find_in(own_table(context), style_hash(context, name)))
        return own;
    if (t_style *factory = find_in(style_factorytab(), name))
        return factory;
    return find_in(style_greenroomtab(), name);
}

// Tries "-1", "-2" and so on against the patcher's own table only: with "Blue-1" taken there,
// "Blue" gives "Blue-2".
t_symbol *free_name(t_object *context, t_symbol *name)
{
    t_hashtab *own = own_table(context);
    for (long n = 1;; ++n) {
        // Unbounded: a cut name would come back the same for every number.
        t_symbol *candidate = gensym((std::string(name->s_name) + "-" + std::to_string(n)).c_str());
        if (!find_in(own, style_hash(context, candidate)))
            return candidate;
    }
}

}  // namespace

bool style_menu_build(t_object *context, t_symbol *current, long base, style_menu *out)
{
    if (!out)
        return false;
    *out = style_menu{};
    if (!context)
        return false;
    Builder b{out, current ? current : KIV_SYM(""), base};
    Names local, library, factory;
    local_names(context, local);
    library_names(library);
    factory_names(factory);
    if (local.count > 0) {
        b.section("Local Styles:");
        b.titled_items(local, kLocal, true, 1);
    }
    if (library.count > 0) {
        b.section("Library Styles:");
        // Library rows are not checked, even for the current name: style_handlemenu hands a
        // library choice to style_merge, which works with the patcher's styles.
        b.titled_items(library, kLibrary, false, 0);
    }
    if (factory.count > 0) {
        b.section("Factory Styles:");
        for (long i = 0; i < factory.count; ++i) {
            const bool checked = factory.names[i] == b.current;
            if (checked) {
                out->position = b.next_row();
                // Counts the headers so far, this one included: 3 when local and library styles
                // are both listed, 1 when neither is.
                out->section = b.sections;
            }
            b.item(kFactory + i, factory.names[i]->s_name, checked);
        }
    }
    return true;
}

extern "C" struct _jpopupmenu *style_getmenu(t_object *context, t_symbol *current, long base, long *position,
                                             long *section) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    style_menu menu;
    if (!style_menu_build(context, current, base, &menu))
        return nullptr;
    if (position)
        *position = menu.position;
    if (section)
        *section = menu.section;
    // The rows die with this call, so the maker must copy what it keeps. Position and section are
    // already filled in even when no maker is installed and the result is null.
    return s_menu.make ? s_menu.make(&menu) : nullptr;
}

void style_set_menumaker(struct _jpopupmenu *(*make)(const style_menu *menu)) { s_menu.make = make; }

extern "C" void style_handlemenu(t_object *context, long id, t_symbol **name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name)
        return;
    *name = nullptr;
    if (id < 0)
        return;
    Names names;
    // Tested from the highest range down, as each test has only a lower bound. An id from 0 to
    // 1999 means no style and gives the empty name; a negative one leaves null.
    if (id >= kFactory) {
        factory_names(names);
        *name = names.at(id - kFactory);
    } else if (id >= kLibrary) {
        library_names(names);
        *name = names.at(id - kLibrary);
        if (*name)
            style_merge(context, name);
    } else if (id >= kLocal) {
        local_names(context, names);
        *name = names.at(id - kLocal);
    } else {
        *name = KIV_SYM("");
    }
}

void style_merge(t_object *context, t_symbol **name)
{
    // On each early return the caller's name stays as it was.
    if (!name || !*name || !context || !style_context(context))
        return;
    t_style *library = find_in(style_gethashtab(nullptr, 0), *name);
    if (!library)
        return;
    t_style *present = find_from_context(context, *name);
    // The style found may also be a factory or greenroom one. If it equals the library style, no
    // copy is made; if it differs, the copy takes a numbered name, since a patcher style under the
    // same name would be found before the factory's.
    if (present && style_equal(present, library))
        return;
    t_symbol *chosen = present ? free_name(context, *name) : *name;
    t_style *copy = style_new(chosen);
    if (!copy)
        return;
    style_copy(nullptr, library, copy);
    // Equal copies must compare equal: the copy is single- or per-class
    // as the library style is.
    copy->multi = library->multi;
    copy->classname = library->classname;
    // The parent is carried over by name; the parent style itself is not copied here.
    copy->parentstyle = library->parentstyle;
    style_store(style_context(context), chosen, copy);
    *name = chosen;
}

extern "C" void style_menutitle(t_object *context, t_symbol *name, const char **title) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!title)
        return;
    *title = name ? name->s_name : "";
    if (name)
        *title = title_for(style_lookup(context, name), name);
}
