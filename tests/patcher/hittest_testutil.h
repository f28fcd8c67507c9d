// Helpers of the hit-test, query and snapping tests: a box class that
// operates with the mouse and answers "hittest", and box records.
#ifndef KIV_TESTS_PATCHER_HITTEST_TESTUTIL_H
#define KIV_TESTS_PATCHER_HITTEST_TESTUTIL_H

#include <string>
#include <vector>

#include "kiv/jgraphicsgeom.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/hitview.h"

namespace kivtest {

// A box that operates with the mouse ("mousedown") and whose object
// answers "hittest" with the answer set here.
inline long &hitbox_answer()
{
    static long answer = 1;
    return answer;
}
inline void hitbox_mousedown(IoBox *, t_object *, t_atom_long) {}
inline long hitbox_hittest(IoBox *, t_object *, t_pt) { return hitbox_answer(); }

inline t_kivclass *hitbox_class()
{
    if (t_kivclass *c = class_getifloaded(sym("box"), sym("hitbox")))
        return c;
    auto b = classbuild<IoBox>::make<iobox_new, iobox_free>("hitbox");
    jbox_initclass(b.klass(), JBOX_FLAG_DRAWFIRSTIN);
    b.addmethod<hitbox_mousedown, A_CANT>("mousedown");
    b.addmethod<hitbox_hittest, A_CANT>("hittest");
    b.registerclass("box");
    return b.klass();
}

// A box record of the class at the rectangle with one inlet and outlet.
inline std::string hitrecord(const char *cls, const std::string &id, double x, double y, double w, double h,
                             const std::string &extra = "")
{
    return "{ \"box\" : { \"id\" : \"" + id + "\", \"kivclass\" : \"" + cls +
           "\", \"numinlets\" : 1, \"numoutlets\" : 1, \"patching_rect\" : [ " + std::to_string(x) + ", " +
           std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) + " ]" + extra + " } }";
}

}  // namespace kivtest

#endif
