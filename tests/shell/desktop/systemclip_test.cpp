// The clipboard without a display (the process's own) and the font panel
// object: its fixed title, refused sets, the window rectangle's rounding.
#include <gtest/gtest.h>

#include <string>

#include "shell/dialogs/fontpanel.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systemclip.h"

namespace {

// Reads the text through a handle that starts empty and is filled by the call. The size leaves out
// the terminating zero, which is checked for separately; the handle is freed here once the text is
// copied.
std::string clipboard()
{
    t_handle h = sysmem_newhandle(0);
    // Preset to a length none of the texts here has, so a size left unwritten is noticed.
    t_ptr_size size = 99;
    EXPECT_EQ(systemclip_gettext(&size, h), 0);
    std::string text(*h, size);
    EXPECT_EQ((*h)[size], '\0');
    sysmem_freehandle(h);
    return text;
}

TEST(SystemClip, TextRoundTripsAndCounts)
{
    long before = systemclip_changenumber();
    // The length counts bytes: é takes two in UTF-8, so 6 covers "héllo" and leaves out " world".
    EXPECT_EQ(systemclip_puttext("héllo world", 6), 0);
    EXPECT_EQ(clipboard(), "héllo");
    t_ptr_size size = 0;
    EXPECT_EQ(systemclip_gettext(&size, nullptr), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_GT(systemclip_changenumber(), before);
    EXPECT_EQ(systemclip_puttext(nullptr, 0), 0);
    EXPECT_EQ(clipboard(), "");
    EXPECT_EQ(systemclip_privatechangenumber(), 0);
    EXPECT_EQ(systemclip_clear(), -1);
    // A pointer other than null, only ever compared: finding null afterwards shows that the
    // failing call wrote it.
    struct _jsurface *image = reinterpret_cast<struct _jsurface *>(&size);
    EXPECT_EQ(systemclip_getimage(&image), -1);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(systemclip_getimage(nullptr), -1);
}

// An empty vector stands for an attribute that cannot be read. With av starting as null the getter
// allocates the atoms, and they are freed here.
std::vector<double> floats(t_object *x, const char *name)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> values;
    if (object_attr_getvalueof(x, gensym(name), &ac, &av) != 0)
        return values;
    for (long i = 0; i < ac; ++i)
        values.push_back(atom_getfloat(av + i));
    sysmem_freeptr(av);
    return values;
}

TEST(FontPanel, TitleRectAndRefusedSets)
{
    t_jucefontpanel *panel = jucefontpanel_new();
    ASSERT_NE(panel, nullptr);
    auto *x = reinterpret_cast<t_object *>(panel);
    EXPECT_EQ(object_attr_getsym(x, gensym("title")), gensym("Fonts"));
    EXPECT_NE(object_attr_setsym(x, gensym("title"), gensym("Other")), 0);
    EXPECT_EQ(floats(x, "bgcolor").size(), 4u);
    t_atom rgba[4];
    for (t_atom &a : rgba)
        atom_setfloat(&a, 0.5);
    EXPECT_NE(object_attr_setvalueof(x, gensym("bgcolor"), 4, rgba), 0);
    // Without a component the rectangle cannot be read; a set is taken and
    // ignored, unless it lacks values.
    EXPECT_TRUE(floats(x, "windowrect").empty());
    t_atom rect[4];
    atom_setfloat(rect, 10.5);
    atom_setfloat(rect + 1, 20.2);
    atom_setfloat(rect + 2, 100.2);
    atom_setfloat(rect + 3, 50.0);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("windowrect"), 4, rect), 0);
    EXPECT_NE(object_attr_setvalueof(x, gensym("windowrect"), 3, rect), 0);

    auto *component = new juce::Component;
    jucefontpanel_setcomponent(panel, component, nullptr);
    EXPECT_EQ(floats(x, "windowrect"), (std::vector<double>{100, 100, 0, 0})) << "never shown: where it will open";
    EXPECT_EQ(object_attr_setvalueof(x, gensym("windowrect"), 4, rect), 0);
    // The edges move outward to whole numbers: left 10.5 and top 20.2 go down to 10 and 20, right
    // 110.7 and bottom 70.2 go up to 111 and 71, which gives 101 by 51.
    EXPECT_EQ(component->getBounds(), juce::Rectangle<int>(10, 20, 101, 51));
    EXPECT_EQ(floats(x, "windowrect"), (std::vector<double>{10, 20, 101, 51}));

    juce::Component *got = nullptr;
    object_method(x, gensym("getcomponent"), &got);
    EXPECT_EQ(got, component);
    // The answer is the returned pointer value itself, hence the cast to an integer.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("updatecommand"), gensym("close"))), 1);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("updatecommand"), gensym("save"))), 0);
    jucefontpanel_register(panel);
    EXPECT_EQ(jucefontpanel_registered(), panel);
    object_free(x);
    // Freeing a registered panel also ends its registration, so no stale pointer is handed out.
    EXPECT_EQ(jucefontpanel_registered(), nullptr);
}

}  // namespace
