// Attribute objects: the element type table for offset and free-standing
// attributes, the "attribute" kind's storage (empty gets, count changes,
// unknown types, resizing under its mutex), arrays with and without a count
// field, the thread-specific kind, the common messages (accessors, method
// types, flags, names and types), text and argument formats, and cloning.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/object/attr_internal.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "tests/support/as_method.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"

namespace
{

using kivtest::afloat;
using kivtest::along;
using kivtest::aobj;
using kivtest::asym;
using kivtest::ConsoleSink;

// A plain record that offset attributes point into.
struct Fields {
    // One member per storage width that the conversion table names, so that narrowing shows: this
    // byte keeps 300 as 44 (300 - 256), and the 16-bit path keeps 70000 as 4464 (70000 - 65536).
    unsigned char c;
    t_atom_long l;
    int32_t i32;
    float f32;
    double f64;
    t_symbol *sym;
    void *obj;
    t_atom atom;
    int16_t path;
    // The array tests pass 4 as the capacity for this member. That number and the length here must
    // change together, or a set could write past the array.
    t_atom_long arr[4];
    // Its offset is handed over as the count field. It cannot be the first member, because offset
    // 0 tells the constructor that there is no count field.
    t_atom_long arrcount;
    t_symbol *syms[3];
};

// Exact comparison, with no tolerance for floats. Symbols are compared by pointer, which is enough
// because gensym gives one pointer per name. Types without a case of their own, objects among
// them, compare the w_obj pointer.
bool same_atom(const t_atom &a, const t_atom &b)
{
    // A long 0 and a float 0 differ here, so a check made through this function also pins the type
    // of the atom that a getter returns.
    if (a.a_type != b.a_type)
        return false;
    switch (a.a_type) {
    case A_LONG:
        return a.a_w.w_long == b.a_w.w_long;
    case A_FLOAT:
        return a.a_w.w_float == b.a_w.w_float;
    case A_SYM:
        return a.a_w.w_sym == b.a_w.w_sym;
    default:
        return a.a_w.w_obj == b.a_w.w_obj;
    }
}

// Text for traces and failure messages only; no check depends on it. A long 44 gives "long 44",
// while an object gives just its type number.
std::string show(const t_atom &a)
{
    switch (a.a_type) {
    case A_LONG:
        return "long " + std::to_string(a.a_w.w_long);
    case A_FLOAT:
        return "float " + std::to_string(a.a_w.w_float);
    case A_SYM:
        // Resized symbol attributes hold null symbols in their new elements, so s_name may be read
        // only after this test for null.
        return std::string("sym '") + (a.a_w.w_sym ? a.a_w.w_sym->s_name : "(null)") + "'";
    default:
        return "type " + std::to_string(a.a_type);
    }
}

// A row of the conversion table: in is set through an attribute of the named type at offset, and
// reading it back must give out. The offset has to name a member as wide as the type stores, since
// the constructor is told only the type and the offset.
struct Conversion {
    const char *type;
    size_t offset;
    t_atom in;
    t_atom out;
    const char *warning;  // the warning posted, or null
};

// Objects passed to keep() belong to the fixture, which frees them after the test body, even when
// a failed ASSERT leaves the body early. A test must therefore not free a kept object itself.
class AttributeTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Frees in the order of the keep() calls, so a source goes before its clone, and the clone
        // has to stand on its own by then.
        for (t_object *x : made_)
            object_free(x);
    }
    // Returns its argument, so it can wrap a constructor call within one expression.
    t_object *keep(t_object *x)
    {
        made_.push_back(x);
        return x;
    }

private:
    std::vector<t_object *> made_;
};

// ---- The element type table ---------------------------------------------------------

TEST_F(AttributeTest, OffsetAttributesConvertByTheTypeTable)
{
    t_object *obj = reinterpret_cast<t_object *>(&obj);  // any pointer will do
    // As a float, 0.1 is slightly more than the double 0.1, so the float32 rows must expect this
    // value to compare equal exactly. The float64 row fed with the text "0.1" expects it too,
    // while the float64 row fed with a float atom keeps the full double.
    const float tenth = 0.1f;
    // Integers keep their low bits: 0x100000002 leaves 2 in an int32, and -1 becomes 255 in a
    // char. Floats are cut toward zero, so -2.7 gives -2. Text counts by its leading digits:
    // "12abc" gives 12 in silence, and only "abc", with no digits at all, gives 0 and a warning. A
    // source of the wrong kind gives the type's blank value, such as ps_ for a symbol or a null
    // object for a pointer.
    const Conversion cases[] = {
        {"char", offsetof(Fields, c), along(300), along(44), nullptr},
        {"char", offsetof(Fields, c), along(-1), along(255), nullptr},
        {"char", offsetof(Fields, c), afloat(65.9), along(65), nullptr},
        {"long", offsetof(Fields, l), asym("12abc"), along(12), nullptr},
        {"long", offsetof(Fields, l), asym("abc"), along(0), "abc: bad number"},
        {"long", offsetof(Fields, l), afloat(-2.7), along(-2), nullptr},
        {"long", offsetof(Fields, l), aobj(obj), along(0), nullptr},
        {"atom_long", offsetof(Fields, l), along(-5), along(-5), nullptr},
        {"int32", offsetof(Fields, i32), along(0xFFFFFFFFLL), along(-1), nullptr},
        {"int32", offsetof(Fields, i32), along(0x100000002LL), along(2), nullptr},
        {"float32", offsetof(Fields, f32), afloat(0.1), afloat(tenth), nullptr},
        {"float32", offsetof(Fields, f32), along(3), afloat(3.0), nullptr},
        {"float64", offsetof(Fields, f64), asym("0.1"), afloat(tenth), nullptr},
        {"float64", offsetof(Fields, f64), afloat(0.1), afloat(0.1), nullptr},
        {"symbol", offsetof(Fields, sym), afloat(1.5), asym(ps_), nullptr},
        {"symbol", offsetof(Fields, sym), asym("hello"), asym("hello"), nullptr},
        {"object", offsetof(Fields, obj), aobj(obj), aobj(obj), nullptr},
        {"pointer", offsetof(Fields, obj), along(7), aobj(nullptr), nullptr},
        {"atom", offsetof(Fields, atom), asym("any"), asym("any"), nullptr},
        {"filepath", offsetof(Fields, path), along(70000), along(4464), nullptr},
        {"filepath", offsetof(Fields, path), along(-3), along(-3), nullptr},
    };
    // Each row gets its own sink, record and attribute, so neither a message nor a stored value
    // from one row can reach the next.
    for (const Conversion &cv : cases) {
        SCOPED_TRACE(std::string(cv.type) + " from " + show(cv.in));
        // Built before the attribute, so a message posted while making it counts too and fails the
        // rows that expect silence.
        ConsoleSink sink;
        Fields f{};
        t_object *attr =
            keep(attr_offset_new("v", gensym(cv.type), 0, nullptr, nullptr, static_cast<long>(cv.offset)));
        t_atom in = cv.in;
        EXPECT_EQ(attr_offset_set(&f, attr, 1, &in), 0);
        t_atom out;
        // A count of 1 with a pointer to a local atom offers the getter room for one element. It
        // writes there instead of allocating, so nothing has to be freed.
        long ac = 1;
        t_atom *av = &out;
        EXPECT_EQ(attr_offset_get(&f, attr, &ac, &av), 0);
        EXPECT_EQ(ac, 1);
        EXPECT_TRUE(same_atom(out, cv.out)) << show(out);
        // A row with a warning compares the list of warnings, which must hold just that one. A row
        // without one demands that nothing was posted at any level.
        if (cv.warning)
            EXPECT_EQ(sink.texts(KIV_POST_WARNING), std::vector<std::string>{cv.warning});
        else
            EXPECT_TRUE(sink.texts().empty());
    }
}

TEST_F(AttributeTest, OffsetAccessorsRefuseMissingAtomsAndAllocateWhenAsked)
{
    Fields f{};
    // Differs from the 1 in the refused sets below, so reading 9 at the end also shows that none
    // of them touched the field.
    f.l = 9;
    t_object *attr = keep(attr_offset_new("l", gensym("long"), 0, nullptr, nullptr, offsetof(Fields, l)));
    t_atom a = along(1);
    EXPECT_EQ(attr_offset_set(&f, attr, 0, &a), -2);
    EXPECT_EQ(attr_offset_set(&f, attr, 1, nullptr), -2);
    EXPECT_EQ(attr_offset_set(&f, nullptr, 1, &a), -2);
    // A zero count with a null pointer asks the getter to allocate. The block then belongs to the
    // caller, who releases it with sysmem_freeptr.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(attr_offset_get(&f, attr, &ac, &av), 0);
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 9);
    sysmem_freeptr(av);
}

// ---- The "attribute" kind --------------------------------------------------------------

TEST_F(AttributeTest, FreeStandingAttributeKeepsCountAndStorageTogether)
{
    t_object *attr = keep(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    ASSERT_NE(attr, nullptr);
    // A new attribute made without a value already counts one element.
    EXPECT_EQ(attribute_getsize(attr), 1);

    // The elements are converted one by one to the attribute's long type: "2" becomes 2 and 3.9
    // becomes 3.
    t_atom three[3] = {along(1), asym("2"), afloat(3.9)};
    EXPECT_EQ(attribute_method_set(nullptr, attr, 3, three), 0);
    EXPECT_EQ(attribute_getsize(attr), 3);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(attribute_method_get(nullptr, attr, &ac, &av), 0);
    ASSERT_EQ(ac, 3);
    // One sum checks values and order together: 1 + 2 * 10 + 3 * 100 = 321, and swapping two of
    // the elements would change it.
    EXPECT_EQ(av[0].a_w.w_long + av[1].a_w.w_long * 10 + av[2].a_w.w_long * 100, 321);
    sysmem_freeptr(av);

    // Caller storage: no more than it holds.
    t_atom two[2];
    // The attribute holds three elements but only two are offered room, so the getter fills two,
    // reports 2 and leaves av pointing at the local array.
    ac = 2;
    av = two;
    ASSERT_EQ(attribute_method_get(nullptr, attr, &ac, &av), 0);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(av, two);

    // No atoms: empty value, and a get gives a null pointer.
    EXPECT_EQ(attribute_method_set(nullptr, attr, 0, nullptr), 0);
    // Both are reset because av still points at the local array; left so, the getter would see
    // caller storage instead of a request to allocate.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(attribute_method_get(nullptr, attr, &ac, &av), 0);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    EXPECT_EQ(attribute_method_get(nullptr, nullptr, &ac, &av), -2);
}

TEST_F(AttributeTest, UnknownTypeHasNoStorageAndSaysSo)
{
    // Must exist before attribute_new, which is the call that posts the message.
    ConsoleSink sink;
    t_object *attr = keep(attribute_new("v", gensym("bogus"), 0, nullptr, nullptr));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(sink.texts(KIV_POST_INFO), std::vector<std::string>{"attribute: unknown type 'bogus'"});
    // The count starts at 1 as for a known type, although nothing is stored; the get below answers
    // with a long 0 in place of a value.
    EXPECT_EQ(attribute_getsize(attr), 1);
    t_atom one;
    long ac = 1;
    t_atom *av = &one;
    EXPECT_EQ(attribute_method_get(nullptr, attr, &ac, &av), 0);
    EXPECT_TRUE(same_atom(one, along(0)));
    t_atom two[2] = {along(1), along(2)};
    EXPECT_EQ(attribute_method_set(nullptr, attr, 2, two), -4);
    // The refused set still replaced the old count: it was 1 before, and is 0 after the -4.
    EXPECT_EQ(attribute_getsize(attr), 0);
}

TEST_F(AttributeTest, FilepathInAFreeStandingAttributeIsNeverStored)
{
    t_object *attr = keep(attribute_new("p", gensym("filepath"), 0, nullptr, nullptr));
    t_atom a = along(12);
    // The set reports success even though the value is dropped, so a caller cannot tell from the
    // result. An offset attribute of the same type does store its number, as the conversion table
    // shows.
    EXPECT_EQ(attribute_method_set(nullptr, attr, 1, &a), 0);
    t_atom out;
    long ac = 1;
    t_atom *av = &out;
    attribute_method_get(nullptr, attr, &ac, &av);
    EXPECT_TRUE(same_atom(out, along(0)));
}

TEST_F(AttributeTest, ResizingKeepsLeadingElementsAndZeroesNewOnes)
{
    t_object *attr = keep(attribute_new("v", gensym("long"), 0, nullptr, nullptr));
    t_atom two[2] = {along(7), along(8)};
    attribute_method_set(nullptr, attr, 2, two);
    // Growing from 2 to 4 turns 7 8 into 7 8 0 0.
    EXPECT_EQ(attribute_setsize(attr, 4), 0);
    t_atom out[4];
    long ac = 4;
    t_atom *av = out;
    attribute_method_get(nullptr, attr, &ac, &av);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getlong(out + 0), 7);
    EXPECT_EQ(atom_getlong(out + 1), 8);
    EXPECT_EQ(atom_getlong(out + 2), 0);
    EXPECT_EQ(atom_getlong(out + 3), 0);
    EXPECT_EQ(attribute_setsize(nullptr, 2), -2);
}

// A value of a few elements is kept in the attribute's own block, a longer
// one in a block of its own: growing and shrinking across the two by sets
// and resizes, then cloning, keeps every element and zeroes the new ones.
TEST_F(AttributeTest, ValuesKeepTheirElementsAcrossEverySize)
{
    // In both numbers -1 means "skip this operation". It cannot be 0, because setting zero
    // elements is a case of its own that empties the value.
    struct Step {
        const char *type;
        long set;     // elements set (k * 10 + 1 for element k), or -1
        long resize;  // the size asked for afterwards, or -1
    };
    // For example, {"long", 1, 2} goes from six elements to the single value 1 and then grows to 1
    // 0, while {"long", -1, 5} only drops the last of the six and keeps 1 11 21 31 41.
    const Step steps[] = {
        {"long", 1, -1},     {"long", 3, -1},      {"long", 2, -1},     {"long", -1, 5},   {"long", 1, 2},
        {"long", 0, -1},     {"long", -1, 1},      {"long", 4, 1},      {"float64", 2, 3}, {"float64", 3, 2},
        {"symbol", 1, 2},    {"symbol", 3, -1},    {"atom", 1, -1},     {"atom", 2, 1},    {"atom", 1, 3},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(std::string(st.type) + " set " + std::to_string(st.set) + " resize " +
                     std::to_string(st.resize));
        t_symbol *type = gensym(st.type);
        // Element 1 is the symbol "11", the float 11.5 or the long 11, by type. The half in the
        // floats would be lost if a value passed through a long on its way.
        auto element = [&](long k) {
            if (type == gensym("symbol"))
                return asym(std::to_string(k * 10 + 1).c_str());
            return type == gensym("float64") ? afloat(k * 10 + 1.5) : along(k * 10 + 1);
        };
        t_object *attr = keep(attribute_new("v", type, 0, nullptr, nullptr));
        // Start from a value in a block of its own, then go to the step's.
        std::vector<t_atom> many;
        for (long k = 0; k < 6; ++k)
            many.push_back(element(k));
        ASSERT_EQ(attribute_method_set(nullptr, attr, 6, many.data()), 0);
        // Number of leading elements whose content is known; positions from here on must hold the
        // blank value of the type.
        long held = 6;
        if (st.set >= 0) {
            std::vector<t_atom> in;
            for (long k = 0; k < st.set; ++k)
                in.push_back(element(k));
            // Null is passed for an empty set, because data() of an empty vector may or may not be
            // null.
            ASSERT_EQ(attribute_method_set(nullptr, attr, st.set, st.set ? in.data() : nullptr), 0);
            held = st.set;
        }
        if (st.resize >= 0) {
            ASSERT_EQ(attribute_setsize(attr, st.resize), 0);
        }
        // The last operation decides the size. For {"float64", 3, 2} three elements are held but
        // two remain, so the loop below never reaches the third.
        long size = st.resize >= 0 ? st.resize : held;
        // Cloned after the set and the resize, so that it copies the final state; one loop then
        // holds source and clone to the same expectations.
        t_object *clone = keep(object_clone(attr));
        ASSERT_NE(clone, nullptr);
        for (t_object *x : {attr, clone}) {
            EXPECT_EQ(attribute_getsize(x), size);
            long ac = 0;
            t_atom *av = nullptr;
            ASSERT_EQ(attribute_method_get(nullptr, x, &ac, &av), 0);
            ASSERT_EQ(ac, size);
            for (long k = 0; k < ac; ++k) {
                // New symbol elements are null symbols.
                t_atom zero = type == gensym("float64") ? afloat(0) : along(0);
                // A long 0 would not match here, because same_atom compares types first and a
                // blank symbol element is a symbol atom with a null pointer.
                if (type == gensym("symbol"))
                    atom_setsym(&zero, nullptr);
                // An added element of an "atom" attribute has no type yet. After {"atom", 1, 3},
                // element 0 is the long 1 and elements 1 and 2 are A_NOTHING.
                if (type == gensym("atom") && k >= held) {
                    EXPECT_EQ(atom_gettype(av + k), A_NOTHING) << k;
                } else {
                    EXPECT_TRUE(same_atom(av[k], k < held ? element(k) : zero)) << k << ": " << show(av[k]);
                }
            }
            sysmem_freeptr(av);
        }
    }
}

// Resizing swaps the block that get and set walk; done outside the
// attribute's mutex, a concurrent get reads freed storage.
TEST_F(AttributeTest, ResizingIsSafeAgainstConcurrentGetsAndSets)
{
    t_object *attr = keep(attribute_new("v", gensym("float64"), 0, nullptr, nullptr));
    // Written by this thread and read by the other, so it has to be atomic; a plain bool would be
    // a data race.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            // Starting from zero and null in each round gives the reader a block of its own, which
            // it can free whatever the main thread does to the attribute.
            long ac = 0;
            t_atom *av = nullptr;
            attribute_method_get(nullptr, attr, &ac, &av);
            sysmem_freeptr(av);
            t_atom v[3] = {afloat(1), afloat(2), afloat(3)};
            attribute_method_set(nullptr, attr, 3, v);
        }
    });
    // Sizes run from 1 to 64 and start over: i = 63 asks for 64, i = 64 for 1 again. They cross
    // the set of three elements in both directions and never ask for 0.
    for (int i = 0; i < 20000; ++i)
        attribute_setsize(attr, 1 + i % 64);
    // Has to come before the join, since the reader leaves its loop only when it sees the flag.
    stop.store(true);
    reader.join();
    // Which thread wrote last is open: the final resize leaves 32 elements (19999 % 64 is 31), a
    // later set leaves 3. Only the lower bound holds for both.
    EXPECT_GE(attribute_getsize(attr), 1);
}

// ---- Arrays -----------------------------------------------------------------------------

// Threads meeting fresh attributes at once, each setting a value of its
// own length and reading values back: every read finds a whole value of
// one of them, however the threads' first uses of each attribute met.
TEST_F(AttributeTest, FirstUsesAtOnceStillSeeWholeValues)
{
    constexpr int kThreads = 4;
    std::vector<t_object *> attrs;
    // The attributes are made here but not set or read, which leaves the first use of each one to
    // the threads.
    for (int i = 0; i < 64; ++i)
        attrs.push_back(keep(attribute_new("v", gensym("long"), 0, nullptr, nullptr)));
    std::atomic<int> ready{0};
    std::atomic<int> torn{0};
    // Thread id sets id + 1 copies of id, so length and content determine each other: three
    // elements must all be 2. A mix of two threads' values breaks that rule and is counted in
    // torn.
    auto work = [&](long id) {
        std::vector<t_atom> mine(static_cast<size_t>(id + 1), along(id));
        // A starting gate: each thread reports itself and waits for all four, since a thread that
        // ran ahead alone would meet nobody. They then walk the attributes in the same order.
        ready.fetch_add(1);
        while (ready.load() < kThreads)
            std::this_thread::yield();
        for (t_object *attr : attrs) {
            attribute_method_set(nullptr, attr, id + 1, mine.data());
            // The value read may come from another thread that set the attribute in between.
            // Therefore the check goes by the count that came back and not by this thread's id.
            long ac = 0;
            t_atom *av = nullptr;
            attribute_method_get(nullptr, attr, &ac, &av);
            for (long k = 0; k < ac; ++k)
                if (atom_getlong(av + k) != ac - 1)
                    torn.fetch_add(1);
            sysmem_freeptr(av);
        }
    };
    std::vector<std::thread> threads;
    for (long id = 0; id < kThreads; ++id)
        threads.emplace_back(work, id);
    // Joined before torn is read, and before TearDown frees attributes that the threads still use.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    for (t_object *attr : attrs) {
        long n = attribute_getsize(attr);
        EXPECT_TRUE(n >= 1 && n <= kThreads) << n;
    }
}

TEST_F(AttributeTest, ArrayWithoutCountFieldClearsTheRest)
{
    Fields f{};
    // Filled with 9 so that an element cleared to 0 can be told from one that was left alone.
    for (t_atom_long &v : f.arr)
        v = 9;
    // The 0 just before the last offset says that there is no count field.
    t_object *attr =
        keep(attr_offset_array_new("arr", gensym("long"), 4, 0, nullptr, nullptr, 0, offsetof(Fields, arr)));
    t_atom two[2] = {along(1), along(2)};
    EXPECT_EQ(attr_offset_array_set(&f, attr, 2, two), 0);
    EXPECT_EQ(f.arr[0], 1);
    EXPECT_EQ(f.arr[1], 2);
    EXPECT_EQ(f.arr[2], 0);
    EXPECT_EQ(f.arr[3], 0);
    // Without a count field the getter cannot know that two elements were set, so it reports the
    // whole capacity of 4.
    long ac = 0;
    t_atom *av = nullptr;
    attr_offset_array_get(&f, attr, &ac, &av);
    EXPECT_EQ(ac, 4);
    sysmem_freeptr(av);

    // Two atoms more than the capacity. The last two are dropped; storing them would run into the
    // members that follow arr.
    t_atom six[6] = {along(1), along(2), along(3), along(4), along(5), along(6)};
    attr_offset_array_set(&f, attr, 6, six);
    EXPECT_EQ(f.arr[3], 4);
}

TEST_F(AttributeTest, ArrayWithCountFieldKeepsTheRestAndRecordsTheCount)
{
    Fields f{};
    for (t_atom_long &v : f.arr)
        v = 9;
    t_object *attr = keep(attr_offset_array_new("arr", gensym("long"), 4, 0, nullptr, nullptr,
                                                offsetof(Fields, arrcount), offsetof(Fields, arr)));
    t_atom two[2] = {along(1), along(2)};
    // With a count field the set writes only what it was given: the array becomes 1 2 9 9 and
    // arrcount says 2.
    attr_offset_array_set(&f, attr, 2, two);
    EXPECT_EQ(f.arrcount, 2);
    EXPECT_EQ(f.arr[2], 9);
    EXPECT_EQ(f.arr[3], 9);
    t_atom out[4];
    long ac = 4;
    t_atom *av = out;
    attr_offset_array_get(&f, attr, &ac, &av);
    EXPECT_EQ(ac, 2);

    // A count field beyond the capacity never lets a get read past it.
    f.arrcount = 1000;
    // Asks for an allocated block, whose size the getter takes from the smaller of the stored
    // count and the capacity: 1000 and 4 give 4.
    ac = 0;
    av = nullptr;
    attr_offset_array_get(&f, attr, &ac, &av);
    EXPECT_EQ(ac, 4);
    sysmem_freeptr(av);
}

TEST_F(AttributeTest, ArraySetWithoutAtomsBlanksSymbols)
{
    Fields f{};
    t_object *attr =
        keep(attr_offset_array_new("s", gensym("symbol"), 3, 0, nullptr, nullptr, 0, offsetof(Fields, syms)));
    // A count of 2 without atoms means two blank elements. The record starts with null symbols, so
    // finding ps_ in the first two shows that the set wrote them.
    attr_offset_array_set(&f, attr, 2, nullptr);
    EXPECT_EQ(f.syms[0], ps_);
    EXPECT_EQ(f.syms[1], ps_);
    EXPECT_EQ(f.syms[2], nullptr);  // cleared beyond the count
}

TEST_F(AttributeTest, GetformatGivesOneDollarArgumentPerElement)
{
    // size is the capacity given to the constructor, count the number in the owner's count field,
    // and expected the number of arguments in the format.
    struct Case {
        long size;
        long count;
        long expected;
    };
    struct Owner {
        t_atom_long arr[16];
        t_atom_long count;  // never at offset 0, which means "no count field"
    };
    // The answer follows the count, not the capacity, and stays between 1 and 9: a count of 12
    // gives 9, a count of 0 still gives 1, and 2 of 6 gives 2.
    for (const Case &c : {Case{16, 12, 9}, Case{3, 3, 3}, Case{0, 0, 1}, Case{6, 2, 2}}) {
        SCOPED_TRACE(c.size);
        Owner f{};
        f.count = c.count;
        t_object *attr = keep(attr_offset_array_new("a", gensym("long"), c.size, 0, nullptr, nullptr,
                                                    offsetof(Owner, count), offsetof(Owner, arr)));
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(attr_getformat(attr, &f, &ac, &av), 0);
        ASSERT_EQ(ac, c.expected);
        for (long i = 0; i < ac; ++i) {
            // An argument atom carries its number, counted from 1, in w_long.
            EXPECT_EQ(av[i].a_type, A_DOLLAR);
            EXPECT_EQ(av[i].a_w.w_long, i + 1);
        }
        sysmem_freeptr(av);
    }
}

// ---- The thread-specific kind -----------------------------------------------------------

TEST_F(AttributeTest, ThreadSpecificValuesBelongToEachThread)
{
    t_object *attr = keep(attribute_threadspecific_new("t", gensym("long"), 0, nullptr, nullptr));
    ASSERT_NE(attr, nullptr);
    // object_method returns a pointer, so a numeric answer such as the size 1 comes back cast to
    // one.
    EXPECT_EQ(object_method(attr, gensym("getsize")), reinterpret_cast<void *>(1));
    t_atom five = asym("5");
    attribute_threadspecific_method_set(nullptr, attr, 1, &five);
    // Starts at -1 so that the 0 expected below can only have been written by the other thread.
    t_atom_long seen_there = -1;
    std::thread other([&] {
        t_atom out;
        long ac = 1;
        t_atom *av = &out;
        attribute_threadspecific_method_get(nullptr, attr, &ac, &av);
        seen_there = atom_getlong(&out);
        // Stored for that thread alone; the 5 set by the main thread must survive it.
        t_atom seven = afloat(7.9);
        attribute_threadspecific_method_set(nullptr, attr, 1, &seven);
    });
    // seen_there is a plain variable, and the join is what makes reading it here well defined.
    other.join();
    EXPECT_EQ(seen_there, 0);
    long ac = 0;
    t_atom *av = nullptr;
    attribute_threadspecific_method_get(nullptr, attr, &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(av), 5);
    sysmem_freeptr(av);

    t_object *clone = keep(object_clone(attr));
    ASSERT_NE(clone, nullptr);
    // The block av points at was just freed and ac is 1. Without the reset the getter would take
    // it for caller storage and write into it.
    ac = 0;
    av = nullptr;
    attribute_threadspecific_method_get(nullptr, clone, &ac, &av);
    EXPECT_EQ(atom_getlong(av), 0);  // thread values stay with the source
    sysmem_freeptr(av);

    // Each keeps an atom array of its own.
    t_object *atoms = reinterpret_cast<t_attribute_threadspecific *>(attr)->atoms;
    t_object *cloned = reinterpret_cast<t_attribute_threadspecific *>(clone)->atoms;
    EXPECT_EQ(object_classname(atoms), gensym("atomarray"));
    EXPECT_EQ(object_classname(cloned), gensym("atomarray"));
    EXPECT_NE(atoms, cloned);
}

// ---- Common messages ----------------------------------------------------------------------

void *any_get(void *, t_object *, long *, t_atom **) { return nullptr; }

TEST_F(AttributeTest, CommonMessagesAnswerByMessage)
{
    // The flag binds users only: "usercanset" answers 0 further down, which arrives as a null
    // pointer, while "canset" still answers 1.
    t_object *attr = keep(attribute_new("v", gensym("long"), KIV_ATTR_FLAG_USER_NOSET, nullptr, nullptr));
    EXPECT_EQ(object_method(attr, gensym("getname")), gensym("v"));
    EXPECT_EQ(object_method(attr, gensym("gettype")), gensym("long"));
    EXPECT_EQ(object_method(attr, gensym("usercanget")), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_method(attr, gensym("usercanset")), nullptr);
    EXPECT_EQ(object_method(attr, gensym("canset")), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_method(attr, gensym("class_attribute")), reinterpret_cast<void *>(1));
    EXPECT_EQ(attr_canget(nullptr), 0);
    EXPECT_EQ(attr_getname(nullptr), ps_);

    // An empty type name falls back to "atom", and a null name below is kept as ps_, so both can
    // be read without a null check.
    attr_settype(attr, ps_);
    EXPECT_EQ(attr_gettype(attr), gensym("atom"));
    attr_setname(attr, nullptr);
    EXPECT_EQ(attr_getname(attr), ps_);
    // Replaces all flags instead of adding one: the flag given at construction is gone afterwards.
    attr_setflags(attr, KIV_ATTR_FLAG_NOGET);
    EXPECT_EQ(attr_getflags(attr), KIV_ATTR_FLAG_NOGET);
    EXPECT_EQ(attr_canget(attr), 0);
}

TEST_F(AttributeTest, AccessorsAndMethodTypes)
{
    t_object *attr = keep(attr_offset_new("v", gensym("long"), 0, nullptr, nullptr, 0));
    t_symbol *get = gensym("get");
    t_symbol *set = gensym("set");
    EXPECT_EQ(attr_getmethod(attr, get), dispatch_as_method(attr_offset_get));
    EXPECT_EQ(attr_getmethod(attr, gensym("other")), nullptr);
    EXPECT_EQ(attr_getmethod(nullptr, get), nullptr);

    attr_setmethod(attr, get, dispatch_as_method(any_get));
    EXPECT_EQ(attr_getmethod(attr, get), dispatch_as_method(any_get));
    // Null does not leave the attribute without a getter; it brings back the built-in one of its
    // kind.
    attr_setmethod(attr, get, nullptr);
    EXPECT_EQ(attr_getmethod(attr, get), dispatch_as_method(attr_offset_get));

    // The extended accessors have no built-in default, so "set_ext" stays null until one is set. A
    // clone takes over the one that was set.
    attr_setmethod(attr, gensym("get_ext"), dispatch_as_method(any_get));
    EXPECT_EQ(attr_getmethod(attr, gensym("get_ext")), dispatch_as_method(any_get));
    EXPECT_EQ(attr_getmethod(attr, gensym("set_ext")), nullptr);
    t_object *clone = keep(object_clone(attr));
    EXPECT_EQ(attr_getmethod(clone, gensym("get_ext")), dispatch_as_method(any_get));

    // Without type flags the method type is 8. With several set for the same accessor the highest
    // wins: 65 and 67 give 67, 66 and 68 give 68. A name other than "get" or "set" gives 8
    // whatever the flags are.
    EXPECT_EQ(attr_getmethodtype(attr, get), 8);
    attr_setflags(attr, KIV_ATTR_FLAG_GET_TYPE65 | KIV_ATTR_FLAG_GET_TYPE67 | KIV_ATTR_FLAG_SET_TYPE66);
    EXPECT_EQ(attr_getmethodtype(attr, get), 67);
    EXPECT_EQ(attr_getmethodtype(attr, set), 66);
    attr_setflags(attr, KIV_ATTR_FLAG_GET_TYPE66 | KIV_ATTR_FLAG_GET_TYPE68);
    EXPECT_EQ(attr_getmethodtype(attr, get), 68);
    EXPECT_EQ(attr_getmethodtype(attr, gensym("other")), 8);
}

// ---- Text of a value -----------------------------------------------------------------------

TEST_F(AttributeTest, GettextCutsAtCharactersAndMarksTheCut)
{
    t_atom hello = asym("hello");
    t_object *attr = keep(attribute_new_atoms("s", gensym("symbol"), 0, 1, &hello));
    // An empty object that stands in as owner, needed because a null owner is refused with -1.
    t_object owner_stub{};
    long size = 0;
    char *text = nullptr;
    // The limits are the last arguments but one: first atoms, then characters, with 0 for no
    // limit. Here three characters are allowed.
    ASSERT_EQ(attr_gettext(attr, &owner_stub, &size, &text, 0, 3, 0), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hel ...");
    // The size includes the closing zero: "hel" and " ..." are 7 characters, which makes 8.
    EXPECT_EQ(size, 8);
    sysmem_freeptr(text);

    char buf[6];
    char *into = buf;
    // On input the size tells how much room the caller's buffer has. Six bytes hold five
    // characters and the zero, so the mark itself is cut to " .".
    size = sizeof buf;
    ASSERT_EQ(attr_gettext(attr, &owner_stub, &size, &into, 0, 3, 0), 0);
    EXPECT_STREQ(buf, "hel .");

    // Characters, not bytes: two-byte letters count once.
    t_atom accented = asym("\xC3\xA9t\xC3\xA9!");
    // Sends the "set" message as the kernel would: owner, count and atoms, with the count 1 cast
    // to a pointer.
    object_method(attr, gensym("set"), &owner_stub, reinterpret_cast<void *>(1), &accented);
    // text was freed above and has to be null again, or it would count as a buffer of the caller.
    text = nullptr;
    size = 0;
    attr_gettext(attr, &owner_stub, &size, &text, 0, 3, 0);
    EXPECT_STREQ(text, "\xC3\xA9t\xC3\xA9 ...");
    sysmem_freeptr(text);
    EXPECT_EQ(attr_gettext(attr, nullptr, &size, &text, 0, 0, 0), -1);
}

TEST_F(AttributeTest, GettextOfNumbersHonoursTheAtomLimit)
{
    t_atom three[3] = {along(1), along(2), along(3)};
    t_object *attr = keep(attribute_new_atoms("n", gensym("long"), 0, 3, three));
    t_object owner_stub{};
    long size = 0;
    char *text = nullptr;
    // Here the atom limit is 2 and characters are unlimited, so the third number gives way to the
    // mark.
    attr_gettext(attr, &owner_stub, &size, &text, 2, 0, 0);
    EXPECT_STREQ(text, "1 2 ...");
    sysmem_freeptr(text);

    // Types without text give none.
    t_object *obj = keep(attribute_new("o", gensym("object"), 0, nullptr, nullptr));
    // Reset to null so that the check below can show that no block was made, although the call
    // succeeds.
    text = nullptr;
    size = 0;
    EXPECT_EQ(attr_gettext(obj, &owner_stub, &size, &text, 0, 0, 0), 0);
    EXPECT_EQ(text, nullptr);
}

// ---- Cloning --------------------------------------------------------------------------------

TEST_F(AttributeTest, CloneHoldsAnEqualButSeparateValue)
{
    t_atom v[2] = {along(4), along(5)};
    t_object *attr = keep(attribute_new_atoms("v", gensym("long"), 0, 2, v));
    t_object *clone = keep(object_clone(attr));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, attr);
    EXPECT_EQ(attribute_getsize(clone), 2);
    t_atom one = along(99);
    // Changes count and content of the clone at once; if the two shared storage, the source would
    // no longer report 4 in a value of two.
    attribute_method_set(nullptr, clone, 1, &one);
    long ac = 0;
    t_atom *av = nullptr;
    attribute_method_get(nullptr, attr, &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getlong(av), 4);
    sysmem_freeptr(av);
}

// A getter saved away from its attribute (as style attributes keep the
// one they replace) still reads the owner's field through the exported call.
TEST_F(AttributeTest, SavedGetterIsCalledOnTheOwner)
{
    Fields f{};
    f.l = 42;
    t_object *attr = keep(attr_offset_new("l", gensym("long"), 0, nullptr, nullptr, offsetof(Fields, l)));
    // Has to be taken before the replacement below, since attr_getmethod answers with the accessor
    // in force.
    method saved = attr_getmethod(attr, gensym("get"));
    // any_get writes nothing, so the 42 read afterwards can only come from the saved getter.
    attr_setmethod(attr, gensym("get"), dispatch_as_method(any_get));
    t_atom one;
    long ac = 1;
    t_atom *av = &one;
    ASSERT_EQ(attr_call_getter(saved, &f, attr, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av, &one);  // the caller's atom was room enough
    EXPECT_EQ(atom_getlong(&one), 42);
    EXPECT_EQ(attr_call_getter(nullptr, &f, attr, &ac, &av), -1);
}

TEST_F(AttributeTest, ConstructorsWithValuesAndSymbolsWithoutAtoms)
{
    // Without atoms a symbol attribute still gets one element, the blank ps_, whereas the long
    // attribute below ends up with none.
    t_object *empty = keep(attribute_new_atoms("s", gensym("symbol"), 0, 0, nullptr));
    EXPECT_EQ(attribute_getsize(empty), 1);
    t_atom out;
    long ac = 1;
    t_atom *av = &out;
    attribute_method_get(nullptr, empty, &ac, &av);
    EXPECT_TRUE(same_atom(out, asym(ps_)));

    t_object *none = keep(attribute_new_atoms("n", gensym("long"), 0, 0, nullptr));
    EXPECT_EQ(attribute_getsize(none), 0);
    t_object *untyped = keep(attribute_new("u", nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(attr_gettype(untyped), gensym("atom"));
    EXPECT_EQ(object_classname(keep(attr_offset_new("o", gensym("long"), 0, nullptr, nullptr, 0))),
              gensym("attr_offset"));
}

}  // namespace
