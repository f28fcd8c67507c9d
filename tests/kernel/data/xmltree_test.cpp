// The XML document tree: child-list edits against a model with the links
// checked after every step, the edge cases of appending and inserting,
// finding by name, node values as atoms and text (beyond the old work
// areas), element attributes, character-data edits, and the classes'
// messages and attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel/data/xmltree_internal.h"
#include "kiv/attr.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/atoms.h"

namespace {

using kivtest::afloat;
using kivtest::along;
using kivtest::asym;

// Casts without a check, so the argument has to begin with a t_xmltree_node. The text node passed
// through here in the search test relies on its node part coming first in the struct.
t_xmltree_node *node(void *x) { return static_cast<t_xmltree_node *>(x); }

// Gives each test its own empty document. Nodes hung under the document are left to it, while
// elements a test keeps outside the tree are freed by that test.
class XmlTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before every test, so one process may call it many times over.
        xmltree_init();
        doc = xmltree_document_new();
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override { object_free(doc); }

    t_xmltree_node *element(const char *name) { return xmltree_document_createelement(doc, gensym(name)); }
    // The document embeds its own node, which lets the node calls take the document as a parent.
    // Links that lead to the document are compared with this address.
    t_xmltree_node *root() { return &doc->d_node; }

    t_xmltree_document *doc = nullptr;
};

// Every link agrees with the child list.
void expect_links(t_xmltree_node *parent, const std::vector<t_xmltree_node *> &expected)
{
    // Goes through the list itself, independently of the first, last and sibling links, so that
    // the two records of the order can be held against each other.
    std::vector<t_xmltree_node *> actual = xmltree_listnodes(parent->n_childnodes);
    // The checks below look only at the expected nodes, so a wrong count or order has to stop
    // here. The assertion leaves this helper alone; the calling test goes on.
    ASSERT_EQ(actual, expected);
    // An empty vector has no front or back to read, and a parent without children must hold null
    // in both links.
    EXPECT_EQ(parent->n_firstchild, expected.empty() ? nullptr : expected.front());
    EXPECT_EQ(parent->n_lastchild, expected.empty() ? nullptr : expected.back());
    // For {c, a} this wants c with no previous and a as next, and a with c as previous and no
    // next.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i]->n_parent, parent);
        EXPECT_EQ(expected[i]->n_previoussibling, i ? expected[i - 1] : nullptr);
        EXPECT_EQ(expected[i]->n_nextsibling, i + 1 < expected.size() ? expected[i + 1] : nullptr);
    }
}

// Each step makes one edit both in the tree and in a plain vector, then compares the two. The
// parent stays outside the document throughout.
TEST_F(XmlTree, ChildEditsKeepTheLinksTrueToTheList)
{
    // A model of the children beside a random sequence of edits.
    t_xmltree_node *parent = element("parent");
    std::vector<t_xmltree_node *> model;
    // The fixed seed makes a failing step come back on the next run. Taking remainders of the raw
    // output keeps the sequence the same with every standard library, which the distribution
    // classes would not promise.
    std::mt19937 rng(20240611);
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        int op = static_cast<int>(rng() % 4);
        // Avoids a remainder by zero when no children are left.
        size_t at = model.empty() ? 0 : rng() % model.size();
        // An empty model turns any operation into an append, so the other branches can rely on
        // model[at] being a real child.
        if (op == 0 || model.empty()) {
            t_xmltree_node *c = element("c");
            ASSERT_EQ(xmltree_node_appendchild(parent, c), 0);
            model.push_back(c);
        } else if (op == 1) {
            t_xmltree_node *c = element("c");
            ASSERT_EQ(xmltree_node_insertbefore(parent, c, model[at]), 0);
            // The new node takes the index of its reference: with {p, q} and at = 1 the model
            // becomes {p, c, q}.
            model.insert(model.begin() + static_cast<long>(at), c);
        } else if (op == 2) {
            // The pointer is handed to the tree before the model drops it; after the erase,
            // model[at] would be the next node or past the end.
            ASSERT_EQ(xmltree_node_removechild(parent, model[at]), 0);
            model.erase(model.begin() + static_cast<long>(at));
        } else {
            t_xmltree_node *c = element("c");
            ASSERT_EQ(xmltree_node_replacechild(parent, c, model[at]), 0);
            model[at] = c;
        }
        // Checking inside the loop makes the trace name the first step that broke a link, not a
        // later one that tripped over it.
        expect_links(parent, model);
        EXPECT_EQ(xmltree_node_haschildnodes(parent), model.empty() ? 0 : 1);
    }
    object_free(parent);
}

// The steps build on one another: the children go from {a} to {b, a}, {c, b, a} and {c, a}, and
// most later checks need that last state.
TEST_F(XmlTree, AppendingAndInsertingAtTheEdges)
{
    t_xmltree_node *a = element("a");
    ASSERT_EQ(xmltree_node_appendchild(root(), a), 0);
    expect_links(root(), {a});
    EXPECT_EQ(a->n_ownerdocument, root()) << "children of a document point at it";

    t_xmltree_node *b = element("b");
    // A null reference means the first place here, whereas the W3C DOM would put the node last.
    ASSERT_EQ(xmltree_node_insertbefore(root(), b, nullptr), 0);
    expect_links(root(), {b, a});
    EXPECT_EQ(b->n_ownerdocument, nullptr) << "inserted under a document: no owner document";

    // Stays out of the tree for the whole test, so it can serve both as a reference that is not a
    // child and as a parent without children.
    t_xmltree_node *stranger = element("x");
    t_xmltree_node *c = element("c");
    ASSERT_EQ(xmltree_node_insertbefore(root(), c, stranger), 0);
    expect_links(root(), {c, b, a});  // a reference that is not a child puts it first

    // Removing the middle one leaves the others linked.
    ASSERT_EQ(xmltree_node_removechild(root(), b), 0);
    expect_links(root(), {c, a});
    // Reads the links once more through the attributes, which must agree with the struct fields
    // after b is gone from between the two.
    EXPECT_EQ(object_attr_getobj(c, gensym("nextsibling")), reinterpret_cast<t_object *>(a));
    EXPECT_EQ(object_attr_getobj(a, gensym("previoussibling")), reinterpret_cast<t_object *>(c));

    // The parent's having children decides the result: an unknown child gives 0 here, but the same
    // request to a childless node is refused with -1 below.
    EXPECT_EQ(xmltree_node_removechild(root(), stranger), 0) << "not a child: nothing happens";
    t_xmltree_node *d = element("d");
    // The call reports 0 although d was not taken in, so d still belongs to the test and is freed
    // here.
    EXPECT_EQ(xmltree_node_replacechild(root(), d, stranger), 0);
    expect_links(root(), {c, a});
    object_free(d);
    EXPECT_EQ(xmltree_node_replacechild(root(), a, a), 0) << "a node replacing itself stays";
    expect_links(root(), {c, a});

    // The calls run while this table is being filled, with the children still {c, a}; the loop
    // afterwards only looks at the stored results.
    const struct {
        const char *name;
        t_kiv_err result;
    } refusals[] = {
        {"append null", xmltree_node_appendchild(root(), nullptr)},
        {"insert null", xmltree_node_insertbefore(root(), nullptr, a)},
        {"replace with null", xmltree_node_replacechild(root(), nullptr, a)},
        {"remove null", xmltree_node_removechild(root(), nullptr)},
        {"remove from a childless node", xmltree_node_removechild(stranger, a)},
        {"replace in a childless node", xmltree_node_replacechild(stranger, a, c)},
        {"sort a childless node", xmltree_node_sortchildlist(stranger, linklist_match)},
    };
    for (const auto &r : refusals)
        EXPECT_EQ(r.result, -1) << r.name;

    ASSERT_EQ(xmltree_node_removeallchildren(root()), 0);
    EXPECT_EQ(object_attr_getobj(doc, gensym("firstchild")), nullptr);
    EXPECT_EQ(object_attr_getobj(doc, gensym("lastchild")), nullptr);
    EXPECT_EQ(xmltree_node_haschildnodes(root()), 0);
    EXPECT_EQ(xmltree_node_clonenode(root()), nullptr);
    object_free(stranger);
}

// Order function for the sort: 1 when a may stand before b, otherwise 0. Equal names also give 1,
// so neither of them has to move. For "a" and "b" it gives 1, for "c" and "a" 0.
long name_before(void *a, void *b)
{
    return std::string(node(a)->n_name->s_name) <= std::string(node(b)->n_name->s_name) ? 1 : 0;
}

// Sorting the list alone would leave the sibling, first and last links in the old order c, a, b,
// which expect_links would catch.
TEST_F(XmlTree, SortingRenewsTheLinks)
{
    std::vector<t_xmltree_node *> nodes;
    for (const char *name : {"c", "a", "b"}) {
        nodes.push_back(element(name));
        xmltree_node_appendchild(root(), nodes.back());
    }
    ASSERT_EQ(xmltree_node_sortchildlist(root(), name_before), 0);
    // The vector keeps the order of creation, c, a, b, so indices 1, 2, 0 spell a, b, c.
    expect_links(root(), {nodes[1], nodes[2], nodes[0]});
}

TEST_F(XmlTree, FindsNodesByNameDepthFirstFromItself)
{
    t_xmltree_node *item = element("item");
    t_xmltree_node *inner = element("item");
    t_xmltree_node *other = element("other");
    t_xmltree_node *deep = element("item");
    // Builds document > item > (other > deep, inner, text "hi"). The node deep lies lower than
    // inner but comes earlier in a depth-first walk.
    xmltree_node_appendchild(root(), item);
    xmltree_node_appendchild(item, other);
    xmltree_node_appendchild(other, deep);
    xmltree_node_appendchild(item, inner);
    xmltree_node_appendchild(item, node(xmltree_document_createtextnode(doc, "hi")));

    t_linklist *found = xmltree_element_getelementsbytagname(item, gensym("item"));
    ASSERT_NE(found, nullptr);
    // The starting node counts as a match itself, and deep precedes inner because the whole of
    // other is walked before its next sibling.
    EXPECT_EQ(xmltree_listnodes(found), (std::vector<t_xmltree_node *>{item, deep, inner}));
    linklist_chuck(found);

    // The same search, sent as a message to the document. A text node goes by the name "text", so
    // the one match is the "hi" node.
    found = reinterpret_cast<t_linklist *>(object_method(doc, gensym("getelementsbytagname"), gensym("text")));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(linklist_getsize(found), 1) << "every kind of node takes part";
    object_free(found);  // a list of references: freeing it leaves the nodes
    EXPECT_EQ(xmltree_node_haschildnodes(item), 1);
    // No match gives null and not an empty list, so a caller has to test the result before using
    // it.
    EXPECT_EQ(xmltree_document_getelementsbytagname(doc, gensym("none")), nullptr);
}

TEST_F(XmlTree, ValuesAsTextReadAsAtoms)
{
    t_xmltree_node *n = element("n");
    // The text is split into three atoms: the long 1, the float 2.5 and the symbol word.
    ASSERT_EQ(object_method(n, gensym("setnodevalueasstring"), "1 2.5 word"), nullptr);
    t_atom_long longs[2] = {0, 0};
    // The result is the number of atoms in the value, not the number stored: 3 comes back though
    // only two slots were filled. A caller must not use it as a bound for its own array. Read as a
    // long, 2.5 is cut to 2.
    EXPECT_EQ(xmltree_node_getnodevalue_long_array(n, 2, longs), 3);
    EXPECT_EQ(longs[0], 1);
    EXPECT_EQ(longs[1], 2);
    // The calls for a single value read the first atom.
    EXPECT_EQ(xmltree_node_getnodevalue_long(n), 1);
    EXPECT_FLOAT_EQ(xmltree_node_getnodevalue_float(n), 1.0f);
    t_symbol *syms[3] = {};
    EXPECT_EQ(xmltree_node_getnodevalue_sym_array(n, 3, syms), 3);
    EXPECT_EQ(syms[2], gensym("word"));

    // Caller storage takes what fits; otherwise a block of exactly the atoms.
    t_atom two[2];
    // The count goes in as the room available and comes back as the atoms stored, so a value of
    // three atoms is cut to 2 without an error.
    long count = 2;
    t_atom *atoms = two;
    ASSERT_EQ(xmltree_node_getnodevalue(n, nullptr, &count, &atoms), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(atoms, two);
    // A zero count with a null pointer asks the call to allocate; the block then belongs to the
    // caller, who frees it with sysmem_freeptr.
    count = 0;
    atoms = nullptr;
    ASSERT_EQ(object_attr_getvalueof(n, gensym("nodevalue"), &count, &atoms), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(sysmem_ptrsize(atoms), 3 * sizeof(t_atom));
    sysmem_freeptr(atoms);

    // Far beyond the old work area of 2,048 atoms, nothing is cut.
    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += std::to_string(i) + " ";
    xmltree_node_setnodevalasstring(n, many.c_str());
    std::vector<t_atom_long> all(5000);
    // The text ends in a blank after 4999, which must not add an atom: the count is exactly 5000.
    EXPECT_EQ(xmltree_node_getnodevalue_long_array(n, 5000, all.data()), 5000);
    EXPECT_EQ(all[4999], 4999);

    // A node without a value leaves the caller's count and pointer alone.
    t_xmltree_node *empty = element("empty");
    // The values 7 and two are markers that show whether the call wrote anything. Since it returns
    // 0 all the same, a caller can't tell from the result that there was no value.
    count = 7;
    atoms = two;
    EXPECT_EQ(xmltree_node_getnodevalue(empty, nullptr, &count, &atoms), 0);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(xmltree_node_getnodevalue_sym(empty), gensym(""));
    EXPECT_EQ(xmltree_node_getnodevalue_sym(nullptr), gensym(""));
    EXPECT_EQ(xmltree_node_getnodevalue_long(nullptr), 0);
    object_free(empty);
    object_free(n);
}

TEST_F(XmlTree, AtomsAsText)
{
    t_object *obj = reinterpret_cast<t_object *>(element("e"));
    t_atom comma, dollar, dollsym, semi, obj_atom, bad_obj;
    // The comma and the semicolon get only a type; their a_w stays unset, so no expected text may
    // depend on it.
    comma.a_type = A_COMMA;
    dollar.a_type = A_DOLLAR;
    dollar.a_w.w_long = 2;
    dollsym.a_type = A_DOLLSYM;
    dollsym.a_w.w_sym = gensym("1-x");
    semi.a_type = A_SEMI;
    atom_setobj(&obj_atom, obj);
    atom_setobj(&bad_obj, nullptr);
    // The vectors copy the atoms, which is why these are filled in above. For a, comma, b the
    // comma replaces the blank after "a", and a new blank parts it from "b", giving "a, b".
    const struct {
        const char *name;
        std::vector<t_atom> atoms;
        const char *text;
    } cases[] = {
        {"a long and a float", {along(1), afloat(2.5)}, "1 2.5"},
        {"a whole float keeps its point", {afloat(3.0)}, "3."},
        {"zero", {afloat(0.0)}, "0."},
        {"a negative fraction", {afloat(-0.25)}, "-0.25"},
        {"a comma takes the blank's place", {asym("a"), comma, asym("b")}, "a, b"},
        {"dollars", {dollar, dollsym}, "$2 $1-x"},
        {"semicolons say nothing", {asym("a"), semi, asym("b")}, "a b"},
        {"objects by class name", {obj_atom, bad_obj}, "xmltree_element pointer"},
    };
    t_xmltree_node *n = element("n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the value the previous one left in the same node. The cast is there
        // because the call takes a pointer to non-const atoms.
        xmltree_node_nodevalue(n, nullptr, static_cast<long>(c.atoms.size()), const_cast<t_atom *>(c.atoms.data()));
        // Zero and null are set anew for each case, so that each text gets its own block and does
        // not land in the one just freed.
        long size = 0;
        char *text = nullptr;
        ASSERT_EQ(xmltree_node_getnodevalasstring(n, &size, &text), 0);
        EXPECT_STREQ(text, c.text);
        // The size counts the closing NUL: "1 2.5" has 5 characters and gives 6.
        EXPECT_EQ(size, static_cast<long>(std::string(c.text).size() + 1));
        sysmem_freeptr(text);
    }
    // Into the caller's buffer: cut to fit, size the bytes with the NUL.
    char small[4];
    // Four bytes hold three digits and the NUL, so 123456 becomes "123". The call still returns 0,
    // so the cut is not reported.
    long size = sizeof small;
    char *p = small;
    xmltree_node_nodevalue_long(n, 123456);
    ASSERT_EQ(xmltree_node_getnodevalasstring(n, &size, &p), 0);
    EXPECT_STREQ(small, "123");
    EXPECT_EQ(size, 4);

    // A text form longer than the old 8,192-byte work text stays whole.
    std::vector<t_atom> words(3000, asym("word"));
    xmltree_node_nodevalue(n, nullptr, static_cast<long>(words.size()), words.data());
    char *text = nullptr;
    size = 0;
    ASSERT_EQ(xmltree_node_getnodevalasstring(n, &size, &text), 0);
    // Each word takes 4 characters and a blank, except that no blank follows the last one: 3000 *
    // 5 - 1 = 14999.
    EXPECT_EQ(std::string(text).size(), 3000u * 5 - 1);
    sysmem_freeptr(text);

    // The exported appender stays within its buffer.
    char buf[8] = "ab ";
    t_atom sym = asym("longword");
    EXPECT_EQ(xmltree_appendatom(&sym, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "ab long");
    // A comma is written over the last character, normally the blank that follows an atom. In this
    // full buffer that character is the "g", and the length stays 7.
    EXPECT_EQ(xmltree_appendatom(&comma, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "ab lon,");
    object_free(n);
    object_free(obj);
}

TEST_F(XmlTree, ElementAttributes)
{
    t_xmltree_node *e = element("e");
    EXPECT_EQ(xmltree_element_getattribute_sym(e, gensym("x")), gensym(""));
    // The call for "z" further down uses these two again and counts on finding them still 0 and
    // null, so that it allocates.
    long count = 0;
    t_atom *atoms = nullptr;
    EXPECT_EQ(xmltree_element_getattribute(e, gensym("x"), &count, &atoms), -1);

    ASSERT_EQ(xmltree_element_setattribute_long(e, gensym("x"), 5), 0);
    ASSERT_EQ(xmltree_element_setattribute_sym(e, gensym("y"), gensym("hello")), 0);
    t_atom_long values[] = {1, 2, 3};
    ASSERT_EQ(xmltree_element_setattribute_long_array(e, gensym("z"), 3, values), 0);
    std::vector<t_xmltree_node *> attrs = xmltree_listnodes(e->n_attributes);
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_EQ(attrs.back()->n_name, gensym("z")) << "a new attribute goes last";
    EXPECT_EQ(object_attr_getsym(attrs[0], gensym("name")), gensym("x"));

    // Changes x from the long 5 to the float 1.5 without moving it in the list; read as a long it
    // then gives 1.
    ASSERT_EQ(xmltree_element_setattribute_float(e, gensym("x"), 1.5f), 0);
    EXPECT_EQ(xmltree_listnodes(e->n_attributes).size(), 3u) << "an existing attribute is set in place";
    EXPECT_FLOAT_EQ(xmltree_element_getattribute_float(e, gensym("x")), 1.5f);
    EXPECT_EQ(xmltree_element_getattribute_long(e, gensym("x")), 1);
    EXPECT_EQ(xmltree_element_getattribute_sym(e, gensym("y")), gensym("hello"));
    t_atom_long got[2] = {};
    // As with node values, the result counts the atoms of the attribute, 3, and not the 2 that
    // fitted.
    EXPECT_EQ(xmltree_element_getattribute_long_array(e, gensym("z"), 2, got), 3);
    EXPECT_EQ(got[1], 2);
    float floats[1] = {};
    // For a missing attribute the array call answers 0, where xmltree_element_getattribute answers
    // -1.
    EXPECT_EQ(xmltree_element_getattribute_float_array(e, gensym("none"), 1, floats), 0);
    ASSERT_EQ(xmltree_element_getattribute(e, gensym("z"), &count, &atoms), 0);
    EXPECT_EQ(count, 3);
    sysmem_freeptr(atoms);

    // A new node of a name already there replaces the old one, which goes.
    t_xmltree_attribute *y2 = xmltree_document_createattribute(doc, gensym("y"));
    xmltree_node_nodevalue_sym(&y2->a_node, gensym("again"));
    ASSERT_EQ(xmltree_element_setattributenode(e, y2), 0);
    attrs = xmltree_listnodes(e->n_attributes);
    ASSERT_EQ(attrs.size(), 3u);
    // Setting a node does not reuse the old place: x, y, z becomes x, z, y2, while setting a value
    // leaves the order alone.
    EXPECT_EQ(attrs.back(), &y2->a_node);
    EXPECT_EQ(xmltree_element_getattributenode(e, gensym("y")), y2);
    // The name is found again, but the node found is the one being set; treating it as an old node
    // to be replaced would remove it.
    ASSERT_EQ(xmltree_element_setattributenode(e, y2), 0);
    EXPECT_EQ(xmltree_listnodes(e->n_attributes).size(), 3u) << "already there: it stays";

    EXPECT_EQ(xmltree_element_removeattribute(e, gensym("x")), 0);
    // Removing an attribute that is not there is an error, unlike removing a node that is not a
    // child from a parent with children.
    EXPECT_EQ(xmltree_element_removeattribute(e, gensym("x")), -1);
    EXPECT_EQ(xmltree_element_removeattributenode(e, y2), 0);
    EXPECT_EQ(xmltree_element_getattributenode(e, gensym("y")), nullptr);
    // With x and y2 gone, z is the one left.
    EXPECT_EQ(xmltree_listnodes(e->n_attributes).size(), 1u);

    const t_kiv_err refusals[] = {
        xmltree_element_setattribute(nullptr, gensym("a"), 0, nullptr),
        xmltree_element_setattribute_sym(e, nullptr, gensym("a")),
        xmltree_element_setattribute_long_array(e, gensym("a"), 1, nullptr),
        xmltree_element_setattributenode(e, nullptr),
    };
    for (t_kiv_err r : refusals)
        EXPECT_EQ(r, -1);
    EXPECT_EQ(xmltree_attr_symcompare(nullptr, gensym("a")), 0);
    EXPECT_EQ(xmltree_element_symcompare(e, nullptr), 0);
    EXPECT_EQ(xmltree_element_symcompare(e, gensym("e")), 1);
    object_free(e);
}

// The substring as a string; the block is freed.
std::string sub(t_xmltree_charnode *c, long offset, long count)
{
    char *s = xmltree_charnode_substringdata(c, offset, count);
    // The marker keeps a null result apart from an empty string; the case with count 0 expects the
    // empty string.
    std::string out = s ? s : "(null)";
    sysmem_freeptr(s);
    return out;
}

// A text without characters has a null c_text, and a std::string can't be built from null.
std::string text_of(t_xmltree_charnode *c) { return c->c_text ? std::string(c->c_text) : std::string(); }

TEST_F(XmlTree, CharacterDataEdits)
{
    // The lambdas capture nothing, so they convert to plain function pointers. Offsets are
    // clamped, but not alike: on "hello", a substring at 9 starts at the last character and gives
    // "o", while an insert at 99 goes after it. A negative offset becomes 0 with the count
    // unchanged, so -3 with 2 gives "he". A negative count deletes nothing, and LONG_MAX must
    // reach the end without offset plus count overflowing.
    const struct {
        const char *name;
        std::string (*edit)(t_xmltree_charnode *c);
        const char *expected;
    } cases[] = {
        {"substring 1 2", [](t_xmltree_charnode *c) { return sub(c, 1, 2); }, "el"},
        {"substring 1 10", [](t_xmltree_charnode *c) { return sub(c, 1, 10); }, "ello"},
        {"substring 9 3", [](t_xmltree_charnode *c) { return sub(c, 9, 3); }, "o"},
        {"substring -3 2", [](t_xmltree_charnode *c) { return sub(c, -3, 2); }, "he"},
        {"substring count 0", [](t_xmltree_charnode *c) { return sub(c, 1, 0); }, ""},
        {"delete 2 10", [](t_xmltree_charnode *c) { xmltree_charnode_deletedata(c, 2, 10); return text_of(c); }, "he"},
        {"delete 1 2", [](t_xmltree_charnode *c) { xmltree_charnode_deletedata(c, 1, 2); return text_of(c); }, "hlo"},
        {"delete 1 -1", [](t_xmltree_charnode *c) { xmltree_charnode_deletedata(c, 1, -1); return text_of(c); }, "hello"},
        {"delete 1 LONG_MIN", [](t_xmltree_charnode *c) { xmltree_charnode_deletedata(c, 1, LONG_MIN); return text_of(c); }, "hello"},
        {"delete 3 LONG_MAX", [](t_xmltree_charnode *c) { xmltree_charnode_deletedata(c, 3, LONG_MAX); return text_of(c); }, "hel"},
        {"replace 1 LONG_MAX", [](t_xmltree_charnode *c) { xmltree_charnode_replacedata(c, 1, LONG_MAX, "i"); return text_of(c); }, "hi"},
        {"insert 2", [](t_xmltree_charnode *c) { xmltree_charnode_insertdata(c, 2, "XY"); return text_of(c); }, "heXYllo"},
        {"insert past the end", [](t_xmltree_charnode *c) { xmltree_charnode_insertdata(c, 99, "!"); return text_of(c); }, "hello!"},
        {"insert before the start", [](t_xmltree_charnode *c) { xmltree_charnode_insertdata(c, -4, "!"); return text_of(c); }, "!hello"},
        {"append", [](t_xmltree_charnode *c) { xmltree_charnode_appenddata(c, " world"); return text_of(c); }, "hello world"},
        {"replace 1 3", [](t_xmltree_charnode *c) { xmltree_charnode_replacedata(c, 1, 3, "ipp"); return text_of(c); }, "hippo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new "hello", so no edit carries over into the next.
        t_xmltree_charnode *t = xmltree_document_createtextnode(doc, "hello");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(c.edit(t), c.expected);
        // The length attribute has to follow every edit, and must not change for the substring
        // cases.
        EXPECT_EQ(object_attr_getlong(t, gensym("length")), static_cast<t_atom_long>(text_of(t).size()));
        object_free(t);
    }

    t_xmltree_charnode *t = xmltree_document_createcomment(doc, "gone");
    EXPECT_EQ(t->c_node.n_name, gensym("comment"));
    // Removes all 4 characters, which has to give up the block as well as set the length to 0.
    xmltree_charnode_deletedata(t, 0, 4);
    EXPECT_EQ(t->c_length, 0);
    EXPECT_EQ(t->c_text, nullptr) << "an empty text has no block";
    EXPECT_EQ(xmltree_charnode_substringdata(t, 0, 1), nullptr);
    object_attr_setlong(t, gensym("length"), 99);
    EXPECT_EQ(t->c_length, 0) << "the length follows the text alone";
    object_free(t);
}

TEST_F(XmlTree, ClassesAnswerTheirMessagesAndAttributes)
{
    t_xmltree_node *e = node(object_method(doc, gensym("createelement"), gensym("tag")));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(object_attr_getsym(e, gensym("tagname")), gensym("tag"));
    EXPECT_EQ(object_attr_getsym(e, gensym("nodetype")), gensym("element"));
    // The owner is already set by creation, before the element is appended anywhere.
    EXPECT_EQ(object_attr_getobj(e, gensym("ownerdocument")), reinterpret_cast<t_object *>(doc));
    object_method(doc, gensym("appendchild"), e);
    EXPECT_EQ(object_method(doc, gensym("haschildnodes")), reinterpret_cast<void *>(1));
    // The attribute gives the document object while n_parent is compared with its embedded node:
    // both are the same address seen as two types.
    EXPECT_EQ(object_attr_getobj(e, gensym("parentnode")), reinterpret_cast<t_object *>(doc));
    object_attr_setobj(e, gensym("parentnode"), nullptr);
    EXPECT_EQ(e->n_parent, root()) << "links are read-only";

    t_atom name = asym("file.xml");
    EXPECT_EQ(object_attr_setvalueof(doc, gensym("filename"), 1, &name), 0);
    EXPECT_EQ(doc->d_filename, gensym("file.xml"));
    EXPECT_EQ(doc->d_encoding, gensym("utf-8"));

    // Made directly by class name, without a document; the node name must be set all the same.
    t_object *made = reinterpret_cast<t_object *>(object_new(gensym("nobox"), gensym("xmltree_cdata")));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_attr_getsym(made, gensym("nodename")), gensym("cdata"));
    EXPECT_EQ(object_method(made, gensym("splittext")), nullptr);
    object_free(made);
}

// Out of memory, value and text calls give their failure (or the answer
// for a node without a value) and leave the tree as it was: each call is
// run with each of its allocations failing in turn.
TEST_F(XmlTree, EachAllocationFailingGivesTheFailureAndKeepsTheTree)
{
    t_xmltree_node *e = element("e");
    t_xmltree_node *f = element("f");
    ASSERT_EQ(xmltree_node_appendchild(root(), e), 0);
    ASSERT_EQ(xmltree_node_appendchild(root(), f), 0);
    // All the setup comes before the failing runs, so its own allocations are expected to succeed.
    auto *text = reinterpret_cast<t_xmltree_charnode *>(xmltree_document_createtextnode(doc, "some text"));
    ASSERT_EQ(xmltree_node_appendchild(e, &text->c_node), 0);
    t_atom_long values[3] = {1, 2, 3};
    ASSERT_EQ(xmltree_node_nodevalue_long_array(e, 3, values), 0);
    ASSERT_EQ(xmltree_element_setattribute_long_array(e, gensym("x"), 3, values), 0);
    t_atom_long got[3];
    char buffer[64] = "";
    t_atom a = along(7);
    // The same lambda serves for runs that succeed and runs that fail, so each check lists both
    // results it may give.
    auto in = [](long r, std::initializer_list<long> allowed) { return std::find(allowed.begin(), allowed.end(), r) != allowed.end(); };
    // The calls run repeatedly on shared nodes, so the setters write the values already there: e
    // reads as 1, 2, 3 whether or not a write went through.
    const std::vector<std::function<void()>> calls = {
        [&] { EXPECT_TRUE(in(xmltree_node_getnodevalue_long_array(e, 3, got), {0, 3})); },
        [&] { EXPECT_TRUE(in(xmltree_node_getnodevalue_long(e), {0, 1})); },
        [&] { EXPECT_TRUE(in(xmltree_node_nodevalue_long_array(e, 3, values), {0, KIV_ERR_OUT_OF_MEM})); },
        [&] { EXPECT_TRUE(in(xmltree_element_setattribute_long_array(e, gensym("x"), 3, values), {0, KIV_ERR_OUT_OF_MEM})); },
        [&] {
            // Starts from null on each run, so a failed call leaves no pointer from an earlier run
            // to be freed again.
            long size = 0;
            char *out = nullptr;
            long r = xmltree_node_getnodevalasstring(e, &size, &out);
            EXPECT_TRUE(in(r, {0, KIV_ERR_OUT_OF_MEM}));
            sysmem_freeptr(out);
        },
        [&] {
            // Emptied for each run, as the appender would otherwise add to the earlier text. The 7
            // and the blank after it make the length 2.
            buffer[0] = 0;
            EXPECT_TRUE(in(xmltree_appendatom(&a, buffer, sizeof buffer), {0, 2}));
        },
        [&] { EXPECT_TRUE(in(xmltree_charnode_replacedata(text, 0, 4, "more"), {0, KIV_ERR_GENERIC})); },
        [&] {
            // Null may mean a failed allocation here, so the list is let go only if there is one.
            t_linklist *found = xmltree_element_getelementsbytagname(root(), gensym("e"));
            if (found)
                linklist_chuck(found);
        },
        [&] { EXPECT_EQ(xmltree_node_sortchildlist(root(), [](void *, void *) -> long { return 1; }), 0); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // After a failure the document must still hold e and f, in that order. The sort keeps it
        // too, since its order function answers 1 for every pair.
        kivtest::each_allocation_failing(calls[i], [&] { expect_links(root(), {e, f}); });
    }
    // Replacing 4 characters by 4 gives the same text however often it succeeds, so the result
    // does not depend on the number of runs.
    EXPECT_STREQ(text->c_text, "more text");
    expect_links(e, {&text->c_node});
}

}  // namespace
