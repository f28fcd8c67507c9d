// Cord queries, downstream and nearest boxes, walks over nested patchers
// and "setrock".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "patcher/jpatcher_internal.h"
#include "tests/support/patcher_testutil.h"

using namespace kivtest;

namespace {

// Box text for iobox_make, with two inlets and two outlets unless told otherwise. The id goes in
// unescaped, and text beyond 255 characters is cut, so ids must be short and plain.
std::string box_json(const char *id, double x, double y, double w, double h, long ins = 2, long outs = 2)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  R"({"id":"%s","numinlets":%ld,"numoutlets":%ld,"patching_rect":[%g,%g,%g,%g]})", id, ins, outs, x,
                  y, w, h);
    return text;
}

// The ids of the boxes (or the ends of the cords) the atoms hold.
std::vector<std::string> names_of(long n, t_atom *av)
{
    // An object with an id is a box and is listed by it; one without is taken for a cord and
    // written as "source>target". The array is freed here, so callers must not use or free it
    // after the call.
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i) {
        auto *o = static_cast<t_object *>(atom_getobj(av + i));
        if (jbox_get_id(o))
            out.push_back(jbox_get_id(o)->s_name);
        else
            out.push_back(std::string(jbox_get_id(jpatchline_get_box1(o))->s_name) + ">" +
                          jbox_get_id(jpatchline_get_box2(o))->s_name);
    }
    sysmem_freeptr(av);
    return out;
}

// The atom only points at the box, so it is good for as long as the patcher keeps that box.
t_atom box_atom(IoBox *x)
{
    t_atom a;
    atom_setobj(&a, x);
    return a;
}

// Three patchers, each inside a box of the one above (declared bottom up:
// each outlives the box that answers it as a subpatcher).
struct Nest {
    Patcher bottom, mid, top;
    TestBox *holdmid, *holdbottom;
    Nest()
    {
        testbox_class("nestbox", 0);
        holdmid = testbox_new("nestbox", top);
        holdbottom = testbox_new("nestbox", mid);
        // Each level is tied both ways: sub is what the holding box answers for walks going down,
        // and the box field of the inner patcher is what walks going up follow.
        holdmid->sub = mid;
        holdbottom->sub = bottom;
        jpatcher_of(mid)->box = ob(holdmid);
        jpatcher_of(bottom)->box = ob(holdbottom);
    }
    // The body runs before the members are destroyed, and they go in reverse order, top first.
    // Uncleared, mid and bottom would still point at boxes of a patcher that is already gone.
    ~Nest()
    {
        jpatcher_of(mid)->box = nullptr;
        jpatcher_of(bottom)->box = nullptr;
    }
};

std::vector<std::string> &visits()
{
    // One list shared by all walks, so it is cleared before each walk or group of walks that is
    // compared.
    static std::vector<std::string> v;
    return v;
}

// Returns 0 so that the walk goes on; a nonzero answer would stop it. Anything that is neither top
// nor mid is noted as "bottom".
long record_visit(t_object *patcher, void *nest)
{
    auto *n = static_cast<Nest *>(nest);
    visits().push_back(patcher == n->top.get() ? "top" : patcher == n->mid.get() ? "mid" : "bottom");
    return 0;
}

}  // namespace

TEST(CordQueries, SetsOfCordsAndSingleCords)
{
    Patcher p;
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 60, 20));
    IoBox *b = iobox_make(p, box_json("obj-2", 0, 100, 60, 20));
    IoBox *c = iobox_make(p, box_json("obj-3", 0, 200, 60, 20));
    t_object *ab0 = connect(p, ob(a), 0, ob(b), 0);
    t_object *ab1 = connect(p, ob(a), 0, ob(b), 1);
    t_object *bc = connect(p, ob(b), 1, ob(c), 0);
    ASSERT_TRUE(ab0 && ab1 && bc);
    // The arguments run source, target, outlet, inlet. ab0 and ab1 differ only in the inlet, and
    // asking from b to a finds nothing because cords have a direction.
    EXPECT_EQ(jpatcher_linefromobjects(p, ob(a), ob(b), 0, 0), ab0);
    EXPECT_EQ(jpatcher_linefromobjects(p, ob(a), ob(b), 0, 1), ab1);
    EXPECT_EQ(jpatcher_linefromobjects(p, ob(b), ob(a), 0, 0), nullptr);
    t_atom set = box_atom(b);
    long n = 0;
    t_atom *lines = nullptr;
    // Cords that end in the set {b}: ab0 and ab1. The cord bc only starts there.
    ASSERT_EQ(jpatcher_getinletlines(p, 1, &set, &n, &lines), 0);
    EXPECT_EQ(names_of(n, lines), (std::vector<std::string>{"obj-1>obj-2", "obj-1>obj-2"}));
    // One end in the set is enough, so all three cords count. The newest, bc, comes first, as in
    // the patcher's own list.
    ASSERT_EQ(jpatcher_getsemiconnectedlines(p, 1, &set, &n, &lines), 0);
    EXPECT_EQ(names_of(n, lines), (std::vector<std::string>{"obj-2>obj-3", "obj-1>obj-2", "obj-1>obj-2"}));
    ASSERT_EQ(jpatcher_getoutletlines(p, 1, &set, &n, &lines), 0);
    EXPECT_EQ(names_of(n, lines), (std::vector<std::string>{"obj-2>obj-3"}));
    t_atom pair[2] = {box_atom(a), box_atom(b)};
    // Both ends must be in the set {a, b}: ab0 and ab1 pass, while bc leaves it for c.
    ASSERT_EQ(jpatcher_getfullyconnectedlines(p, 2, pair, &n, &lines), 0);
    EXPECT_EQ(n, 2);
    sysmem_freeptr(lines);
    t_atom none = box_atom(c);
    // The only cord at c comes from b, which is outside this set, so nothing qualifies.
    ASSERT_EQ(jpatcher_getfullyconnectedlines(p, 1, &none, &n, &lines), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(lines, nullptr) << "no array for no cord";
    // Without a place for the count the query refuses with an error.
    EXPECT_EQ(jpatcher_getinletlines(p, 1, &set, nullptr, &lines), -1);
    long in = 0, out = 0;
    jpatcher_getboxconnectioncounts(p, ob(b), &in, &out);
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 1);
    // A cord described by four atoms: source box, outlet, target box, inlet. These spell a:0 to
    // b:1, which is ab1; ab0 fails on the last atom alone.
    t_atom ends[4];
    atom_setobj(ends, a);
    atom_setlong(ends + 1, 0);
    atom_setobj(ends + 2, b);
    atom_setlong(ends + 3, 1);
    EXPECT_EQ(jpatcher_findline(ab1, ends), 1);
    EXPECT_EQ(jpatcher_findline(ab0, ends), 0);
    long count = 0;
    t_atom *bag = nullptr;
    ASSERT_EQ(jpatcher_baglines(p, ob(a), &count, &bag), 0);
    ASSERT_EQ(count, 2);
    // Each cord of a comes back as a dictionary of its own. The caller frees the dictionaries one
    // by one and then the array.
    for (long i = 0; i < count; ++i) {
        auto *d = static_cast<t_dictionary *>(atom_getobj(bag + i));
        EXPECT_TRUE(dictionary_hasentry(d, gensym("patchline")));
        object_free(d);
    }
    sysmem_freeptr(bag);
}

// The four set queries against a walk of every cord in the list's order, on
// a patcher whose cords come and go between the queries (the set's cords
// are read from each box's index, which keeps its order through removals
// and is made again after additions).
TEST(CordQueries, SetsOfCordsMatchAWalkOfEveryCordAsCordsComeAndGo)
{
    Patcher p;
    std::vector<IoBox *> boxes;
    for (int i = 0; i < 12; ++i)
        boxes.push_back(iobox_make(p, box_json(("obj-" + std::to_string(i)).c_str(), 0, 30.0 * i, 60, 20, 3, 3)));
    // A fixed seed lets a failing step be reached again. The upper bits are used because the low
    // bits of such a generator repeat after short cycles; the unsigned product may wrap freely.
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    using Query = t_kiv_err (*)(t_object *, long, t_atom *, long *, t_atom **);
    struct Kind {
        Query query;
        bool from, to, both;
    };
    // What each query should accept, in terms of a cord's ends. If both is set, the two ends must
    // be listed together; otherwise either end marked true is enough by itself.
    const Kind kinds[] = {{jpatcher_getfullyconnectedlines, true, true, true},
                          {jpatcher_getsemiconnectedlines, true, true, false},
                          {jpatcher_getinletlines, false, true, false},
                          {jpatcher_getoutletlines, true, false, false}};
    for (int step = 0; step < 200; ++step) {
        // A cord made (a box's cord to itself too) or one freed.
        t_object *first = jpatcher_get_firstline(p);
        // About two steps in three add a cord, so the list grows over the run. An empty patcher
        // has nothing to free and always gets one.
        if (next(3) != 0 || !first) {
            connect(p, ob(boxes[next(12)]), static_cast<long>(next(3)), ob(boxes[next(12)]),
                    static_cast<long>(next(3)));
        } else {
            // Goes up to seven cords past the first but stops at the last: with k = 5 and three
            // cords, the third is freed.
            t_object *line = first;
            for (unsigned k = next(8); k > 0 && jpatchline_get_nextline(line); --k)
                line = jpatchline_get_nextline(line);
            object_free(line);
        }
        // A set of some boxes, one of them listed twice.
        std::vector<t_atom> set;
        std::vector<bool> listed(boxes.size(), false);
        for (size_t i = 0; i < boxes.size(); ++i)
            if (next(3) == 0) {
                set.push_back(box_atom(boxes[i]));
                listed[i] = true;
            }
        // The doubled box must not make its cords appear twice. An empty set is left empty and
        // queried as well, and must give no cords.
        if (!set.empty())
            set.push_back(set.front());
        // Compares by pointer, so a box counts once here however often the set names it.
        auto is_listed = [&](t_object *box) {
            for (size_t i = 0; i < boxes.size(); ++i)
                if (ob(boxes[i]) == box)
                    return static_cast<bool>(listed[i]);
            return false;
        };
        for (const Kind &kind : kinds) {
            std::vector<t_object *> walked;
            for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l)) {
                const bool from = is_listed(jpatchline_get_box1(l)), to = is_listed(jpatchline_get_box2(l));
                // A cord is added at most once, even when both its ends are listed or it joins a
                // box to itself.
                if (kind.both ? from && to : (kind.from && from) || (kind.to && to))
                    walked.push_back(l);
            }
            long n = 0;
            t_atom *lines = nullptr;
            ASSERT_EQ(kind.query(p, static_cast<long>(set.size()), set.data(), &n, &lines), 0);
            std::vector<t_object *> found;
            for (long i = 0; i < n; ++i)
                found.push_back(static_cast<t_object *>(atom_getobj(lines + i)));
            // The cords were copied out above, so only the array goes; the cords stay with the
            // patcher.
            sysmem_freeptr(lines);
            // Comparing the vectors checks order and repeats too, not just which cords were found.
            // The step number tells how far the sequence had run.
            ASSERT_EQ(found, walked) << "step " << step;
        }
    }
}

TEST(CordQueries, DownstreamBoxesOnceEachThroughACycle)
{
    Patcher p;
    IoBox *a = iobox_make(p, box_json("obj-1", 0, 0, 60, 20));
    IoBox *b = iobox_make(p, box_json("obj-2", 0, 100, 60, 20));
    IoBox *c = iobox_make(p, box_json("obj-3", 0, 200, 60, 20));
    iobox_make(p, box_json("obj-4", 0, 300, 60, 20));
    connect(p, ob(a), 0, ob(b), 0);
    connect(p, ob(b), 0, ob(c), 0);
    // Closes the ring a, b, c, a, so a search that did not mark the boxes it had met would go
    // round for ever.
    connect(p, ob(c), 0, ob(a), 0);
    t_atom start = box_atom(a);
    long n = 0;
    t_atom *out = nullptr;
    // The starting box is in the answer because the ring leads back to it; obj-4 has no cords and
    // stays out.
    ASSERT_EQ(jpatcher_findconnected(p, 1, &start, &n, &out), 0);
    // Box-list order: the newest box is the backmost.
    EXPECT_EQ(names_of(n, out), (std::vector<std::string>{"obj-3", "obj-2", "obj-1"}));
    EXPECT_EQ(jpatcher_of(p)->tempmark, 0) << "the level is left at 0";
}

TEST(CordQueries, NearestBoxesKeepTheFirstAndReplaceTheFarthest)
{
    testbox_class("noinletbox", 0);
    Patcher p;
    // Reference point: the middle of the bottom edge, (10, 10).
    IoBox *ref = iobox_make(p, box_json("obj-1", 0, 0, 20, 10));
    // Made in reverse, so the box list meets them at distances 5, 9, 3.
    iobox_make(p, box_json("obj-3", 0, 13, 20, 10));
    iobox_make(p, box_json("obj-9", 0, 19, 20, 10));
    iobox_make(p, box_json("obj-5", 0, 15, 20, 10));
    // Its top edge lies on the reference point, so it is nearer than the others at distance 0. It
    // is left out of the first query only for having no inlets.
    TestBox *noinlet = testbox_new("noinletbox", p);
    jbox_setrect(jb(noinlet), gensym("patching_rect"), 0, 10, 20, 10);
    long n = 0;
    t_atom *out = nullptr;
    // Room for two: distances 5 and 9 fill it, then 3 takes the place of 9. The answer is obj-5,
    // obj-3, in the order of the slots and not sorted by distance.
    ASSERT_EQ(jpatcher_getneighbors(p, ob(ref), 0, 2, nullptr, &n, &out), 0);
    EXPECT_EQ(names_of(n, out), (std::vector<std::string>{"obj-5", "obj-3"}));
    ASSERT_EQ(jpatcher_getneighbors(p, ob(ref), 1, 1, nullptr, &n, &out), 0);
    ASSERT_EQ(n, 1) << "flag 1 admits boxes without inlets";
    EXPECT_EQ(atom_getobj(out), ob(noinlet));
    sysmem_freeptr(out);
    t_symbol *excluded[] = {gensym("iobox"), gensym("noinletbox"), gensym("")};
    // Both classes in this patcher are excluded, so nothing is left, although three boxes were
    // asked for and flag 1 is set.
    ASSERT_EQ(jpatcher_getneighbors(p, ob(ref), 1, 3, excluded, &n, &out), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out, nullptr);
}

TEST(PatcherWalks, PreAndPostOrderAndAbstractions)
{
    Nest nest;
    struct Case {
        long flags;
        std::vector<std::string> expected;
    };
    // Without flags a patcher comes before what it holds, and with postorder after it. Skipping
    // files drops bottom, the only one given a path of its own.
    const Case cases[] = {
        {0, {"top", "mid", "bottom"}},
        {JPATCHER_TRAVERSE_POSTORDER, {"bottom", "mid", "top"}},
        {JPATCHER_TRAVERSE_SKIPFILES, {"top", "mid"}},
    };
    jpatcher_of(nest.bottom)->path = -7;  // loaded from its own file
    for (const Case &c : cases) {
        visits().clear();
        // Starts at a value the walk does not report here, so reading 0 afterwards shows that the
        // walk wrote it.
        long stopped = -1;
        jpatcher_traverse_flags(nest.top, record_visit, &nest, &stopped, c.flags);
        EXPECT_EQ(visits(), c.expected) << "flags " << c.flags;
        EXPECT_EQ(stopped, 0);
    }
    jpatcher_of(nest.bottom)->path = 0;
    t_hashtab *seen = hashtab_new(0);
    visits().clear();
    jpatcher_traverseunique(nest.top, record_visit, &nest, seen, nullptr);
    // The same table goes into both calls. The second visits its starting patcher again but finds
    // mid already there, so neither mid nor bottom is added.
    jpatcher_traverseunique(nest.top, record_visit, &nest, seen, nullptr);
    EXPECT_EQ(visits(), (std::vector<std::string>{"top", "mid", "bottom", "top"}));
    object_free(seen);
    // Nonzero at mid ends the walk there, and the walk reports this by setting stopped to 1.
    long (*stop_at_mid)(t_object *, void *) = [](t_object *patcher, void *n) -> long {
        return patcher == static_cast<Nest *>(n)->mid.get();
    };
    long stopped = 0;
    jpatcher_traverse(nest.top, stop_at_mid, &nest, &stopped);
    EXPECT_EQ(stopped, 1);
    // Going up follows the box of each patcher: from bottom through holdbottom to mid, then
    // through holdmid to top.
    EXPECT_EQ(jpatcher_gettoppatcher(nest.bottom), nest.top.get());
    EXPECT_EQ(jpatcher_getparentpatcher(nest.bottom), nest.mid.get());
    EXPECT_EQ(jpatcher_containedwithin(nest.bottom, gensym("nestbox"), 1), 1);
    EXPECT_EQ(jpatcher_containedwithin(nest.bottom, gensym("other"), 0), 0);
}

TEST(PatcherWalks, SetrockReachesEveryObjectThatAnswersEnable)
{
    Nest nest;
    iobox_make(nest.top, box_json("obj-7", 0, 0, 60, 20));
    iobox_make(nest.mid, box_json("obj-8", 0, 0, 60, 20));
    iobox_make(nest.bottom, box_json("obj-9", 0, 0, 60, 20));
    io_log().clear();
    t_atom av[2];
    // The first atom is the value each object receives with "enable"; the second says whether
    // subpatchers are reached too.
    atom_setlong(av, 0);
    atom_setlong(av + 1, 1);
    typedmess(nest.top, gensym("setrock"), 2, av);
    EXPECT_EQ(io_log(), (std::vector<std::string>{"obj-7:enable:0", "obj-8:enable:0", "obj-9:enable:0"}));
    io_log().clear();
    atom_setlong(av, 1);
    atom_setlong(av + 1, 0);
    typedmess(nest.top, gensym("setrock"), 2, av);
    EXPECT_EQ(io_log(), std::vector<std::string>{"obj-7:enable:1"}) << "not deep: this patcher only";
    // Iterating: the box where a visit stopped, and the top patcher itself.
    t_object *at = nullptr;
    // Some objects have no id, so that is tested first. The match lies two levels down, in bottom,
    // while the box handed back is the one in the patcher where the iteration began.
    long (*stop)(void *, t_object *) = [](void *, t_object *x) -> long {
        return jbox_get_id(x) && jbox_get_id(x) == gensym("obj-9");
    };
    jpatcher_iterate(nest.top, stop, nullptr, JPATCHER_ITERATE_SUBPATCHERS, &at);
    EXPECT_EQ(at, ob(nest.holdmid)) << "the top-level box under which it stopped";
    // Stops at the very first visit. With patchers included that is the starting patcher itself,
    // so it is returned instead of a box.
    long (*all)(void *, t_object *) = [](void *, t_object *) -> long { return 1; };
    EXPECT_EQ(jpatcher_iterate(nest.top, all, nullptr, JPATCHER_ITERATE_PATCHERS, &at), nest.top.get());
}
