// Theme colours for the tests of the parts above the drawing part, whose
// programs do not run the program's interface start-up: the shipped colour
// file read as that start-up reads it, and one colour changed for a test
// and put back after.
#ifndef KIV_TESTS_GRAPHICS_THEMECOLOURS_H
#define KIV_TESTS_GRAPHICS_THEMECOLOURS_H

#include <gtest/gtest.h>

#include "graphics/colour/jcolor.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/object.h"
#include "kiv/path.h"

namespace kivtest {

// Every colour of the shipped "kivcolors.json" defined, as the program
// defines them at its start.
inline void load_shipped_theme_colours()
{
    short folder = 0;
    ASSERT_EQ(path_sysnameinpath("interfaces", &folder), 0);
    t_dictionary *file = nullptr;
    ASSERT_EQ(dictionary_read("kivcolors.json", folder, &file), 0);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(file, gensym("colors"), &ac, &av), 0);
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ)
            jcolor_fromdictionary(static_cast<t_dictionary *>(atom_getobj(av + i)), 1);
    object_free(file);
}

// A theme colour set for as long as the value lives (the colour must be
// defined); its colours come back after.
class ThemeColourSet {
public:
    ThemeColourSet(const char *id, const t_jrgba &on, const t_jrgba &off) : id_(gensym(id))
    {
        EXPECT_EQ(jcolor_getcolor(id_, &on_, &off_), 0) << id;
        jcolor_setcolor(id_, &on, &off);
    }
    ~ThemeColourSet() { jcolor_setcolor(id_, &on_, &off_); }
    ThemeColourSet(const ThemeColourSet &) = delete;
    ThemeColourSet &operator=(const ThemeColourSet &) = delete;

private:
    t_symbol *id_;
    t_jrgba on_{}, off_{};
};

}  // namespace kivtest

#endif
