// The table-window helper: the window's patcher made from its attribute
// text, rectangles a window cannot stand at refused, the window object
// hearing its patcher go, a table box that cannot be made, and the cell
// text and menu answers every table gives its data view.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/panels/tablewindow.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/console_sink.h"

namespace {

// Drives the table-window helper through a probe object that embeds a t_tablewindow. The fixture
// allocates the probe and sets up its window part, and tests then ask the helper for a patcher.
// When that patcher is freed, the probe's notify method hands the message to tablewindow_notify
// and counts a closing. Freeing the probe in TearDown runs tablewindow_free on the window part.
// The TableBox tests need no window and call the cell-text and menu functions on plain buffers.
t_symbol *S(const char *s) { return gensym(s); }

struct t_probewindow {
    t_tablewindow w;
    int closed;
};

// Only a TABLEWINDOW_CLOSED answer raises the count, so a test can tell one closing from none or
// from two.
t_kiv_err probe_notify(t_probewindow *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (tablewindow_notify(&x->w, msg, sender, data) == TABLEWINDOW_CLOSED)
        ++x->closed;
    return KIV_ERR_NONE;
}

void probe_free(t_probewindow *x) { tablewindow_free(&x->w); }

t_kivclass *probe_class()
{
    // The static is filled on the first call and kept, so the class is built once however many
    // tests allocate a probe.
    static t_kivclass *c = [] {
        auto b = classbuild<t_probewindow>::make<nullptr, probe_free>("tablewindow_test_probe");
        b.addmethod<probe_notify, A_CANT>("notify");
        tablewindow_addmethods(b);
        return b.klass();
    }();
    return c;
}

class TableWindow : public testing::Test {
protected:
    void SetUp() override
    {
        x = static_cast<t_probewindow *>(object_alloc(probe_class()));
        ASSERT_NE(x, nullptr);
        tablewindow_init(&x->w);
        x->closed = 0;
    }
    void TearDown() override { object_free(x); }
    t_probewindow *x = nullptr;
};

TEST_F(TableWindow, ThePatcherIsMadeFromTheSpecAndHeardWhenItGoes)
{
    const t_jrgba white = {1, 1, 1, 1};
    tablewindow_patcherspec spec;
    spec.rect = {120, 80, 300, 200};
    spec.title = "Two Words";
    spec.bgcolor = &white;
    spec.toolbarid = "probewindow";
    t_object *p = tablewindow_makepatcher(&x->w, spec);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(x->w.patcher, p);
    t_rect r{};
    ASSERT_EQ(jpatcher_get_defrect(p, &r), 0);
    EXPECT_EQ(r.x, 120);
    EXPECT_EQ(r.y, 80);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 200);
    EXPECT_EQ(object_attr_getsym(p, S("title")), S("Two Words")) << "a title with a blank is quoted whole";
    EXPECT_EQ(object_attr_getsym(p, S("toolbarid")), S("probewindow"));
    for (const char *name : {"locked", "noedit"})
        EXPECT_EQ(object_attr_getlong(p, S(name)), 1) << name;
    for (const char *name : {"enablehscroll", "enablevscroll", "presentation"})
        EXPECT_EQ(object_attr_getlong(p, S(name)), 0) << name;
    // The second call returns the same pointer because w.patcher is already set.
    EXPECT_EQ(tablewindow_makepatcher(&x->w, spec), p) << "a window keeps its patcher";
    EXPECT_TRUE(tablewindow_front(&x->w));
    // The patcher is freed directly, not through the helper, so the notification is the only way
    // the probe can hear of it. A w.patcher left set after this would dangle.
    object_free(p);
    EXPECT_EQ(x->closed, 1);
    EXPECT_EQ(x->w.patcher, nullptr);
    EXPECT_FALSE(tablewindow_front(&x->w));
    // Without a title or a toolbar id the patcher has neither.
    tablewindow_patcherspec bare;
    bare.rect = {0, 0, 50, 40};
    // This can make a new patcher only because the closing cleared the old pointer. It is left for
    // TearDown to clear up.
    p = tablewindow_makepatcher(&x->w, bare);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getsym(p, S("toolbarid")), S(""));
}

TEST_F(TableWindow, RectanglesAWindowCannotStandAtAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Each row breaks one rule: all four numbers must be finite, and width and height must be
    // above zero.
    const t_rect bad[] = {{nan, 0, 100, 100}, {0, nan, 100, 100}, {0, 0, nan, 100}, {0, 0, 100, inf},
                          {-inf, 0, 100, 100}, {0, 0, 0, 100},    {0, 0, 100, -5}};
    for (const t_rect &r : bad) {
        tablewindow_patcherspec spec;
        spec.rect = r;
        EXPECT_EQ(tablewindow_makepatcher(&x->w, spec), nullptr) << r.x << " " << r.y << " " << r.width << " " << r.height;
        // The next round depends on this too, since a window that had a patcher would return it
        // whatever the rectangle.
        EXPECT_EQ(x->w.patcher, nullptr);
    }
    // A rectangle remembered as one of those gives the fallback.
    const t_rect fallback = {300, 100, 386, 400};
    for (const t_rect &r : bad) {
        x->w.lastrect = r;
        // The fallback is taken whole, not number by number: {0, 0, 0, 100} has a usable x and
        // height, yet the answer is 300 and 400.
        const t_rect got = tablewindow_lastrect(&x->w, fallback);
        EXPECT_EQ(got.x, 300);
        EXPECT_EQ(got.height, 400);
    }
    x->w.lastrect = {10, 20, 30, 40};
    EXPECT_EQ(tablewindow_lastrect(&x->w, fallback).y, 20);
}

TEST_F(TableWindow, ATableThatCannotBeMadeIsSaid)
{
    tablewindow_patcherspec spec;
    spec.rect = {0, 0, 100, 100};
    ASSERT_NE(tablewindow_makepatcher(&x->w, spec), nullptr);
    kivtest::ConsoleSink sink;
    EXPECT_EQ(tablewindow_maketable(&x->w, "notatable", "@kivclass %s @patching_rect 0 0 10 10", "nosuchtableclass"),
              nullptr);
    EXPECT_EQ(x->w.table, nullptr);
    EXPECT_EQ(jpatcher_get_firstobject(x->w.patcher), nullptr) << "no placeholder is left in the window";
    const std::vector<std::string> errors = sink.texts();
    // The list must hold something before back() is called on it below.
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("could not make notatable"), std::string::npos) << errors.back();
}

TEST(TableBox, CellTextsAreCutToTheBufferAndAlwaysEnded)
{
    struct Case {
        long size;
        const char *src;
        std::string expected;
    };
    // The size counts the ending zero: 4 keeps "abc", 7 holds all six letters, and 1 has room for
    // the end alone. A null source reads as empty text.
    const Case cases[] = {{4, "abcdef", "abc"}, {7, "abcdef", "abcdef"}, {1, "abc", ""}, {16, nullptr, ""},
                          {16, "", ""}};
    for (const Case &c : cases) {
        char buf[16];
        // The buffer starts without a zero anywhere, so the end that std::string finds must have
        // been written by the call.
        std::fill(std::begin(buf), std::end(buf), 'x');
        tablebox_copytext(buf, c.size, c.src);
        EXPECT_EQ(std::string(buf), c.expected) << c.size;
    }
    char untouched = 'x';
    tablebox_copytext(&untouched, 0, "abc");
    EXPECT_EQ(untouched, 'x') << "no room: nothing written";
}

TEST(TableBox, MenuAnswersKeepToTheRoomGiven)
{
    const char *texts[] = {"one", "two", "three"};
    const char enabled[] = {1, 0, 1};
    t_atom items[3];
    // count goes in as the room in items and comes back as the number filled in.
    long count = 2, current = 0;
    char *enables = nullptr;
    tablebox_setmenu(&count, items, &enables, &current, texts, enabled, 3, 2);
    ASSERT_EQ(count, 2) << "items past the room are dropped";
    EXPECT_EQ(atom_getsym(items + 1), S("two"));
    ASSERT_NE(enables, nullptr);
    EXPECT_EQ(enables[0], 1);
    EXPECT_EQ(enables[1], 0);
    EXPECT_EQ(current, -1) << "a current item that was dropped is none";
    // The call allocates the enable list and the caller frees it. It has to go before the next
    // call, which puts a new pointer in the same variable.
    sysmem_freeptr(enables);
    count = 3;
    tablebox_setmenu(&count, items, &enables, &current, texts, nullptr, 3, 1);
    EXPECT_EQ(count, 3);
    // Index 1 lies within the three items kept, so it stands, where index 2 of two became -1
    // above.
    EXPECT_EQ(current, 1);
    EXPECT_EQ(enables[1], 1) << "without a list every item is enabled";
    sysmem_freeptr(enables);
}

}  // namespace
