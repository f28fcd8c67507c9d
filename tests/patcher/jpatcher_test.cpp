// The patcher class: defaults, access flags, setter rules, the editing lock
// over nested subpatchers, construction and teardown.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/host.h"
#include "kiv/binbuf.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/scheduler.h"
#include "tests/support/console_sink.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// The value is the attribute's text form, which also shows its type: floats print with a trailing
// point ("12."), integers without ("200").
struct DefaultCase {
    const char *attr;
    const char *value;
};

}  // namespace

TEST(PatcherDefaults, NewPatcherReadsBackItsDefaults)
{
    Patcher p;
    ASSERT_NE(p.get(), nullptr);
    const DefaultCase cases[] = {
        {"defrect", "0. 0. 640. 480."},  {"gridsize", "15. 15."},        {"inlettargetwidth", "7."},
        {"inletscaleratio", "0.85"},     {"inletinset", "6."},           {"boxanimatetime", "200"},
        {"statusbarvisible", "2"},       {"fileversion", "1"},           {"save_frozen_text", "1"},
        {"classnamespace", "box"},       {"fontname", "Arial"},          {"fontsize", "12."},
        {"fontface", "0"},               {"locked", "1"},                {"presentation", "0"},
        {"title", ""},                   {"name", ""},                   {"fulltitle", ""},
        {"cansave", "1"},                {"enablehscroll", "1"},         {"toolbarvisible", "1"},
        {"objectsnaponopen", "1"},       {"zoomfactor", "1."},           {"openrect", "0. 0. 0. 0."},
        {"count", "0"},                  {"noedit", "0"},                {"imprint", "0"},
        {"style", ""},                   {"locked_bgcolor", "0. 0. 0. 0."}, {"default_plcolor", "0. 0. 0. 0."},
        {"boguscolor", "0.73 0.62 0.52 0.35"},
    };
    for (const DefaultCase &c : cases)
        EXPECT_EQ(attr_text(p, c.attr), c.value) << c.attr;
    // A patcher with no parent is its own top patcher, while its parent reads as null.
    EXPECT_EQ(object_attr_getobj(p, sym("toppatcher")), p.get());
    EXPECT_EQ(object_attr_getobj(p, sym("parentpatcher")), nullptr);
    EXPECT_EQ(attr_text(p, "kivclass"), "jpatcher");
}

TEST(PatcherDefaults, AccessFlagsAndUndocumentedMessages)
{
    Patcher p;
    const std::pair<const char *, long> flags[] = {
        {"box", 0x202}, {"title", 0}, {"classnamespace", 0x300}, {"pathname", 0x302}, {"saver", 0x300},
        {"count", 0x202}, {"gridsize", 0}, {"imprint", 0x300},
    };
    // Only the low 16 bits are compared; bits above them may be set without failing the test.
    for (const auto &f : flags)
        EXPECT_EQ(attr_getflags(object_attr_get(p, sym(f.first))) & 0xffff, f.second) << f.first;
    EXPECT_EQ(object_attr_attr_getlong(p, sym("box"), sym("invisible")), 1);
    EXPECT_EQ(object_attr_attr_getsym(p, sym("gridsize"), sym("category")), sym("Editing"));
    // Messages added after the attributes carry "undocumented"; the editing
    // lock's were added with the attributes and stay documented.
    t_kivclass *c = object_class(p);
    // The mark sits on the object describing the method, not on the class, so that object is
    // fetched first and the attribute read from it.
    auto undocumented = [c](const char *m) {
        return object_attr_getlong(class_getmethod_object(c, sym(m)), sym("undocumented"));
    };
    EXPECT_EQ(undocumented("dispose"), 1);
    EXPECT_EQ(undocumented("wclose"), 1);
    EXPECT_EQ(undocumented("noedit"), 0);
    EXPECT_EQ(undocumented("allowedit"), 0);
}

TEST(PatcherAttributes, GridSizeRules)
{
    struct Case {
        const char *set;
        const char *expect;
        bool notified;
    };
    // A new patcher starts at 15 by 15, which is what a refused side keeps. "0.5 20" therefore
    // gives 15 by 20, and "30" fills both sides. The first and last rows end with the same size
    // but differ in notification: equality is judged on the values asked for, before the refusal
    // of small sides.
    const Case cases[] = {
        {"15 15", "15. 15.", false},  // equal: nothing happens
        {"0.5 20", "15. 20.", true},  // a side of 1 or less stays
        {"30", "30. 30.", true},      // the second defaults to the first
        {"1 1", "15. 15.", true},     // neither side changes, still notified
    };
    for (const Case &c : cases) {
        // Each row needs a patcher of its own, since the expected results count on the default
        // grid as the starting point.
        Patcher p;
        TestView *v = view_new(p);
        EXPECT_EQ(set_text(p, "gridsize", c.set), 0);
        EXPECT_EQ(attr_text(p, "gridsize"), c.expect) << c.set;
        std::vector<std::string> heard = whats(v, "patchernotify");
        // The emptiness test comes first because the first entry may be read only when something
        // was heard.
        EXPECT_EQ(!heard.empty() && heard[0] == "snaptogrid", c.notified) << c.set;
        view_free(v, p);
    }
    Patcher p;
    // Setting with no values at all is an error, unlike a side that is merely too small.
    EXPECT_NE(object_attr_setvalueof(p, sym("gridsize"), 0, nullptr), 0);
}

TEST(PatcherAttributes, SetterRules)
{
    Patcher p;
    // The time is clamped to the range 0 to 10000 instead of being refused: 20000 becomes 10000
    // and -5 becomes 0.
    set_text(p, "boxanimatetime", "20000");
    EXPECT_EQ(attr_text(p, "boxanimatetime"), "10000");
    set_text(p, "boxanimatetime", "-5");
    EXPECT_EQ(attr_text(p, "boxanimatetime"), "0");
    // The device width follows the fixed window width once it is set.
    set_text(p, "openrect", "10 10 300 200");
    EXPECT_EQ(attr_text(p, "devicewidth"), "0.");
    // The first rectangle left the device width at 0, which counts as not set. Once it is nonzero,
    // giving the same rectangle again copies its width, and 100 becomes 300.
    set_text(p, "devicewidth", "100");
    set_text(p, "openrect", "10 10 300 200");
    EXPECT_EQ(attr_text(p, "devicewidth"), "300.");
    // Both rectangle attributes need four numbers; three are refused with an error.
    EXPECT_NE(set_text(p, "openrect", "1 2 3"), 0);
    EXPECT_NE(set_text(p, "rect", "1 2 3"), 0);
    EXPECT_EQ(set_text(p, "rect", "5 6 700 500"), 0);
    // No view exists here, and the rectangle set through "rect" is read back from the default one.
    EXPECT_EQ(attr_text(p, "defrect"), "5. 6. 700. 500.");
    // Cord colours: three numbers get alpha 1; two are refused.
    EXPECT_EQ(set_text(p, "default_plcolor", "0.1 0.2 0.3"), 0);
    EXPECT_EQ(attr_text(p, "default_plcolor"), "0.1 0.2 0.3 1.");
    EXPECT_NE(set_text(p, "default_plcolor", "0.5 0.5"), 0);
    // The refused pair of numbers has changed nothing, and the colour reads the same through this
    // second attribute.
    EXPECT_EQ(attr_text(p, "patchlinecolor"), "0.1 0.2 0.3 1.");
    // The locked background: missing components 0, missing alpha 1.
    set_text(p, "locked_bgcolor", "0.5");
    EXPECT_EQ(attr_text(p, "locked_bgcolor"), "0.5 0. 0. 1.");
    EXPECT_NE(set_text(p, "enablehscroll", ""), 0);
    // Any nonzero number is stored as 1, while the empty value above is an error.
    set_text(p, "enablehscroll", "7");
    EXPECT_EQ(attr_text(p, "enablehscroll"), "1");
    set_text(p, "abstraction", "1");
    EXPECT_EQ(attr_text(p, "abstraction"), "1");
}

TEST(PatcherAttributes, TitleAndFullTitle)
{
    Patcher p;
    TestView *v = view_new(p);
    set_text(p, "title", "my \"odd title\" 3");
    // The quotes inside the text are dropped and one pair encloses the whole, so the title comes
    // back as a single text and not as four separate values.
    EXPECT_EQ(attr_text(p, "title"), "\"my odd title 3\"");
    // Several words still make one change, so the view hears exactly one notification.
    EXPECT_EQ(whats(v, "patchernotify"), std::vector<std::string>{"title"});
    EXPECT_EQ(attr_text(p, "fulltitle"), "\"my odd title 3\"");
    set_text(p, "title", "");
    EXPECT_EQ(attr_text(p, "fulltitle"), "");
    // A title never grows past 511 characters.
    std::string lng(2000, 'x');
    t_atom a;
    // The text goes in as a single symbol set directly on the atom, so the length limit is met by
    // the setter itself.
    atom_setsym(&a, sym(lng.c_str()));
    object_attr_setvalueof(p, sym("title"), 1, &a);
    EXPECT_EQ(std::string(object_attr_getsym(p, sym("title"))->s_name).size(), 511u);
    view_free(v, p);
}

TEST(PatcherAttributes, GlobalPatcherNamesAreUniqueAndClearedAlone)
{
    Patcher a, b, c;
    set_text(a, "globalpatchername", "synth");
    set_text(b, "globalpatchername", "synth");
    set_text(c, "globalpatchername", "synth");
    EXPECT_EQ(attr_text(a, "globalpatchername"), "synth");
    // The first patcher gets the plain name; later ones asking for it get the next free number in
    // brackets.
    EXPECT_EQ(attr_text(b, "globalpatchername"), "synth[1]");
    EXPECT_EQ(attr_text(c, "globalpatchername"), "synth[2]");
    // The table maps each name in use to the patcher holding it. A lookup returns 0 when the name
    // is found.
    auto *table = static_cast<t_hashtab *>(object_findregistered(sym("nobox"), sym("__pattr_marker_tab")));
    ASSERT_NE(table, nullptr);
    // An empty name gives up the entry of this patcher alone: "synth" is gone, while "synth[1]"
    // stays with its holder and is not renumbered.
    set_text(a, "globalpatchername", "");
    void *holder = nullptr;
    EXPECT_NE(hashtab_lookup(table, sym("synth"), &holder), 0);
    EXPECT_EQ(hashtab_lookup(table, sym("synth[1]"), &holder), 0);
    EXPECT_EQ(holder, b.get());
    // Asking again for the name one already holds keeps it.
    set_text(b, "globalpatchername", "synth[1]");
    EXPECT_EQ(attr_text(b, "globalpatchername"), "synth[1]");
    b.free();
    EXPECT_NE(hashtab_lookup(table, sym("synth[1]"), &holder), 0) << "a freed patcher leaves the table";
}

// ---- The editing lock --------------------------------------------------------------------

namespace {

// A patcher holding a box that holds a subpatcher, twice nested.
// Members go in reverse order: each patcher outlives the box above that
// answers it as a subpatcher (freeing a patcher walks its subpatchers).
struct Nest {
    // Members are destroyed in reverse order of declaration, so top goes first, then middle, then
    // bottom. Reordering these lines would change which patcher is still alive during teardown.
    Patcher bottom;
    Patcher middle;
    Patcher top;
    Nest()
    {
        testbox_class("holderbox", 0);
        testbox_new("holderbox", top)->sub = middle;
        testbox_new("holderbox", middle)->sub = bottom;
    }
    // The answers run from the outermost patcher inwards, so {"0", "1", "1"} means that only top
    // may be edited.
    std::vector<std::string> noedit() const
    {
        return {attr_text(top, "noedit"), attr_text(middle, "noedit"), attr_text(bottom, "noedit")};
    }
};

const std::vector<std::string> kAllSet{"1", "1", "1"};
const std::vector<std::string> kNoneSet{"0", "0", "0"};

}  // namespace

TEST(PatcherEditLock, NoeditReachesEverySubpatcherAndOnlyTheWordLiftsIt)
{
    Nest n;
    // The attribute can only turn the lock on. Writing 0 returns an error and leaves all three
    // patchers as they were.
    EXPECT_NE(set_text(n.top, "noedit", "0"), 0) << "0 is refused";
    EXPECT_EQ(n.noedit(), kNoneSet);
    EXPECT_EQ(set_text(n.top, "noedit", "1"), 0);
    EXPECT_EQ(n.noedit(), kAllSet);
    // A wrong word is ignored without any effect; the lock lifts, for the whole nest, only on the
    // exact word sent next.
    object_method(n.top, sym("allowedit"), sym("please"));
    EXPECT_EQ(n.noedit(), kAllSet);
    object_method(n.top, sym("allowedit"), sym("marvok"));
    EXPECT_EQ(n.noedit(), kNoneSet);
    // The message works downwards from the patcher that receives it, so the one above stays
    // editable.
    object_method(n.middle, sym("noedit"));
    EXPECT_EQ(n.noedit(), (std::vector<std::string>{"0", "1", "1"}));
    typedmess(n.top, sym("lockdown"), 0, nullptr);
    EXPECT_EQ(n.noedit(), kAllSet);
    EXPECT_EQ(attr_text(n.top, "locked"), "1");
}

TEST(PatcherEditLock, LockedRules)
{
    Patcher p;
    // A new patcher starts locked, so unlocking it first is what makes the later change to 1
    // visible.
    set_text(p, "locked", "0");
    EXPECT_EQ(attr_text(p, "locked"), "0");
    set_text(p, "locked", "5");
    EXPECT_EQ(attr_text(p, "locked"), "1");
    // An abstraction not allowed to be edited stays locked.
    set_text(p, "abstraction", "1");
    // Nothing has set "noedit" here; being an abstraction is enough for it to read 1, and marking
    // the abstraction as edited below brings it back to 0.
    EXPECT_EQ(attr_text(p, "noedit"), "1");
    set_text(p, "locked", "0");
    EXPECT_EQ(attr_text(p, "locked"), "1");
    set_text(p, "editedabstraction", "1");
    EXPECT_EQ(attr_text(p, "noedit"), "0");
    set_text(p, "locked", "0");
    EXPECT_EQ(attr_text(p, "locked"), "0");
    // The runtime ignores every request.
    long saved = g_kiv_target_flags;
    // Both bits of 0xC are cleared before 0x4 is set, and the others are kept: 0xF, for example,
    // becomes 0x3 and then 0x7.
    g_kiv_target_flags = (saved & ~0xCL) | 0x4;
    set_text(p, "locked", "1");
    EXPECT_EQ(attr_text(p, "locked"), "0");
    // The flags are global, so later tests depend on this line. The check before it is an EXPECT,
    // which carries on after a failure; an ASSERT would return and leave the flags changed.
    g_kiv_target_flags = saved;
}

TEST(PatcherEditLock, ViewsHoldTheLockedState)
{
    Patcher p;
    TestView *a = view_new(p);
    TestView *b = view_new(p);
    set_text(p, "locked", "0");
    EXPECT_EQ(a->locked, 0);
    set_text(p, "locked", "1");
    EXPECT_EQ(a->locked, 1);
    EXPECT_EQ(b->locked, 1);
    // One unlocked view makes the patcher count as unlocked.
    b->locked = 0;
    jpatcher_viewnotify(p, &b->ob, sym("locked"));
    view_free(a, p);
    view_free(b, p);
    // Both views are gone by now, so the answer comes from what the patcher itself has kept, even
    // though one view was still locked.
    EXPECT_EQ(attr_text(p, "locked"), "0");
}

// ---- Construction and teardown ----------------------------------------------------------

TEST(PatcherLifecycle, TopLevelGetsItsOwnSchedulerAndSubpatchersShareIt)
{
    t_symbol *P = sym("#P"), *B = sym("#B");
    // Building a patcher binds these symbols for a time. The old bindings are kept here to check
    // that the constructor puts them back.
    t_object *oldp = P->s_thing, *oldb = B->s_thing;
    Patcher top;
    t_object *s = nullptr;
    // The patcher carries its scheduler under this key, and the subpatcher further down is looked
    // up the same way.
    object_obex_lookup(top, sym("#S"), &s);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s, scheduler_getglobal());
    EXPECT_EQ(object_attr_getobj(s, sym("owner")), top.get());
    EXPECT_EQ(object_attr_getlong(s, sym("chaintoglobal")), 1);
    EXPECT_EQ(P->s_thing, oldp);
    EXPECT_EQ(B->s_thing, oldb);
    EXPECT_EQ(scheduler_get(), scheduler_getglobal()) << "the previous scheduler is current again";
    // A subpatcher made while its parent is current shares the scheduler.
    P->s_thing = top;
    eventcontext_begin(EVENTCONTEXT_KIND_LOADING, EVENTCONTEXT_VARIANT_CONSTRUCTION, 0, top);
    t_eventcontext *outer = eventcontext_get();
    Patcher sub;
    // Construction must leave the event context exactly as it found it, so the same pointer has to
    // be current afterwards.
    EXPECT_EQ(eventcontext_get(), outer);
    eventcontext_end();
    // The binding is undone before the checks, so that the top patcher no longer counts as the one
    // being loaded into.
    P->s_thing = oldp;
    t_object *subs = nullptr;
    object_obex_lookup(sub, sym("#S"), &subs);
    EXPECT_EQ(subs, s);
    // Its creator counts as its parent only while it is being built.
    EXPECT_EQ(object_attr_getobj(sub, sym("parentpatcher")), nullptr);
    EXPECT_EQ(object_attr_getobj(sub, sym("toppatcher")), sub.get());
    EXPECT_EQ(g_kiv_newest, sub.get());
}

TEST(PatcherLifecycle, OldFormatNumbersKeepTheBindingUntilPop)
{
    t_symbol *P = sym("#P");
    t_object *oldp = P->s_thing;
    t_atom av[6];
    // The first four numbers are the window rectangle, read back as left, top, width and height.
    // They go in as integers and come out as floats.
    const double nums[] = {10, 20, 300, 200, 0, 1};
    for (int i = 0; i < 6; ++i)
        atom_setlong(av + i, static_cast<t_atom_long>(nums[i]));
    Patcher p(6, av);
    EXPECT_EQ(attr_text(p, "defrect"), "10. 20. 300. 200.");
    EXPECT_EQ(attr_text(p, "locked"), "0");
    EXPECT_EQ(attr_text(p, "importing"), "1");
    EXPECT_EQ(P->s_thing, p.get()) << "bound until pop";
    // Until this message the patcher stays bound so that further lines of an old file can reach
    // it. It restores the earlier binding and ends the importing state together.
    typedmess(p, sym("pop"), 0, nullptr);
    EXPECT_EQ(P->s_thing, oldp);
    EXPECT_EQ(attr_text(p, "importing"), "0");
    EXPECT_EQ(g_kiv_newest, p.get());
}

TEST(PatcherLifecycle, FreeingGoesCordsFirstThenBoxesFromTheBack)
{
    testbox_class("orderbox", 0);
    Patcher p;
    TestBox *b1 = testbox_new("orderbox", p);
    TestBox *b2 = testbox_new("orderbox", p);
    TestBox *b3 = testbox_new("orderbox", p);
    // Stand-ins for cords: any object the cord list owns.
    TestBox *cord = testbox_new("orderbox", nullptr);
    jpatcher_linkline(p, ob(cord));
    t_object *back = object_attr_getobj(p, sym("firstobject"));
    EXPECT_EQ(back, ob(b3)) << "a new box goes behind the others";
    EXPECT_EQ(object_attr_getlong(p, sym("count")), 3);
    freed_log().clear();
    p.free();
    // Boxes go in list order, and since each new box is put at the head of the list, the last one
    // made is freed first. The log holds addresses of objects already gone, fit only for
    // comparing.
    EXPECT_EQ(freed_log(), (std::vector<t_object *>{ob(cord), ob(b3), ob(b2), ob(b1)}));
}

TEST(PatcherLifecycle, DisposeIsQueuedAlsoOnTheMainThread)
{
    testbox_class("disposebox", 0);
    // The patcher is made directly and not through the wrapper, because the message frees it and a
    // wrapper would be left with a dead pointer.
    auto *p = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 0, nullptr));
    testbox_new("disposebox", p);
    freed_log().clear();
    typedmess(p, sym("dispose"), 0, nullptr);
    EXPECT_TRUE(freed_log().empty());
    EXPECT_FALSE(object_isnogood(p));
    // Serving the queue carries out the disposal. The log then has one entry, for the box inside;
    // the patcher itself is not logged.
    sched_dequeue();
    EXPECT_EQ(freed_log().size(), 1u);
}

TEST(PatcherIds, ReadingADictionaryLeavesNoStaleId)
{
    t_dictionary *d = dictionary_new();
    t_atom args[2];
    atom_setlong(args, 440);
    atom_setsym(args + 1, sym("foo"));
    dictionary_appendatoms(d, sym("arguments"), 2, args);
    t_symbol *before = nullptr;
    {
        // Catch the id the defaults gave before reading the dictionary.
        Patcher probe;
        t_dictionary *m = jpatcher_monikerforobject(probe, probe);
        dictionary_getsym(m, sym("id"), &before);
        object_free(m);
    }
    Patcher p(d);
    t_dictionary *m = jpatcher_monikerforobject(p, p);
    t_symbol *id = nullptr;
    dictionary_getsym(m, sym("id"), &id);
    object_free(m);
    // The constructor's id and the reader's id follow the probe's; only the
    // reader's resolves.
    char text[32];
    // The offset of 4 skips the "pat-" prefix. If the probe had pat-12, the constructor takes
    // pat-13 and the dictionary reader pat-14, so pat-13 must no longer lead to any patcher.
    // Another patcher made in between would upset this count.
    long n = std::atol(before->s_name + 4);
    std::snprintf(text, sizeof text, "pat-%ld", n + 1);
    EXPECT_EQ(jpatcher_frompatcherid(sym(text)), nullptr);
    std::snprintf(text, sizeof text, "pat-%ld", n + 2);
    EXPECT_EQ(id, sym(text));
    EXPECT_EQ(jpatcher_frompatcherid(id), p.get());
    EXPECT_EQ(attr_text(p, "arguments"), "440 foo");
    // Freed early so that the lookup after it can show that the id was removed along with the
    // patcher.
    p.free();
    EXPECT_EQ(jpatcher_frompatcherid(id), nullptr);
    // The dictionary still belongs to the test after the patcher has read it, so it is freed here.
    object_free(d);
}
