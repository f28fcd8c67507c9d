// The font panel's object (see fontpanel.h). Main thread only, no locks.
#include "patcher/editing/fontpanel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "patcher/jpatcher_internal.h"

namespace {

// Keeps one font panel object in step with the active window's selection and applies the panel's
// choices to it. Changes of the application's attributes arrive in panel_notify: a new active
// window becomes the client through setview, and a chosen font, size, face or colour goes to the
// targets through apply. Changes in the client make the targets be read again, and
// fontpanel_refresh then shows the first target's font through the installed hooks. All state is
// in s_panel, and the panel is made on first use by fontpanel_getinstance, which also loads the
// recent and favourite lists; fontpanel_shutdown writes them back. Windows that are not patcher
// views can join as clients by way of the attributes added in fontpanel_clientwindow_initclass.
t_symbol *sym(const char *text) { return gensym(text); }

constexpr size_t kMaxRecent = 20;
constexpr const char *kRecentFile = "recentfonts.kivfonts";
constexpr const char *kFavoritesFile = "favoritefonts.kivfonts";

// A font list: names in their order, and whether it changed since its file
// was read (an unchanged list leaves its file alone, unreadable or not).
struct FontList {
    std::vector<t_symbol *> names;
    bool changed = false;
    // Symbols are unique for each name, so comparing pointers compares names.
    bool has(t_symbol *s) const { return std::find(names.begin(), names.end(), s) != names.end(); }
};

// The object carries only its header, so that it can be attached to others and notified; what the
// panel knows is in s_panel.
struct t_fontpanel {
    t_object ob;
};

struct FontPanelState {
    t_kivclass *klass = nullptr;
    t_fontpanel *instance = nullptr;
    // Plain pointers, not owned. They are replaced whenever the client's "fonttarget" is read and
    // dropped when the client is freed.
    std::vector<t_object *> targets;
    t_object *client = nullptr;
    // Set between the client's "startdrag" and "enddrag"; meanwhile its attribute changes are not
    // followed.
    bool dragging = false;
    // Set when the targets become different ones, and cleared when fontpanel_addrecent adds a
    // font. It decides whether the newest recent font is replaced or kept.
    bool targetschanged = false;
    FontList recent;
    FontList favorites;
    // The dictionaries handed out: rebuilt at every request.
    t_dictionary *recentdict = nullptr;
    t_dictionary *fixedrecentdict = nullptr;
    t_dictionary *favoritesdict = nullptr;
    const fontpanel_hooks *hooks = nullptr;
};

FontPanelState s_panel;

const fontpanel_hooks &hooks()
{
    // An empty table stands in when none is installed, so callers test single members and never
    // the table itself.
    static const fontpanel_hooks none{};
    return s_panel.hooks ? *s_panel.hooks : none;
}

short prefs_folder()
{
    short folder = 0;
    // 0 means that there is no folder: read_list then gives an empty list and write_list writes
    // nothing.
    return preferences_path("", 1, &folder) == 0 ? folder : 0;
}

// A missing or unreadable file gives an empty list; every key of a
// dictionary file counts as a font name, whatever its value.
FontList read_list(const char *file)
{
    FontList list;
    short folder = prefs_folder();
    if (!folder || !path_exists(folder, file))
        return list;
    t_dictionary *d = nullptr;
    if (dictionary_read(file, folder, &d) != 0 || !d)
        return list;
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) == 0 && keys) {
        // Empty names and repeats are left out, and the order of the file is kept, since in the
        // recent list position stands for age.
        for (long i = 0; i < n; ++i)
            if (keys[i] && keys[i]->s_name[0] && !list.has(keys[i]))
                list.names.push_back(keys[i]);
        dictionary_freekeys(d, n, keys);
    }
    object_free(d);
    return list;
}

t_dictionary *list_dictionary(const std::vector<t_symbol *> &names)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    // Names go in as keys, which is all that read_list takes back from the file.
    for (t_symbol *s : names)
        dictionary_appendsym(d, s, sym(""));
    return d;
}

void write_list(FontList &list, const char *file)
{
    if (!list.changed)
        return;
    short folder = prefs_folder();
    t_dictionary *d = folder ? list_dictionary(list.names) : nullptr;
    if (!d)
        return;
    // The mark is cleared only after a successful write, so a list that could not be written is
    // still due at the next call.
    if (dictionary_write(d, file, folder) == 0)
        list.changed = false;
    object_free(d);
}

void replace_dictionary(t_dictionary *&slot, t_dictionary *d)
{
    // The slot owns its dictionary, so the old one is freed and pointers handed out earlier end
    // here. A null d just empties the slot.
    if (slot)
        object_free(slot);
    slot = d;
}

// ---- Targets ---------------------------------------------------------------------------------

bool same_targets(long ac, const t_atom *av)
{
    // Order counts too: the same objects in another order are different targets, because the first
    // one decides what the panel shows.
    if (static_cast<size_t>(ac) != s_panel.targets.size())
        return false;
    for (long i = 0; i < ac; ++i)
        if (atom_getobj(av + i) != s_panel.targets[static_cast<size_t>(i)])
            return false;
    return true;
}

void copy_targets(long ac, const t_atom *av)
{
    // Unchanged targets return before the mark is set. Otherwise every reread of the same
    // selection would look like a new one to fontpanel_addrecent.
    if (same_targets(ac, av))
        return;
    s_panel.targets.clear();
    for (long i = 0; i < ac; ++i)
        if (t_object *o = static_cast<t_object *>(atom_getobj(av + i)))
            s_panel.targets.push_back(o);
    s_panel.targetschanged = true;
}

void clear_targets()
{
    // Clearing an already empty list is no change and leaves the mark as it was.
    if (!s_panel.targets.empty())
        s_panel.targetschanged = true;
    s_panel.targets.clear();
}

// The client's "fonttarget" as the new targets.
void read_targets()
{
    long ac = 0;
    t_atom *av = nullptr;
    // With no client, or one whose "fonttarget" cannot be read, the targets are emptied instead of
    // keeping those of an earlier client.
    if (s_panel.client && object_attr_getvalueof(s_panel.client, sym("fonttarget"), &ac, &av) == 0) {
        copy_targets(ac, av);
    } else {
        clear_targets();
    }
    if (av)
        sysmem_freeptr(av);
}

void detach_client()
{
    // Detaching needs both ends; without a panel object the client is only forgotten.
    if (s_panel.client && s_panel.instance)
        object_detach_byptr(s_panel.instance, s_panel.client);
    s_panel.client = nullptr;
}

bool accepted_client(t_object *client)
{
    if (!client)
        return false;
    if (object_classname(client) == sym("patcherview"))
        return true;
    // The attribute is looked up before it is read, since a window of any class may come in here.
    return object_attr_get(client, sym("fontpanel_isclientwindow")) &&
           object_attr_getlong(client, sym("fontpanel_isclientwindow")) != 0;
}

// A patcher view whose owner (an inspector showing the same objects) says
// it inspects the current targets leaves the panel with its client.
bool owner_matches(t_object *client)
{
    if (s_panel.targets.empty() || !object_attr_get(client, sym("owner")))
        return false;
    t_object *owner = object_attr_getobj(client, sym("owner"));
    // The owner is asked only if it has the method. Without one the answer is no, and the view can
    // become the client.
    if (!owner || !zgetfn(owner, sym("matchinspectees")))
        return false;
    std::vector<t_atom> atoms(s_panel.targets.size());
    for (size_t i = 0; i < atoms.size(); ++i)
        atom_setobj(&atoms[i], s_panel.targets[i]);
    return object_method(owner, sym("matchinspectees"), reinterpret_cast<void *>(atoms.size()), atoms.data()) !=
           nullptr;
}

void setview(t_object *client, bool read)
{
    // Staying with the same client keeps its attachment and targets untouched.
    if (client == s_panel.client)
        return;
    if (client && owner_matches(client))
        return;
    detach_client();
    // The old client is already detached here. A null or unaccepted client falls through to
    // clear_targets, so the panel does not go on changing objects of a window that is no longer
    // active.
    if (accepted_client(client) && s_panel.instance) {
        s_panel.client = client;
        // Attaching is what brings the client's messages, "free" among them, to panel_notify.
        object_attach_byptr_register(s_panel.instance, client, sym("nobox"));
        // panel_set passes false because it supplies the targets itself right after.
        if (read) {
            read_targets();
            fontpanel_refresh();
        }
        return;
    }
    clear_targets();
}

// ---- Applying the panel's choices ------------------------------------------------------------

bool value_differs(t_object *target, t_symbol *attr, long count, const t_atom *values)
{
    long ac = 0;
    t_atom *av = nullptr;
    // Counts as different until proven equal, so a value that cannot be read or has another number
    // of atoms is set again.
    bool differs = true;
    if (object_attr_getvalueof(target, attr, &ac, &av) == 0 && ac == count) {
        differs = false;
        for (long i = 0; i < count && !differs; ++i) {
            const t_atom &a = av[i], &b = values[i];
            // Symbols match only symbols; all else is compared as floating point, so an integer 12
            // equals 12.0 and leads to no undo step.
            if (atom_gettype(&a) == A_SYM || atom_gettype(&b) == A_SYM)
                differs = atom_gettype(&a) != atom_gettype(&b) || atom_getsym(&a) != atom_getsym(&b);
            else
                differs = atom_getfloat(&a) != atom_getfloat(&b);
        }
    }
    if (av)
        sysmem_freeptr(av);
    return differs;
}

t_jpatchercontroller *box_controller(t_object *target)
{
    // Null for anything that is not a box in a patcher, which makes apply set the attribute
    // directly, without undo.
    if (!target || object_namespace(target) != sym("box"))
        return nullptr;
    t_object *patcher = jbox_get_patcher(target);
    return patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
}

// True when something was applied: boxes as one "changefont" step over the
// boxes whose value differs (none differing records nothing), other
// targets directly.
bool apply(t_symbol *attr, long count, t_atom *values)
{
    if (s_panel.targets.empty())
        return false;
    // The first target decides for all of them whether the change goes through a patcher
    // controller.
    if (t_jpatchercontroller *c = box_controller(s_panel.targets.front())) {
        std::vector<t_atom> marked;
        for (t_object *t : s_panel.targets)
            if (value_differs(t, attr, count, values)) {
                marked.emplace_back();
                atom_setobj(&marked.back(), t);
            }
        // Returning before the transaction begins keeps an empty step out of the undo history.
        if (marked.empty())
            return false;
        jpatchercontroller_begintransaction_localized(c, sym("changefont"));
        jpatchercontroller_setattr(c, static_cast<long>(marked.size()), marked.data(), attr, 0, count, values);
        jpatchercontroller_endtransaction(c);
        return true;
    }
    for (t_object *t : s_panel.targets)
        object_attr_setvalueof(t, attr, count, values);
    return true;
}

// A size that is not a positive finite number is no size.
bool usable(t_symbol *attr, long count, const t_atom *values)
{
    // An empty value is refused first, since the checks below read the first atom.
    if (count < 1)
        return false;
    if (attr == sym("fontname"))
        return atom_gettype(values) == A_SYM && atom_getsym(values)->s_name[0];
    if (attr == sym("fontsize")) {
        double v = atom_getfloat(values);
        return std::isfinite(v) && v > 0;
    }
    // Face and colour land here; a single component that is not finite refuses the whole value.
    for (long i = 0; i < count; ++i)
        if (!std::isfinite(atom_getfloat(values + i)))
            return false;
    return true;
}

void app_changed(t_object *app, t_symbol *name)
{
    // Pairs the application's attribute with the one set on the targets. The names do not simply
    // share an ending: the panel's "fontcolor" is the targets' "textcolor".
    static const struct {
        const char *appattr;
        const char *attr;
    } kChoices[] = {{"fontpanelfontname", "fontname"},
                    {"fontpanelfontsize", "fontsize"},
                    {"fontpanelfontface", "fontface"},
                    {"fontpanelfontcolor", "textcolor"}};
    if (name == sym("activewindow")) {
        t_object *window = object_attr_getobj(app, sym("activewindow"));
        // A window without "getassoc" gives null, and setview then clears the client and the
        // targets.
        t_object *assoc = window && zgetfn(window, sym("getassoc"))
                              ? static_cast<t_object *>(object_method(window, sym("getassoc")))
                              : nullptr;
        setview(assoc, true);
        return;
    }
    for (const auto &choice : kChoices) {
        if (name != sym(choice.appattr))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        // The steps depend on each other in this order: the value is read, checked and applied,
        // and the targets are told only if apply changed something.
        if (object_attr_getvalueof(app, name, &ac, &av) == 0 && usable(sym(choice.attr), ac, av) &&
            apply(sym(choice.attr), ac, av)) {
            // A copy: a target may change the selection when it hears.
            std::vector<t_object *> told = s_panel.targets;
            for (t_object *t : told)
                if (zgetfn(t, sym("fontinfochanged")))
                    object_method(t, sym("fontinfochanged"));
        }
        if (av)
            sysmem_freeptr(av);
        return;
    }
}

void client_changed(t_symbol *msg, void *data)
{
    if (msg == sym("startdrag")) {
        s_panel.dragging = true;
        return;
    }
    if (msg == sym("free")) {
        // The client is going away, so both its pointer and the targets read from it must be
        // dropped before anything uses them again.
        detach_client();
        clear_targets();
        return;
    }
    // The end of a drag always rereads once, to catch up on the changes passed over while it ran.
    bool reread = msg == sym("enddrag");
    if (reread)
        s_panel.dragging = false;
    if (msg == sym("attr_modified") && data && !s_panel.dragging) {
        auto *name = static_cast<t_symbol *>(object_method(data, sym("getname")));
        reread = name == sym("fonttarget") || name == sym("selectedboxes") || name == sym("editbox");
    }
    if (!reread)
        return;
    read_targets();
    // With nothing selected the panel goes on showing the last font.
    if (!s_panel.targets.empty())
        fontpanel_refresh();
}

void *panel_notify(t_fontpanel *, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    t_object *app = sym("kiv")->s_thing;
    // For "attr_modified" the data is the attribute object, which is asked for its name.
    if (sender && sender == app && msg == sym("attr_modified") && data) {
        app_changed(app, static_cast<t_symbol *>(object_method(data, sym("getname"))));
        return nullptr;
    }
    // Messages from any sender but the present client are ignored.
    if (sender && sender == s_panel.client)
        client_changed(msg, data);
    return nullptr;
}

void panel_show(t_fontpanel *)
{
    // Linux has no system panel: the preference choosing it is ignored.
    if (hooks().toolkit_show)
        hooks().toolkit_show(1);
    read_targets();
    fontpanel_refresh();
}

void panel_hide(t_fontpanel *)
{
    if (hooks().toolkit_show)
        hooks().toolkit_show(0);
}

// "set": the targets and the client given, the client's own not read.
void panel_set(t_fontpanel *, long count, t_atom *targets, t_object *client)
{
    // The client goes first: setview may clear the targets, which would undo a copy made before
    // it. A negative count is taken as 0.
    setview(client, false);
    copy_targets(std::max(count, 0L), count > 0 ? targets : nullptr);
    fontpanel_refresh();
}

void panel_free(t_fontpanel *x)
{
    // The client is detached while s_panel.instance is still set, as detach_client needs it for
    // the detaching.
    detach_client();
    if (t_object *app = sym("kiv")->s_thing)
        object_detach_byptr(x, app);
    if (s_panel.instance == x)
        s_panel.instance = nullptr;
}

void *panel_new()
{
    auto *x = static_cast<t_fontpanel *>(object_alloc(s_panel.klass));
    return x;
}

bool make_class()
{
    if (s_panel.klass)
        return true;
    using build = classbuild<t_fontpanel>;
    auto b = build::make<panel_new, panel_free, A_CANT>("fontpanel");
    if (!b.klass())
        return false;
    b.addmethod<panel_notify, A_CANT>("notify");
    b.addmethod<panel_show, A_CANT>("show");
    b.addmethod<panel_hide, A_CANT>("hide");
    b.addmethod<panel_set, A_CANT>("set");
    if (b.registerclass("nobox") != 0)
        return false;
    // Stored only after registration succeeds, so a failed attempt is made again at the next call.
    s_panel.klass = b.klass();
    return true;
}

// ---- What the panel shows --------------------------------------------------------------------

struct TargetFont {
    t_symbol *name = nullptr;
    long face = 0;
    double size = 0;
    long fixedwidth = 0;
    t_jrgba color = {0, 0, 0, 1};
    // Bits for what differs among the targets: 1 the name, 2 the face, 4 the size. Equal names
    // with different faces and sizes give 2 + 4 = 6.
    long mixed = 0;
};

t_symbol *font_name(t_object *t)
{
    return object_attr_get(t, sym("fontname")) ? object_attr_getsym(t, sym("fontname")) : nullptr;
}

TargetFont target_font()
{
    TargetFont f;
    if (s_panel.targets.empty())
        return f;
    t_object *first = s_panel.targets.front();
    f.name = font_name(first);
    f.face = object_attr_getlong(first, sym("fontface"));
    f.size = object_attr_getfloat(first, sym("fontsize"));
    f.fixedwidth = object_attr_getlong(first, sym("fontpanel_isfixedwidth"));
    double rgba[4] = {};
    // The colour is taken only if all four components were read; otherwise opaque black stays.
    if (object_attr_get(first, sym("textcolor")) && object_attr_getdouble_array(first, sym("textcolor"), 4, rgba) == 4)
        f.color = {rgba[0], rgba[1], rgba[2], rgba[3]};
    // Ends early once all three bits are set (7), as further targets could add nothing. Colour and
    // fixed width come from the first target alone.
    for (size_t i = 1; i < s_panel.targets.size() && f.mixed != 7; ++i) {
        t_object *t = s_panel.targets[i];
        if (font_name(t) != f.name)
            f.mixed |= 1;
        if (object_attr_getlong(t, sym("fontface")) != f.face)
            f.mixed |= 2;
        if (object_attr_getfloat(t, sym("fontsize")) != f.size)
            f.mixed |= 4;
    }
    return f;
}

bool is_fixedwidth(t_symbol *name)
{
    // Without the hook every font counts as fixed width, so filtering lets all names through.
    return !hooks().isfixedwidth || hooks().isfixedwidth(name->s_name) != 0;
}

// ---- Client windows --------------------------------------------------------------------------

t_dictionary *client_info(t_object *window, bool make)
{
    t_object *d = nullptr;
    // The window keeps its font settings in a dictionary stored with the object itself. Only a
    // setter passes make, so reading a window's font creates nothing.
    if (object_obex_lookup(window, sym("##fontpanelclient##"), &d) == 0 && d)
        return reinterpret_cast<t_dictionary *>(d);
    if (!make)
        return nullptr;
    t_dictionary *fresh = dictionary_new();
    // The window takes over the dictionary only if storing works; otherwise it is freed here.
    if (fresh && object_obex_store(window, sym("##fontpanelclient##"), reinterpret_cast<t_object *>(fresh)) != 0) {
        object_free(fresh);
        return nullptr;
    }
    return fresh;
}

t_kiv_err answer(long *ac, t_atom **av, long n)
{
    char alloc = 0;
    return atom_alloc_array(n, ac, av, &alloc);
}

t_kiv_err fonttarget_get(t_object *x, t_object *, long *ac, t_atom **av)
{
    if (t_kiv_err err = answer(ac, av, 1))
        return err;
    // The window is its own target, so the panel reads and sets the font attributes on the window
    // itself.
    atom_setobj(*av, x);
    return 0;
}

t_kiv_err isclient_get(t_object *, t_object *, long *ac, t_atom **av)
{
    if (t_kiv_err err = answer(ac, av, 1))
        return err;
    atom_setlong(*av, 1);
    return 0;
}

t_kiv_err info_get(t_object *x, t_object *attr, long *ac, t_atom **av)
{
    // One getter serves all the font attributes, with the attribute's name as the key into the
    // window's dictionary.
    t_symbol *name = attr_getname(attr);
    t_dictionary *d = client_info(x, false);
    long n = 0;
    t_atom *stored = nullptr;
    if (d && dictionary_getatoms(d, name, &n, &stored) == 0 && n > 0) {
        if (t_kiv_err err = answer(ac, av, n))
            return err;
        // The caller gets a copy, because the stored atoms belong to the dictionary.
        std::memcpy(*av, stored, sizeof(t_atom) * static_cast<size_t>(n));
        return 0;
    }
    // Defaults: the default font, plain, 12 points, black, proportional.
    const bool color = name == sym("fontcolor");
    if (t_kiv_err err = answer(ac, av, color ? 4 : 1))
        return err;
    if (name == sym("fontname"))
        atom_setsym(*av, sym("Arial"));
    else if (name == sym("fontsize"))
        atom_setfloat(*av, 12);
    else if (color)
        for (long i = 0; i < 4; ++i)
            atom_setfloat(*av + i, i == 3 ? 1 : 0);
    else
        atom_setlong(*av, 0);
    return 0;
}

t_kiv_err info_set(t_object *x, t_object *attr, long ac, t_atom *av)
{
    t_symbol *name = attr_getname(attr);
    if (ac < 1 || !av)
        return -1;
    // The same limits as in usable, needed here as well because the attributes can be set without
    // going through the panel.
    if (name == sym("fontname") && (atom_gettype(av) != A_SYM || !atom_getsym(av)->s_name[0]))
        return -1;
    if (name == sym("fontsize") && !(std::isfinite(atom_getfloat(av)) && atom_getfloat(av) > 0))
        return -1;
    t_dictionary *d = client_info(x, true);
    if (!d)
        return -4;
    // Extra atoms are cut off: a colour of six values keeps its first four, and every other
    // attribute keeps one.
    return dictionary_appendatoms(d, name, name == sym("fontcolor") ? std::min(ac, 4L) : 1, av);
}

t_atom_long show_command(t_object *x)
{
    t_object *panel = fontpanel_getinstance();
    if (!panel)
        return 1;
    long ac = 0;
    t_atom *av = nullptr;
    // The window is made the client, with its targets, before the panel is shown, as "show" reads
    // the targets from the client again.
    if (object_attr_getvalueof(x, sym("fonttarget"), &ac, &av) == 0)
        object_method(panel, sym("set"), reinterpret_cast<void *>(ac), av, x);
    if (av)
        sysmem_freeptr(av);
    object_method(panel, sym("show"));
    return 1;
}

t_atom_long hide_command(t_object *)
{
    if (t_object *panel = fontpanel_getinstance())
        object_method(panel, sym("hide"));
    return 1;
}

}  // namespace

// Only the pointer is kept, so the table must live as long as it is installed. Null goes back to
// no hooks.
void fontpanel_set_hooks(const fontpanel_hooks *h) { s_panel.hooks = h; }

t_object *fontpanel_getinstance()
{
    KIV_ASSERT_MAIN_THREAD();
    if (s_panel.instance)
        return &s_panel.instance->ob;
    if (!make_class())
        return nullptr;
    s_panel.recent = read_list(kRecentFile);
    s_panel.favorites = read_list(kFavoritesFile);
    auto *x = static_cast<t_fontpanel *>(object_new(sym("nobox"), sym("fontpanel")));
    if (!x)
        return nullptr;
    // Must be set before the application is consulted: app_changed can reach fontpanel_refresh,
    // which calls this function again and would otherwise make a second panel.
    s_panel.instance = x;
    if (t_object *app = sym("kiv")->s_thing) {
        object_attach_byptr_register(x, app, sym("nobox"));
        // A window may have become active before the panel was made.
        if (object_attr_get(app, sym("activewindow")))
            app_changed(app, sym("activewindow"));
    }
    return &x->ob;
}

void fontpanel_refresh()
{
    if (!fontpanel_getinstance())
        return;
    const fontpanel_hooks &h = hooks();
    const bool native = h.native_isvisible && h.native_isvisible();
    const bool toolkit = h.toolkit_isvisible && h.toolkit_isvisible();
    // While neither panel is visible nothing is passed on, and the recent list does not grow from
    // mere selecting.
    if (!native && !toolkit)
        return;
    TargetFont f = target_font();
    // A first target without a font name leaves the panel as it was.
    if (!f.name || !f.name->s_name[0])
        return;
    fontpanel_addrecent(f.name);
    // Linux: the selection's own rules (fixed width) live with the system
    // panel's selection, which both panels take.
    if (h.native_setselection)
        h.native_setselection(f.name->s_name, &f.color, f.fixedwidth, f.mixed, f.size);
    if (h.toolkit_setselection)
        h.toolkit_setselection(f.name->s_name, f.fixedwidth, f.mixed, f.size);
}

void fontpanel_shutdown()
{
    // Writes only lists that changed; the panel object and its state stay as they are.
    write_list(s_panel.recent, kRecentFile);
    write_list(s_panel.favorites, kFavoritesFile);
}

void fontpanel_addrecent(t_symbol *name)
{
    if (!name || !name->s_name[0] || !fontpanel_getinstance())
        return;
    auto &names = s_panel.recent.names;
    // A font already listed keeps its place, and targetschanged stays set, so the next new font is
    // still added and not swapped in.
    if (!s_panel.recent.has(name)) {
        // Browsing through fonts for the same targets keeps the last one.
        if (!s_panel.targetschanged && !names.empty())
            names.pop_back();
        names.push_back(name);
        s_panel.targetschanged = false;
        s_panel.recent.changed = true;
    }
    // The oldest names are at the front and go first: a 21st font pushes out the first one. A
    // longer list read from the file is cut down here too.
    while (names.size() > kMaxRecent) {
        names.erase(names.begin());
        s_panel.recent.changed = true;
    }
}

t_dictionary *fontpanel_getrecent(long fixedwidthonly)
{
    if (!fontpanel_getinstance())
        return nullptr;
    if (!fixedwidthonly) {
        // The panel owns the result, which is good only until the next request of the same kind;
        // the caller must not free it.
        replace_dictionary(s_panel.recentdict, list_dictionary(s_panel.recent.names));
        return s_panel.recentdict;
    }
    std::vector<t_symbol *> fixed;
    for (t_symbol *s : s_panel.recent.names)
        if (is_fixedwidth(s))
            fixed.push_back(s);
    // A slot of its own keeps the full list's dictionary valid when the filtered one is asked for.
    replace_dictionary(s_panel.fixedrecentdict, list_dictionary(fixed));
    return s_panel.fixedrecentdict;
}

t_dictionary *fontpanel_getfavorites()
{
    if (!fontpanel_getinstance())
        return nullptr;
    replace_dictionary(s_panel.favoritesdict, list_dictionary(s_panel.favorites.names));
    return s_panel.favoritesdict;
}

void fontpanel_addfavorite(t_symbol *name)
{
    // Calling fontpanel_getinstance before looking for the name makes sure that the favourites
    // have been loaded from their file.
    if (!name || !name->s_name[0] || !fontpanel_getinstance() || s_panel.favorites.has(name))
        return;
    s_panel.favorites.names.push_back(name);
    s_panel.favorites.changed = true;
}

t_symbol *fontpanel_enforce_fixedwidth(t_symbol *name)
{
    // A null, empty or proportional name falls through to the default from the hook, so the result
    // is never a null name passed back.
    if (name && name->s_name[0] && is_fixedwidth(name))
        return name;
    const char *fallback = hooks().default_fixedwidth ? hooks().default_fixedwidth() : nullptr;
    return sym(fallback ? fallback : "");
}

void fontpanel_clientwindow_initclass(t_kivclass *c)
{
    if (!c)
        return;
    const long ro = ATTRDECL_RO;
    class_addattr(c, attribute_new("fonttarget", sym("object"), ro, attr_getter_typed<fonttarget_get>(), nullptr));
    class_addattr(c, attribute_new("fontpanel_isclientwindow", sym("char"), ro, attr_getter_typed<isclient_get>(),
                                   nullptr));
    const struct {
        const char *name;
        const char *type;
    } kInfo[] = {{"fontname", "symbol"},
                 {"fontface", "char"},
                 {"fontsize", "float64"},
                 {"fontcolor", "float64"},
                 {"fontpanel_isfixedwidth", "char"}};
    // All rows share one getter and setter, which tell the attributes apart by name; a new row
    // also needs its default in info_get to be right.
    for (const auto &row : kInfo)
        class_addattr(c, attribute_new(row.name, sym(row.type), 0, attr_getter_typed<info_get>(),
                                       attr_setter_typed<info_set>()));
    classbuild<t_object> b(c);
    b.addmethod<show_command, A_CANT>("showfontpanel");
    b.addmethod<hide_command, A_CANT>("hidefontpanel");
}

void fontpanel_clientwindow_setfontinfo(t_object *window, t_symbol *name, long face, double size)
{
    if (!window)
        return;
    // A null name leaves the font name alone, while size and face are always passed on; info_set
    // refuses a size that is not positive.
    if (name)
        object_attr_setsym(window, sym("fontname"), name);
    object_attr_setfloat(window, sym("fontsize"), size);
    object_attr_setlong(window, sym("fontface"), face);
    // Refreshes only when this window is the sole target, since otherwise the panel is showing
    // something else.
    if (s_panel.targets.size() == 1 && s_panel.targets.front() == window)
        fontpanel_refresh();
}

void fontpanel_clientwindow_getfontinfo(t_object *window, t_symbol **name, double *size, long *face)
{
    // A null window leaves the outputs untouched, and each output pointer may be null if its value
    // is not wanted.
    if (!window)
        return;
    if (name)
        *name = object_attr_getsym(window, sym("fontname"));
    if (size)
        *size = object_attr_getfloat(window, sym("fontsize"));
    if (face)
        *face = static_cast<long>(object_attr_getlong(window, sym("fontface")));
}

void fontpanel_test_reset()
{
    // Freed before the fields are cleared, so that panel_free can still detach the client. The
    // class and the hooks stay in place for the next panel.
    if (s_panel.instance)
        object_free(s_panel.instance);
    s_panel.instance = nullptr;
    s_panel.targets.clear();
    s_panel.client = nullptr;
    s_panel.dragging = s_panel.targetschanged = false;
    s_panel.recent = FontList{};
    s_panel.favorites = FontList{};
    replace_dictionary(s_panel.recentdict, nullptr);
    replace_dictionary(s_panel.fixedrecentdict, nullptr);
    replace_dictionary(s_panel.favoritesdict, nullptr);
}

long fontpanel_test_targets(t_object ***targets)
{
    // Points into the panel's own vector: it is not to be freed and holds only until the targets
    // change.
    if (targets)
        *targets = s_panel.targets.data();
    return static_cast<long>(s_panel.targets.size());
}

t_object *fontpanel_test_client() { return s_panel.client; }
