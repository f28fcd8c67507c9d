// Commands of the interface definitions: their tables, the shortcut
// grammar, command attributes that move check marks, and the reading of
// the interface file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/fileprefetch.h"
#include "app/jmenu_internal.h"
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

// One set of tables serves the functions here and, through jmenu_state, the other menu code:
// commands by name, commands and items by id, replaced duplicates, the id counter and the
// interface dictionary last read. Nothing here locks them.
JmenuState s_jmenu;

// Set by jmenu_init. jcommand_new allocates from it, so the classes must be registered before the
// first command is made.
t_kivclass *s_command_class = nullptr;

// The names the definitions are read with, interned once for the run.
struct Names {
    t_symbol *empty = gensym("");
    t_symbol *dictionary = gensym("dictionary");
    t_symbol *kiv = gensym("kiv");
};

const Names &names()
{
    // Built at the first call rather than while the program loads, so this table interns nothing
    // until a definition is read.
    static const Names n;
    return n;
}

t_symbol *empty() { return names().empty; }

// The free method of the command class. The two vectors go, but the menus they point at are left
// alone. Only a command with an enummsg is given enummenus, and deleting null does nothing.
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
    // The index counts from 0 over all entries of the menu's own list, whatever their kind: value
    // 2 matches the third entry.
    if (by == CheckBy::index) {
        long position = 0;
        for (t_jmenuitem *i : *menu->items) {
            if (i == item)
                break;
            ++position;
        }
        return atom_getlong(value) == position;
    }
    // Name and number are compared with the text shown in the native menu, whose positions count
    // from 1, hence the minus one. By number, only the leading digits count: "512 samples" matches
    // 512, and a text without leading digits reads as 0.
    const std::string &text = menu->native->items.at(item->position - 1)->text;
    if (by == CheckBy::number)
        return std::strtol(text.c_str(), nullptr, 10) == atom_getlong(value);
    return atom_getsym(value) == gensym(text.c_str());
}

bool value_empty(CheckBy by, const t_atom *value)
{
    // Only a name can be empty. For number and index 0 is a real value, so index 0 still marks the
    // first entry.
    return by == CheckBy::name && (atom_gettype(value) != A_SYM || atom_getsym(value) == gensym(""));
}

// Sets the check mark of the command's items (kind 1) in its menus that
// match the value.
void jmenu_itercheck(t_jcommand *cmd, CheckBy by, const t_atom *value, long check)
{
    if (value_empty(by, value))
        return;
    // One command can stand behind several items and in several menus, so the search goes on after
    // a match. Items whose position is not above 0 are passed over, since position - 1 would be no
    // index into the native items.
    for (t_jmenu *menu : *cmd->menus)
        for (t_jmenuitem *item : *menu->items)
            if (item->kind == JMENUITEM_COMMAND && item->command == cmd && item->position > 0 &&
                item_matches(menu, item, by, value))
                menu->native->items.at(item->position - 1)->checked = check != 0;
}

// Runs as the attribute's set filter. It clears the marks that match the value read back from the
// attribute, then marks those that match the incoming one. Going from 256 to 512 by number
// unchecks "256" and checks "512". Clearing comes first, so setting the same value again leaves
// its item checked.
template <CheckBy By>
t_kiv_err jcommand_attr_setby(t_jcommand *x, t_object *attr, long ac, t_atom *av)
{
    // Before jcommand_new has made the menu list there is nothing to mark.
    if (!x->menus || ac < 1 || !av)
        return 0;
    long oldc = 0;
    t_atom *oldv = nullptr;
    t_symbol *name = reinterpret_cast<t_attr *>(attr)->name;
    if (name && object_attr_getvalueof(x, name, &oldc, &oldv) == 0 && oldc > 0)
        jmenu_itercheck(x, By, oldv, 0);
    // The value was copied into memory this function must release, also when it came back with no
    // atoms.
    if (oldv)
        sysmem_freeptr(oldv);
    jmenu_itercheck(x, By, av, 1);
    return 0;
}

// Turns one entry of a definition's "attributes" into an attribute on this command object alone,
// starting at 0. The entry's "type" picks the comparison: "name", "number" or "index". With
// another type, or none, the attribute exists but moves no marks.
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
        proc = classbuild_detail::to_method(jcommand_attr_setby<CheckBy::name>);
    else if (type == gensym("number"))
        proc = classbuild_detail::to_method(jcommand_attr_setby<CheckBy::number>);
    else if (type == gensym("index"))
        proc = classbuild_detail::to_method(jcommand_attr_setby<CheckBy::index>);
    // The filter goes on after the attribute was created with its 0, so that first value does not
    // pass through it.
    if (proc)
        attr_addfilterset_proc(attr, proc);
}

// ---- Dictionaries ----------------------------------------------------------------------------

t_dictionary *dict(t_object *d) { return reinterpret_cast<t_dictionary *>(d); }

t_symbol *suffixed(const char *key, const char *suffix)
{
    // A key and suffix of more than 299 bytes together are cut to fit the buffer.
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
    // The table size must stay a power of two: the top 7 bits of the mixed address give a home
    // slot from 0 to 127, and the mask wraps the probe, so home 126 tries 126, 127, 0, 1 and so
    // on.
    constexpr unsigned kSlotBits = 7;
    constexpr size_t kSlots = size_t{1} << kSlotBits;
    static DictKey cache[kSlots];
    uint64_t mixed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    size_t home = static_cast<size_t>(mixed >> (64 - kSlotBits));
    for (size_t probe = 0; probe < kSlots; ++probe) {
        DictKey &k = cache[(home + probe) & (kSlots - 1)];
        // Slots are never emptied, so the first free one proves that the address is not stored
        // further on. The free-slot test comes first because k.key is still null there.
        if (!k.text || k.text == key) {
            // The whole slot is replaced, not just its key, so twins made for an earlier text at
            // the same address are dropped with it.
            if (!k.text || std::strcmp(k.key->s_name, key) != 0)
                k = DictKey{key, gensym(key)};
            return k;
        }
    }
    // Full of other keys (only texts in ever new buffers would fill it).
    DictKey &k = cache[home];
    // The home slot is overwritten, so a reference handed out for it earlier now describes the new
    // key. Callers should finish with one DictKey before asking for another.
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

JmenuState &jmenu_state() { return s_jmenu; }

// True only when x has a method for the message and its first argument type is A_CANT. A missing
// object, message or method, or ordinary argument types, answer false.
bool jmenu_hasdirect(t_object *x, t_symbol *message)
{
    if (!x || !message)
        return false;
    t_messlist *m = object_mess(x, message);
    return m && m->m_fun && m->m_type[0] == A_CANT;
}

// Symbols come back as they are and string objects are interned. Numbers and other objects give
// null, which the callers turn into their default.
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

t_symbol *jmenu_dictsym(t_object *d, const char *key, t_symbol *def, bool mac)
{
    DictKey &k = dict_key(key);
    t_atom a;
    // The "_mac" twin is asked only when the plain key is missing and the caller allows it. With
    // "label" absent and "label_mac" present, the latter is used. A plain key holding a number
    // ends the search and gives the default.
    if (dictionary_getatom(dict(d), k.key, &a) != 0 && (!mac || dictionary_getatom(dict(d), mac_of(k), &a) != 0))
        return def;
    t_symbol *s = jmenu_entrysym(&a);
    return s ? s : def;
}

namespace {

// The keys one definition holds, read once. A command's definition names a
// few of the twenty fields a command may have, and asking the dictionary
// for each missing one cost more than reading those it holds. Without the
// list (no memory for it) every field is asked for.
class Definition {
public:
    explicit Definition(t_object *d) : d_(d)
    {
        if (dictionary_getkeys(dict(d), &count_, &keys_) != 0) {
            keys_ = nullptr;
            // A count of -1 means the keys could not be listed, which holds must tell apart from
            // 0, a definition without keys.
            count_ = -1;
        }
    }
    ~Definition()
    {
        if (keys_)
            dictionary_freekeys(dict(d_), count_, keys_);
    }
    // Each object frees its own key list, so a copy would free the same list twice.
    Definition(const Definition &) = delete;
    Definition &operator=(const Definition &) = delete;

    bool holds(t_symbol *key) const
    {
        if (count_ < 0)
            return true;
        // Keys are interned symbols, so comparing pointers is enough. The list is the one taken at
        // construction: keys added to the dictionary afterwards are not seen.
        for (long i = 0; i < count_; ++i)
            if (keys_[i] == key)
                return true;
        return false;
    }

    // As jmenu_dictsym reads the field.
    t_symbol *sym(const char *key, t_symbol *def, bool mac = false)
    {
        DictKey &k = dict_key(key);
        t_atom a;
        if (!fetch(k.key, &a) && (!mac || !fetch(mac_of(k), &a)))
            return def;
        t_symbol *s = jmenu_entrysym(&a);
        return s ? s : def;
    }

    // The field's number, or the "_mac" form's, or the default.
    long number(const char *key, long def)
    {
        // Unlike sym, this tries the "_mac" twin every time, without a flag from the caller.
        DictKey &k = dict_key(key);
        t_atom a;
        if (!fetch(k.key, &a) && !fetch(mac_of(k), &a))
            return def;
        return static_cast<long>(atom_getlong(&a));
    }

private:
    bool fetch(t_symbol *key, t_atom *a) const { return holds(key) && dictionary_getatom(dict(d_), key, a) == 0; }

    t_object *d_;
    long count_ = 0;
    t_symbol **keys_ = nullptr;
};

}  // namespace

// Picks one form of an array key. For "items" the order is "items_runtime", "items_runtime_mac",
// "items", "items_mac". The first one present decides: if its atoms cannot be read the answer is
// -1, and later forms are not tried.
long jmenu_platform_getatomarray(t_object *d, const char *key, long *ac, t_atom **av)
{
    DictKey &k = dict_key(key);
    if (!k.runtime) {
        k.runtime = suffixed(k.key->s_name, "_runtime");
        k.runtime_mac = suffixed(k.runtime->s_name, "_mac");
    }
    t_symbol *const keys[] = {k.runtime, k.runtime_mac, k.key, mac_of(k)};
    for (t_symbol *form : keys)
        if (dictionary_hasentry(dict(d), form))
            return dictionary_getatoms(dict(d), form, ac, av) == 0 ? 0 : -1;
    return -1;
}

// ---- The shortcut grammar --------------------------------------------------------------------

void jmenu_parseshortcut(const char *text, t_jshortcut *out)
{
    *out = t_jshortcut{};
    // Null or empty text leaves the cleared shortcut, which callers see as no shortcut.
    if (!text || !*text)
        return;
    short modifiers = 0;
    // Modifiers are found as lower-case words anywhere in the text, in any order. Other words set
    // nothing.
    if (std::strstr(text, "shift"))
        modifiers |= JSHORTCUT_SHIFT;
    if (std::strstr(text, "alt") || std::strstr(text, "opt"))
        modifiers |= JSHORTCUT_OPTION;
    if (std::strstr(text, "ctrl"))
        modifiers |= JSHORTCUT_CONTROL;
    const char *f = std::strchr(text, 'F');
    // A capital F with something after it is taken as a function key: "shift-F5" gives fkey 5 with
    // shift. In "ctrl-F" nothing follows, so the F is handled below as a character.
    if (f && f[1]) {
        long n = std::strtol(f + 1, nullptr, 10);
        // A number outside 1 to 99, or no number at all, returns with the shortcut still cleared
        // and its modifiers dropped.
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
        // The key is the last byte of the text: "ctrl-s" gives 's', 115, with control. The cast
        // keeps bytes above 127 positive.
        out->key = static_cast<unsigned char>(text[std::strlen(text) - 1]);
    }
}

void jcommand_setshortcut(t_jcommand *cmd, const char *text) { jmenu_parseshortcut(text, &cmd->shortcut); }

// ---- Commands -----------------------------------------------------------------------------

t_jcommand *jcommand_new(t_symbol *name, t_symbol *label, t_symbol *target, t_symbol *enumtarget,
                         t_symbol *enummsg, t_symbol *invmsg, t_symbol *invlabel, t_symbol *shortcut, long flags,
                         char navkey, t_symbol *icon, t_symbol *downicon, t_symbol *caption,
                         t_symbol *downcaption, t_symbol *cluename, t_symbol *color, long ac, t_atom *av)
{
    // The command tables are changed without a lock, so commands are made on the main thread only.
    KIV_ASSERT_MAIN_THREAD();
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
    if (shortcut && shortcut->s_name[0])
        jcommand_setshortcut(x, shortcut->s_name);
    // Atoms that are not dictionaries are skipped. This runs while x->menus is still unset, so the
    // new attributes have no items to act on yet.
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ && object_classname(atom_getobj(av + i)) == names().dictionary)
            jcommand_addattr_fromdictionary(x, static_cast<t_object *>(atom_getobj(av + i)));
    x->menus = new std::vector<t_jmenu *>;
    // The second list marks a command that has an enummsg; for the others it is not created.
    if (enummsg != empty())
        x->enummenus = new std::vector<t_jmenu *>;
    auto found = s_jmenu.commands.find(name);
    if (found != s_jmenu.commands.end()) {
        cpost("jcommand_new: duplicate command for %s\n", name->s_name);
        // A later definition replaces an earlier one under its name. The old object is kept in
        // retired instead of being freed, because idcommands and menu items may still point at it.
        s_jmenu.retired.push_back(found->second);
    }
    s_jmenu.commands[name] = x;
    return x;
}

t_jcommand *jcommand_fromdictionary(t_object *d)
{
    Definition def(d);
    // "message" is the command's name and the one required field: without it no command is made.
    t_symbol *name = def.sym("message", nullptr);
    if (!name)
        return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_symbol *attributes = dict_key("attributes").key;
    // Attributes that are missing or unreadable count as none, and the command is still made.
    if (!def.holds(attributes) || dictionary_getatoms(dict(d), attributes, &ac, &av) != 0)
        ac = 0;
    t_symbol *navkey = def.sym("navkey", empty());
    // Only label, invlabel and shortcut may come from a "_mac" twin among the texts. Missing icons
    // and captions stay null, while the other texts become the empty symbol, which jcommand_new
    // compares against. An empty navkey passes the zero character.
    return jcommand_new(name, def.sym("label", empty(), true), def.sym("target", names().kiv),
                        def.sym("enumtarget", empty()), def.sym("enummsg", empty()), def.sym("invmsg", empty()),
                        def.sym("invlabel", empty(), true), def.sym("shortcut", empty(), true),
                        def.number("flags", 0), navkey->s_name[0], def.sym("icon", nullptr),
                        def.sym("downicon", nullptr), def.sym("caption", nullptr), def.sym("downcaption", nullptr),
                        def.sym("cluename", empty()), def.sym("color", empty()), ac, av);
}

t_jcommand *jcommand_lookup(t_symbol *name) noexcept
{
    auto found = s_jmenu.commands.find(name);
    return found == s_jmenu.commands.end() ? nullptr : found->second;
}

t_jcommand *jcommand_fromid(long id)
{
    auto found = s_jmenu.idcommands.find(id);
    return found == s_jmenu.idcommands.end() ? nullptr : found->second;
}

t_jmenuitem *jmenuitem_fromid(long id)
{
    auto found = s_jmenu.iditems.find(id);
    return found == s_jmenu.iditems.end() ? nullptr : found->second;
}

// The first command to get an id keeps it: an unknown name or a taken id changes nothing. A
// command given a second id is found under both, and its own id field holds the latest.
void jmenu_command_setid(t_symbol *name, long id) noexcept
{
    t_jcommand *cmd = jcommand_lookup(name);
    if (!cmd || s_jmenu.idcommands.count(id))
        return;
    cmd->id = id;
    s_jmenu.idcommands[id] = cmd;
}

long jmenu_nextid(t_jcommand *cmd)
{
    // The toolkit's standard edit commands keep their ids, so the
    // toolkit's text editors answer them.
    static const struct {
        t_symbol *name;
        long id;
    } edit[] = {{gensym("cut"), 4099},       {gensym("copy"), 4100}, {gensym("paste"), 4101},
                {gensym("selectall"), 4102}, {gensym("undo"), 4104}, {gensym("redo"), 4105}};
    if (cmd)
        for (const auto &e : edit)
            if (cmd->name == e.name)
                return e.id;
    // Other commands, and a null cmd, take the next number from the counter. The fixed edit ids
    // above do not advance it.
    return ++s_jmenu.idcounter;
}

void jmenu_inhibitupdates(long flag) noexcept { s_jmenu.inhibit = flag; }

// ---- Classes and the interface file ------------------------------------------------------


void jmenu_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Callers may ask repeatedly, as each reading of an interface does; the classes are registered
    // once.
    if (s_jmenu.initialised)
        return;
    s_jmenu.initialised = true;
    s_jmenu.separator.kind = JMENUITEM_SEPARATOR;
    auto b = classbuild<t_jcommand>::make<nullptr, jcommand_free>("command");
    // Tells the class where the obex field lies, before registration.
    class_obexoffset_set(b.klass(), static_cast<long>(offsetof(t_jcommand, obex)));
    b.registerclass("nobox");
    s_command_class = b.klass();
    jmenu_registerclasses();
    jmenubar_registerclasses();
}


// Hands each dictionary in the array under key to the reader, in order. A missing key reads
// nothing, and atoms that are not dictionaries are skipped.
void jmenu_each_dictionary(t_object *d, const char *key, void (*reader)(t_object *entry))
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(dict(d), dict_key(key).key, &ac, &av) != 0)
        return;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ && object_classname(atom_getobj(av + i)) == names().dictionary)
            reader(static_cast<t_object *>(atom_getobj(av + i)));
}

long jmenu_interface_fromdictionary(t_object *interface_dict)
{
    jmenu_init();
    // Commands are read first, so they are in the table by the time the menus and the menu bar are
    // built.
    jmenu_each_dictionary(interface_dict, "commands", [](t_object *e) { jcommand_fromdictionary(e); });
    jmenu_each_dictionary(interface_dict, "menus", [](t_object *e) { jmenu_fromdictionary(e); });
    t_object *bar = nullptr;
    if (dictionary_getdictionary(dict(interface_dict), gensym("menubar"), &bar) == 0 && bar)
        jmenubar_fromdictionary_app(bar);
    jmenubar_sections_fromdictionary(interface_dict);
    return 0;
}

t_object *jmenu_interface_getdictionary(void) { return s_jmenu.interfacedict; }

long jmenu_interface_fromjsonfile(const char *name, short path)
{
    // The program read the file beside its start-up when it could.
    t_dictionary *file = file_prefetch_take(PREFETCH_INTERFACE, name, path);
    // The disk is read only when no parsed file was handed over. Either way the dictionary belongs
    // to this function, which must free it on every path.
    long err = file ? 0 : dictionary_read(name, path, &file);
    if (err || !file)
        return err ? err : -1;
    t_object *interface_dict = nullptr;
    if (dictionary_getdictionary(file, gensym("interface"), &interface_dict) != 0 || !interface_dict) {
        object_free(file);
        return -1;
    }
    // Takes the entry out without freeing its value, so freeing the file on the next line leaves
    // interface_dict alive.
    dictionary_chuckentry(file, gensym("interface"));
    object_free(file);
    // The kept dictionary is replaced only once the new file has proved to hold an "interface"
    // entry; a failed reading leaves the earlier one in place.
    if (s_jmenu.interfacedict)
        object_free(s_jmenu.interfacedict);
    s_jmenu.interfacedict = interface_dict;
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
    // A file of another type is passed over and answers 0, whereas a missing file answers -1.
    if (type != fileformat_fourcc("TEXT") && type != fileformat_fourcc("JSON"))
        return 0;
    return jmenu_interface_fromjsonfile(filename, path);
}

// The tables' test-only reset lives with the menus (jmenu.cpp), which own
// most of what the tables point at.
