// Names inside a patcher: instance suffixes, monikers, the new-object log,
// temporary marks, unique names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patcher/jpatcher_internal.h"
#include "tests/support/patcher_testutil.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

TEST(BoxLookup, InstanceSuffixesReachPolySubpatchers)
{
    testbox_class("poly~", 0);
    testbox_class("plainbox", 0);
    // The inner patcher outlives the box that answers it as its subpatcher
    // (freeing the outer one walks its subpatchers for free bangs).
    Patcher inner, p;
    TestBox *poly = testbox_new("poly~", p);
    poly->sub = inner;
    object_attr_setsym(ob(poly), sym("varname"), sym("p"));
    TestBox *plain = testbox_new("plainbox", p);
    object_attr_setsym(ob(plain), sym("varname"), sym("q"));
    t_object *sub = nullptr;
    EXPECT_EQ(jpatcher_getnamedbox_ex(p, sym("p.1"), &sub), ob(poly));
    EXPECT_EQ(sub, inner.get());
    EXPECT_EQ(jpatcher_getnamedbox_ex(p, sym("p.2"), &sub), ob(poly)) << "names give the box without an instance";
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(jpatcher_getnamedbox_ex(p, sym("q.2"), &sub), ob(plain));
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(jpatcher_getnamedbox_ex(p, sym("q.0"), &sub), nullptr) << "instances count from 1";
    EXPECT_EQ(jpatcher_getnamedbox_ex(p, sym("nobody.1"), &sub), nullptr);
    // By id: a missing instance gives nothing at all.
    EXPECT_EQ(jpatcher_getboxfromid_ex(p, sym("obj-1.1"), &sub), ob(poly));
    EXPECT_EQ(sub, inner.get());
    EXPECT_EQ(jpatcher_getboxfromid_ex(p, sym("obj-1.2"), &sub), nullptr);
    EXPECT_EQ(jpatcher_getboxfromid_ex(p, sym("obj-2.7"), &sub), ob(plain));
    EXPECT_EQ(jpatcher_getboxfromid_ex(p, sym("obj-2"), nullptr), ob(plain));
}

TEST(Monikers, NameBoxesObjectsAndPatchers)
{
    testbox_class("plainbox", 0);
    Patcher p;
    TestBox *x = testbox_new("plainbox", p);
    t_dictionary *m = jpatcher_monikerforobject(p, ob(x));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(keys_of(m), (std::vector<std::string>{"type", "id"}));
    EXPECT_EQ(jpatcher_objectformoniker(p, reinterpret_cast<t_object *>(m)), ob(x));
    // An object inside a box is named through its box.
    t_dictionary *inside = dictionary_new();
    object_obex_store(inside, sym("#B"), ob(x));
    t_dictionary *mi = jpatcher_monikerforobject(p, reinterpret_cast<t_object *>(inside));
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(keys_of(mi), (std::vector<std::string>{"type", "id", "isfirstin"}));
    EXPECT_EQ(jpatcher_objectformoniker(p, reinterpret_cast<t_object *>(mi)), ob(x)) << "its object is the box";
    // Patchers by their process-wide id.
    t_dictionary *mp = jpatcher_monikerforobject(p, p);
    EXPECT_EQ(jpatcher_objectformoniker(p, reinterpret_cast<t_object *>(mp)), p.get());
    // Comparisons.
    EXPECT_EQ(jpatcher_comparemonikers(p, reinterpret_cast<t_object *>(m), reinterpret_cast<t_object *>(mi)), 1);
    EXPECT_EQ(jpatcher_comparemonikers(p, reinterpret_cast<t_object *>(m), reinterpret_cast<t_object *>(mp)), 0);
    EXPECT_EQ(jpatcher_comparemonikers(p, nullptr, reinterpret_cast<t_object *>(m)), 0);
    t_atom a, b;
    atom_setobj(&a, m);
    atom_setobj(&b, mi);
    EXPECT_EQ(jpatcher_compareboxatoms(p, &a, &b), 1);
    atom_setsym(&a, sym("obj-1"));
    EXPECT_EQ(jpatcher_compareboxatoms(p, &a, &b), 0);
    atom_setsym(&b, sym("obj-1"));
    EXPECT_EQ(jpatcher_compareboxatoms(p, &a, &b), 1);
    // A moniker survives its box being freed and made again with its id.
    std::string record = record_json(jb(x));
    object_free(x);
    EXPECT_EQ(jpatcher_objectformoniker(p, reinterpret_cast<t_object *>(m)), nullptr);
    t_dictionary *rec = dict_from_json(record);
    TestBox *again = testbox_new("plainbox", p, rec);
    EXPECT_EQ(jpatcher_objectformoniker(p, reinterpret_cast<t_object *>(m)), ob(again));
    EXPECT_EQ(jpatcher_monikerforobject(p, nullptr), nullptr);
    for (t_dictionary *d : {m, mi, mp, inside, rec})
        object_free(d);
}

TEST(NewObjectLog, LogsInOrderAndForgetsFreedBoxes)
{
    testbox_class("plainbox", 0);
    Patcher p;
    t_jpatcher *jp = jpatcher_of(p);
    TestBox *a = testbox_new("plainbox", p);
    TestBox *b = testbox_new("plainbox", p);
    jpatcher_lognewobject(jp, ob(a));
    EXPECT_EQ(jpatcher_getnewobjectssize(p), 0) << "no log open";
    jpatcher_beginlognewobjects(p);
    jpatcher_lognewobject(jp, ob(a));
    jpatcher_beginlognewobjects(p);  // nested: the log stays
    jpatcher_lognewobject(jp, ob(a));  // already last: not again
    jpatcher_lognewobject(jp, ob(b));
    long count = 0;
    t_atom *boxes = nullptr;
    ASSERT_EQ(jpatcher_getnewobjects(p, &count, &boxes), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(atom_getobj(boxes), ob(a));
    EXPECT_EQ(atom_getobj(boxes + 1), ob(b));
    sysmem_freeptr(boxes);
    object_free(a);
    EXPECT_EQ(jpatcher_getnewobjectssize(p), 1);
    jpatcher_endlognewobjects(p);
    EXPECT_EQ(jpatcher_getnewobjects(p, &count, &boxes), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(boxes, nullptr);
}

TEST(TemporaryMarks, LevelsNestAndMarkingNeedsALevel)
{
    testbox_class("plainbox", 0);
    Patcher p;
    TestBox *a = testbox_new("plainbox", p);
    TestBox *b = testbox_new("plainbox", p);
    TestBox *c = testbox_new("plainbox", p);
    ConsoleSink sink;
    t_atom av[2];
    atom_setsym(av, sym("obj-1"));
    jpatcher_box_marktemp(p, 1, av);
    EXPECT_EQ(sink.texts(3), std::vector<std::string>{"jpatcher_box_marktemp: not inside jpatcher_box_pushtemp!"});
    EXPECT_EQ(jbox_counttemp(p), 0);
    jpatcher_box_pushtemp(p);
    jpatcher_box_cleartemp(p);
    t_dictionary *m = jpatcher_monikerforobject(p, ob(c));
    atom_setobj(av + 1, m);
    jpatcher_box_marktemp(p, 2, av);
    EXPECT_EQ(jbox_counttemp(p), 2);
    EXPECT_EQ(jpatcher_box_checktemp(p, ob(a)), 1);
    EXPECT_EQ(jpatcher_box_checktemp(p, ob(b)), 0);
    // An inner level keeps the outer marks apart.
    jpatcher_box_pushtemp(p);
    jpatcher_box_cleartemp(p);
    jpatcher_box_settemp(p, ob(b), 1);
    EXPECT_EQ(jbox_counttemp(p), 1);
    jpatcher_box_poptemp(p);
    EXPECT_EQ(jbox_counttemp(p), 2);
    EXPECT_EQ(jpatcher_box_checktemp(p, ob(b)), 0);
    jpatcher_box_poptemp(p);
    EXPECT_EQ(jpatcher_box_checktemp(p, nullptr), 0);
    object_free(m);
}

TEST(UniqueNames, BoxPatcherAndFileNames)
{
    testbox_class("plainbox", 0);
    Patcher p;
    EXPECT_EQ(jpatcher_uniqueboxname(p, sym("x")), sym("x"));
    object_attr_setsym(ob(testbox_new("plainbox", p)), sym("varname"), sym("x"));
    object_attr_setsym(ob(testbox_new("plainbox", p)), sym("varname"), sym("x[1]"));
    EXPECT_EQ(jpatcher_uniqueboxname(p, sym("x")), sym("x[2]"));
    // Numbers are remembered between calls, yet a number given up (its box
    // renamed or freed) is the first free one again.
    t_object *second = ob(testbox_new("plainbox", p));
    object_attr_setsym(second, sym("varname"), jpatcher_uniqueboxname(p, sym("x")));
    t_object *third = ob(testbox_new("plainbox", p));
    object_attr_setsym(third, sym("varname"), jpatcher_uniqueboxname(p, sym("x")));
    EXPECT_EQ(object_attr_getsym(third, sym("varname")), sym("x[3]"));
    EXPECT_EQ(jpatcher_uniqueboxname(p, sym("x")), sym("x[4]"));
    object_attr_setsym(second, sym("varname"), sym("y"));
    EXPECT_EQ(jpatcher_uniqueboxname(p, sym("x")), sym("x[2]"));
    object_free(third);
    object_free(second);
    long count = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(jpatcher_getboxnames(p, &count, &names), 0);
    EXPECT_EQ(count, 2);
    sysmem_freeptr(names);
    char text[512];
    jpatcher_namestring(p, text);
    EXPECT_STREQ(text, "patcher");
    object_attr_setsym(p, sym("title"), sym("Mixer"));
    jpatcher_namestring(p, text);
    EXPECT_STREQ(text, "Mixer");
    object_attr_setsym(p, sym("filename"), sym("synth.kivpat"));
    jpatcher_namestring(p, text);
    EXPECT_STREQ(text, "synth");
}

TEST(NameChanges, ATakenNameOrIdInAPasteIsRecorded)
{
    testbox_class("plainbox", 0);
    Patcher p;
    t_jpatcher *jp = jpatcher_of(p);
    t_dictionary *rec = dict_from_json(R"({ "id" : "obj-1", "varname" : "osc" })");
    testbox_new("plainbox", p, rec);
    jp->namechanges = dictionary_new();
    TestBox *copy = testbox_new("plainbox", p, rec);
    EXPECT_EQ(jb(copy)->id, sym("obj-2"));
    EXPECT_EQ(jb(copy)->varname, sym("osc[1]"));
    EXPECT_EQ(jpatcher_getnamechange(p, sym("obj-1")), sym("obj-2"));
    EXPECT_EQ(jpatcher_getnamechange(p, sym("osc")), sym("osc[1]"));
    EXPECT_EQ(jpatcher_getnamechange(p, sym("other")), sym("other"));
    object_free(jp->namechanges);
    jp->namechanges = nullptr;
    object_free(rec);
}

// Many monikers resolve at once as each would alone: cords (the first of
// the list with those ends), boxes, plain objects; a cord since freed, a
// box that is gone and an atom with no object give null.
TEST(Monikers, ManyResolveTogetherAsEachAlone)
{
    Patcher p;
    std::vector<IoBox *> boxes;
    for (int i = 1; i <= 4; ++i)
        boxes.push_back(
            iobox_make(p, "{\"id\":\"obj-" + std::to_string(i) + "\",\"numinlets\":2,\"numoutlets\":2}"));
    std::vector<t_object *> cords = {connect(p, ob(boxes[0]), 0, ob(boxes[1]), 0),
                                     connect(p, ob(boxes[0]), 1, ob(boxes[1]), 0),
                                     connect(p, ob(boxes[1]), 0, ob(boxes[2]), 1),
                                     connect(p, ob(boxes[2]), 0, ob(boxes[3]), 0)};
    for (t_object *c : cords)
        ASSERT_NE(c, nullptr);
    std::vector<t_object *> monikers;
    for (t_object *o : {cords[2], ob(boxes[3]), cords[0], cords[3], cords[1], ob(boxes[0])})
        monikers.push_back(reinterpret_cast<t_object *>(jpatcher_monikerforobject(p, o)));
    // Gone by the time they are looked up: a cord and a box with no cords.
    t_object *gonecord = reinterpret_cast<t_object *>(jpatcher_monikerforobject(p, cords[3]));
    IoBox *lone = iobox_make(p, R"({"id":"obj-9","numinlets":1,"numoutlets":1})");
    t_object *gonebox = reinterpret_cast<t_object *>(jpatcher_monikerforobject(p, ob(lone)));
    std::vector<t_atom> atoms(monikers.size() + 5);
    for (size_t i = 0; i < monikers.size(); ++i)
        atom_setobj(&atoms[i], monikers[i]);
    atom_setobj(&atoms[monikers.size()], cords[1]);  // a cord itself
    atom_setobj(&atoms[monikers.size() + 1], gonecord);
    atom_setobj(&atoms[monikers.size() + 2], gonebox);
    atom_setsym(&atoms[monikers.size() + 3], sym("obj-1"));
    atom_setobj(&atoms[monikers.size() + 4], nullptr);
    object_free(cords[3]);
    object_free(ob(lone));

    std::vector<t_object *> one;
    for (t_atom &a : atoms)
        one.push_back(atom_gettype(&a) == A_OBJ && atom_getobj(&a)
                          ? jpatcher_objectformoniker(p, static_cast<t_object *>(atom_getobj(&a)))
                          : nullptr);
    const std::vector<t_object *> together =
        jpatcher_objectsformonikers(p, static_cast<long>(atoms.size()), atoms.data());
    EXPECT_EQ(together, one);
    EXPECT_EQ(together, (std::vector<t_object *>{cords[2], ob(boxes[3]), cords[0], nullptr, cords[1], ob(boxes[0]),
                                                 cords[1], nullptr, nullptr, nullptr, nullptr}));
    for (t_object *m : monikers)
        object_free(m);
    object_free(gonecord);
    object_free(gonebox);
}
