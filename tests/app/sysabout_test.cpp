// The About window: its patcher (rectangle, locks), the five boxes and the
// hidden cord from the button to the message, one About object reused by
// every "about", and a fresh patcher after the window was closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/appshell.h"
#include "kiv/jbogus.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchline.h"
#include "kiv/message.h"
#include "tests/support/patcher_testutil.h"

namespace {

using kivtest::attr_text;

struct BoxSeen {
    std::string realclass, rect, varname, text, fontname;
    bool hidden;
    bool operator==(const BoxSeen &o) const
    {
        return realclass == o.realclass && rect == o.rect && varname == o.varname && text == o.text &&
               fontname == o.fontname && hidden == o.hidden;
    }
};

std::ostream &operator<<(std::ostream &out, const BoxSeen &b)
{
    return out << b.realclass << " [" << b.rect << "] " << b.varname << " " << b.text << " / " << b.fontname
               << (b.hidden ? " hidden" : "");
}

// The boxes in the order they were made (each new box goes behind the
// others, so the picture made last is the background).
std::vector<t_object *> boxes_of(t_object *p)
{
    std::vector<t_object *> boxes;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        boxes.insert(boxes.begin(), b);
    return boxes;
}

std::string optional_attr(t_object *box, const char *name)
{
    return object_attr_get(box, gensym(name)) ? attr_text(box, name) : "";
}

BoxSeen seen(t_object *box)
{
    // A class that is built is its own name; one that is not, its
    // placeholder's.
    t_object *o = jbox_get_object(box);
    const char *stood = juibogus_postname(o, nullptr)->s_name;
    return {*stood ? stood : object_classname(o)->s_name,
            attr_text(box, "patching_rect"),
            jbox_get_varname(box)->s_name,
            optional_attr(box, "text"),
            optional_attr(box, "fontname"),
            jbox_get_hidden(box) != 0};
}

// Every box and the cord of a freshly built About patcher.
void expect_about_contents(t_object *p)
{
    char version[1024] = {};
    sysabout_getversion(version);
    const std::string font = systemfontname();
    std::vector<BoxSeen> expected = {
        {"comment", "8. 0. 220. 12.", "", std::string("\"") + version + "\"", font, false},
        {"textbutton", "257. 0. 227. 20.", "about_tb", "\"Copy support information to clipboard\"", font, false},
        {"message", "301. 239. 180. 32.", "about_mm", "\";kiv copysupportinfotoclipboard\"", "", true},
        {"comment", "24. 364. 464. 60.", "", "", font, false},
        {"svgcolor", "0. 0. 492. 444.", "", "", "", false},
    };
    std::vector<t_object *> boxes = boxes_of(p);
    ASSERT_EQ(boxes.size(), expected.size());
    std::vector<BoxSeen> got;
    for (t_object *b : boxes)
        got.push_back(seen(b));
    // The legal notice is the program's own: any text.
    EXPECT_NE(got[3].text, "");
    got[3].text = "";
    // The version's label fits its width to its text ("fixwidth") once the
    // drawing layer lays texts out: its place is what stays.
    EXPECT_EQ(got[0].rect.rfind("8. 0. ", 0), 0u) << got[0].rect;
    got[0].rect = expected[0].rect;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(attr_text(boxes[4], "filename"), "aboutbox.svg");

    t_object *cord = jpatcher_get_firstline(p);
    ASSERT_NE(cord, nullptr);
    EXPECT_EQ(jpatchline_get_nextline(cord), nullptr);
    EXPECT_EQ(jpatchline_get_box1(cord), boxes[1]);
    EXPECT_EQ(jpatchline_get_outletnum(cord), 0);
    EXPECT_EQ(jpatchline_get_box2(cord), boxes[2]);
    EXPECT_EQ(jpatchline_get_inletnum(cord), 0);
    EXPECT_NE(jpatchline_get_hidden(cord), 0);
}

TEST(AboutWindow, APatcherCentredOnTheDisplayWithFiveBoxesAndAHiddenCord)
{
    t_object *about = sysabout_show();
    ASSERT_NE(about, nullptr);
    t_object *p = sysabout_patcher(about);
    ASSERT_NE(p, nullptr);
    // Without a display the usable area is all zeros: centred on 0, 0.
    EXPECT_EQ(attr_text(p, "defrect"), "-246. -222. 492. 444.");
    EXPECT_EQ(object_attr_getlong(p, gensym("locked")), 1);
    EXPECT_EQ(object_attr_getlong(p, gensym("noedit")), 1);
    EXPECT_EQ(object_attr_getlong(p, gensym("presentation")), 0);
    EXPECT_EQ(object_attr_getsym(p, gensym("title")), gensym(""));
    expect_about_contents(p);

    // A window's owner: every command can be checked, none is enabled by
    // a command of its own.
    long checkable = 0;
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(about, gensym("updatecommand"), gensym("copy"), &checkable)),
              0);
    EXPECT_EQ(checkable, 1);
    object_free(about);
}

TEST(AboutWindow, OneObjectReusedAndAFreshPatcherAfterClosing)
{
    // The menu command reaches the application object's "about".
    object_method_long(gensym("kiv")->s_thing, gensym("about"), 0x61626F75, nullptr);
    t_object *about = sysabout_show();
    ASSERT_NE(about, nullptr);
    t_object *p = sysabout_patcher(about);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sysabout_show(), about);
    EXPECT_EQ(sysabout_patcher(about), p);
    EXPECT_EQ(boxes_of(p).size(), 5u);

    // Closing the window frees the patcher; the About object hears it.
    object_free(p);
    EXPECT_EQ(sysabout_patcher(about), nullptr);
    EXPECT_EQ(sysabout_show(), about);
    t_object *fresh = sysabout_patcher(about);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(attr_text(fresh, "defrect"), "-246. -222. 492. 444.");
    expect_about_contents(fresh);

    // Freed, the object is forgotten with its patcher; the next show makes
    // another.
    object_free(about);
    t_object *again = sysabout_show();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(sysabout_patcher(again), nullptr);
    object_free(again);
}

}  // namespace
