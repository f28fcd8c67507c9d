// The reference sidebar: a small patcher in a patcher window's drawer
// showing the documentation of the object selected in the window's
// current view (a title, the object's categories and items in a "refbar"
// box, and the chosen item's description in a markup box), or the
// operator list of a patcher whose class registry is not "box". It keeps
// a back and forward history and follows the owner window's active tab.
// Main thread only.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/boxhelp.h"
#include "kiv/classfactory.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jbox.h"
#include "kiv/jcolor.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/refpage.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/attrdecl.h"
#include "ui/docs/markup_internal.h"
#include "ui/docs/refbarwindow_internal.h"

namespace {

// Keeps a small documentation patcher in step with the selection in an owner window's patcher
// view. Notices arrive in refbar_notify and lead through follow_active or check_selection to
// show_object or show_operators, which record the old display in the history, look up the new one
// and make the refbar box again. An item chosen in that box fills the markup box through
// show_details, and links in the markup box come back through refbar_linkaction to the same
// display functions. All of this shares the state in t_refbarwindow, so the order in which its
// fields are changed matters, above all that the history is written first. Attachments to other
// objects are dropped before those objects are freed here, and pointers are cleared when the
// objects announce their own end.
struct HistoryEntry {
    t_symbol *name;
    t_symbol *page;
};
using History = std::deque<HistoryEntry>;

}  // namespace

struct t_refbarwindow {
    t_object ob;
    t_object *patcher;  // owned
    t_object *view;
    t_object *refbar;   // boxes of the patcher
    t_object *title;
    t_object *panel;
    t_object *details;
    t_object *app;
    t_object *ownerview;
    t_object *ownerwindow;
    // The view whose selection is followed, null until follow_active sets it. It may be the owner
    // view itself, which has a single attachment for both roles.
    t_object *observed;
    t_symbol *objname;
    // The name under which the info was found, empty when nothing was. It can differ from objname
    // when a page was given or when the lookup succeeded for the untranslated name.
    t_symbol *pagename;
    t_symbol *registry;
    t_symbol *operators;  // the registry whose operator list shows, or null
    t_dictionary *info;   // the source keeps it
    t_rect lastrect;
    // 1 between "startdrag" and "enddrag" of the observed view; selection changes are passed over
    // meanwhile and read once at the end.
    char dragging;
    char showdetails;
    // These two flags are 1 while step shows a history entry; they tell remember which list the
    // display being left belongs to.
    char goingback;
    char goingforward;
    // 1 while attached to app. Kept apart from the pointer, since show_operators detaches and
    // leaves app set; refbar_free tests both so as not to detach twice.
    char onapp;
    History *back;
    History *forward;
};

namespace {

t_kivclass *s_class = nullptr;

t_dictionary *program_lookup(t_symbol *registry, t_symbol *name)
{
    return object_refpage_get_class_info_fromclassname_ex(registry, name);
}

RefbarClassInfoLookup s_lookup = program_lookup;

t_symbol *empty() { return KIV_SYM(""); }
// Null and the empty symbol count as the same throughout, so fields may hold either for "none".
bool blank(const t_symbol *s) { return !s || !*s->s_name; }

t_dictionary *lookup(t_symbol *registry, t_symbol *name)
{
    // A blank name finds nothing without asking the lookup; a null registry is taken as "box".
    return blank(name) ? nullptr : s_lookup(registry ? registry : KIV_SYM("box"), name);
}

std::string quoted(const char *s)
{
    // Builds a quoted value for the attribute text of newobject_sprintf, so that a name with
    // spaces stays one value. The name a"b becomes "a\"b", and null becomes a pair of quotes with
    // nothing between.
    std::string out = "\"";
    for (const char *p = s ? s : ""; *p; ++p) {
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out + "\"";
}

std::string font() { return quoted(systemfontname() ? systemfontname() : "Arial"); }

t_object *object_of(t_object *box) { return box ? jbox_get_object(box) : nullptr; }

// The registry of the observed view's patcher, else of the owner view's.
t_symbol *registry_of(t_refbarwindow *x)
{
    t_object *view = x->observed ? x->observed : x->ownerview;
    t_object *p = view ? patcherview_get_patcher(view) : nullptr;
    t_symbol *s = p ? object_attr_getsym(p, KIV_SYM("classnamespace")) : nullptr;
    // No view, no patcher or a blank attribute all end in "box", so callers can compare the result
    // without a null test.
    return blank(s) ? KIV_SYM("box") : s;
}

void set_title(t_refbarwindow *x, const std::string &title)
{
    if (x->patcher)
        object_attr_setsym(x->patcher, KIV_SYM("title"), gensym(title.c_str()));
}

// ---- Boxes and layout ----------------------------------------------------------------------

void place(t_object *box, double x, double y, double w, double h)
{
    if (!box)
        return;
    t_rect r = {x, y, w, h};
    jbox_set_patching_rect(box, &r);
}

void layout(t_refbarwindow *x)
{
    t_rect r = {};
    // Without a view there is no size to work from. Boxes made before the view exists keep the
    // rectangles they were made with until refbar_makepatcherview calls this.
    if (!x->view || patcherview_get_rect(x->view, &r) != KIV_ERR_NONE)
        return;
    x->lastrect = r;
    const double w = r.width, h = r.height;
    place(x->title, 5, 0, w, 33);
    // The title takes the top 33 units and the details the bottom 120. At a height of 600 the
    // refbar is 600 - 153 = 447 high and ends at 480, where the panel begins; with the details
    // hidden it is 567 high and reaches the bottom.
    place(x->refbar, 0, 33, w, x->showdetails ? h - 153 : h - 33);
    // Two units wider than the view, which puts the panel's right edge outside it. The details box
    // starts one unit lower, so the panel's top border stays visible.
    place(x->panel, 0, h - 120, w + 2, 120);
    place(x->details, 0, h - 119, w + 1, 119);
    for (t_object *b : {x->panel, x->details})
        if (b)
            object_attr_setlong(b, KIV_SYM("hidden"), x->showdetails ? 0 : 1);
}

void make_title(t_refbarwindow *x)
{
    // Makes the title once and leaves it null when the "comment" class is not there; set_titletext
    // then does nothing, as object_of passes the null on.
    if (x->title || !x->patcher || !class_findbyname(KIV_SYM("box"), KIV_SYM("comment")))
        return;
    x->title = newobject_sprintf(x->patcher,
                                 "@kivclass comment @fontsize 11 @fontname %s @patching_rect %.2f %.2f %.2f %.2f",
                                 font().c_str(), 5.0, 0.0, 250.0, 33.0);
    if (t_object *o = object_of(x->title))
        jcolor_linkcolor(o, KIV_SYM("kivwindow_posttext"), KIV_SYM("textcolor"));
}

void set_titletext(t_refbarwindow *x, t_symbol *text)
{
    make_title(x);
    if (t_object *o = object_of(x->title)) {
        t_atom a;
        atom_setsym(&a, text ? text : empty());
        object_method_typed(o, KIV_SYM("set"), 1, &a, nullptr);
    }
}

void drop_refbar(t_refbarwindow *x)
{
    if (!x->refbar)
        return;
    t_object *box = x->refbar;
    // The field is cleared and the attachment dropped before the box is deleted, so that the
    // deletion does not come back to refbar_notify as a change of the current refbar.
    x->refbar = nullptr;
    if (t_object *o = object_of(box))
        object_detach_byptr(x, o);
    if (x->patcher)
        jpatcher_deleteobj(x->patcher, box);
}

// The categories box, made again for the name; none without its class.
void remake_refbar(t_refbarwindow *x, t_symbol *name)
{
    drop_refbar(x);
    if (!x->patcher || !class_findbyname(KIV_SYM("box"), KIV_SYM("refbar")))
        return;
    x->refbar = newobject_sprintf(x->patcher,
                                  "@kivclass refbar @objectname %s @classnamespace %s @patching_rect %.2f %.2f %.2f %.2f",
                                  quoted(name ? name->s_name : "").c_str(),
                                  quoted(x->registry ? x->registry->s_name : "box").c_str(), 0.0, 33.0, 250.0, 447.0);
    // This attachment is what brings the "selecteditem" changes to refbar_notify. It goes to the
    // object in the box, not to the box, so senders are compared with object_of(x->refbar).
    if (t_object *o = object_of(x->refbar))
        object_attach_byptr_register(x, o, KIV_SYM("box"));
}

void define(t_object *markup, const char *name, const char *format, long link, long bold, long italic, long underline)
{
    // The order is name, format, link, bold, italic, underline. It follows the parameters of
    // element_new and not the fields of t_markupelement, where underline stands before italic.
    t_atom av[6];
    atom_setsym(av, gensym(name));
    atom_setsym(av + 1, gensym(format));
    atom_setlong(av + 2, link);
    atom_setlong(av + 3, bold);
    atom_setlong(av + 4, italic);
    atom_setlong(av + 5, underline);
    object_method_typed(markup, KIV_SYM("define_element"), 6, av, nullptr);
}

void make_details(t_refbarwindow *x)
{
    if (!x->patcher)
        return;
    if (!x->panel && class_findbyname(KIV_SYM("box"), KIV_SYM("panel"))) {
        x->panel = newobject_sprintf(x->patcher, "@kivclass panel @border 1 @rounded 0 @patching_rect %.2f %.2f %.2f %.2f",
                                     0.0, 480.0, 252.0, 120.0);
        if (t_object *o = object_of(x->panel))
            jcolor_linkcolor(o, KIV_SYM("toolbar_disabled_active"), KIV_SYM("bordercolor"));
    }
    // Panel and details are tested one by one, so a call after a partial success makes just what
    // is still absent.
    if (x->details)
        return;
    // The markup class has to be registered before a box of it can be made by name.
    markup_initclass();
    x->details = newobject_sprintf(x->patcher,
                                   "@kivclass markup @fontsize 12 @border 11 @fontname %s @patching_rect %.2f %.2f %.2f %.2f",
                                   font().c_str(), 0.0, 481.0, 251.0, 119.0);
    t_object *m = object_of(x->details);
    if (!m)
        return;
    jcolor_linkcolor(m, KIV_SYM("refbar_details_background"), KIV_SYM("bgcolor"));
    jcolor_linkcolor(m, KIV_SYM("kivwindow_posttext"), KIV_SYM("textcolor"));
    jcolor_linkcolor(m, KIV_SYM("refbar_details_linkcolor"), KIV_SYM("linkcolor"));
    // Names this object and the message "linkaction" as the receiver of links, which is how a
    // click in the text ends in refbar_linkaction.
    object_attr_setobj(m, KIV_SYM("listener"), &x->ob);
    object_attr_setsym(m, KIV_SYM("listenermessage"), KIV_SYM("linkaction"));
    // With the format "object %s", the text <o>abc</o> has the action "object abc", which
    // refbar_linkaction answers by showing abc. The other two elements are italic text without a
    // link.
    define(m, "o", "object %s", 1, 0, 0, 1);
    define(m, "m", "message %s", 0, 0, 1, 0);
    define(m, "at", "attribute %s", 0, 0, 1, 0);
}

t_object *details(t_refbarwindow *x) { return object_of(x->details); }

std::string escaped(t_object *markup, const char *text)
{
    // The markup object allocates the result and it is freed here after copying. If no block comes
    // back, the text is used as it stands.
    char *out = nullptr;
    object_method(markup, KIV_SYM("escapedtext"), const_cast<char *>(text ? text : ""), &out);
    std::string s = out ? out : (text ? text : "");
    if (out)
        sysmem_freeptr(out);
    return s;
}

t_symbol *text_entry(t_dictionary *d, const char *key)
{
    t_atom a;
    // A missing dictionary, a missing key and a value that is not a symbol all give null, so
    // callers can go on to their next choice with one test.
    if (!d || dictionary_getatom(d, gensym(key), &a) != KIV_ERR_NONE || atom_gettype(&a) != A_SYM)
        return nullptr;
    return atom_getsym(&a);
}

// Cut at a whole character within the bytes.
std::string cut(const std::string &s, size_t bytes)
{
    if (s.size() <= bytes)
        return s;
    // s[n] is the first byte left out; while it is a UTF-8 continuation byte the cut moves back.
    // For the three bytes of "aé" and a limit of 2, s[2] is a continuation byte, so n becomes 1
    // and "a" is left instead of half a character.
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

void show_details(t_refbarwindow *x, t_dictionary *d, t_symbol *name, bool prepare, t_symbol *other)
{
    if (prepare)
        make_details(x);
    t_object *m = details(x);
    if (!m)
        return;
    // The body is the first of "description_xml", "description" and "digest" that is there. An
    // empty description element, with or without a space after it, counts as absent; when nothing
    // is found the text is emptied.
    t_symbol *text = text_entry(d, "description_xml");
    if (!text || !std::strcmp(text->s_name, "<description></description>") ||
        !std::strcmp(text->s_name, "<description></description> "))
        text = text_entry(d, "description");
    if (!text)
        text = text_entry(d, "digest");
    object_attr_setsym(m, KIV_SYM("text"), text ? text : empty());
    if (blank(name))
        return;
    // Names go into markup, so "<", ">" and "&" in them must be escaped or the parser would take
    // them for tags or references.
    const std::string n = escaped(m, name->s_name);
    std::string line;
    // The heading depends on other: blank gives plain bold text, the same symbol as name gives an
    // "o" link to that object, and a different one gives a link whose page is other and whose
    // visible text is name. Comparing pointers is enough, as symbols are unique.
    if (blank(other)) {
        line = "<b>" + n + "</b><br />";
    } else if (other == name) {
        line = "<o>" + n + "</o><br />";
    } else {
        const std::string o = escaped(m, other->s_name);
        line = "<link type=\"refpage\" name=\"" + o + "\" display=\"" + n + "\">" + n + "</link><br />";
    }
    line = cut(line, 511);
    object_method(m, KIV_SYM("prepend2"), const_cast<char *>(line.c_str()));
}

void clear_details(t_refbarwindow *x)
{
    // Makes the box if need be, so that the operator list also has its details area before an item
    // is chosen.
    make_details(x);
    if (t_object *m = details(x)) {
        object_method_typed(m, KIV_SYM("set"), 0, nullptr, nullptr);
        object_method(m, KIV_SYM("prepend2"), const_cast<char *>(""));
    }
}

// ---- History -------------------------------------------------------------------------------

void remember(t_refbarwindow *x)
{
    HistoryEntry e{};
    // The display being left is an operator list when no object info stands and the registry is
    // not "box"; it is stored under the marker name "operators". With neither that nor an object
    // name nothing is stored, as on the first display of a new sidebar.
    if ((blank(x->objname) || !x->info) && x->registry && x->registry != KIV_SYM("box"))
        e = {KIV_SYM("operators"), x->pagename ? x->pagename : empty()};
    else if (!blank(x->objname))
        e = {x->objname, x->pagename ? x->pagename : empty()};
    else
        return;
    // Going back moves the current display to the forward list. With C showing and back holding B,
    // A, one step takes B off back, puts C on forward and leaves A on back.
    if (x->goingback) {
        x->forward->push_front(e);
        return;
    }
    x->back->push_front(e);
    // A new choice ends the old forward path; a step forward has to keep the rest of it.
    if (!x->goingforward)
        x->forward->clear();
}

// ---- Showing -------------------------------------------------------------------------------

void show_object(t_refbarwindow *x, t_symbol *name, t_symbol *page)
{
    // An empty page means the same as none, so that the comparison and the search below need to
    // test for null alone.
    if (blank(page))
        page = nullptr;
    // Without a page the one found for the name stands.
    if (!x->operators && (name == x->objname || object_refpage_objname2objname(name) == x->objname) &&
        (!page || page == x->pagename))
        return;
    // Has to run before the fields below change, since it reads the old name, page, registry and
    // info from them.
    remember(x);
    x->operators = nullptr;
    // The name is stored translated, which is why the test above compares both the given and the
    // translated form with it.
    x->objname = object_refpage_objname2objname(name);
    x->registry = registry_of(x);
    x->info = nullptr;
    if (page) {
        // A given page is looked up alone; if it has no info, the name is not tried in its place.
        if ((x->info = lookup(x->registry, page)))
            x->pagename = page;
    } else if ((x->info = lookup(x->registry, x->objname))) {
        // Without a page the translated name is tried first and the name as given second; pagename
        // records which of them succeeded.
        x->pagename = x->objname;
    } else if ((x->info = lookup(x->registry, name))) {
        x->pagename = name;
    }
    // With nothing found the new name stays recorded with an empty page, while the title and the
    // boxes keep what they showed.
    if (!x->info) {
        x->pagename = empty();
        return;
    }
    set_titletext(x, text_entry(x->info, "digest"));
    remake_refbar(x, x->pagename);
    show_details(x, x->info, x->objname, true, nullptr);
    char title[1024];
    // snprintf cuts a very long object name to the buffer and still ends the string.
    std::snprintf(title, sizeof title, str_tr("%s reference"), x->objname->s_name);
    set_title(x, title);
}

// The operator list of the registry, when the registry names a dictionary.
void operator_list(t_refbarwindow *x, bool clearfilter)
{
    t_symbol *reg = registry_of(x);
    // "box" has no operator list: the registry is noted and the display stays.
    if (reg == KIV_SYM("box")) {
        x->registry = reg;
        return;
    }
    x->registry = reg;
    t_object *d = static_cast<t_object *>(reg->s_thing);
    // s_thing can be null or hold some other object, so its class is checked before it is handed
    // to the refbar as a dictionary.
    if (!d || object_isnogood(d) || object_classname(d) != KIV_SYM("dictionary"))
        return;
    // Set after the dictionary has been checked, because show_operators takes this field as proof
    // that the list is on display.
    x->operators = reg;
    set_title(x, str_tr("operator list"));
    // The refbar is made with an empty object name, and its categories then come from the
    // dictionary and not from a reference page.
    remake_refbar(x, empty());
    if (t_object *o = object_of(x->refbar))
        object_method(o, KIV_SYM("dictionary_categories"), d);
    clear_details(x);
    if (clearfilter)
        if (t_object *o = object_of(x->refbar))
            object_method(o, KIV_SYM("perform_filter_contains"), empty());
}

void show_operators(t_refbarwindow *x)
{
    // The list already showing stays as it is, its filter with it.
    if (x->operators && x->operators == registry_of(x))
        return;
    // Written before objname and info are cleared. Clearing them is what makes the next remember
    // store this display as "operators" and not as an object.
    remember(x);
    x->objname = empty();
    x->info = nullptr;
    if (x->app && x->onapp) {
        object_detach_byptr(x, x->app);
        x->onapp = 0;
    }
    operator_list(x, true);
}

void step(t_refbarwindow *x, bool backwards)
{
    History &list = backwards ? *x->back : *x->forward;
    if (list.empty())
        return;
    // Copied before pop_front, which destroys the element that front refers to.
    const HistoryEntry e = list.front();
    list.pop_front();
    char &flag = backwards ? x->goingback : x->goingforward;
    // The flag has to stay 1 for the whole of the display call, where remember reads it, and be 0
    // again before the next choice by the user.
    flag = 1;
    if (e.name == KIV_SYM("operators")) {
        // Without this reset show_operators could take the list for already shown and return at
        // once.
        x->operators = nullptr;
        show_operators(x);
    } else {
        show_object(x, e.name, e.page);
    }
    flag = 0;
    layout(x);
}

// ---- Following the owner window ------------------------------------------------------------

void check_selection(t_refbarwindow *x)
{
    // A sidebar that is not visible does no lookups and keeps its last display.
    if (!x->view || !patcherview_get_visible(x->view))
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (x->observed)
        object_attr_getvalueof(x->observed, KIV_SYM("selectedboxes"), &ac, &av);
    // With nothing selected a "box" patcher keeps the last object on display, while a patcher of
    // another registry goes back to its operator list.
    if (!x->observed || ac == 0) {
        if (av)
            sysmem_freeptr(av);
        if (registry_of(x) != KIV_SYM("box"))
            show_operators(x);
        return;
    }
    // Exactly one selected box is needed; with two or more, box stays null and the display is left
    // as it is. The pointer is taken out of the atoms before they are freed.
    t_object *box = ac == 1 && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    sysmem_freeptr(av);
    t_object *o = box ? jbox_get_object(box) : nullptr;
    if (!o)
        return;
    char text[1024] = "";
    t_symbol *name = nullptr;
    // A patcher object is named by its own "helpname" method where it has one. Other objects go by
    // the box's "description", and by their class name when that is blank.
    if (object_classname(o) == KIV_SYM("jpatcher") && zgetfn(o, KIV_SYM("helpname"))) {
        object_method(o, KIV_SYM("helpname"), text);
        text[sizeof text - 1] = 0;
        name = gensym(text);
    } else {
        t_symbol *description = object_attr_getsym(box, KIV_SYM("description"));
        name = !blank(description) ? description : object_classname(o);
    }
    char page[1024] = "";
    object_getrefpagefilename_ext(o, registry_of(x), page);
    page[sizeof page - 1] = 0;
    // An empty page goes on as null, which makes show_object search by name and not for a page
    // with an empty name.
    show_object(x, name, *page ? gensym(page) : nullptr);
    layout(x);
}

// The owner view is attached for the sidebar's whole life (it may go
// first); another observed view while it is observed.
void observe(t_refbarwindow *x, t_object *view)
{
    if (view == x->observed)
        return;
    // The owner view's attachment is kept even when another view is observed, since its "free"
    // notice is still needed to clear ownerview and ownerwindow.
    if (x->observed && x->observed != x->ownerview)
        object_detach_byptr(x, x->observed);
    x->observed = view;
    if (view && view != x->ownerview)
        object_attach_byptr_register(x, view, KIV_SYM("nobox"));
}

void follow_active(t_refbarwindow *x, t_object *active)
{
    if (!active || !x->ownerview)
        return;
    t_object *assoc = nullptr;
    object_method(active, KIV_SYM("getassoc"), &assoc);
    // Nothing is done when the active window shows the sidebar itself or the view already
    // observed, or is not the owner's window. Otherwise a click into the sidebar would change what
    // it follows.
    if (assoc == x->view || (assoc && assoc == x->observed) || active != x->ownerwindow)
        return;
    // The owner view is asked for the current tab's view, so a change of tab moves the observation
    // to the new one.
    observe(x, static_cast<t_object *>(object_method(x->ownerview, KIV_SYM("currenttabpatcherview"))));
    check_selection(x);
}

void attach_app(t_refbarwindow *x)
{
    x->app = KIV_SYM("kiv")->s_thing;
    // object_isnogood guards against a symbol that still points to an object no longer valid.
    if (!x->app || object_isnogood(x->app))
        return void(x->app = nullptr);
    // onapp has to be set before follow_active, which can reach show_operators, and that detaches
    // from the app when the flag is 1.
    x->onapp = object_attach_byptr(x, x->app) == KIV_ERR_NONE;
    follow_active(x, object_attr_getobj(x->app, KIV_SYM("activewindow")));
}

// ---- Messages ------------------------------------------------------------------------------

t_object *refbar_makepatcherview(t_refbarwindow *x, long embedded)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!x->patcher)
        return nullptr;
    if (t_object *old = x->view) {
        // Cleared and detached before the old view is freed, so its "free" notice does not come
        // back here while a new one is being made.
        x->view = nullptr;
        object_detach_byptr(x, old);
        object_free(old);
    }
    t_atom av[2];
    atom_setobj(av, x->patcher);
    // The second argument is passed for an embedded view alone; the count given to
    // object_new_typed decides.
    atom_setsym(av + 1, empty());
    if (!class_findbyname(KIV_SYM("nobox"), KIV_SYM("patcherview")))
        return nullptr;
    x->view = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("patcherview"), embedded ? 2 : 1, av));
    if (!x->view)
        return nullptr;
    // The attachment brings later "rect" changes to refbar_notify, which calls layout for each;
    // the first layout is made directly below.
    object_attach_byptr_register(x, x->view, KIV_SYM("nobox"));
    object_attr_setobj(x->view, KIV_SYM("owner"), &x->ob);
    layout(x);
    return x->view;
}

void free_later(t_refbarwindow *x, t_symbol *, long, t_atom *) { object_free(x); }

t_kiv_err refbar_notify(t_refbarwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == KIV_SYM("free")) {
        // The sidebar cannot go on without its patcher. The other attachments are dropped and the
        // pointers cleared first, so that refbar_free passes over the part that would free the
        // patcher again.
        if (sender == x->patcher) {
            if (x->view)
                object_detach_byptr(x, x->view);
            if (t_object *o = object_of(x->refbar))
                object_detach_byptr(x, o);
            object_detach_byptr(x, x->patcher);
            x->patcher = x->view = nullptr;
            x->refbar = x->title = x->panel = x->details = nullptr;
            // Freed later and not here, because the patcher is still in the middle of sending this
            // notice to the object.
            defer_low_typed<free_later>(x, nullptr, 0, nullptr);
        } else if (sender == x->view) {
            x->view = nullptr;
        } else if (sender == x->observed || sender == x->ownerview) {
            // One view can be both the observed and the owner view, so both fields are tested and
            // not just the first that matches.
            if (sender == x->observed)
                x->observed = nullptr;
            if (sender == x->ownerview)
                x->ownerview = x->ownerwindow = nullptr;
        } else if (sender == x->app) {
            x->app = nullptr;
            x->onapp = 0;
        } else if (x->refbar && sender == object_of(x->refbar)) {
            x->refbar = nullptr;
        }
        return KIV_ERR_NONE;
    }
    if (msg == KIV_SYM("attr_modified")) {
        // Without data the name is null, which matches none of the attributes below.
        t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, KIV_SYM("getname"))) : nullptr;
        if (sender == x->app && name == KIV_SYM("activewindow"))
            follow_active(x, object_attr_getobj(x->app, KIV_SYM("activewindow")));
        else if (sender == x->observed && name == KIV_SYM("selectedboxes") && !x->dragging)
            check_selection(x);
        else if (sender == x->view && name == KIV_SYM("rect"))
            layout(x);
        else if (x->refbar && sender == object_of(x->refbar) && name == KIV_SYM("selecteditem")) {
            long ac = 0;
            t_atom *av = nullptr;
            t_object *bar = object_of(x->refbar);
            object_attr_getvalueof(bar, KIV_SYM("selecteditem"), &ac, &av);
            // The value is a pair of symbols, category and item. A shorter value or another type,
            // as when nothing is selected, leaves the details as they are.
            t_symbol *category = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
            t_symbol *item = ac > 1 && atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : nullptr;
            if (av)
                sysmem_freeptr(av);
            if (!category || !item)
                return KIV_ERR_NONE;
            if (x->info) {
                // For "seealsos" the item is the name of another page and its entry in the info
                // holds the text to display. The item itself serves as text when that entry is
                // blank.
                if (category == KIV_SYM("seealsos")) {
                    t_object *also = nullptr;
                    t_symbol *display = nullptr;
                    if (dictionary_getdictionary(x->info, KIV_SYM("seealsos"), &also) == KIV_ERR_NONE && also)
                        display = text_entry(reinterpret_cast<t_dictionary *>(also), item->s_name);
                    t_symbol *shown = !blank(display) ? display : item;
                    if (t_dictionary *d = lookup(object_attr_getsym(bar, KIV_SYM("classnamespace")), item)) {
                        show_details(x, d, shown, true, item);
                    } else if (t_object *m = (make_details(x), details(x))) {
                        // No info was found for the item, so its name and a hint take the place of
                        // a description. make_details ran in the condition above, as the box may
                        // not exist yet.
                        char text[2048];
                        std::snprintf(text, sizeof text, str_tr("<b>%s</b><br />Double-click to view the document"),
                                      escaped(m, shown->s_name).c_str());
                        object_attr_setsym(m, KIV_SYM("text"), gensym(text));
                    }
                } else {
                    // Other categories are dictionaries inside the info: the category is looked up
                    // first, then the item within it, and both have to be there for the details to
                    // change.
                    t_object *in = nullptr, *entry = nullptr;
                    if (dictionary_getdictionary(x->info, category, &in) == KIV_ERR_NONE && in &&
                        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(in), item, &entry) == KIV_ERR_NONE)
                        show_details(x, reinterpret_cast<t_dictionary *>(entry), item, true, nullptr);
                }
            } else if (x->registry && x->registry != KIV_SYM("box")) {
                // In an operator list there is no object info, so the item itself is looked up as
                // a class name in the list's registry.
                if (t_dictionary *d = lookup(x->registry, item))
                    show_details(x, d, item, true, nullptr);
            }
        }
        return KIV_ERR_NONE;
    }
    if (sender == x->observed && msg == KIV_SYM("startdrag")) {
        x->dragging = 1;
    } else if (sender == x->observed && msg == KIV_SYM("enddrag")) {
        x->dragging = 0;
        // Takes in at once the selection changes that were passed over during the drag.
        check_selection(x);
    }
    return KIV_ERR_NONE;
}

// The keys of attribute pairs; a leading "@" is allowed.
t_symbol *pair_value(long ac, t_atom *av, const char *key)
{
    // Steps by whole pairs and leaves out a last key without a value. For "@type refpage name abc"
    // the key "type" gives refpage and "name" gives abc. The first matching key decides, with null
    // if its value is not a symbol.
    for (long i = 0; i + 1 < ac; i += 2) {
        if (atom_gettype(av + i) != A_SYM)
            continue;
        const char *k = atom_getsym(av + i)->s_name;
        if (*k == '@')
            ++k;
        if (!std::strcmp(k, key))
            return atom_gettype(av + i + 1) == A_SYM ? atom_getsym(av + i + 1) : nullptr;
    }
    return nullptr;
}

void refbar_showdoc(t_refbarwindow *x, t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_symbol *type = pair_value(ac, av, "type"), *name = pair_value(ac, av, "name");
    t_symbol *display = pair_value(ac, av, "display");
    if (blank(name))
        return;
    if (type == KIV_SYM("refpage")) {
        // This is the counterpart of the link made in show_details: there name is the page and
        // display the object's name. Without a display the name is the object and the page is
        // searched for.
        show_object(x, !blank(display) ? display : name, !blank(display) ? name : nullptr);
        layout(x);
        return;
    }
    char file[KIV_PATH_CHARS];
    // A tutorial named "intro" becomes "intro.kivtut.xml"; for a type other than the two listed
    // the name is used as the complete file name.
    std::snprintf(file, sizeof file, "%s%s", name->s_name,
                  type == KIV_SYM("tutorial")   ? ".kivtut.xml"
                  : type == KIV_SYM("vignette") ? ".kivvig.xml"
                                                : "");
    short path = 0;
    t_fourcc kind = 0;
    char full[KIV_PATH_CHARS] = "";
    // Both calls return 0 on success. A file that cannot be found ends the request without a
    // message.
    if (locatefile_extended(file, &path, &kind, nullptr, 0) != 0 || path_toabsolutesystempath(path, file, full) != 0)
        return;
    t_atom a;
    atom_setsym(&a, gensym(full));
    if (t_object *app = KIV_SYM("kiv")->s_thing)
        object_method_typed(app, KIV_SYM("showdoc"), 1, &a, nullptr);
}

void refbar_linkaction(t_refbarwindow *x, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    // Two forms arrive: "object" with a name, from the "o" element, and "link" followed by
    // attribute pairs. For the second the first atom is dropped, so that pair_value starts on a
    // key.
    if (atom_getsym(av) == KIV_SYM("object") && ac > 1 && atom_gettype(av + 1) == A_SYM) {
        show_object(x, atom_getsym(av + 1), nullptr);
        layout(x);
    } else if (atom_getsym(av) == KIV_SYM("link")) {
        refbar_showdoc(x, nullptr, ac - 1, av + 1);
    }
}

void refbar_linkshowdescription(t_refbarwindow *x, long ac, t_atom *av)
{
    // Brings back the object's own description after an item has taken its place in the details
    // box.
    if (ac > 0 && av && atom_getsym(av) == KIV_SYM("object") && x->details && x->info)
        show_details(x, x->info, x->objname, true, nullptr);
}

void refbar_linkshowoperators(t_refbarwindow *x, long ac, t_atom *av)
{
    if (ac > 0 && av && atom_getsym(av) == KIV_SYM("operators"))
        show_operators(x);
}

void refbar_performsearch(t_refbarwindow *x, char *text)
{
    // The filter lives in the refbar object, so the text is lost when remake_refbar makes a new
    // one. Null text is sent as the empty symbol.
    if (t_object *o = object_of(x->refbar))
        object_method(o, KIV_SYM("perform_filter_contains"), gensym(text ? text : ""));
}

// ---- Commands ------------------------------------------------------------------------------

const char *const kCommands[] = {"refbar_help",  "refbar_ref",  "refbar_back", "refbar_fwd", "closesidebar",
                                 "sidebarsearchbarenabler", "titleenabler"};

t_kiv_err refbar_command(t_refbarwindow *x, t_symbol *s, long, t_atom *, t_atom *)
{
    if (s == KIV_SYM("refbar_help")) {
        classname_openhelp(x->objname ? x->objname->s_name : "");
    } else if (s == KIV_SYM("refbar_ref")) {
        classname_openrefpage_ext(x->registry, x->pagename ? x->pagename->s_name : "");
    } else if (s == KIV_SYM("refbar_back") || s == KIV_SYM("refbar_fwd")) {
        // An empty history is harmless here, as step returns before changing anything.
        step(x, s == KIV_SYM("refbar_back"));
    } else if (s == KIV_SYM("closesidebar")) {
        // The observed tab's view is asked to close the sidebar, with the owner view as the
        // fallback when none is observed.
        if (t_object *v = x->observed ? x->observed : x->ownerview)
            object_method(v, KIV_SYM("closesidebar"));
    }
    return KIV_ERR_NONE;
}

long refbar_enabler(t_refbarwindow *x, t_symbol *s)
{
    // Help needs both a refbar and the "box" registry, while the reference page command below
    // works for other registries too.
    if (s == KIV_SYM("refbar_help"))
        return x->refbar && x->registry == KIV_SYM("box");
    if (s == KIV_SYM("refbar_ref"))
        return x->refbar != nullptr;
    if (s == KIV_SYM("refbar_back"))
        return !x->back->empty();
    if (s == KIV_SYM("refbar_fwd"))
        return !x->forward->empty();
    // Sets the command's check state by the focus of the sidebar's view and then falls through to
    // the general answer of 1.
    if (s == KIV_SYM("titleenabler"))
        jmenu_command_setstate(s, x->view && object_attr_getlong(x->view, KIV_SYM("hasfocus")) ? 1 : 0);
    return 1;
}

long refbar_updatecommand(t_refbarwindow *x, t_symbol *command, long *handled)
{
    if (handled)
        *handled = 1;
    return object_commandenabled(&x->ob, command);
}

// ---- Attributes ----------------------------------------------------------------------------

t_kiv_err showdetails_set(t_refbarwindow *x, t_object *, long ac, t_atom *av)
{
    if (ac > 0 && av) {
        // Any value but 0 becomes 1. The layout is redone at once; before the view exists that
        // does nothing and the value waits for the first layout.
        x->showdetails = atom_getlong(av) ? 1 : 0;
        layout(x);
    }
    return KIV_ERR_NONE;
}

// ---- Making and freeing --------------------------------------------------------------------

t_object *make_patcher(t_refbarwindow *x)
{
    t_dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title Documentation @presentation 0 @noedit 1 @toolbarid refbar", 600.0, 100.0,
        250.0, 600.0);
    if (!d)
        return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("jpatcher"), 1, &a));
    // The dictionary is freed whether or not the patcher was made, so the failure test comes after
    // it.
    object_free(d);
    if (!p)
        return nullptr;
    jcolor_linkcolor(p, KIV_SYM("inspector_background"), KIV_SYM("locked_bgcolor"));
    object_attr_setlong(p, KIV_SYM("locked"), 1);
    object_attr_setlong(p, KIV_SYM("enablehscroll"), 0);
    object_attr_setlong(p, KIV_SYM("enablevscroll"), 0);
    // Needed for the "free" notice by which refbar_notify learns that the patcher was closed from
    // outside.
    object_attach_byptr_register(x, p, KIV_SYM("nobox"));
    return p;
}

void *refbar_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_refbarwindow *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The lists come before all else, since remember uses them in the first display and
    // refbar_free deletes them if making the patcher fails.
    x->back = new History;
    x->forward = new History;
    x->showdetails = 1;
    x->objname = x->pagename = empty();
    x->registry = KIV_SYM("box");
    x->patcher = make_patcher(x);
    if (!x->patcher) {
        object_free(x);
        return nullptr;
    }
    t_symbol *name = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    t_symbol *page = ac > 1 && atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : nullptr;
    // The owner view is the fourth argument; the third is not read. It has to be set before the
    // display calls below, which find the registry through it.
    x->ownerview = ac > 3 && atom_gettype(av + 3) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + 3)) : nullptr;
    if (!blank(name))
        show_object(x, name, page);
    else if (x->ownerview)
        operator_list(x, false);
    if (x->ownerview) {
        object_attach_byptr_register(x, x->ownerview, KIV_SYM("nobox"));
        // operator_list sets the registry even when it finds no dictionary for it, so with nothing
        // on display it is put back to "box".
        if (!x->info && !x->operators)
            x->registry = KIV_SYM("box");
        refbar_makepatcherview(x, 0);
        // ownerwindow has to be known before attach_app, because follow_active compares the active
        // window with it.
        object_method(x->ownerview, KIV_SYM("getholder"), &x->ownerwindow);
        object_method(x->ownerview, KIV_SYM("setdocwindowview"), x->view);
    } else {
        refbar_makepatcherview(x, 1);
        // Without an owner view there is no drawer to go into, so the patcher is shown by itself.
        object_method(x->patcher, KIV_SYM("vis"));
    }
    // Comes last, because it may go straight on to check_selection, which needs the sidebar's view
    // and the owner window in place.
    attach_app(x);
    return x;
}

void refbar_free(t_refbarwindow *x)
{
    if (x->app && x->onapp)
        object_detach_byptr(x, x->app);
    // When both roles fall to one view there is one attachment, and the owner view's branch below
    // drops it.
    if (x->observed && x->observed != x->ownerview)
        object_detach_byptr(x, x->observed);
    if (x->ownerview)
        object_detach_byptr(x, x->ownerview);
    if (t_object *p = x->patcher) {
        // The view and the refbar are detached before the patcher is freed, so that its end sends
        // no notices to a sidebar that is itself being freed. After a "free" notice from the
        // patcher the field is null and this part is skipped.
        if (x->view)
            object_detach_byptr(x, x->view);
        if (t_object *o = object_of(x->refbar))
            object_detach_byptr(x, o);
        object_detach_byptr(x, p);
        x->patcher = nullptr;
        x->view = nullptr;
        object_free(p);
    }
    delete x->back;
    delete x->forward;
}

void refbar_build();
// Built when the sidebar is first asked for by name, not at start.
constexpr class_deferred_name kClassNames[] = {{"nobox", "refbarwindow"}};
void refbar_step() { class_defer_build_once("refbarwindow", kClassNames, 1, refbar_build); }

}  // namespace

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 48, refbar_step);

// For callers that need the class at once and not at its first use by name.
void refbarwindow_initclass() { class_deferred_ensure(kClassNames, 1, refbar_build); }

namespace {

void refbar_build()
{
    // The build can be reached by name or through refbarwindow_initclass, so a second run must do
    // nothing.
    if (s_class)
        return;
    markup_initclass();
    auto b = classbuild<t_refbarwindow>::make<refbar_new, refbar_free>("refbarwindow");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<refbar_makepatcherview, A_CANT>("makepatcherview");
    b.addmethod<refbar_notify, A_CANT>("notify");
    b.addmethod<refbar_updatecommand, A_CANT>("updatecommand");
    b.addmethod<refbar_linkaction, A_CANT>("linkaction");
    b.addmethod<refbar_linkshowdescription, A_CANT>("linkshowdescription");
    b.addmethod<refbar_linkshowoperators, A_CANT>("linkshowoperators");
    b.addmethod<refbar_showdoc>("showdoc");
    b.addmethod<refbar_performsearch, A_CANT>("performsearch");
#define OFF(m) static_cast<long>(offsetof(t_refbarwindow, m))
    // The attributes read the fields through their offsets. The two views are read-only, as
    // setting them would pass by the attach and detach steps that go with them.
    attrdecl_add(c, {"view", "object", ATTRDECL_RO, OFF(view), 0, nullptr, nullptr, nullptr});
    attrdecl_add(c, {"ownerpatcherview", "object", ATTRDECL_RO, OFF(ownerview), 0, nullptr, nullptr, nullptr});
    attrdecl_add(c, {"showdetails", "char", ATTRDECL_RW, OFF(showdetails), 0, nullptr,
                     attr_setter_typed<showdetails_set>(), nullptr});
#undef OFF
    // The names share one handler and one enabler, which tell the commands apart by the symbol; a
    // new name needs its branch in both where the defaults do not fit.
    for (const char *name : kCommands)
        class_addcommand(c,
                         classbuild_callback<refbar_command, t_kiv_err, void *, t_symbol *, long, t_atom *, t_atom *>(),
                         classbuild_callback<refbar_enabler, long, void *, t_symbol *>(), nullptr, name);
    // refbar_new and refbarwindow_state test s_class, so after a failed registration no sidebar is
    // made and the state stays empty.
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_class = c;
}

}  // namespace

// Null puts the program's own lookup back, so s_lookup can be called without a test.
void refbarwindow_setclassinfolookup(RefbarClassInfoLookup lookup) { s_lookup = lookup ? lookup : program_lookup; }

RefbarState refbarwindow_state(t_object *o)
{
    RefbarState s;
    // The class is compared before the cast below; null or an object of another class gives a
    // default state.
    if (!o || !s_class || object_class(o) != s_class)
        return s;
    auto *x = reinterpret_cast<t_refbarwindow *>(o);
    s.patcher = x->patcher;
    s.view = x->view;
    s.observed = x->observed;
    s.title = x->title;
    s.refbar = x->refbar;
    s.panel = x->panel;
    s.details = x->details;
    s.objectname = x->objname;
    s.pagename = x->pagename;
    s.registry = x->registry;
    s.hasinfo = x->info != nullptr;
    // Newest entry first, each as name, space and page. remember puts the empty symbol in place of
    // a null page, so s_name can be read without a test.
    for (const HistoryEntry &e : *x->back)
        s.back.push_back(std::string(e.name->s_name) + " " + e.page->s_name);
    for (const HistoryEntry &e : *x->forward)
        s.forward.push_back(std::string(e.name->s_name) + " " + e.page->s_name);
    return s;
}
