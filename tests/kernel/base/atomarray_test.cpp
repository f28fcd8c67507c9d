// Atom arrays: storage that is always exactly the atoms held, the edits and
// their index rules (beside a std::vector model), ownership of object atoms,
// cloning, the JSON seams, and bytes packed as six-bit text.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/base/atomarray_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::SyslogCapture;

// An object that counts its frees; clonable or not by class.
struct Probe {
    // Has to stay first, because the object functions handle a Probe through a t_object pointer.
    t_object ob;
    long id;
};

// Counts the probes freed since the start of the current test; SetUp sets it back to 0.
int g_probe_frees = 0;

void probe_free(Probe *) { ++g_probe_frees; }

// The class is made once and kept. It is given a free method but no clone method, so a probe also
// serves as the object that cannot be cloned.
t_kivclass *probe_class()
{
    static t_kivclass *c = class_new("aaprobe", nullptr, dispatch_as_method(probe_free),
                                     sizeof(Probe), nullptr, 0);
    return c;
}

// The caller owns the probe until it is put into an array that frees its children.
Probe *probe_new(long id)
{
    auto *p = static_cast<Probe *>(object_alloc(probe_class()));
    p->id = id;
    return p;
}

// The array's atoms as longs, the way the tests write expectations.
std::vector<t_atom_long> longs(t_atomarray *x)
{
    std::vector<t_atom_long> out;
    for (t_atom_long i = 0; i < x->ac; ++i)
        out.push_back(atom_getlong(&x->av[i]));
    return out;
}

// The local vector may go at the end of this function, because atomarray_new copies the atoms.
t_atomarray *make(std::vector<t_atom_long> values)
{
    std::vector<t_atom> atoms;
    for (t_atom_long v : values)
        atoms.push_back(along(v));
    return atomarray_new(static_cast<long>(atoms.size()), atoms.data());
}

class AtomArray : public testing::Test {
protected:
    void SetUp() override { g_probe_frees = 0; }
    void TearDown() override
    {
        sysmem_test_failnth(0);
        atomarray_set_seams(nullptr);
    }
};

TEST_F(AtomArray, NewCopiesTheAtomsAndAnEmptyArrayHasNoStorage)
{
    t_atomarray *empty = atomarray_new(0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(atomarray_getsize(empty), 0);
    // Empty means no block at all, not a block of length zero, so code using av has to look at the
    // count first.
    EXPECT_EQ(empty->av, nullptr);
    EXPECT_EQ(object_classname(empty), gensym("atomarray"));

    t_atom src[3] = {along(1), asym("b"), along(3)};
    t_atomarray *x = atomarray_new(3, src);
    ASSERT_EQ(atomarray_getsize(x), 3);
    // The array has its own copy, so the caller's atoms may change or go out of scope.
    EXPECT_NE(x->av, src);
    EXPECT_EQ(sysmem_ptrsize(x->av), 3 * sizeof(t_atom));
    EXPECT_EQ(x->av[1].a_w.w_sym, gensym("b"));
    // A count without atoms makes an empty array rather than reading null.
    t_atomarray *noatoms = atomarray_new(4, nullptr);
    EXPECT_EQ(atomarray_getsize(noatoms), 0);
    // Made by name, as the nobox registry has it.
    auto *named = static_cast<t_atomarray *>(object_new(gensym("nobox"), gensym("atomarray"), 3L, src));
    ASSERT_NE(named, nullptr);
    // The symbol "b" reads as 0 when taken as a long, which is why the middle value is 0.
    EXPECT_EQ(longs(named), (std::vector<t_atom_long>{1, 0, 3}));
    for (t_atomarray *a : {empty, x, noatoms, named})
        object_free(a);
}

TEST_F(AtomArray, SetAtomsOverwritesInPlaceOnlyForTheSameCount)
{
    t_atomarray *x = make({1, 2, 3});
    t_atom *storage = x->av;
    t_atom three[3] = {along(7), along(8), along(9)};
    EXPECT_EQ(atomarray_setatoms(x, 3, three), 0);
    // With an unchanged count the atoms are written into the old block, so a pointer obtained
    // earlier stays valid.
    EXPECT_EQ(x->av, storage);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{7, 8, 9}));

    // A different count needs a new block, since the storage is always exactly as long as the
    // array.
    EXPECT_EQ(atomarray_setatoms64(x, 2, three), 0);
    EXPECT_EQ(sysmem_ptrsize(x->av), 2 * sizeof(t_atom));
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{7, 8}));
    // From its own storage: the source is read before the old block goes.
    EXPECT_EQ(atomarray_setatoms(x, 1, x->av + 1), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{8}));

    // A count without atoms is refused before anything is touched, so the old contents stay.
    EXPECT_EQ(atomarray_setatoms(x, 2, nullptr), -1);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{8}));
    // A count of 0 also returns -1, yet it does empty the array. The result alone does not tell
    // whether the contents changed.
    EXPECT_EQ(atomarray_setatoms(x, 0, three), -1);
    EXPECT_EQ(x->ac, 0);
    EXPECT_EQ(x->av, nullptr);
    object_free(x);
}

TEST_F(AtomArray, GetAtomsHandsOutTheStorageAndCopyAtomsCopiesIt)
{
    t_atomarray *x = make({1, 2, 3, 4, 5});
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(atomarray_getatoms(x, &ac, &av), 0);
    EXPECT_EQ(ac, 5);
    // This is the array's own storage and not a copy. The caller must not free it, and it goes
    // stale with the next edit that changes the count.
    EXPECT_EQ(av, x->av);
    EXPECT_EQ(atomarray_getatoms(x, &ac, nullptr), -1);

    // Caller storage of capacity 2.
    t_atom two[2];
    // The count goes in as the room available and comes out as the number copied; five atoms are
    // cut to two without an error.
    ac = 2;
    av = two;
    EXPECT_EQ(atomarray_copyatoms(x, &ac, &av), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(atom_getlong(&two[1]), 2);
    // No caller storage: a block of the whole array.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(object_getvalueof(x, &ac, &av), 0);
    ASSERT_EQ(ac, 5);
    EXPECT_NE(av, x->av);
    EXPECT_EQ(atom_getlong(&av[4]), 5);
    // Here the block was allocated for the caller, who has to free it, unlike the pointer from
    // atomarray_getatoms.
    sysmem_freeptr(av);

    t_atomarray *empty = atomarray_new(0, nullptr);
    ac = 0;
    av = nullptr;
    // An empty array has nothing to copy, and without caller storage that is a failure with count
    // 0 and a null pointer.
    EXPECT_EQ(atomarray_copyatoms(empty, &ac, &av), -1);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(atomarray_copyatoms(x, nullptr, &av), -1);
    object_free(x);
    object_free(empty);
}

TEST_F(AtomArray, IndexCallsRefuseIndicesOutsideTheArray)
{
    t_atomarray *x = make({10, 20, 30});
    t_atom a = along(99);
    // One below the first index, the count itself and one far beyond: the last usable index of
    // three atoms is 2.
    for (long index : {-1L, 3L, 100L}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(atomarray_getindex(x, index, &a), -1);
        EXPECT_EQ(atomarray_setindex(x, index, &a), -1);
        EXPECT_EQ(atomarray_shift(x, index, 1), -1);
    }
    EXPECT_EQ(atomarray_getindex(x, 0, nullptr), -1);
    EXPECT_EQ(atomarray_setindex(x, 2, &a), 0);
    t_atom got;
    EXPECT_EQ(atomarray_getindex(x, 2, &got), 0);
    EXPECT_EQ(atom_getlong(&got), 99);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{10, 20, 99}));
    object_free(x);
}

// One edit of a four-atom array [1, 2, 3, 4] and what it leaves.
struct EditCase {
    const char *name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*edit)(t_atomarray *x);
    std::vector<t_atom_long> expected;
};

TEST_F(AtomArray, EditsFollowTheirIndexRules)
{
    const EditCase cases[] = {
        {"shift down from 1", [](t_atomarray *x) { atomarray_shift(x, 1, -1); }, {1, 3, 4, 4}},
        {"shift up from 1", [](t_atomarray *x) { atomarray_shift(x, 1, 1); }, {1, 2, 2, 3}},
        {"shift by 0", [](t_atomarray *x) { atomarray_shift(x, 1, 0); }, {1, 2, 3, 4}},
        {"shift down from last", [](t_atomarray *x) { atomarray_shift(x, 3, -1); }, {1, 2, 3, 4}},
        {"chuck 0", [](t_atomarray *x) { atomarray_chuckindex(x, 0); }, {2, 3, 4}},
        {"chuck last", [](t_atomarray *x) { atomarray_chuckindex(x, 3); }, {1, 2, 3}},
        {"chuck 5", [](t_atomarray *x) { atomarray_chuckindex(x, 5); }, {1, 2, 3, 4}},
        {"chuck -1", [](t_atomarray *x) { atomarray_chuckindex(x, -1); }, {1, 2, 3, 4}},
        {"insert", [](t_atomarray *x) { t_atom a = along(0); atomarray_insertatom(x, &a); },
         {0, 1, 2, 3, 4}},
        {"append", [](t_atomarray *x) { t_atom a = along(5); atomarray_appendatom(x, &a); },
         {1, 2, 3, 4, 5}},
        {"append own atoms", [](t_atomarray *x) { atomarray_appendatoms(x, 2, x->av + 2); },
         {1, 2, 3, 4, 3, 4}},
        {"append none", [](t_atomarray *x) { atomarray_appendatoms(x, 0, nullptr); }, {1, 2, 3, 4}},
        {"clear", [](t_atomarray *x) { atomarray_clear(x); }, {}},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new array for every row, so one edit cannot influence the next. A shift keeps the
        // count at four: downward from 1, the 3 and 4 move over the 2 and the last atom stays
        // doubled, giving 1, 3, 4, 4; upward, the 4 drops off and the 2 is doubled.
        t_atomarray *x = make({1, 2, 3, 4});
        c.edit(x);
        EXPECT_EQ(longs(x), c.expected);
        // Checked after every edit, because growing or shrinking must leave no spare room.
        // Appending the array's own atoms is the delicate row: they have to be read before the old
        // block is released.
        EXPECT_EQ(sysmem_ptrsize(x->av), c.expected.size() * sizeof(t_atom));
        EXPECT_EQ(x->av == nullptr, c.expected.empty());
        object_free(x);
    }
    // On an empty array insert and append make a one-atom array; chucking
    // the only atom empties it.
    t_atomarray *x = atomarray_new(0, nullptr);
    t_atom a = along(7);
    EXPECT_EQ(atomarray_insertatom(x, &a), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{7}));
    atomarray_chuckindex(x, 0);
    EXPECT_EQ(x->av, nullptr);
    EXPECT_EQ(atomarray_appendatom(x, &a), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{7}));
    // A negative count and a null atom are refused, while appending 0 atoms in the table above
    // simply changes nothing.
    EXPECT_EQ(atomarray_appendatoms(x, -1, &a), -1);
    EXPECT_EQ(atomarray_appendatom(x, nullptr), -1);
    object_free(x);
}

TEST_F(AtomArray, RandomEditsMatchAVectorModel)
{
    // The fixed seed repeats the same edits on every run, so a step number in a failure message
    // can be found again.
    std::mt19937 rng(1105);
    t_atomarray *x = atomarray_new(0, nullptr);
    std::vector<t_atom_long> model;
    t_atom_long next = 1;
    for (int step = 0; step < 4000; ++step) {
        long size = static_cast<long>(model.size());
        // Runs from -1 to the size itself, so both neighbours of the valid range turn up. With
        // three atoms the remainder is 0 to 4 and the index -1 to 3.
        long index = static_cast<long>(rng() % (model.size() + 2)) - 1;
        // The value grows at each step, so atoms from different steps differ and one in the wrong
        // place shows in the comparison.
        t_atom a = along(next++);
        switch (rng() % 7) {
        case 0:
            atomarray_appendatom(x, &a);
            model.push_back(a.a_w.w_long);
            break;
        case 1:
            atomarray_insertatom(x, &a);
            model.insert(model.begin(), a.a_w.w_long);
            break;
        case 2:
            atomarray_chuckindex(x, index);
            // The array ignores an index outside its range, so the model must do the same or the
            // two would drift apart.
            if (index >= 0 && index < size)
                model.erase(model.begin() + index);
            break;
        case 3: {
            // Gives -1, 0 or 1. For 0 neither copy below runs, as a shift by nothing changes
            // nothing.
            long dir = static_cast<long>(rng() % 3) - 1;
            atomarray_shift(x, index, dir);
            if (index >= 0 && index < size && dir < 0)
                std::copy(model.begin() + index + 1, model.end(), model.begin() + index);
            // Copied from the back, since source and target overlap upward. The last atom is
            // overwritten and the one at index stays where it was.
            if (index >= 0 && index < size && dir > 0)
                std::copy_backward(model.begin() + index, model.end() - 1, model.end());
            break;
        }
        case 4:
            atomarray_setindex(x, index, &a);
            if (index >= 0 && index < size)
                model[static_cast<size_t>(index)] = a.a_w.w_long;
            break;
        case 5: {
            t_atom pair[2] = {a, along(-a.a_w.w_long)};
            atomarray_appendatoms(x, 2, pair);
            model.push_back(a.a_w.w_long);
            model.push_back(-a.a_w.w_long);
            break;
        }
        default:
            // Clears in only one of eight of these cases, so the array has time to grow between
            // two clears.
            if (rng() % 8 == 0) {
                atomarray_clear(x);
                model.clear();
            }
            break;
        }
        // Comparing after each step stops the test at the first edit that goes wrong and not at
        // some later consequence.
        ASSERT_EQ(longs(x), model) << "step " << step;
        ASSERT_EQ(sysmem_ptrsize(x->av), model.size() * sizeof(t_atom)) << "step " << step;
    }
    object_free(x);
}

TEST_F(AtomArray, AllocationFailureEmptiesTheArrayAndSaysWhy)
{
    SyslogCapture log;
    t_atomarray *x = make({1, 2, 3});
    t_atom a = along(4);
    sysmem_test_failnth(1);
    EXPECT_EQ(atomarray_appendatom(x, &a), -1);
    // A failed append does not keep the old atoms: the array ends up empty, with count and pointer
    // agreeing.
    EXPECT_EQ(x->ac, 0);
    EXPECT_EQ(x->av, nullptr);
    // The request was for 64 bytes: the three atoms there already and the new one, at 16 bytes
    // each.
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 64!\n"));

    t_atomarray *y = make({1, 2, 3});
    sysmem_test_failnth(1);
    // Even removing an atom needs an allocation, as the shorter array gets a block of its own. So
    // chucking can fail too, and it then loses all the atoms.
    atomarray_chuckindex(y, 1);
    EXPECT_EQ(y->ac, 0);
    EXPECT_EQ(y->av, nullptr);
    t_atomarray *z = make({1});
    sysmem_test_failnth(1);
    EXPECT_EQ(atomarray_setatoms(z, 2, &a), -1);
    EXPECT_EQ(z->ac, 0);
    sysmem_test_failnth(1);
    // y is already empty from the failure above, so this covers an insertion whose very first
    // block cannot be had.
    EXPECT_EQ(atomarray_insertatom(y, &a), -1);
    sysmem_test_failnth(0);
    // An emptied array is as good as new.
    EXPECT_EQ(atomarray_appendatom(x, &a), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{4}));
    for (t_atomarray *arr : {x, y, z})
        object_free(arr);
}

TEST_F(AtomArray, OwnedObjectsGoWithTheArrayButNeverWithClearOrChuck)
{
    Probe *kept = probe_new(1);
    Probe *chucked = probe_new(2);
    Probe *owned = probe_new(3);
    t_atom atoms[3] = {aobj(kept), aobj(chucked), aobj(nullptr)};
    t_atomarray *x = atomarray_new(3, atoms);
    // With this flag the array frees its objects when it is itself freed, and at no other moment
    // tested here.
    atomarray_flags(x, ATOMARRAY_FLAG_FREECHILDREN);
    EXPECT_EQ(atomarray_getflags(x), ATOMARRAY_FLAG_FREECHILDREN);
    // The atom goes but its object lives on, and from now on the caller has to free it. The same
    // holds for clearing.
    atomarray_chuckindex(x, 1);
    EXPECT_EQ(g_probe_frees, 0);
    atomarray_clear(x);
    EXPECT_EQ(g_probe_frees, 0);
    t_atom one = aobj(owned);
    atomarray_setatoms(x, 1, &one);
    // Only the probe set last is still in the array, so exactly one free is counted.
    object_free(x);
    EXPECT_EQ(g_probe_frees, 1);
    // Without the flag the objects stay the caller's.
    t_atom two[2] = {aobj(kept), aobj(chucked)};
    t_atomarray *y = atomarray_new(2, two);
    object_free(y);
    EXPECT_EQ(g_probe_frees, 1);
    // These two were taken out of x and merely lent to y, so the test itself has to free them.
    object_free(kept);
    object_free(chucked);
}

TEST_F(AtomArray, CloneClonesObjectsAndDuplicateSharesThem)
{
    SyslogCapture log;
    t_string *s = string_new("text");
    Probe *p = probe_new(1);
    t_atom atoms[4] = {along(1), aobj(s), aobj(p), aobj(nullptr)};
    t_atomarray *x = atomarray_new(4, atoms);
    // A second bit beside the free-children bit shows that the clone takes over all the flags and
    // not just that one.
    atomarray_flags(x, 0x5);

    t_atomarray *dup = atomarray_duplicate(x);
    // The duplicate points to the same objects as x. If it had the free-children flag as well, the
    // string and the probe would be freed twice.
    EXPECT_EQ(atomarray_getflags(dup), 0);
    EXPECT_EQ(dup->av[1].a_w.w_obj, &s->ob);

    auto *clone = reinterpret_cast<t_atomarray *>(object_clone(&x->ob));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(atomarray_getflags(clone), 0x5);
    EXPECT_EQ(atom_getlong(&clone->av[0]), 1);
    auto *sc = reinterpret_cast<t_string *>(clone->av[1].a_w.w_obj);
    // The clone has a string object of its own with the same text, so each array can free its
    // string.
    ASSERT_NE(sc, s);
    EXPECT_STREQ(string_getptr(sc), "text");
    // What cannot be cloned leaves null, and the log says what it was.
    EXPECT_EQ(clone->av[2].a_type, A_OBJ);
    EXPECT_EQ(clone->av[2].a_w.w_obj, nullptr);
    EXPECT_EQ(clone->av[3].a_w.w_obj, nullptr);
    EXPECT_TRUE(log.contains("atomarray_clone: non-clonable entity; class is aaprobe"));
    EXPECT_TRUE(log.contains("atomarray_clone: non-clonable entity; class is <NULL>"));

    // The clones are the copy's own even where the originals were not the
    // array's: the copy frees them (the checker sees a leak otherwise).
    t_atom text = aobj(s);
    t_atomarray *lent = atomarray_new(1, &text);
    t_atomarray *lentcopy = atomarray_clone(lent);
    ASSERT_NE(lentcopy, nullptr);
    EXPECT_NE(atomarray_getflags(lentcopy) & ATOMARRAY_FLAG_FREECHILDREN, 0);
    // Frees the cloned string as well. lent has no flag, so s is untouched and still belongs to x.
    object_free(lentcopy);
    object_free(lent);

    EXPECT_EQ(atomarray_duplicate(nullptr), nullptr);
    EXPECT_EQ(atomarray_clone(nullptr), nullptr);
    object_free(dup);
    object_free(clone);  // owns (flag 0x1) the cloned string
    object_free(x);      // owns the string and the probe
    // The probe was freed once, by x. The clone holds null in its place and the duplicate does not
    // free its objects.
    EXPECT_EQ(g_probe_frees, 1);
}

long g_seen;

void count_and_grow(t_atom *a, void *arg)
{
    auto *x = static_cast<t_atomarray *>(arg);
    // The atom is read before anything is appended, because the append moves the array to a new
    // block and leaves this pointer behind.
    g_seen += atom_getlong(a);
    if (x->ac < 4) {
        t_atom more = along(x->ac + 1);
        atomarray_appendatom(x, &more);
    }
}

TEST_F(AtomArray, FunallReadsTheCountAgainForEveryAtom)
{
    t_atomarray *x = make({1});
    g_seen = 0;
    atomarray_funall(x, dispatch_as_method(count_and_grow), x);
    // Starting from a single 1, each visit adds the next number until there are four. The loop
    // reaches all of them only if it looks up both the count and the storage anew each time.
    EXPECT_EQ(g_seen, 1 + 2 + 3 + 4);
    object_free(x);
}

// ---- JSON seams ---------------------------------------------------------------

t_kiv_err fake_write(t_atomarray *x, t_handle *out)
{
    // Eight bytes hold a one-digit count: "[ 1 ]" takes five characters and the terminator. The
    // caller frees the handle.
    t_handle h = sysmem_newhandle(8);
    std::snprintf(*h, 8, "[ %lld ]", static_cast<long long>(x->ac));
    *out = h;
    return 0;
}

// Parses "array" into [string "x", 2], "probe" into a probe, else fails.
t_kiv_err fake_read(const char *text, t_atom *out)
{
    if (std::strcmp(text, "array") == 0) {
        // The new array has no flags, so it would not free the string inside; that is left to
        // whoever takes the atoms over.
        t_atom atoms[2] = {aobj(string_new("x")), along(2)};
        atom_setobj(out, atomarray_new(2, atoms));
        return 0;
    }
    if (std::strcmp(text, "probe") == 0) {
        atom_setobj(out, probe_new(9));
        return 0;
    }
    return -1;
}

void fake_string_toatom(t_atom *a)
{
    if (!atomisstring(a))
        return;
    // The pointer is kept aside because setting the symbol overwrites the atom's word. The text
    // goes through gensym before the object holding it is freed.
    t_object *s = a->a_w.w_obj;
    atom_setsym(a, gensym(string_getptr(reinterpret_cast<t_string *>(s))));
    object_free(s);
}

TEST_F(AtomArray, JsonBlobsGoThroughTheReaderAndWriter)
{
    t_atomarray *x = make({1, 2});
    t_handle h = nullptr;
    EXPECT_EQ(atomarray_serializeblob(x, &h), 0);
    ASSERT_NE(h, nullptr);
    // The length is limited by the size of the handle, so the comparison does not depend on a
    // terminator.
    EXPECT_EQ(std::string(*h, strnlen(*h, sysmem_handlesize(h))), "[ 1, 2 ]");
    sysmem_freehandle(h);
    h = nullptr;
    EXPECT_EQ(atomarray_deserializeblob(x, 0, "[ 7 ]"), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{7}));
    // A text that does not parse gives an error, and the array keeps the 7 it had.
    EXPECT_NE(atomarray_deserializeblob(x, 0, "[ 7"), 0);
    EXPECT_EQ(longs(x), (std::vector<t_atom_long>{7}));

    atomarray_seams seams{};
    // Only the writer is replaced; the other entries stay null from the initialiser.
    seams.json_write = fake_write;
    atomarray_set_seams(&seams);
    EXPECT_EQ(atomarray_serializeblob(x, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(*h, "[ 1 ]");  // the stand-in writes the count
    sysmem_freehandle(h);
    EXPECT_EQ(atomarray_serializeblob(x, nullptr), -1);
    EXPECT_EQ(atomarray_serializeblob(nullptr, &h), -1);
    object_free(x);
}

TEST_F(AtomArray, DeserializeTakesTheParsedAtomsAndReleasesTheOldOnes)
{
    atomarray_seams seams{};
    seams.json_read = fake_read;
    seams.string_toatom = fake_string_toatom;
    atomarray_set_seams(&seams);

    t_atom old = aobj(probe_new(1));
    t_atomarray *x = atomarray_new(1, &old);
    atomarray_flags(x, ATOMARRAY_FLAG_FREECHILDREN);
    EXPECT_EQ(atomarray_deserializeblob(x, 0, "array"), 0);
    // The array keeps its own flags; the parsed array had none.
    EXPECT_EQ(atomarray_getflags(x), ATOMARRAY_FLAG_FREECHILDREN);
    ASSERT_EQ(x->ac, 2);
    // The parsed string object has become a symbol on its way in, through string_toatom.
    EXPECT_EQ(x->av[0].a_type, A_SYM);
    EXPECT_EQ(x->av[0].a_w.w_sym, gensym("x"));
    EXPECT_EQ(atom_getlong(&x->av[1]), 2);
    // The old probe was this array's to free.
    EXPECT_EQ(g_probe_frees, 1);

    // Anything else parsed is freed; the array stays.
    EXPECT_EQ(atomarray_deserializeblob(x, 0, "probe"), 0);
    // Parsing succeeded, so the result was 0, but a probe is not an array. It is freed, which
    // raises the count to 2, and x keeps its two atoms.
    EXPECT_EQ(g_probe_frees, 2);
    EXPECT_EQ(x->ac, 2);
    EXPECT_EQ(atomarray_deserializeblob(x, 0, "not json"), -1);
    EXPECT_EQ(x->ac, 2);
    EXPECT_EQ(atomarray_deserializeblob(x, 0, nullptr), -1);
    object_free(x);
}

// ---- packed bytes ---------------------------------------------------------------

std::map<std::string, t_object *> g_dictionary;
// Stands for the dictionary by its address alone; the entries live in g_dictionary.
t_object g_dict_marker;

t_kiv_err fake_append(t_object *d, t_symbol *key, t_object *array)
{
    // On refusal the array is not taken over, so the caller still has to free it. On success it
    // belongs to the dictionary.
    if (d != &g_dict_marker)
        return -1;
    // A dictionary frees the value it replaces.
    t_object *&slot = g_dictionary[key->s_name];
    object_free(slot);
    slot = array;
    return 0;
}

class PackedBytes : public AtomArray {
protected:
    // The base class runs first, so the probe count is reset before the dictionary function is
    // installed.
    void SetUp() override
    {
        AtomArray::SetUp();
        atomarray_seams seams{};
        seams.dictionary_appendatomarray = fake_append;
        atomarray_set_seams(&seams);
    }
    void TearDown() override
    {
        for (auto &entry : g_dictionary)
            object_free(entry.second);
        g_dictionary.clear();
        AtomArray::TearDown();
    }
    // The packed text stored for the bytes.
    std::string pack(const std::vector<unsigned char> &bytes)
    {
        EXPECT_EQ(binarydata_appendtodictionary(bytes.data(), static_cast<t_atom_long>(bytes.size()),
                                                gensym("k"), gensym("raw"), &g_dict_marker),
                  0);
        auto *array = reinterpret_cast<t_atomarray *>(g_dictionary["k"]);
        // An entry has three atoms: the number of bytes, the type symbol and a string object with
        // the packed text.
        EXPECT_EQ(array->ac, 3);
        return string_getptr(reinterpret_cast<t_string *>(array->av[2].a_w.w_obj));
    }
    // A three-atom array [n, raw, string of text] to decode.
    t_atomarray *entry(t_atom_long n, const char *text)
    {
        // The new string belongs to the array through the flag set below, so freeing the entry
        // frees it too.
        t_atom atoms[3] = {along(n), asym("raw"), aobj(string_new(text))};
        t_atomarray *x = atomarray_new(3, atoms);
        atomarray_flags(x, ATOMARRAY_FLAG_FREECHILDREN);
        return x;
    }
};

TEST_F(PackedBytes, TextIsSixBitsPerCharacterFromALittleEndianBitStream)
{
    const struct {
        std::vector<unsigned char> bytes;
        const char *text;
    } cases[] = {
        {{0xFF}, "+C"},
        {{0x00, 0x00, 0x00}, "...."},
        {{0x01}, "A."},
        {{0x00, 0x01}, ".D."},
        {{0x3F, 0xC0}, "+.L"},
        {{}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The lowest bits go first. 0xFF gives the six bits 63, "+", and the remaining two bits 3,
        // "C". In 00 01 the only set bit is bit 8, which is bit 2 of the second character: value
        // 4, "D".
        EXPECT_EQ(pack(c.bytes), c.text);
        auto *array = reinterpret_cast<t_atomarray *>(g_dictionary["k"]);
        EXPECT_EQ(atom_getlong(&array->av[0]), static_cast<t_atom_long>(c.bytes.size()));
        EXPECT_EQ(atom_getsym(&array->av[1]), gensym("raw"));
        EXPECT_EQ(atomarray_getflags(array), ATOMARRAY_FLAG_FREECHILDREN);
        // Freed and then removed from the map, since TearDown would otherwise free it again.
        object_free(array);
        g_dictionary.clear();
    }
}

TEST_F(PackedBytes, RandomBytesSurviveTheRoundTrip)
{
    std::mt19937 rng(1105);
    // Lengths up to 40 cover every remainder modulo 3, and so texts that end on a byte boundary as
    // well as those with bits to spare.
    for (size_t n = 1; n <= 40; ++n) {
        std::vector<unsigned char> bytes(n);
        for (auto &b : bytes)
            b = static_cast<unsigned char>(rng());
        std::string text = pack(bytes);
        // This is 8n / 6 rounded up: one byte needs 13 / 6 = 2 characters, three bytes need 29 / 6
        // = 4.
        EXPECT_EQ(text.size(), (8 * n + 5) / 6);
        char *out = nullptr;
        t_atom_long count = 0;
        t_symbol *type = nullptr;
        ASSERT_EQ(atomarray_decodebinarydata(g_dictionary["k"], &out, &count, &type), 0);
        EXPECT_EQ(count, static_cast<t_atom_long>(n));
        EXPECT_EQ(type, gensym("raw"));
        EXPECT_EQ(std::memcmp(out, bytes.data(), n), 0) << "n " << n;
        sysmem_freeptr(out);
    }
}

TEST_F(PackedBytes, DecodingRefusesBadEntriesAndKeepsNothing)
{
    static char stale[1];
    // The outputs start with leftover values, so the checks after the failure prove that the call
    // clears all three.
    char *out = stale;
    t_atom_long n = 7;
    t_symbol *type = gensym("stale");
    // Two bytes need three characters, so the length is right and only the "=" makes the entry
    // unreadable.
    t_atomarray *bad = entry(2, "+=C");
    EXPECT_EQ(atomarray_decodebinarydata(&bad->ob, &out, &n, &type), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(type, nullptr);

    t_atomarray *zero = entry(0, "..");
    t_atomarray *negative = entry(-3, "..");
    t_atom two[2] = {along(1), asym("raw")};
    // Two atoms are too few, as the text is missing. The next entry has three, but its text is a
    // symbol where a string object is required.
    t_atomarray *short_entry = atomarray_new(2, two);
    t_atom notobj[3] = {along(1), asym("raw"), asym("+C")};
    t_atomarray *symbol_text = atomarray_new(3, notobj);
    for (t_atomarray *x : {zero, negative, short_entry, symbol_text})
        EXPECT_EQ(atomarray_decodebinarydata(&x->ob, &out, &n, &type), -1);
    EXPECT_EQ(atomarray_decodebinarydata(nullptr, &out, &n, &type), -1);
    EXPECT_EQ(atomarray_decodebinarydata(&zero->ob, nullptr, &n, &type), -1);

    // Characters past n bytes are dropped; a short text leaves zeros.
    t_atomarray *longtext = entry(1, "+C++");
    ASSERT_EQ(atomarray_decodebinarydata(&longtext->ob, &out, &n, &type), 0);
    // The first two characters already fill the single byte, so the rest of the text has no
    // effect.
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xFF);
    EXPECT_EQ(sysmem_ptrsize(out), 1u);
    sysmem_freeptr(out);
    t_atomarray *shorttext = entry(3, "+");
    ASSERT_EQ(atomarray_decodebinarydata(&shorttext->ob, &out, &n, &type), 0);
    // A single "+" supplies six set bits, 0x3F; the two bytes it does not reach are zero.
    EXPECT_EQ(std::vector<unsigned char>(out, out + 3), (std::vector<unsigned char>{0x3F, 0, 0}));
    sysmem_freeptr(out);
    for (t_atomarray *x : {bad, zero, negative, short_entry, symbol_text, longtext, shorttext})
        object_free(x);
}

TEST_F(PackedBytes, AppendingFailsCleanly)
{
    const unsigned char byte = 1;
    // No dictionary, or one that refuses: nothing kept (and nothing leaked).
    EXPECT_EQ(binarydata_appendtodictionary(&byte, 1, gensym("k"), gensym("raw"), nullptr), -1);
    t_object other;
    // The address is not the known dictionary, so fake_append refuses after the array was offered
    // to it, and the array has to be freed by the function that built it.
    EXPECT_EQ(binarydata_appendtodictionary(&byte, 1, gensym("k"), gensym("raw"), &other), -1);
    EXPECT_EQ(binarydata_appendtodictionary(nullptr, 1, gensym("k"), gensym("raw"), &g_dict_marker), -1);
    EXPECT_EQ(binarydata_appendtodictionary(&byte, -1, gensym("k"), gensym("raw"), &g_dict_marker), -1);
    SyslogCapture log;
    sysmem_test_failnth(1);
    EXPECT_EQ(binarydata_appendtodictionary(&byte, 1, gensym("k"), gensym("raw"), &g_dict_marker), -1);
    // One byte packs into two characters, and the terminator makes three.
    EXPECT_TRUE(log.contains("sysmem_newptr: unable to allocate block of size 3!\n"));
    EXPECT_TRUE(g_dictionary.empty());
    // With no dictionary family installed the append is refused.
    atomarray_set_seams(nullptr);
    EXPECT_EQ(binarydata_appendtodictionary(&byte, 1, gensym("k"), gensym("raw"), &g_dict_marker), -1);
}

}  // namespace
