// Finding boxes from a view's find bar: the view is the bar's master; it
// asks its patcher for the boxes (and the subpatchers' boxes) matching the
// bar's text, counts them on the bar's labels, steps through them by
// selecting them and opens subpatchers holding matches. Every find-bar
// operation goes to the bar of the window's root view. A locked view runs
// no searches. Main thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jfont.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcheredit.h"
#include "kiv/jpatcherservices.h"
#include "kiv/jpopupmenu.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/canvas/PatcherContentComponent.h"
#include "ui/view/boxpaint.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/FindComponent.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"
#include "ui/view/viewservices.h"
#include "ui/windows/patcherframe.h"

namespace {

// Carries a search from the find bar to its results and back to the canvas. Text or option changes
// only set the view's qelem through schedule; the search itself is patcherview_dofindsearch,
// registered as the finder, which reads the bar, replaces the results stored on the view and
// rewrites the bar's labels. The stepping, flashing and subpatcher handlers work from those stored
// results and never search the patcher themselves. Views of one window share the root view's bar,
// so its find master says which view it currently serves.
t_symbol *sym(const char *name) { return gensym(name); }

// The patcher cuts the text it searches for at this many bytes.
constexpr size_t kFindTextMax = 2047;
constexpr size_t kDescriptionMax = 511;

// The window's frame holds the bar; tests put a slot of their own.
FindComponent *frame_bar(t_object *rootview)
{
    // The cast gives null when the frame holds no bar or some other component; callers take null
    // as "no bar".
    return dynamic_cast<FindComponent *>(patcherframe_getfindbar(rootview));
}

void frame_show(t_object *rootview, bool visible, bool selectall)
{
    patcherframe_setfindvisible(rootview, visible, selectall);
}

juce::Component *make_bar(t_object *) { return new FindComponent(); }

// Both members are tested before each call, so a slot with a null member turns that part off.
FindBarSlot s_slot{frame_bar, frame_show};

// Null for a null view, a view without a root, or a slot without a bar function. A non-null answer
// therefore also proves that the root view exists, which show_bar and finddoneclicked rely on.
FindComponent *bar_of(t_patcherview *x)
{
    t_patcherview *root = x ? patcherview_rootview(x) : nullptr;
    return root && s_slot.bar ? s_slot.bar(&root->ob) : nullptr;
}

// The bar's text as UTF-8, no longer than the patcher searches, never cut
// inside a character.
std::string find_text(FindComponent *bar)
{
    if (!bar)
        return {};
    std::string text = bar->getFindText().toStdString();
    if (text.size() > kFindTextMax) {
        // text[end] is the first byte dropped. If it continues a character, end moves back to that
        // character's lead byte and the whole character goes: one occupying bytes 2046 to 2048
        // leaves 2046 bytes of text.
        size_t end = kFindTextMax;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
            --end;
        text.resize(end);
    }
    return text;
}

// The view owns both arrays. Pointers and counts are reset together, so code running before the
// next results are stored sees an empty set rather than freed memory.
void clear_results(t_patcherview *x)
{
    sysmem_freeptr(x->findboxes);
    sysmem_freeptr(x->findpatchers);
    x->findboxes = x->findpatchers = nullptr;
    x->findboxcount = x->findpatchercount = 0;
}

// The number of subpatchers with matches (their results are pairs).
long subpatcher_count(const t_patcherview *x) { return x->findpatchers ? x->findpatchercount / 2 : 0; }

// ---- Showing the bar ----

void show_bar(t_patcherview *x, t_object *master)
{
    t_patcherview *root = patcherview_rootview(x);
    FindComponent *bar = bar_of(x);
    if (!bar)
        return;
    // A master that doesn't answer find_enableselectall gets no select-all button. A view acting
    // as its own master always answers 1.
    const bool selectall = zgetfn(master, sym("find_enableselectall")) &&
                           object_method(master, sym("find_enableselectall")) != nullptr;
    bar->setSelectAllVisible(selectall);
    if (s_slot.show)
        s_slot.show(&root->ob, true, selectall);
    // findactive is set in either state, findactivelocked only when locked; find_active later
    // reads the one that fits the view's lock state at that time.
    x->findactive = 1;
    if (x->locked)
        x->findactivelocked = 1;
    bar->setFindMaster(master);
}

// ---- Stepping ----

// Selects the boxes (ids of the patcher) and brings them into view and
// the keyboard focus to the canvas.
void select_matches(t_patcherview *x, long first, long count)
{
    std::vector<t_atom> boxes;
    // The results hold ids, not box pointers, so each is looked up now and one that no longer
    // yields a box is skipped. The caller keeps first and count inside findboxcount.
    for (long i = first; i < first + count; ++i)
        if (t_object *b = jpatcher_boxfromatom(x->patcher, x->findboxes + i)) {
            boxes.emplace_back();
            atom_setobj(&boxes.back(), b);
        }
    // With nothing left to select, the present selection stays as it was.
    if (boxes.empty())
        return;
    object_attr_setvalueof(&x->ob, sym("selectedboxes"), static_cast<long>(boxes.size()), boxes.data());
    // Scrolling works on the selection, so it has to follow the line that sets it.
    object_method(&x->ob, sym("scrollselectedobjectsintoview"), reinterpret_cast<void *>(1));
    if (PatcherComponent *canvas = x->patchercomponent) {
        juce::Component *target = canvas->getContentComponent()
                                      ? static_cast<juce::Component *>(canvas->getContentComponent())
                                      : static_cast<juce::Component *>(canvas);
        // JUCE expects a component to be on screen before it takes the keyboard focus.
        if (target->isShowing())
            target->grabKeyboardFocus();
    }
}

// Wraps at both ends: with 3 matches, forward from 2 gives 0 and back from 0 gives 2. With no
// matches, forward gives 0 and back gives -1, and the range check below keeps either from being
// used.
void step(t_patcherview *x, bool forward)
{
    const long n = x->findboxes ? x->findboxcount : 0;
    long i = x->findresult;
    if (forward)
        i = i + 1 < n ? i + 1 : 0;
    else
        i = i <= 0 ? n - 1 : i - 1;
    x->findresult = i;
    if (i >= 0 && i < n)
        select_matches(x, i, 1);
}

void findnextclicked(t_patcherview *x) { step(x, true); }
void findprevclicked(t_patcherview *x) { step(x, false); }

void findselectallclicked(t_patcherview *x)
{
    if (x->findboxes && x->findboxcount > 0)
        select_matches(x, 0, x->findboxcount);
}

// ---- The messages ----

void schedule(t_patcherview *x)
{
    if (x->findqelem)
        qelem_set(x->findqelem);
}

void executefind(t_patcherview *x, const char *text)
{
    if (x->locked)
        return;
    // The bar comes up first, then gets the text, then the search is asked for, because the search
    // takes its text from the bar and not from this argument.
    patcherview_find(x);
    if (FindComponent *bar = bar_of(x))
        bar->setFindText(juce::String::fromUTF8(text ? text : ""));
    schedule(x);
}

void updatefind(t_patcherview *x) { schedule(x); }

// Each current match flashes, one box at a time.
void findreturnkeypressed(t_patcherview *x)
{
    schedule(x);
    if (!x->findboxes)
        return;
    // These are the matches stored at this moment; the loop doesn't wait for the search just asked
    // for.
    for (long i = 0; i < x->findboxcount; ++i)
        patcherview_showboxes(x, 1, x->findboxes + i, nullptr, false, false, true, false);
}

void findresults1clicked(t_patcherview *, long, long) {}

// Opens the subpatcher with matches (the one, or the one chosen from a
// menu of them at the point) and searches it for the same text.
void findresults2clicked(t_patcherview *x, long px, long py)
{
    const long n = subpatcher_count(x);
    if (n == 0)
        return;
    // Choices count from 1, so a single subpatcher needs no menu.
    long chosen = 1;
    if (n > 1) {
        t_jpopupmenu *menu = jpopupmenu_create();
        if (!menu)
            return;
        t_jfont *font = jfont_create(boxpaint_systemfont(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL,
                                     11.5);
        jpopupmenu_setfont(menu, font);
        jfont_destroy(font);
        // Channels are 0 to 255 values scaled to 0 to 1; 61 / 255.0 is about 0.24.
        const t_jrgba text{61 / 255.0, 53 / 255.0, 53 / 255.0, 1};
        const t_jrgba bg{244 / 255.0, 251 / 255.0, 215 / 255.0, 1};
        const t_jrgba hilitebg{216 / 255.0, 221 / 255.0, 192 / 255.0, 1};
        jpopupmenu_setcolors(menu, text, bg, text, hilitebg);
        for (const auto &[id, label] : patcherview_findsubpatcheritems(x))
            jpopupmenu_additem(menu, id, label.c_str(), nullptr, 0, 0, nullptr);
        t_pt at{static_cast<double>(px), static_cast<double>(py)};
        chosen = jpopupmenu_popup(menu, at, 0);
        jpopupmenu_destroy(menu);
        // The count is read afresh, not taken from n, so a choice beyond results that shrank while
        // the menu was open is dropped, as is any answer below 1.
        if (chosen < 1 || chosen > subpatcher_count(x))
            return;
    }
    // Each result is two atoms, the subpatcher's id and its number of matches: choice 3 starts at
    // atom 4, with its count in atom 5.
    t_atom *pair = x->findpatchers + 2 * (chosen - 1);
    t_object *sub = atom_gettype(pair) == A_SYM ? jpatcher_frompatcherid(atom_getsym(pair)) : nullptr;
    if (!sub)
        return;
    t_object *subview = jpatcher_getfirstview(sub);
    // An existing view is used as it stands only when x is its window's root view. From a nested
    // view, or when there is no view yet, the subpatcher is sent "vis" and asked for its first
    // view again.
    if (!(subview && patcherview_rootview(x) == x)) {
        object_method(sub, sym("vis"));
        subview = jpatcher_getfirstview(sub);
    }
    if (!subview)
        return;
    const std::string text = find_text(bar_of(x));
    if (text.empty())
        return;
    // executefind returns at once on a locked view, so unlocking must come first.
    patcherview_set_locked(subview, 0);
    object_method(subview, sym("executefind"), text.c_str());
}

// Done on an unlocked view leaves findactivelocked alone; on a locked view it clears both flags.
// The stored results and the bar's master stay.
void finddoneclicked(t_patcherview *x)
{
    x->findactive = 0;
    if (x->locked)
        x->findactivelocked = 0;
    t_patcherview *root = patcherview_rootview(x);
    if (s_slot.show && bar_of(x))
        s_slot.show(&root->ob, false, false);
}

t_atom_long find_enableselectall(t_patcherview *) { return 1; }
t_atom_long find_active(t_patcherview *x) { return x->locked ? x->findactivelocked : x->findactive; }

// The caller receives a sysmem block of its own and must free it. The text is not cut to the
// search limit here, and without a bar *out is left untouched.
void getfindtext(t_patcherview *x, char **out)
{
    FindComponent *bar = bar_of(x);
    if (!out || !bar)
        return;
    const std::string text = bar->getFindText().toStdString();
    *out = static_cast<char *>(sysmem_newptr(static_cast<long>(text.size() + 1)));
    if (*out)
        std::memcpy(*out, text.c_str(), text.size() + 1);
}

// Null text empties the field. Like the other setters here, it does nothing when the window has no
// bar.
void setfindtext(t_patcherview *x, const char *text)
{
    if (FindComponent *bar = bar_of(x))
        bar->setFindText(juce::String::fromUTF8(text ? text : ""));
}

t_atom_long getfindflags(t_patcherview *x)
{
    FindComponent *bar = bar_of(x);
    return bar ? bar->getFindFlags() : 0;
}

void setfindflags(t_patcherview *x, long flags)
{
    if (FindComponent *bar = bar_of(x))
        bar->setFindFlags(flags);
}

void setfindresult1text(t_patcherview *x, const char *text)
{
    if (FindComponent *bar = bar_of(x))
        bar->setFindResult1Text(juce::String::fromUTF8(text ? text : ""));
}

void setfindresult2text(t_patcherview *x, const char *text)
{
    if (FindComponent *bar = bar_of(x))
        bar->setFindResult2Text(juce::String::fromUTF8(text ? text : ""));
}

void setfindenablement(t_patcherview *x, long on)
{
    if (FindComponent *bar = bar_of(x))
        bar->setFindEnablement(on != 0);
}

// The "find" command (Ctrl+F): always there to be chosen.
t_kiv_err find_command(t_patcherview *x, t_symbol *, long, t_atom *, t_atom *)
{
    patcherview_find(x);
    // patcherview_find can return without showing the bar, so the flags are checked before the
    // text field takes the focus.
    if (FindComponent *bar = bar_of(x))
        if (x->findactive || x->findactivelocked)
            bar->focusText();
    return 0;
}

long find_enable(t_patcherview *, t_symbol *) { return 1; }

}  // namespace

void patcherview_setfindbarslot(const FindBarSlot &slot) { s_slot = slot; }

t_kiv_err patcherview_servicecommand(t_patcherview *x, t_symbol *s, long ac, t_atom *av, t_atom *rv)
{
    return patcherview_docommand(&x->ob, s, ac, av, rv);
}

void patcherview_find(t_patcherview *x)
{
    if (!x || !bar_of(x))
        return;
    t_object *master = &x->ob;
    // An unlocked view is its own master. A locked one needs a findmaster that answers showfind
    // with a component; otherwise the bar isn't shown.
    if (x->locked) {
        master = x->findmaster;
        void *component = nullptr;
        if (!master || !zgetfn(master, sym("showfind")))
            return;
        object_method(master, sym("showfind"), &component);
        if (!component)
            return;
    }
    show_bar(x, master);
}

// Since the bar is shared, showing it again also makes this view, or its findmaster when locked,
// the bar's master in place of whichever view had it.
void patcherview_findactivated(t_patcherview *x)
{
    if (!x || x->freeing || !(x->locked ? x->findactivelocked : x->findactive) || !bar_of(x))
        return;
    patcherview_find(x);
    schedule(x);
}

void patcherview_findfree(t_patcherview *x)
{
    // Only this view's own claim is withdrawn: another view may have become master since, while a
    // pointer left to this one would outlive it.
    if (FindComponent *bar = bar_of(x))
        if (bar->getFindMaster() == &x->ob)
            bar->setFindMaster(nullptr);
}

void patcherview_dofindsearch(t_object *view)
{
    auto *x = reinterpret_cast<t_patcherview *>(view);
    if (!x || x->locked || !x->patcher)
        return;
    FindComponent *bar = bar_of(x);
    // Without a bar the search still runs, with empty text and no flags; only the labels are
    // skipped.
    const std::string text = find_text(bar);
    const long flags = bar ? bar->getFindFlags() : 0;
    clear_results(x);
    long count = 0, pcount = 0;
    t_atom *boxes = nullptr, *patchers = nullptr;
    // The patcher fills in both arrays and their counts; from here the view owns the arrays, and
    // clear_results frees them before the next search.
    object_method(x->patcher, sym("find"), text.c_str(), reinterpret_cast<void *>(static_cast<t_ptr_int>(flags)),
                  &count, &boxes, &pcount, &patchers);
    x->findboxes = boxes;
    // A count without an array is stored as 0, so a positive count means there are atoms to read.
    x->findboxcount = boxes ? count : 0;
    x->findpatchers = patchers;
    x->findpatchercount = patchers ? pcount : 0;
    if (!bar)
        return;
    bar->setFindEnablement(x->findboxcount > 0);
    char line[128];
    std::snprintf(line, sizeof line, "%ld %s", x->findboxcount, str_tr(x->findboxcount == 1 ? "match" : "matches"));
    bar->setFindResult1Text(juce::String::fromUTF8(line));
    const long n = subpatcher_count(x);
    // One subpatcher shows how many matches it holds; several show how many subpatchers there are,
    // so 6 result atoms read as 3. The translated text is itself the format, so translations must
    // keep its %lld or %ld.
    if (n == 1)
        std::snprintf(line, sizeof line, str_tr("(%lld in a subpatcher)"),
                      static_cast<long long>(atom_getlong(x->findpatchers + 1)));
    else if (n > 1)
        std::snprintf(line, sizeof line, str_tr("(%ld subpatchers have matches)"), n);
    else
        line[0] = 0;
    // An empty line is set too, which wipes the label of an earlier search.
    bar->setFindResult2Text(juce::String::fromUTF8(line));
}

std::vector<std::pair<int, std::string>> patcherview_findsubpatcheritems(t_patcherview *x)
{
    std::vector<std::pair<int, std::string>> items;
    for (long i = 0; i < subpatcher_count(x); ++i) {
        t_atom *pair = x->findpatchers + 2 * i;
        t_object *sub = atom_gettype(pair) == A_SYM ? jpatcher_frompatcherid(atom_getsym(pair)) : nullptr;
        // Subpatchers gone since the search are left out.
        if (!sub)
            continue;
        char description[kDescriptionMax + 1];
        jpatcher_getdescription(sub, description, sizeof description);
        const long long matches = static_cast<long long>(atom_getlong(pair + 1));
        char count[64];
        std::snprintf(count, sizeof count, " (%lld match%s)", matches, matches == 1 ? "" : "es");
        // The id is the result's position plus one, not its place in the menu: if the second of
        // three is gone, the ids are 1 and 3, and findresults2clicked still reaches the right
        // pair.
        items.emplace_back(static_cast<int>(i + 1), std::string(description) + count);
    }
    return items;
}

void patcherview_addfind(t_kivclass *c)
{
    classbuild<t_patcherview> b(c);
    b.addmethod<executefind, A_CANT>("executefind");
    b.addmethod<updatefind, A_CANT>("updatefind");
    // Typing in the bar and an explicit updatefind share one handler, so both only ask for a new
    // search.
    b.addmethod<updatefind, A_CANT>("findtextchanged");
    b.addmethod<findreturnkeypressed, A_CANT>("findreturnkeypressed");
    b.addmethod<findnextclicked, A_CANT>("findnextclicked");
    b.addmethod<findprevclicked, A_CANT>("findprevclicked");
    b.addmethod<findselectallclicked, A_CANT>("findselectallclicked");
    b.addmethod<findresults1clicked, A_CANT>("findresults1clicked");
    b.addmethod<findresults2clicked, A_CANT>("findresults2clicked");
    b.addmethod<finddoneclicked, A_CANT>("finddoneclicked");
    b.addmethod<find_enableselectall, A_CANT>("find_enableselectall");
    b.addmethod<find_active, A_CANT>("find_active");
    b.addmethod<getfindtext, A_CANT>("getfindtext");
    b.addmethod<setfindtext, A_CANT>("setfindtext");
    b.addmethod<getfindflags, A_CANT>("getfindflags");
    b.addmethod<setfindflags, A_CANT>("setfindflags");
    b.addmethod<setfindresult1text, A_CANT>("setfindresult1text");
    b.addmethod<setfindresult2text, A_CANT>("setfindresult2text");
    b.addmethod<setfindenablement, A_CANT>("setfindenablement");
    patcherview_addservicecommand<find_command, find_enable>(c, "find");
    // Hands over the search function and the function that makes bars, so neither has to be called
    // by name from elsewhere.
    patcherview_set_finder(patcherview_dofindsearch);
    patcherframe_setfindbarfactory(make_bar);
}
