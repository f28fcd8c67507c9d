// What a patcher answers about itself and its views: showing it, window
// messages passed to its views, names and titles, the inspector's hooks,
// the locked background colour, the search of its boxes and its
// description, closing while the debugger holds its objects, and the
// hosting questions. Without a view class ("patcherview") no view is ever
// made: every window message then reaches nobody and fails nothing.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/jboxtext.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherservices.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/msgstack.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/textfield.h"
#include "kiv/translate.h"
#include "kiv/jboxgeom.h"
#include "patcher/editing/hitorder.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/psyms.h"

namespace {

// Handlers for messages and plain C entry points that act on one patcher;
// jpatcher_class_addservices binds the handlers to their message names when the class is built.
// The entry points take a plain object and turn it into a patcher with jpatcher_if, answering
// null, zero or an error for anything else. Showing goes through vis_imp, whose order is boxes
// fitted, view made, waiting messages replayed, view moved, notice sent. Work on several views
// runs over a copy from views_of and tests each with view_ok, because telling one view may remove
// another. Hosting questions are settled by climbing from a patcher to its parents, looking for a
// device or a signal chain.
constexpr size_t kPatternMax = 2048;
// Longest description built before the caller's own size is applied; with the closing null it
// fills 512 bytes.
constexpr size_t kDescriptionMax = 511;

// Symbols looked up once and kept, so that the handlers compare and send pointers instead of
// hashing a name on each call.
struct ServiceSyms {
    t_symbol *patcherview = gensym("patcherview");
    t_symbol *viewownswindow = gensym("viewownswindow");
    t_symbol *owner = gensym("owner");
    t_symbol *visible = gensym("visible");
    t_symbol *vis = gensym("vis");
    t_symbol *moveifoffdisplay = gensym("moveifoffdisplay");
    t_symbol *getframecomponent_nosearch = gensym("getframecomponent_nosearch");
    t_symbol *rootpatcherview = gensym("rootpatcherview");
    t_symbol *editobject = gensym("editobject");
    t_symbol *title = gensym("title");
    t_symbol *plugdevice = gensym("##plugdevice##");
    t_symbol *poly = gensym("__poly~__");
    t_symbol *pfft = gensym("__pfft~__");
    t_symbol *ownsdspchain = gensym("ownsdspchain");
    t_symbol *parentpatcher = gensym("parentpatcher");
    t_symbol *refpatcher = gensym("refpatcher");
    t_symbol *derefpatcher = gensym("derefpatcher");
    t_symbol *getcpuusage = gensym("getcpuusage_forpatcher");
    t_symbol *project = gensym("project");
    t_symbol *hkvd = gensym("##hkvd##");
    t_symbol *name_width = gensym("name_width");
    t_symbol *empty_classname = gensym("");
};

const ServiceSyms &ssyms()
{
    // Built on the first call rather than at program start, so gensym is not run during static
    // initialisation.
    static const ServiceSyms made;
    return made;
}

// The views in list order (a copy: a view may leave while it is told).
std::vector<t_object *> views_of(t_jpatcher *p)
{
    std::vector<t_object *> out;
    patcher_each<t_object>(p->viewlist, [&](t_object *v) { out.push_back(v); });
    return out;
}

// Takes a null patcher, so callers can hand it the answer of jpatcher_if untested.
t_object *first_view(t_jpatcher *p)
{
    return p && p->viewlist ? static_cast<t_object *>(linklist_getindex(p->viewlist, 0)) : nullptr;
}

bool view_ok(t_object *v) { return v && !object_isnogood(v); }

// ---- Showing ---------------------------------------------------------------------------------

t_object *new_view(t_jpatcher *p, t_object *owner, bool boxview)
{
    // The view's arguments are the patcher and at most one more: a symbol marks a box's view, an
    // object is the owner. A box view takes precedence, so an owner given together with boxview is
    // not passed on.
    t_atom av[2];
    long ac = 1;
    atom_setobj(av, jpatcher_obj(p));
    if (boxview)
        atom_setsym(av + ac++, psyms().empty);
    else if (owner)
        atom_setobj(av + ac++, owner);
    // Without a registered view class nothing is made and nothing is said.
    if (!class_findbyname(psyms().nobox, ssyms().patcherview))
        return nullptr;
    // vis_imp drops this result and reads p->viewlist afterwards, so showing depends on the new
    // view being entered in that list.
    return static_cast<t_object *>(object_new_typed(psyms().nobox, ssyms().patcherview, ac, av));
}

// The "window" messages that came while no view existed are heard now, in
// their order. The list is the patcher's no longer while they run: one
// that still finds no view records itself anew for the next showing.
void replay_pendingwindow(t_jpatcher *p)
{
    t_linklist *pending = p->pendingwindow;
    if (!pending)
        return;
    p->pendingwindow = nullptr;
    t_symbol *invoke = gensym("invoke");
    patcher_each<t_object>(pending, [invoke](t_object *message) {
        if (message && !object_isnogood(message))
            object_method(message, invoke);
    });
    // Freed after the walk has ended, and p no longer points to it, so a new list recorded during
    // the replay is untouched.
    object_free(pending);
}

// Returns the first view, or null when there is still none after trying to make one; in that case
// neither the notice nor the workspace entry is made. move says whether views lying off the
// display are brought back.
t_object *vis_imp(t_jpatcher *p, bool move)
{
    bool windowed = false;
    // A view that does not own a window, such as one inside a box, does not count. A patcher seen
    // just in such a view therefore still gets another view here.
    for (t_object *v : views_of(p))
        windowed = windowed || (view_ok(v) && object_attr_getlong(v, ssyms().viewownswindow));
    if (!windowed) {
        // The boxes whose text layout waits for the patcher to be shown take
        // their sizes before the view makes their components: sized after,
        // each box moved its component, and its cords theirs, once more.
        // Only where views are made: without a display "vis" shows nothing
        // and the boxes keep the sizes they were read with.
        if (class_findbyname(psyms().nobox, ssyms().patcherview))
            jpatcher_update_boxes_before_vis(jpatcher_obj(p));
        new_view(p, nullptr, false);
    }
    // Replayed once a view can hear the messages and before the off-display test, so that test
    // judges the place these messages leave the window in.
    replay_pendingwindow(p);
    if (move)
        for (t_object *v : views_of(p))
            if (view_ok(v))
                object_method(v, ssyms().moveifoffdisplay);
    // The list is read again here, since both the making of the view and the replayed messages may
    // have changed it.
    if (!p->viewlist || linklist_getsize(p->viewlist) == 0)
        return nullptr;
    jpatcher_patchernotify(jpatcher_obj(p), ssyms().vis);
    if (!p->workspacedisabled)
        interface_jpatcher_workspace_add(reinterpret_cast<struct _jpatcher *>(p));
    return first_view(p);
}

void vis_message(t_jpatcher *p) { vis_imp(p, true); }

// The box holding the patcher gets the first say if its class answers "editobject"; a patcher with
// no box, a dead box or a box without that method is shown instead.
void editobject_message(t_jpatcher *p)
{
    if (p->box && !object_isnogood(p->box) && zgetfn(p->box, ssyms().editobject))
        object_method(p->box, ssyms().editobject);
    else
        vis_imp(p, true);
}

// Both "front" and "frontnocheck" arrive here, and just the first asks for the off-display move;
// the selector is what tells them apart.
void front_later(t_jpatcher *p, t_symbol *s, long, t_atom *) { vis_imp(p, s == gensym("front")); }

void front_message(t_jpatcher *p, t_symbol *s, long, t_atom *)
{
    // The selector is passed along because front_later needs it after the delay; the atoms are
    // dropped, as neither message uses any.
    defer_low(p, patcher_fn(front_later), s, 0, nullptr);
}

void ownervis_message(t_jpatcher *p, t_object *owner)
{
    // The owner is given before the showing, either to the view already there or as an argument to
    // the new one, so it is in place when vis_imp sends its notice.
    if (t_object *v = first_view(p))
        object_attr_setobj(v, ssyms().owner, owner);
    else
        new_view(p, owner, false);
    vis_imp(p, true);
}

t_object *makeview_message(t_jpatcher *p, t_object *owner) { return new_view(p, owner, false); }
// A box's view (a bpatcher's) comes with the patcher's boxes fitted to
// their texts, as its showing would do after: its components then start at
// their final sizes and its cords on their final routes, instead of each
// following every box that grows.
t_object *getboxview_message(t_jpatcher *p)
{
    jpatcher_update_boxes_before_vis(jpatcher_obj(p));
    return new_view(p, nullptr, true);
}

// Counts views from 0 in list order; a negative index or a patcher without a view list gives null.
t_object *getnthview_message(t_jpatcher *p, t_atom_long n)
{
    return p->viewlist && n >= 0 ? static_cast<t_object *>(linklist_getindex(p->viewlist, n)) : nullptr;
}

// The answer is 1 just for a patcher whose live box says it contains a bpatcher; a patcher without
// a box answers 0.
t_atom_long candisplayview_message(t_jpatcher *p)
{
    return p->box && !object_isnogood(p->box) && jbox_containsbpatcher(jbox_of(p->box)) ? 1 : 0;
}

void to_first_view(t_jpatcher *p, t_symbol *msg, t_atom_long value)
{
    // The number travels as a pointer-sized word, which is how a call by name carries its
    // arguments; the view's method has to take it as a word of that width. Without a view nothing
    // is sent.
    if (t_object *v = first_view(p))
        object_method(v, msg, jpatcher_obj(p), reinterpret_cast<void *>(value));
}

void fullscreen_message(t_jpatcher *p, t_atom_long v) { to_first_view(p, gensym("fullscreen"), v); }
void topmost_message(t_jpatcher *p, t_atom_long v) { to_first_view(p, gensym("topmost"), v); }

void savewindow_message(t_jpatcher *p, void *a, void *b)
{
    if (t_object *v = first_view(p))
        object_method(v, gensym("savewindow"), a, b);
}

// Accepts an optional view index, then a message name, then that message's own arguments. For "1
// foo 7", index becomes 1, ac drops from 3 to 2, and view 1 gets foo with the single atom 7.
// Without an index, or with a negative one, every live view gets the message.
void view_message(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    long index = -1;
    if (ac > 0 && (atom_gettype(av) == A_LONG || atom_gettype(av) == A_FLOAT)) {
        index = static_cast<long>(atom_getlong(av));
        ++av;
        --ac;
    }
    // A number alone, or nothing at all, names no message and is ignored. After this test ac is at
    // least 1, so ac - 1 below cannot be negative.
    if (ac < 1 || atom_gettype(av) != A_SYM)
        return;
    t_symbol *msg = atom_getsym(av);
    // An index past the last view reaches nobody; it does not fall back to telling all views.
    if (index >= 0) {
        if (t_object *v = getnthview_message(p, index))
            object_method_typed(v, msg, ac - 1, av + 1, nullptr);
        return;
    }
    for (t_object *v : views_of(p))
        if (view_ok(v))
            object_method_typed(v, msg, ac - 1, av + 1, nullptr);
}

// The view's message takes the double itself, which a call by name (of
// words) cannot pass: it is called through its function.
void setprogress_message(t_jpatcher *p, double value)
{
    using SetProgress = void (*)(t_object *, double);
    for (t_object *v : views_of(p))
        if (method m = view_ok(v) ? zgetfn(v, gensym("setprogress")) : nullptr)
            reinterpret_cast<SetProgress>(reinterpret_cast<void (*)()>(m))(v, value);
}

void setprogresscolor_message(t_jpatcher *p, void *value)
{
    for (t_object *v : views_of(p))
        if (view_ok(v) && zgetfn(v, gensym("setprogresscolor")))
            object_method(v, gensym("setprogresscolor"), value);
}

// ---- Names, the inspector, colours -------------------------------------------------------------

void setname_message(t_jpatcher *p, t_symbol *name)
{
    p->name = name ? name : psyms().empty;
    jpatcher_patchernotify(jpatcher_obj(p), ssyms().title);
}

// Setting null or the empty symbol takes the title away, and the window title then comes from the
// name again.
void settitle_message(t_jpatcher *p, t_symbol *title)
{
    p->title = title ? title : psyms().empty;
    jpatcher_patchernotify(jpatcher_obj(p), ssyms().title);
}

void getname_message(t_jpatcher *p, t_symbol **out)
{
    if (out)
        *out = p->name ? p->name : psyms().empty;
}

// The same fixed rectangle for every patcher; like the other inspector hooks it writes through the
// caller's pointer and does nothing when that is null.
void inspector_rect(t_jpatcher *, t_rect *r)
{
    if (r)
        *r = t_rect{100, 100, 560, 500};
}

void inspector_color(t_jpatcher *, t_jrgba *c)
{
    if (c)
        *c = t_jrgba{243.0 / 255.0, 237.0 / 255.0, 235.0 / 255.0, 1.0};
}

void inspector_title(t_jpatcher *p, t_symbol **out)
{
    if (!out)
        return;
    char text[600];
    // The name is cut if the whole title would pass 599 bytes, since snprintf keeps the last byte
    // for the null. A missing name leaves the format's placeholder empty.
    std::snprintf(text, sizeof text, str_tr("%s inspector"), p->name ? p->name->s_name : "");
    *out = gensym(text);
}

void inspector_customize(t_jpatcher *, t_object *inspector)
{
    if (inspector && !object_isnogood(inspector))
        object_attr_setlong(inspector, ssyms().name_width, 260);
}

// Answers with fixed symbols rather than values read from the patcher. The three outputs are
// independent, so a caller may ask for one and pass null for the others.
void inspector_fontattr(t_jpatcher *, t_symbol **name, t_symbol **size, t_symbol **face)
{
    if (name)
        *name = gensym("default_fontname");
    if (size)
        *size = gensym("default_fontsize");
    if (face)
        *face = gensym("default_fontface");
}

void inspector_toolbarid(t_jpatcher *, t_symbol **out)
{
    if (out)
        *out = gensym("patcherinspector");
}

// The colour goes through the attribute instead of a direct store, so setting it by message takes
// the same path as setting the attribute.
void set_locked_bgcolor(t_jpatcher *p, const t_jrgba &c)
{
    t_atom av[4];
    atom_setfloat(av, c.red);
    atom_setfloat(av + 1, c.green);
    atom_setfloat(av + 2, c.blue);
    atom_setfloat(av + 3, c.alpha);
    object_attr_setvalueof(jpatcher_obj(p), psyms().locked_bgcolor, 4, av);
}

// Takes components from 0 to 255 and scales them to 0 to 1, with full opacity. Values outside are
// clamped: 51 becomes 0.2, 300 becomes 1 and -5 becomes 0. Missing components stay 0, and those
// after the third are ignored.
void brgb_message(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    double rgb[3] = {0, 0, 0};
    for (long i = 0; i < ac && i < 3; ++i) {
        double v = atom_getfloat(av + i);
        rgb[i] = (v < 0 ? 0 : v > 255 ? 255 : v) / 255.0;
    }
    set_locked_bgcolor(p, t_jrgba{rgb[0], rgb[1], rgb[2], 1.0});
}

void brgba_message(t_jpatcher *p, t_symbol *, long ac, t_atom *av)
{
    // Starts as opaque black, so any component that atomstojrgba leaves unwritten has a defined
    // value.
    t_jrgba c{0, 0, 0, 1};
    atomstojrgba(ac, av, &c);
    set_locked_bgcolor(p, c);
}

// ---- Search ---------------------------------------------------------------------------------------

std::string fold(const char *text, long flags)
{
    std::string out(text ? text : "");
    if (out.size() > kPatternMax)
        out.resize(kPatternMax);
    if (!(flags & JPATCHER_FIND_CASESENSITIVE))
        for (char &c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// State shared by one whole search. Matches in the top patcher are kept box by box in ids, while
// those in nested patchers are only counted, per patcher, in counts. pattern is already folded, so
// a text's bytes are folded and the pattern's are not.
struct Search {
    std::string pattern;
    long flags;
    std::vector<t_symbol *> ids;
    std::vector<std::pair<t_symbol *, long>> counts;
    t_jpatcher *top;
    // Whether each class met (by its message list) answers "subpatcher":
    // a box's walk asks it of every box, and a patcher holds few classes.
    std::vector<std::pair<const t_messlist *, bool>> walks;
};

// A text matches as its first kPatternMax bytes, folded as the pattern
// is; compared in place, since every box's texts are read on every
// search.
unsigned char folded(unsigned char c, bool fold)
{
    return fold && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Finds the pattern anywhere in the text, or compares the two in full when the whole-match flag is
// set. With case ignored, "osc" against "MyOsc~" gives n = 6 and m = 3; offsets 0 and 1 fail and
// offset 2 matches. An empty pattern would match every text in the first mode, so jpatcher_find
// turns it away beforehand.
bool matches(const Search &s, const char *text)
{
    if (!text)
        return false;
    const bool fold = !(s.flags & JPATCHER_FIND_CASESENSITIVE);
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    const auto *pat = reinterpret_cast<const unsigned char *>(s.pattern.data());
    const size_t m = s.pattern.size();
    size_t n = 0;
    // Stops at the limit instead of measuring the entire text, which keeps the cost bounded for a
    // very long box text.
    while (n < kPatternMax && t[n])
        ++n;
    if (s.flags & JPATCHER_FIND_WHOLE) {
        if (n != m)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (folded(t[i], fold) != pat[i])
                return false;
        return true;
    }
    if (m > n)
        return false;
    for (size_t at = 0; at + m <= n; ++at) {
        size_t i = 0;
        while (i < m && folded(t[at + i], fold) == pat[i])
            ++i;
        if (i == m)
            return true;
    }
    return false;
}

// Each flag opens one kind of text: class name, box text or scripting name. The first match ends
// the test, so a box matching in two ways is still recorded once, and with none of these flags set
// nothing matches.
bool box_matches(const Search &s, t_jbox *b, t_object *o)
{
    if ((s.flags & JPATCHER_FIND_CLASSNAME) && matches(s, object_classname(o)->s_name))
        return true;
    if ((s.flags & JPATCHER_FIND_TEXT) && b->textfield) {
        const char *text = textfield_readtext(reinterpret_cast<t_textfield *>(b->textfield));
        if (text && matches(s, text))
            return true;
    }
    // An unnamed box may hold null or the empty symbol here; both are passed over.
    return (s.flags & JPATCHER_FIND_VARNAME) && b->varname && b->varname != psyms().empty &&
           matches(s, b->varname->s_name);
}

// Answers from the cache when this message list was met before, and otherwise looks and remembers.
// Negative answers are stored too, so boxes of a class without the method cost one scan of the
// list in total.
bool walks_into(Search &s, t_object *o)
{
    const t_messlist *list = o ? o->o_messlist : nullptr;
    if (!list)
        return false;
    for (const auto &entry : s.walks)
        if (entry.first == list)
            return entry.second;
    // As object_subpatcher finds the method: in the message list itself.
    static t_symbol *const name = gensym("subpatcher");
    const t_messlist *m = list;
    // The list ends with an entry whose symbol is null; stopping there is what tells "not found"
    // from "found" below.
    while (m->m_sym && m->m_sym != name)
        ++m;
    const bool has = m->m_sym != nullptr;
    s.walks.emplace_back(list, has);
    return has;
}

// Adds one to the patcher's count or starts it at 1, keeping patchers in the order of their first
// match. Entries are found by patcherid, so patchers without an id all share the one null entry.
void count_match(Search &s, t_jpatcher *p)
{
    for (auto &entry : s.counts)
        if (entry.first == p->patcherid) {
            ++entry.second;
            return;
        }
    s.counts.emplace_back(p->patcherid, 1);
}

void search(Search &s, t_jpatcher *p, int depth)
{
    // The top patcher is depth 0, so patchers down to depth 256 are searched. The limit bounds the
    // recursion should the nesting be very deep or lead back to itself.
    if (depth > 256)
        return;
    patcher_each<t_object>(p->boxlist, [&](t_object *box) {
        // A user-interface box is its own object: the box is what is
        // searched and walked then.
        t_jbox *b = jbox_of(box);
        t_object *o = jbox_getobject(b);
        if (box_matches(s, b, o)) {
            // Box ids are reported for the searched patcher alone; a match deeper down only raises
            // the count of the patcher it lies in.
            if (p == s.top)
                s.ids.push_back(b->id);
            else
                count_match(s, p);
        }
        // This leaves the lambda, not the search: the walk goes on with the next box.
        if (!walks_into(s, o))
            return;
        long index = 0;
        // One object may hold several patchers. index is kept by object_subpatcher between calls,
        // and the loop ends when it answers null; anything answered that is not a patcher is
        // skipped.
        while (auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, nullptr)))
            if (t_jpatcher *sp = jpatcher_if(sub))
                search(s, sp, depth + 1);
    });
}

// An array of n atoms made by fill; its collection begins with room for 4
// and doubles, as the caller may rely on the block being that big.
template <typename Fill>
t_atom *atoms_block(long n, Fill fill)
{
    // Six atoms get a block of 8 and nine get one of 16; the atoms beyond n stay cleared.
    long room = 4;
    while (room < n)
        room *= 2;
    auto *out = reinterpret_cast<t_atom *>(sysmem_newptrclear(static_cast<t_ptr_size>(room) * sizeof(t_atom)));
    // On a failed allocation fill is not run and null is returned, which jpatcher_find turns into
    // a count of 0.
    if (out)
        fill(out);
    return out;
}

// ---- Hosting ------------------------------------------------------------------------------------

t_object *obex_value(t_object *x, t_symbol *key)
{
    // Starts as null, so a null or dead object gives the same answer as a key under which nothing
    // is stored.
    t_object *v = nullptr;
    if (x && !object_isnogood(x))
        object_obex_lookup(x, key, &v);
    return v;
}

t_object *parent_patcher(t_object *x) { return jpatcher_getparentpatcher(x); }

void getvnewobj(t_jpatcher *p, t_object **out)
{
    if (out)
        *out = p->box;
}

// Answers the patcher in which this one's box lies, or null for a patcher that has no box.
void getvnewobjparent(t_jpatcher *p, t_object **out)
{
    if (out)
        *out = p->box ? jbox_get_patcher(p->box) : nullptr;
}

void getcompiledflag(t_jpatcher *p, char *out)
{
    // Exactly one byte is written, so the caller's variable has to be a char, or be cleared
    // beforehand if it is wider.
    if (out)
        *out = p->compiled;
}
// Reduced to 0 or 1 before the store, because a plain narrowing to char would turn a value such as
// 256 into 0.
void setcompiledflag(t_jpatcher *p, t_atom_long v) { p->compiled = v ? 1 : 0; }
void getlocked_message(t_jpatcher *, char *out)
{
    if (out)
        *out = 0;
}

void extension_message(t_jpatcher *, char *text, t_atom_long size)
{
    if (!text)
        return;
    // The extension has seven characters and needs an eighth byte for the null. A smaller buffer
    // gets an empty string rather than a shortened extension, and a size of zero or less writes
    // nothing.
    if (size >= 8)
        std::strcpy(text, ".kivpat");
    else if (size > 0)
        *text = 0;
}

// One flag for the whole process: it is set and read through a patcher's message, but each patcher
// sees the same value.
char g_dont_show_subpatchers = 0;
t_atom_long getdontshowsubpatcher(t_jpatcher *) { return g_dont_show_subpatchers; }
void setdontshowsubpatcher(t_jpatcher *, t_atom_long v) { g_dont_show_subpatchers = v ? 1 : 0; }

void dumpboxes(t_jpatcher *p)
{
    patcher_each<t_object>(p->boxlist, [](t_object *box) { object_method(box, gensym("dump")); });
}

// The tree's hub, made when the flag asks.
void *gethub(t_jpatcher *p, t_atom_long create) { return jpatcher_gethub(jpatcher_obj(p), create); }

void getplugdevice(t_jpatcher *p, t_object **out)
{
    // The device is read from the patcher that jpatcher_get_hubholder finds, so every patcher
    // nested below it gives the same answer.
    if (out)
        *out = obex_value(jpatcher_get_hubholder(jpatcher_obj(p)), ssyms().plugdevice);
}

// True when the hosting device is alive and its class is one of those listed. Symbols are unique,
// so comparing pointers compares the names.
bool plugdevice_is(t_jpatcher *p, std::initializer_list<const char *> classes)
{
    t_object *dev = obex_value(jpatcher_get_hubholder(jpatcher_obj(p)), ssyms().plugdevice);
    if (!dev || object_isnogood(dev))
        return false;
    for (const char *c : classes)
        if (object_classname(dev) == gensym(c))
            return true;
    return false;
}

t_atom_long isinvell(t_jpatcher *p) { return plugdevice_is(p, {"vellowner", "kfv_device"}); }
t_atom_long isinkivtilde(t_jpatcher *p) { return plugdevice_is(p, {"kivtilde_plugdevice"}); }

// Asks the patcher's project, not the patcher itself, whether its obex holds something under this
// key.
t_atom_long holdshkvd(t_jpatcher *p)
{
    t_object *project = object_attr_getobj(jpatcher_obj(p), ssyms().project);
    return project && obex_value(project, ssyms().hkvd) ? 1 : 0;
}

// Does the work queued by makemixerpatcherowner. It needs a live engine, found as the object bound
// to a symbol, and makes an owner for the top patcher unless one is already stored in that
// patcher's obex; this test keeps repeated requests from making a second one.
void mixerowner_run(t_jpatcher *p)
{
    t_object *engine = gensym("##mixerengineinstance##")->s_thing;
    if (!engine || object_isnogood(engine))
        return;
    t_object *top = jpatcher_gettoppatcher(jpatcher_obj(p));
    if (!top || obex_value(top, gensym("##mixerpatcherowner##")))
        return;
    t_atom av[2];
    atom_setobj(av, engine);
    atom_setobj(av + 1, top);
    object_new_typed(psyms().nobox, gensym("mixerpatcherowner"), 2, av);
}

void makemixerpatcherowner(t_jpatcher *p)
{
    // The queue element is made on the first request and kept in the patcher, so later requests
    // set the same one again.
    if (!p->mixerownerqelem)
        p->mixerownerqelem = qelem_new(p, patcher_fn(mixerowner_run));
    if (p->mixerownerqelem)
        qelem_set(p->mixerownerqelem);
}

void getdspchain_message(t_jpatcher *p, t_object **out)
{
    if (out)
        *out = jpatcher_getdspchain(jpatcher_obj(p));
}
void setdspchain_message(t_jpatcher *p, t_object *chain) { jpatcher_setdspchain(jpatcher_obj(p), chain); }

// Forwards to the signal chain with the patcher placed before the three arguments; without a chain
// the answer is null.
void *signal_getcpuusage(t_jpatcher *p, void *a, void *b, void *c)
{
    t_object *chain = jpatcher_getdspchain(jpatcher_obj(p));
    return chain ? object_method(chain, ssyms().getcpuusage, p, a, b, c) : nullptr;
}

}  // namespace

// Shows the patcher with moving on (the loader's and the old format's
// showing).
void jpatcher_vis_imp(t_jpatcher *p) { vis_imp(p, true); }

// Adds this file's messages to the class being built. Several names may share a handler, which
// then tells them apart by selector if it has to, as with the two "front" messages.
void jpatcher_class_addservices(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<vis_message>("vis");
    b.addmethod<vis_message, A_CANT>("mousedoubleclick");
    b.addmethod<vis_message, A_CANT>("dblclick");
    b.addmethod<editobject_message, A_CANT>("editobject");
    b.addmethod<front_message>("front");
    b.addmethod<front_message>("frontnocheck");
    b.addmethod<ownervis_message, A_CANT>("ownervis");
    b.addmethod<makeview_message, A_CANT>("makeview");
    b.addmethod<getboxview_message, A_CANT>("getboxview");
    b.addmethod<getnthview_message, A_CANT>("getnthview");
    b.addmethod<candisplayview_message, A_CANT>("candisplayview");
    b.addmethod<fullscreen_message>("fullscreen");
    b.addmethod<topmost_message>("topmost");
    b.addmethod<savewindow_message, A_CANT>("savewindow");
    b.addmethod<view_message>("view");
    b.addmethod<setprogress_message, A_CANT>("setprogress");
    b.addmethod<setprogresscolor_message, A_CANT>("setprogresscolor");
    b.addmethod<setname_message, A_CANT>("setname");
    b.addmethod<settitle_message, A_CANT>("settitle");
    b.addmethod<getname_message, A_CANT>("getname");
    b.addmethod<inspector_rect, A_CANT>("inspector_rect");
    b.addmethod<inspector_color, A_CANT>("inspector_color");
    b.addmethod<inspector_title, A_CANT>("inspector_title");
    b.addmethod<inspector_customize, A_CANT>("inspector_customize");
    b.addmethod<inspector_fontattr, A_CANT>("inspector_fontattr");
    b.addmethod<inspector_toolbarid, A_CANT>("inspector_toolbarid");
    b.addmethod<brgb_message>("brgb");
    b.addmethod<brgba_message>("brgba");
    // The exported function itself serves as the method, so a message "find" and a direct call
    // follow the same rules for outputs and errors.
    b.addmethod<jpatcher_find, A_CANT>("find");
    b.addmethod<getvnewobj, A_CANT>("getvnewobj");
    b.addmethod<getvnewobjparent, A_CANT>("getvnewobjparent");
    b.addmethod<getcompiledflag, A_CANT>("getcompiledflag");
    b.addmethod<setcompiledflag, A_CANT>("setcompiledflag");
    b.addmethod<getlocked_message, A_CANT>("getlocked");
    b.addmethod<extension_message, A_CANT>("extension");
    b.addmethod<getdontshowsubpatcher, A_CANT>("getdontshowsubpatcher");
    b.addmethod<setdontshowsubpatcher, A_CANT>("setdontshowsubpatcher");
    b.addmethod<dumpboxes>("dumpboxes");
    b.addmethod<gethub, A_CANT>("gethub");
    b.addmethod<getplugdevice, A_CANT>("getplugdevice");
    b.addmethod<isinvell, A_CANT>("isinvell");
    b.addmethod<isinkivtilde, A_CANT>("isinkivtilde");
    b.addmethod<holdshkvd, A_CANT>("holdshkvd");
    b.addmethod<makemixerpatcherowner, A_CANT>("makemixerpatcherowner");
    b.addmethod<getdspchain_message, A_CANT>("getdspchain");
    b.addmethod<setdspchain_message, A_CANT>("setdspchain");
    b.addmethod<signal_getcpuusage, A_CANT>("signal_getcpuusage");
}

// ---- Views and titles ----------------------------------------------------------------------------

extern "C" t_object *jpatcher_getview(t_object *x, long flags) noexcept
{
    // flags is a set of bits: 1 accepts only visible views, 2 only views that have a frame
    // component, and 4 goes on to the parent patcher when none fits. With 5, the first visible
    // view here is returned, or else one from the nearest ancestor that has any.
    for (t_jpatcher *p = jpatcher_if(x); p; p = jpatcher_if(parent_patcher(jpatcher_obj(p)))) {
        for (t_object *v : views_of(p)) {
            if (!view_ok(v))
                continue;
            if ((flags & 1) && !object_attr_getlong(v, ssyms().visible))
                continue;
            if ((flags & 2) && !object_method(v, ssyms().getframecomponent_nosearch))
                continue;
            return v;
        }
        if (!(flags & 4))
            break;
    }
    return nullptr;
}

extern "C" t_object *jpatcher_getfirstview(t_object *x) noexcept { return first_view(jpatcher_if(x)); }

extern "C" long jpatcher_canbevisible(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return 0;
    // Without a view, having a parent patcher is enough for a yes. With a view the answer is yes
    // when root patchers are shown on tabs; otherwise it is yes just for a view that is not its
    // own root view.
    t_object *v = first_view(p);
    if (!v || p->showrootpatcherontab)
        return v || parent_patcher(x) ? 1 : 0;
    return object_method(v, ssyms().rootpatcherview) != v ? 1 : 0;
}

extern "C" t_symbol *jpatcher_get_windowtitle(t_object *x, long *fromtitle) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    // Cleared before the patcher test, so the caller reads a defined 0 even for an object that is
    // not a patcher.
    if (fromtitle)
        *fromtitle = 0;
    if (!p)
        return psyms().empty;
    if (p->title && p->title != psyms().empty) {
        if (fromtitle)
            *fromtitle = 1;
        return p->title;
    }
    return p->name ? p->name : psyms().empty;
}

// Only ever clears the flag, on meeting a view that is not locked. A caller sets it to nonzero
// first and passes its views one after another; it is still nonzero at the end if no unlocked view
// was met.
extern "C" void jpatcher_clearifunlocked(t_object *view, long *allunlocked) noexcept
{
    if (view && allunlocked && !object_attr_getlong(view, gensym("locked")))
        *allunlocked = 0;
}

// Null means the patcher may close; otherwise the answer is the box's object that stands in the
// way, and an error has been posted on it. Just the patcher's own boxes are compared, not those of
// patchers nested inside.
extern "C" t_object *jpatcher_forbidclose(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    t_msg_stack *stack = msg_stack_current();
    if (!p || !stack || !stack->base)
        return nullptr;
    std::vector<t_object *> held;
    // Runs from the oldest message in progress to the newest and gathers every receiver, since an
    // object anywhere on the stack is still in use, not just the latest one.
    for (t_msg_stack_node *n = stack->base; n; n = n->newer)
        if (n->destination)
            held.push_back(n->destination);
    t_object *found = nullptr;
    patcher_find<t_object>(p->boxlist, [&](t_object *box) {
        t_object *o = jbox_get_object(box);
        for (t_object *h : held)
            if (o && h == o)
                found = o;
        return found != nullptr;
    });
    if (found)
        kivcore_object_error_obtrusive(found, "%s",
                                       str_tr("patcher cannot be closed because objects are in use by debugger"));
    return found;
}

// ---- Search and description ---------------------------------------------------------------------

extern "C" t_kiv_err jpatcher_find(t_object *x, const char *pattern, long flags, long *count, t_atom **boxes,
                                   long *patchercount, t_atom **patchers) noexcept
{
    // All six pointers are required, and on this early error the outputs are left unwritten. Past
    // it they are cleared first, so each later return leaves them defined.
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !pattern || !count || !boxes || !patchercount || !patchers)
        return KIV_ERR_GENERIC;
    *count = 0;
    *patchercount = 0;
    *boxes = nullptr;
    *patchers = nullptr;
    Search s{fold(pattern, flags), flags, {}, {}, p, {}};
    // An empty pattern is not an error: it succeeds with both counts 0 and both arrays null.
    if (s.pattern.empty())
        return KIV_ERR_NONE;
    // The vectors filled during the walk can throw when memory runs out, and an exception leaving
    // a noexcept function would end the program; it becomes an error code instead.
    try {
        search(s, p, 0);
    } catch (const std::exception &) {
        return KIV_ERR_OUT_OF_MEM;
    }
    if (!s.ids.empty()) {
        *boxes = atoms_block(static_cast<long>(s.ids.size()), [&](t_atom *out) {
            for (size_t i = 0; i < s.ids.size(); ++i)
                atom_setsym(out + i, s.ids[i]);
        });
        *count = *boxes ? static_cast<long>(s.ids.size()) : 0;
    }
    if (!s.counts.empty()) {
        // Each patcher takes two atoms, its id and its number of matches, and patchercount counts
        // atoms: three patchers with matches give 6.
        long n = static_cast<long>(s.counts.size()) * 2;
        *patchers = atoms_block(n, [&](t_atom *out) {
            for (size_t i = 0; i < s.counts.size(); ++i) {
                // A patcher without an id is reported under the empty symbol, so the pairs keep
                // their symbol, number layout.
                atom_setsym(out + 2 * i, s.counts[i].first ? s.counts[i].first : psyms().empty);
                atom_setlong(out + 2 * i + 1, s.counts[i].second);
            }
        });
        *patchercount = *patchers ? n : 0;
    }
    return KIV_ERR_NONE;
}

// Writes an empty string for a patcher without a live box. A box of class newobj gives
// "abstraction " and the file name, or "subpatcher " and the box text after its first space, so "p
// tone" becomes "subpatcher tone". Any other class gives its class name, a space and the file
// name, which may be empty.
extern "C" void jpatcher_getdescription(t_object *x, char *text, long size) noexcept
{
    if (!text || size <= 0)
        return;
    *text = 0;
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !p->box || object_isnogood(p->box))
        return;
    std::string out;
    t_symbol *cls = object_classname(p->box);
    const char *filename = p->filename ? p->filename->s_name : "";
    if (cls == psyms().newobj) {
        if (*filename) {
            out = std::string("abstraction ") + filename;
        } else {
            out = "subpatcher ";
            t_jbox *b = jbox_of(p->box);
            char *boxtext = nullptr;
            long tsize = 0;
            if (b->textfield &&
                textfield_gettextptr(reinterpret_cast<t_textfield *>(b->textfield), &boxtext, &tsize) == 0 &&
                boxtext)
                if (const char *space = std::strchr(boxtext, ' '))
                    out += space + 1;
        }
    } else {
        out = std::string(cls->s_name) + " " + filename;
    }
    if (out.size() > kDescriptionMax)
        out.resize(kDescriptionMax);
    // The text goes in as an argument, so a percent sign in a name is not read as a format, and
    // snprintf cuts it to size with a closing null.
    std::snprintf(text, static_cast<size_t>(size), "%s", out.c_str());
}

// ---- Hosting --------------------------------------------------------------------------------------

extern "C" t_kiv_err jpatcher_getboxes(t_object *x, long *count, t_atom **boxes) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !count || !boxes)
        return KIV_ERR_GENERIC;
    *count = 0;
    *boxes = nullptr;
    // On the main thread the hit test's kept box order is the list as it
    // is (every change to it makes the order again): a walk of the list's
    // elements, scattered in memory, costs more than a mouse move may.
    std::vector<t_object *> walked;
    const std::vector<t_jbox *> *kept = nullptr;
    // The kept order is used on the main thread alone, and not for a patcher that is being freed;
    // in both other cases the list itself is walked into a copy.
    if (systhread_ismainthread() && !p->freeing)
        kept = &hitorder_boxes(p).boxes;
    else
        walked = patcher_things<t_object>(p->boxlist);
    const long n = static_cast<long>(kept ? kept->size() : walked.size());
    // An empty patcher succeeds with a count of 0 and a null array, so callers must not take null
    // for a failure.
    if (n == 0)
        return KIV_ERR_NONE;
    // Left uncleared, because the loop below writes every one of the n atoms before the block is
    // handed out.
    auto *out = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
    if (!out)
        return KIV_ERR_GENERIC;
    for (long i = 0; i < n; ++i)
        atom_setobj(out + i, kept ? reinterpret_cast<t_object *>((*kept)[static_cast<size_t>(i)])
                                  : walked[static_cast<size_t>(i)]);
    *count = n;
    *boxes = out;
    return KIV_ERR_NONE;
}

extern "C" t_object *jpatcher_getnthobject(t_object *x, long n) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    return p && p->boxlist && n >= 0 ? static_cast<t_object *>(linklist_getindex(p->boxlist, n)) : nullptr;
}

// Climbs to the nearest patcher, itself included, that holds a device, then on through parents
// holding the same device, and answers the topmost of those. If the parent holds device D, the top
// patcher also D and this one none, the answer is the top; if the top held another device, it
// would be the parent.
extern "C" t_object *jpatcher_get_hubholder(t_object *x) noexcept
{
    if (!jpatcher_is(x))
        return nullptr;
    t_object *at = x, *last = x;
    int guard = 0;
    // The guard is shared with the second climb and bounds both together, so a loop in the parent
    // chain cannot hang the call.
    while (at && !obex_value(at, ssyms().plugdevice) && guard++ < 4096) {
        last = at;
        at = parent_patcher(at);
    }
    // No device anywhere: last is then the top of the parent chain, which serves as the holder.
    if (!at)
        return last;
    t_object *device = obex_value(at, ssyms().plugdevice);
    for (t_object *up = parent_patcher(at); up && obex_value(up, ssyms().plugdevice) == device && guard++ < 4096;
         up = parent_patcher(up))
        at = up;
    return at;
}

// Answers the first chain found on the way up. A nested patcher goes to the patcher holding its
// box without further tests; one without a box has to pass the two tests below before its parent
// is asked.
extern "C" t_object *jpatcher_getdspchain(t_object *x) noexcept
{
    int guard = 0;
    // The count sits in the loop condition so that the continue below advances it as well.
    for (t_jpatcher *p = jpatcher_if(x); p && guard++ < 4096;) {
        if (p->dspchain)
            return p->dspchain;
        if (p->box && !object_isnogood(p->box)) {
            p = jpatcher_if(jbox_get_patcher(p->box));
            continue;
        }
        // While either symbol has an object bound to it, a patcher without a box gets null and
        // does not take over a chain from its parent.
        if (ssyms().poly->s_thing || ssyms().pfft->s_thing)
            return nullptr;
        // An associated object that says it owns its signal chain also ends the climb here.
        if (p->assoc && !object_isnogood(p->assoc) && object_attr_getlong(p->assoc, ssyms().ownsdspchain))
            return nullptr;
        p = jpatcher_if(parent_patcher(jpatcher_obj(p)));
    }
    return nullptr;
}

extern "C" void jpatcher_setdspchain(t_object *x, t_object *chain) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    // Setting the same chain again must do nothing, or it would be dereferenced and referenced
    // once more for no change.
    if (!p || p->dspchain == chain)
        return;
    // The old chain lets go of the patcher before the new one takes it, and the field changes
    // last, so jpatcher_getdspchain still answers the old chain during both calls. A null chain
    // just drops the old one.
    if (p->dspchain && !object_isnogood(p->dspchain))
        object_method(p->dspchain, ssyms().derefpatcher, x);
    if (chain && !object_isnogood(chain))
        object_method(chain, ssyms().refpatcher, x);
    p->dspchain = chain;
}

extern "C" t_object *jpatcher_getjboxfromobj(t_object *, t_object *o) noexcept
{
    return obex_value(o, psyms().B);
}

// ---- Views coming into sight ---------------------------------------------------------------------

// Taken out of the obex without freeing it: storing null there would
// free the record that the caller then frees again.
t_object *jbox_take_boxtextinfo(t_object *box)
{
    t_object *info = nullptr;
    if (object_obex_lookup(box, psyms().boxtextinfo, &info) != KIV_ERR_NONE || !info)
        return nullptr;
    object_obex_chuck(box, psyms().boxtextinfo);
    return info;
}

extern "C" void jpatcher_update_box_before_vis(t_object *box) noexcept
{
    if (!box || object_isnogood(box))
        return;
    t_jbox *b = jbox_of(box);
    if (!(b->boxstate & JBOX_STATE_DEFERLAYOUT))
        return;
    // Cleared before any layout is done, so a second call for this box, even one arising from the
    // calls below, returns at the test above.
    b->boxstate = static_cast<char>(b->boxstate & ~JBOX_STATE_DEFERLAYOUT);
    t_atom_long fixwidth = 0, lines = 0, plines = 0;
    if (t_object *info = jbox_take_boxtextinfo(box)) {
        long ac = 0;
        t_atom *av = nullptr;
        // The record holds three numbers in the order fixed width, patching lines, presentation
        // lines. One with fewer atoms is ignored entirely and all three stay 0.
        if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(info), &ac, &av) == KIV_ERR_NONE && ac >= 3) {
            fixwidth = atom_getlong(av);
            lines = atom_getlong(av + 1);
            plines = atom_getlong(av + 2);
        }
        // The record was taken out of the obex above, so this function is its last holder and
        // frees it even when it could not be read.
        object_free(info);
    }
    if (fixwidth)
        jbox_bfixwidth(b, nullptr, 0, nullptr);
    t_symbol *cls = object_classname(box);
    // A rectangle the text's layout changed was set through the size rules
    // already, and they give a rectangle they made back unchanged (unless
    // the class judges sizes itself): it needs no check again. Most boxes
    // read from a file grow to their text here.
    auto same = [](const t_rect &a, const t_rect &c) {
        // Exact comparison is intended: an untouched rectangle is the same bits, and any change at
        // all counts as one.
        return a.x == c.x && a.y == c.y && a.width == c.width && a.height == c.height;
    };
    // A box that is not in presentation has no second rectangle to check, so that part starts as
    // done.
    bool patchingChecked = false, presentationChecked = !b->presentation;
    if (cls == psyms().newobj || cls == psyms().comment || cls == psyms().message) {
        // A box that grows both ways is not given new lines here, so its patching rectangle stays
        // unchecked and is validated below.
        if (!b->growboth) {
            const t_rect before = b->patching_rect;
            jbox_reline(b, psyms().patching_rect, lines);
            patchingChecked = !same(before, b->patching_rect);
        }
        if (b->presentation) {
            const t_rect before = b->presentation_rect;
            jbox_reline(b, psyms().presentation_rect, plines);
            presentationChecked = !same(before, b->presentation_rect);
        }
    }
    static t_symbol *const oksize = gensym("oksize");
    // Validation is skipped just when both rectangles are settled and the class has no size method
    // of its own. A box whose layout changed nothing is still validated.
    if (!patchingChecked || !presentationChecked || zgetfn(box, oksize))
        jbox_validaterects(b);
}

extern "C" void jpatcher_update_boxes_before_vis(t_object *x) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return;
    // A cord between two boxes that both fit themselves to their texts
    // follows once, at the end, not once for each of its boxes (unless the
    // caller already gathers the updates).
    const bool bulk = !p->bulkupdate && linklist_getsize(p->linelist) > 0;
    if (bulk)
        jpatcher_beginbulkupdate(x);
    patcher_each<t_object>(p->boxlist, [](t_object *box) { jpatcher_update_box_before_vis(box); });
    // Finishes only what was begun here; if the caller had already begun gathering, its own finish
    // brings the cords up to date.
    if (bulk)
        jpatcher_finishbulkupdate(x);
}

extern "C" t_kiv_err jpatcher_getrect_imp(t_object *x, t_rect *r, long forsave) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !r)
        return KIV_ERR_GENERIC;
    // The first live view with a holder decides; the patcher's default rectangle is used when
    // there is none, so a patcher that was never shown still succeeds.
    for (t_object *v : views_of(p)) {
        if (!view_ok(v) || !object_method(v, gensym("getholder")))
            continue;
        if (forsave)
            object_method(v, gensym("getsaverect"), r);
        else
            object_attr_getdouble_array(v, gensym("rect"), 4, reinterpret_cast<double *>(r));
        return KIV_ERR_NONE;
    }
    *r = p->defrect;
    return KIV_ERR_NONE;
}

// Tells the other unlocked views whose presentation mode differs from this view's about its
// selection. Null means that no view qualified, that there was no selection, or that flag was 0;
// in the last case the views were still told.
extern "C" t_linklist *jpatcher_checktinge(t_object *x, t_object *view, long, long position, long flag) noexcept
{
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !view_ok(view))
        return nullptr;
    t_symbol *presentation = gensym("presentation");
    long mine = object_attr_getlong(view, presentation);
    std::vector<t_object *> others;
    long i = 0;
    for (t_object *v : views_of(p)) {
        // The increment comes first so that it runs for every view, dead or locked ones included;
        // position is an index into the full list, not into those that qualify.
        if (i++ != position && view_ok(v) && !object_attr_getlong(v, gensym("locked")) &&
            object_attr_getlong(v, presentation) != mine)
            others.push_back(v);
    }
    if (others.empty())
        return nullptr;
    t_object *selection = object_attr_getobj(view, gensym("selectedboxes"));
    if (!selection)
        return nullptr;
    // Made only when answers are wanted, and handed to the caller. It holds two entries for each
    // view told, the view and then its answer, so two views give four entries.
    t_linklist *answers = flag ? linklist_new() : nullptr;
    for (t_object *v : others) {
        void *answer = object_method(v, gensym("tinge"), selection, reinterpret_cast<void *>(flag));
        if (answers) {
            linklist_append(answers, v);
            linklist_append(answers, answer);
        }
    }
    return answers;
}
