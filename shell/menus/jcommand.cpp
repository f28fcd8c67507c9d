// Commands of the interface definitions: their tables, the shortcut
// grammar, command attributes that move check marks, and the reading of
// the interface file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "shell/files/fileprefetch.h"
#include "shell/menus/jmenu_internal.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysfile.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

// For the whole run, never destroyed: the menus' release at shut-down frees
// what it holds, and a process that ends without that release (a test
// program) still finds every command through it at exit rather than a
// table already destroyed.
JmenuState &s_jmenu = *new JmenuState;

t_kivclass *s_command_class = nullptr;

// The names the definitions are read with, interned once for the run.
struct Names {
    t_symbol *empty = gensym("");
    t_symbol *dictionary = gensym("dictionary");
    t_symbol *kiv = gensym("kiv");
};

const Names &names()
{
    static const Names n;
    return n;
}

t_symbol *empty() { return names().empty; }

void jcommand_free(t_jcommand *x)
{
    jcommand_freewatchers(x);
    delete x->menus;
    delete x->enummenus;
    x->menus = x->enummenus = nullptr;
}

// ---- Attributes that move check marks ------------------------------------------------

// What a check-mark attribute compares an item with.
enum class CheckBy { name, number, index };

bool item_matches(t_jmenu *menu, t_jmenuitem *item, CheckBy by, const t_atom *value)
{
    if (by == CheckBy::index) {
        long position = 0;
        for (t_jmenuitem *i : *menu->items) {
            if (i == item)
                break;
            ++position;
        }
        return atom_getlong(value) == position;
    }
    const std::string &text = menu->native->items.at(item->position - 1)->text;
    if (by == CheckBy::number)
        return std::strtol(text.c_str(), nullptr, 10) == atom_getlong(value);
    return atom_getsym(value) == gensym(text.c_str());
}

bool value_empty(CheckBy by, const t_atom *value)
{
    return by == CheckBy::name && (atom_gettype(value) != A_SYM || atom_getsym(value) == gensym(""));
}

// Sets the check mark of the command's items (kind 1) in its menus that
// match the value.
void jmenu_itercheck(t_jcommand *cmd, CheckBy by, const t_atom *value, long check)
{
    if (value_empty(by, value))
        return;
    for (t_jmenu *menu : *cmd->menus)
        for (t_jmenuitem *item : *menu->items)
            if (item->kind == JMENUITEM_COMMAND && item->command == cmd && item->position > 0 &&
                item_matches(menu, item, by, value))
                menu->native->items.at(item->position - 1)->checked = check != 0;
}

template <CheckBy By>
t_kiv_err jcommand_attr_setby(t_jcommand *x, t_object *attr, long ac, t_atom *av)
{
    if (!x->menus || ac < 1 || !av)
        return 0;
    long oldc = 0;
    t_atom *oldv = nullptr;
    t_symbol *name = reinterpret_cast<t_attr *>(attr)->name;
    if (name && object_attr_getvalueof(x, name, &oldc, &oldv) == 0 && oldc > 0)
        jmenu_itercheck(x, By, oldv, 0);
    if (oldv)
        sysmem_freeptr(oldv);
    jmenu_itercheck(x, By, av, 1);
    return 0;
}

void jcommand_addattr_fromdictionary(t_jcommand *x, t_object *d)
{
    t_symbol *name = nullptr;
    t_symbol *type = nullptr;
    if (dictionary_getsym(reinterpret_cast<t_dictionary *>(d), gensym("name"), &name) != 0 || !name ||
        name == empty())
        return;
    dictionary_getsym(reinterpret_cast<t_dictionary *>(d), gensym("type"), &type);
    t_atom zero;
    atom_setlong(&zero, 0);
    if (object_addattr_atoms(x, name->s_name, gensym("atom"), 771, 1, &zero) != 0)
        return;
    t_object *attr = object_attr_get(x, name);
    if (!attr)
        return;
    method proc = nullptr;
    if (type == gensym("name"))
        proc = classbuild_callback<jcommand_attr_setby<CheckBy::name>, t_kiv_err, void *, void *, long, t_atom *>();
    else if (type == gensym("number"))
        proc = classbuild_callback<jcommand_attr_setby<CheckBy::number>, t_kiv_err, void *, void *, long, t_atom *>();
    else if (type == gensym("index"))
        proc = classbuild_callback<jcommand_attr_setby<CheckBy::index>, t_kiv_err, void *, void *, long, t_atom *>();
    if (proc)
        attr_addfilterset_proc(attr, proc);
}

// ---- Dictionaries ----------------------------------------------------------------------------

t_dictionary *dict(t_object *d) { return reinterpret_cast<t_dictionary *>(d); }

t_symbol *suffixed(const char *key, const char *suffix)
{
    char buf[300];
    std::snprintf(buf, sizeof buf, "%s%s", key, suffix);
    return gensym(buf);
}

// The interned forms of a key of the interface definitions: the key, its
// "_mac" twin and, for array keys, the two "_runtime" forms, each made when
// first asked. The definitions ask some twenty keys of each of a hundred
// entries, and interning the keys every time cost more than the look-ups.
struct DictKey {
    const char *text = nullptr;
    t_symbol *key = nullptr;
    t_symbol *mac = nullptr;
    t_symbol *runtime = nullptr;
    t_symbol *runtime_mac = nullptr;
};

// Keys are literals, so a key's address finds its slot (probing on from
// its home slot); the text is compared as well, so a key in a reused
// buffer costs only a new interning. Symbols last for the run. Main
// thread, like every reader of the menus.
DictKey &dict_key(const char *key)
{
    constexpr unsigned kSlotBits = 7;
    constexpr size_t kSlots = size_t{1} << kSlotBits;
    static DictKey cache[kSlots];
    uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    size_t home = static_cast<size_t>(mixed >> (64 - kSlotBits));
    for (size_t probe = 0; probe < kSlots; ++probe) {
        DictKey &k = cache[(home + probe) & (kSlots - 1)];
        if (!k.text || k.text == key) {
            if (!k.text || std::strcmp(k.key->s_name, key) != 0)
                k = DictKey{key, gensym(key)};
            return k;
        }
    }
    // Full of other keys (only texts in ever new buffers would fill it).
    DictKey &k = cache[home];
    k = DictKey{key, gensym(key)};
    return k;
}

t_symbol *mac_of(DictKey &k)
{
    if (!k.mac)
        k.mac = suffixed(k.key->s_name, "_mac");
    return k.mac;
}

}  // namespace

// ---- The interface file read on first use ----------------------------------------------

namespace {

struct InterfaceFile {
    // Main thread, all of them.
    std::string name;
    short path = 0;
    void (*after)() = nullptr;
    bool pending = false;
    bool reading = false;
};

InterfaceFile s_interfacefile;

}  // namespace

void jmenu_interface_defer(const char *name, short path, void (*after)())
{
    KIV_ASSERT_MAIN_THREAD();
    s_interfacefile.name = name ? name : "";
    s_interfacefile.path = path;
    s_interfacefile.after = after;
    s_interfacefile.pending = true;
}

void jmenu_interface_ensure()
{
    if (!s_interfacefile.pending || s_interfacefile.reading)
        return;
    KIV_ASSERT_MAIN_THREAD();
    s_interfacefile.pending = false;
    s_interfacefile.reading = true;
    jmenu_interface_fromfile(s_interfacefile.name.c_str(), s_interfacefile.path);
    if (s_interfacefile.after)
        s_interfacefile.after();
    s_interfacefile.reading = false;
}

void jmenu_interface_forget() { s_interfacefile.pending = false; }

bool jmenu_interface_unread() { return s_interfacefile.pending; }

JmenuState &jmenu_state()
{
    jmenu_interface_ensure();
    return s_jmenu;
}

bool jmenu_hasdirect(t_object *x, t_symbol *message)
{
    if (!x || !message)
        return false;
    t_messlist *m = object_mess(x, message);
    return m && m->m_fun && m->m_type[0] == A_CANT;
}

t_symbol *jmenu_entrysym(t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a);
    if (atom_gettype(a) == A_OBJ && atomisstring(a)) {
        const char *text = string_getptr(reinterpret_cast<t_string *>(atom_getobj(a)));
        return gensym(text ? text : "");
    }
    return nullptr;
}

namespace {

// A field's symbol: the key's, else the twin's (when there is one), else
// the default.
t_symbol *field_sym(t_object *d, t_symbol *key, t_symbol *twin, t_symbol *def)
{
    t_atom a;
    if (dictionary_getatom(dict(d), key, &a) != 0 && (!twin || dictionary_getatom(dict(d), twin, &a) != 0))
        return def;
    t_symbol *s = jmenu_entrysym(&a);
    return s ? s : def;
}

}  // namespace

t_symbol *jmenu_dictsym(t_object *d, const char *key, t_symbol *def, bool mac)
{
    DictKey &k = dict_key(key);
    return field_sym(d, k.key, mac ? mac_of(k) : nullptr, def);
}

namespace {

// The fields a command's definition may hold. A definition names a few of
// them, so its keys are read in one walk and only the fields it holds are
// asked for; the keys are interned once for the run.
enum CommandField {
    F_MESSAGE,
    F_LABEL,
    F_TARGET,
    F_ENUMTARGET,
    F_ENUMMSG,
    F_INVMSG,
    F_INVLABEL,
    F_SHORTCUT,
    F_FLAGS,
    F_NAVKEY,
    F_ICON,
    F_DOWNICON,
    F_CAPTION,
    F_DOWNCAPTION,
    F_CLUENAME,
    F_COLOR,
    F_ATTRIBUTES,
    F_COUNT
};

struct CommandKeys {
    t_symbol *key[F_COUNT];
    // The "_mac" twin of the fields read with one, else null.
    t_symbol *mac[F_COUNT];
    // Which field a key names: a small table probed by the symbol's
    // address, each slot the key and its field (a twin's with kMacBit).
    static constexpr unsigned kSlotBits = 6;
    static constexpr int kMacBit = 0x100;
    struct Slot {
        t_symbol *key = nullptr;
        int field = 0;
    } slots[size_t{1} << kSlotBits];

    CommandKeys()
    {
        static const struct {
            const char *text;
            bool mac;
        } fields[F_COUNT] = {{"message", false},  {"label", true},     {"target", false},      {"enumtarget", false},
                             {"enummsg", false},  {"invmsg", false},   {"invlabel", true},     {"shortcut", true},
                             {"flags", true},     {"navkey", false},   {"icon", false},        {"downicon", false},
                             {"caption", false},  {"downcaption", false}, {"cluename", false}, {"color", false},
                             {"attributes", false}};
        for (int f = 0; f < F_COUNT; ++f) {
            key[f] = gensym(fields[f].text);
            mac[f] = fields[f].mac ? suffixed(fields[f].text, "_mac") : nullptr;
            place(key[f], f);
            if (mac[f])
                place(mac[f], f | kMacBit);
        }
    }

    static size_t home(const t_symbol *s)
    {
        uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(mixed >> (64 - kSlotBits));
    }

    // Fewer keys than slots, so a probe always ends at the key or a free
    // slot.
    void place(t_symbol *s, int field)
    {
        size_t i = home(s);
        while (slots[i].key && slots[i].key != s)
            i = (i + 1) & ((size_t{1} << kSlotBits) - 1);
        slots[i] = Slot{s, field};
    }

    // The key's field (with kMacBit for a twin), or -1.
    int find(const t_symbol *s) const
    {
        for (size_t i = home(s);; i = (i + 1) & ((size_t{1} << kSlotBits) - 1)) {
            if (slots[i].key == s)
                return slots[i].field;
            if (!slots[i].key)
                return -1;
        }
    }
};

const CommandKeys &command_keys()
{
    static const CommandKeys k;
    return k;
}

// The fields one command's definition holds, with their values, found in
// one walk over its entries. The values are read as they stand: a string
// is made a symbol here (jmenu_entrysym) rather than in the dictionary,
// which the definitions only read.
class Definition {
public:
    explicit Definition(t_object *d) { dictionary_funall_typed<&Definition::note>(dict(d), this); }

    bool holds(CommandField f) const { return (held_ & bit(f)) != 0; }

    // As jmenu_dictsym reads the field (the "_mac" form only for fields
    // that have one).
    t_symbol *sym(CommandField f, t_symbol *def)
    {
        t_atom a;
        if (!fetch(f, &a))
            return def;
        t_symbol *s = jmenu_entrysym(&a);
        return s ? s : def;
    }

    // The field's number, or the "_mac" form's, or the default.
    long number(CommandField f, long def)
    {
        t_atom a;
        if (!fetch(f, &a))
            return def;
        return static_cast<long>(atom_getlong(&a));
    }

private:
    static uint32_t bit(CommandField f) { return uint32_t{1} << f; }

    static void note(t_dictionary_entry *e, void *self)
    {
        auto *x = static_cast<Definition *>(self);
        int field = command_keys().find(dictionary_entry_getkey(e));
        if (field < 0)
            return;
        bool mac = (field & CommandKeys::kMacBit) != 0;
        field &= ~CommandKeys::kMacBit;
        dictionary_entry_getvalue(e, mac ? &x->macvalue_[field] : &x->value_[field]);
        (mac ? x->heldmac_ : x->held_) |= bit(static_cast<CommandField>(field));
    }

    bool fetch(CommandField f, t_atom *a) const
    {
        if (holds(f))
            *a = value_[f];
        else if (heldmac_ & bit(f))
            *a = macvalue_[f];
        else
            return false;
        return true;
    }

    uint32_t held_ = 0;
    uint32_t heldmac_ = 0;
    t_atom value_[F_COUNT];
    t_atom macvalue_[F_COUNT];
};

}  // namespace

long jmenu_platform_getatomarray(t_object *d, const char *key, long *ac, t_atom **av)
{
    DictKey &k = dict_key(key);
    if (!k.runtime) {
        k.runtime = suffixed(k.key->s_name, "_runtime");
        k.runtime_mac = suffixed(k.runtime->s_name, "_mac");
    }
    t_symbol *const keys[] = {k.runtime, k.runtime_mac, k.key, mac_of(k)};
    // The entries are read as they stand: readers take strings through
    // jmenu_entrysym.
    for (t_symbol *form : keys)
        if (dictionary_hasentry(dict(d), form))
            return dictionary_getatoms_ext(dict(d), form, 0, ac, av) == 0 ? 0 : -1;
    return -1;
}

// ---- The shortcut grammar --------------------------------------------------------------------

void jmenu_parseshortcut(const char *text, t_jshortcut *out)
{
    *out = t_jshortcut{};
    if (!text || !*text)
        return;
    short modifiers = 0;
    if (std::strstr(text, "shift"))
        modifiers |= JSHORTCUT_SHIFT;
    if (std::strstr(text, "alt") || std::strstr(text, "opt"))
        modifiers |= JSHORTCUT_OPTION;
    if (std::strstr(text, "ctrl"))
        modifiers |= JSHORTCUT_CONTROL;
    const char *f = std::strchr(text, 'F');
    if (f && f[1]) {
        long n = std::strtol(f + 1, nullptr, 10);
        if (n > 0 && n < 100) {
            out->kind = JSHORTCUT_FKEY;
            out->key = 16;
            out->fkey = static_cast<short>(n);
            out->modifiers = modifiers;
        }
        return;
    }
    out->kind = JSHORTCUT_CHAR;
    out->modifiers = modifiers;
    if (std::strstr(text, "del")) {
        out->key = 9;
        out->glyph = 23;
    } else {
        out->key = static_cast<unsigned char>(text[std::strlen(text) - 1]);
    }
}

void jcommand_setshortcut(t_jcommand *cmd, const char *text) { jmenu_parseshortcut(text, &cmd->shortcut); }

// ---- Commands -----------------------------------------------------------------------------

t_jcommand *jcommand_new(t_symbol *name, t_symbol *label, t_symbol *target, t_symbol *enumtarget,
                         t_symbol *enummsg, t_symbol *invmsg, t_symbol *invlabel, t_symbol *shortcut, long flags,
                         char navkey, t_symbol *icon, t_symbol *downicon, t_symbol *caption,
                         t_symbol *downcaption, t_symbol *cluename, t_symbol *color, long ac, t_atom *av,
                         const t_jshortcut *parsed)
{
    KIV_ASSERT_MAIN_THREAD();
    // A command made before the interface file is read comes after its
    // commands, as it did when the file was read at start-up.
    jmenu_interface_ensure();
    auto *x = static_cast<t_jcommand *>(object_alloc(s_command_class));
    if (!x)
        return nullptr;
    x->name = name;
    x->label = label;
    x->target = target;
    x->invmsg = invmsg;
    x->invlabel = invlabel;
    x->enummsg = enummsg;
    x->enumtarget = enumtarget;
    x->icon = icon;
    x->downicon = downicon;
    x->downcaption = downcaption;
    x->caption = caption;
    x->cluename = cluename;
    x->color = color;
    x->flags = flags;
    x->state = (flags & JCOMMAND_CHECKED) ? 1 : 0;
    x->navkey = navkey;
    if (parsed)
        x->shortcut = *parsed;
    else if (shortcut && shortcut->s_name[0])
        jcommand_setshortcut(x, shortcut->s_name);
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ && object_classname(atom_getobj(av + i)) == names().dictionary)
            jcommand_addattr_fromdictionary(x, static_cast<t_object *>(atom_getobj(av + i)));
    x->menus = new std::vector<t_jmenu *>;
    if (enummsg != empty())
        x->enummenus = new std::vector<t_jmenu *>;
    auto [slot, added] = s_jmenu.commands.try_emplace(name, x);
    if (!added) {
        cpost("jcommand_new: duplicate command for %s\n", name->s_name);
        s_jmenu.retired.push_back(slot->second);
        slot->second = x;
    }
    return x;
}

namespace {

// A command's fields as its definition gives them: false when it names no
// message. Any thread (see jmenu_internal.h).
bool jcommand_fields(t_object *d, JmenuCommandFields &f)
{
    Definition def(d);
    f.name = def.sym(F_MESSAGE, nullptr);
    if (!f.name)
        return false;
    if (!def.holds(F_ATTRIBUTES) || dictionary_getatoms(dict(d), command_keys().key[F_ATTRIBUTES], &f.ac, &f.av) != 0) {
        f.ac = 0;
        f.av = nullptr;
    }
    f.label = def.sym(F_LABEL, empty());
    f.target = def.sym(F_TARGET, names().kiv);
    f.enumtarget = def.sym(F_ENUMTARGET, empty());
    f.enummsg = def.sym(F_ENUMMSG, empty());
    f.invmsg = def.sym(F_INVMSG, empty());
    f.invlabel = def.sym(F_INVLABEL, empty());
    f.shortcut = def.sym(F_SHORTCUT, empty());
    if (f.shortcut->s_name[0])
        jmenu_parseshortcut(f.shortcut->s_name, &f.keys);
    f.flags = def.number(F_FLAGS, 0);
    f.navkey = def.sym(F_NAVKEY, empty())->s_name[0];
    f.icon = def.sym(F_ICON, nullptr);
    f.downicon = def.sym(F_DOWNICON, nullptr);
    f.caption = def.sym(F_CAPTION, nullptr);
    f.downcaption = def.sym(F_DOWNCAPTION, nullptr);
    f.cluename = def.sym(F_CLUENAME, empty());
    f.color = def.sym(F_COLOR, empty());
    return true;
}

t_jcommand *jcommand_fromfields(const JmenuCommandFields &f)
{
    return jcommand_new(f.name, f.label, f.target, f.enumtarget, f.enummsg, f.invmsg, f.invlabel, f.shortcut, f.flags,
                        f.navkey, f.icon, f.downicon, f.caption, f.downcaption, f.cluename, f.color, f.ac, f.av,
                        &f.keys);
}

// The keys of a menu's definition, interned once for the run (the
// definitions may be read off the main thread, so not through dict_key).
struct MenuKeys {
    t_symbol *id = gensym("id"), *label = gensym("label"), *label_mac = gensym("label_mac");
    t_symbol *enabler = gensym("enabler"), *icon = gensym("icon"), *downicon = gensym("downicon");
    t_symbol *caption = gensym("caption"), *downcaption = gensym("downcaption");
    t_symbol *defaultcommand = gensym("defaultcommand"), *navkey = gensym("navkey"), *flags = gensym("flags");
    // The platform forms of "commands", in the order they are looked for.
    t_symbol *commands[4] = {gensym("commands_runtime"), gensym("commands_runtime_mac"), gensym("commands"),
                             gensym("commands_mac")};
    // The interface's two lists of definitions.
    t_symbol *commandlist = gensym("commands"), *menus = gensym("menus");
};

const MenuKeys &menu_keys()
{
    static const MenuKeys k;
    return k;
}

}  // namespace

t_jcommand *jcommand_fromdictionary(t_object *d)
{
    JmenuCommandFields f;
    return jcommand_fields(d, f) ? jcommand_fromfields(f) : nullptr;
}

void jmenu_fields(t_object *d, JmenuMenuFields &f)
{
    const MenuKeys &k = menu_keys();
    long ac = 0;
    t_atom *av = nullptr;
    for (t_symbol *form : k.commands)
        if (dictionary_hasentry(dict(d), form)) {
            if (dictionary_getatoms_ext(dict(d), form, 0, &ac, &av) != 0)
                ac = 0;
            break;
        }
    t_atom_long flags = 0;
    dictionary_getlong(dict(d), k.flags, &flags);
    f.flags = static_cast<long>(flags);
    f.defaultcommand = field_sym(d, k.defaultcommand, nullptr, nullptr);
    f.id = field_sym(d, k.id, nullptr, empty());
    f.label = field_sym(d, k.label, k.label_mac, empty());
    f.enabler = field_sym(d, k.enabler, nullptr, empty());
    f.icon = field_sym(d, k.icon, nullptr, nullptr);
    f.downicon = field_sym(d, k.downicon, nullptr, nullptr);
    f.caption = field_sym(d, k.caption, nullptr, nullptr);
    f.downcaption = field_sym(d, k.downcaption, nullptr, nullptr);
    f.navkey = field_sym(d, k.navkey, nullptr, empty())->s_name[0];
    f.entries.reserve(static_cast<size_t>(ac));
    for (long i = 0; i < ac; ++i)
        if (t_symbol *s = jmenu_entrysym(av + i))
            f.entries.push_back(s);
}

t_jcommand *jcommand_lookup(t_symbol *name) noexcept
{
    jmenu_interface_ensure();
    auto found = s_jmenu.commands.find(name);
    return found == s_jmenu.commands.end() ? nullptr : found->second;
}

t_jcommand *jcommand_fromid(long id)
{
    jmenu_interface_ensure();
    auto found = s_jmenu.idcommands.find(id);
    return found == s_jmenu.idcommands.end() ? nullptr : found->second;
}

t_jmenuitem *jmenuitem_fromid(long id)
{
    jmenu_interface_ensure();
    auto found = s_jmenu.iditems.find(id);
    return found == s_jmenu.iditems.end() ? nullptr : found->second;
}

void jmenu_command_setid(t_symbol *name, long id) noexcept
{
    t_jcommand *cmd = jcommand_lookup(name);
    if (!cmd || s_jmenu.idcommands.count(id))
        return;
    cmd->id = id;
    s_jmenu.idcommands[id] = cmd;
}

// The toolkit's standard edit commands keep their ids, so the toolkit's
// text editors answer them.
int jmenu_jucecommandid(t_symbol *name)
{
    static const struct {
        t_symbol *name;
        int id;
    } edit[] = {{gensym("cut"), 0x1003},       {gensym("copy"), 0x1004}, {gensym("paste"), 0x1005},
                {gensym("selectall"), 0x1006}, {gensym("undo"), 0x1008}, {gensym("redo"), 0x1009}};
    for (const auto &e : edit)
        if (name == e.name)
            return e.id;
    return 0;
}

long jmenu_nextid(t_jcommand *cmd)
{
    if (int id = cmd ? jmenu_jucecommandid(cmd->name) : 0)
        return id;
    return ++s_jmenu.idcounter;
}

void jmenu_inhibitupdates(long flag) noexcept { s_jmenu.inhibit = flag; }

// ---- Classes and the interface file ------------------------------------------------------


void jmenu_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_jmenu.initialised)
        return;
    s_jmenu.initialised = true;
    s_jmenu.separator.kind = JMENUITEM_SEPARATOR;
    auto b = classbuild<t_jcommand>::make<nullptr, jcommand_free>("command");
    class_obexoffset_set(b.klass(), static_cast<long>(offsetof(t_jcommand, obex)));
    b.registerclass("nobox");
    s_command_class = b.klass();
    jmenu_registerclasses();
    jmenubar_registerclasses();
}


namespace {

// The dictionaries of the array under the key, in order. Any thread.
template <typename F>
void each_definition(t_object *d, t_symbol *key, F f)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms_ext(dict(d), key, 0, &ac, &av) != 0)
        return;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ && object_classname(atom_getobj(av + i)) == names().dictionary)
            f(static_cast<t_object *>(atom_getobj(av + i)));
}

}  // namespace

void jmenu_each_dictionary(t_object *d, const char *key, void (*reader)(t_object *entry))
{
    each_definition(d, dict_key(key).key, reader);
}

void jmenu_interface_digest(t_object *interface_dict, JmenuDigest &out)
{
    out.source = interface_dict;
    each_definition(interface_dict, menu_keys().commandlist, [&out](t_object *e) {
        JmenuCommandFields f;
        if (jcommand_fields(e, f))
            out.commands.push_back(f);
    });
    each_definition(interface_dict, menu_keys().menus, [&out](t_object *e) {
        out.menus.emplace_back();
        jmenu_fields(e, out.menus.back());
    });
}

void *jmenu_interface_digestfile(t_dictionary *file)
{
    t_object *interface_dict = nullptr;
    if (!file || dictionary_getdictionary(file, gensym("interface"), &interface_dict) != 0 || !interface_dict)
        return nullptr;
    try {
        auto digest = std::make_unique<JmenuDigest>();
        jmenu_interface_digest(interface_dict, *digest);
        return digest.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void jmenu_interface_digestrelease(void *digest) { delete static_cast<JmenuDigest *>(digest); }

long jmenu_interface_fromdigest(t_object *interface_dict, const JmenuDigest &digest)
{
    jmenu_init();
    for (const JmenuCommandFields &f : digest.commands)
        jcommand_fromfields(f);
    for (const JmenuMenuFields &f : digest.menus)
        jmenu_fromfields(f);
    t_object *bar = nullptr;
    if (dictionary_getdictionary(dict(interface_dict), gensym("menubar"), &bar) == 0 && bar)
        jmenubar_fromdictionary_app(bar);
    jmenubar_sections_fromdictionary(interface_dict);
    return 0;
}

long jmenu_interface_fromdictionary(t_object *interface_dict)
{
    JmenuDigest digest;
    try {
        jmenu_interface_digest(interface_dict, digest);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return jmenu_interface_fromdigest(interface_dict, digest);
}

t_object *jmenu_interface_getdictionary(void)
{
    jmenu_interface_ensure();
    return s_jmenu.interfacedict;
}

long jmenu_interface_fromjsonfile(const char *name, short path)
{
    // The program read the file beside its start-up when it could, and
    // its commands and menus with it.
    void *ahead = nullptr;
    t_dictionary *file = file_prefetch_take(PREFETCH_INTERFACE, name, path, &ahead);
    std::unique_ptr<JmenuDigest> digest(static_cast<JmenuDigest *>(ahead));
    long err = file ? 0 : dictionary_read(name, path, &file);
    if (err || !file)
        return err ? err : -1;
    t_object *interface_dict = nullptr;
    if (dictionary_getdictionary(file, gensym("interface"), &interface_dict) != 0 || !interface_dict) {
        object_free(file);
        return -1;
    }
    dictionary_chuckentry(file, gensym("interface"));
    object_free(file);
    if (s_jmenu.interfacedict)
        object_free(s_jmenu.interfacedict);
    s_jmenu.interfacedict = interface_dict;
    if (digest && digest->source == interface_dict)
        return jmenu_interface_fromdigest(interface_dict, *digest);
    return jmenu_interface_fromdictionary(interface_dict);
}

long jmenu_interface_fromfile(const char *name, short path) noexcept
{
    char filename[512];
    strncpy_zero(filename, name ? name : "", sizeof filename);
    t_fourcc type = 0;
    if (!path_exists(path, filename))
        return -1;
    // A suffix the registry does not know is sniffed ("TEXT" for text).
    if (!getfiletype(filename, path, &type) || !type)
        path_getkivfiletype(filename, path, &type);
    if (type != fileformat_fourcc("TEXT") && type != fileformat_fourcc("JSON"))
        return 0;
    return jmenu_interface_fromjsonfile(filename, path);
}

// The tables' test-only reset lives with the menus (jmenu.cpp), which own
// most of what the tables point at.
