// Attribute declaration tables: the attributes of an attribute that a
// row's extras text gives, the same for every class that declares the row,
// also when the first reading of the text runs short of memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/attrdecl.h"
#include "tests/support/kernel_hooks.h"

namespace {

struct Thing {
    t_object ob;
    t_atom_long size;
};

// Classes live for the run, as the program's do.
t_kivclass *make_class(const std::string &name)
{
    static auto *kept = new std::vector<t_kivclass *>;
    kept->push_back(class_new(name.c_str(), nullptr, nullptr, sizeof(Thing), nullptr, 0));
    return kept->back();
}

// The attribute attribute's values as text ("" when it is missing).
std::string attrattr_text(t_kivclass *c, const char *attr, const char *attrattr)
{
    if (!class_attr_attr_get(c, gensym(attr), gensym(attrattr)))
        return "";
    long ac = 0;
    t_atom *av = nullptr;
    if (class_attr_attr_getvalueof(c, gensym(attr), gensym(attrattr), &ac, &av) != 0)
        return "(unreadable)";
    long size = 0;
    char *text = nullptr;
    atom_gettext(ac, av, &size, &text, 0);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    sysmem_freeptr(av);
    return out;
}

struct Expected {
    const char *attrattr;
    const char *text;
};

// Each item kind of an extras text, plus items that add nothing.
const Expected kExpected[] = {
    {"label", "Size"},       {"category", "Look"},  {"style", "rgba"},      {"default", "4"},
    {"enumvals", "a b 3"},   {"order", "2"},        {"save", "1"},          {"paint", "1"},
};

std::vector<attrdecl> size_row(const char *extras)
{
    return {{"size", "long", ATTRDECL_RW, offsetof(Thing, size), 0, nullptr, nullptr, extras}};
}

void expect_all(t_kivclass *c, const std::string &why)
{
    for (const Expected &e : kExpected)
        EXPECT_EQ(attrattr_text(c, "size", e.attrattr), e.text) << why << ": " << e.attrattr;
    // "||" gives an empty item, which adds nothing.
    EXPECT_EQ(attrattr_text(c, "size", ""), "") << why;
}

}  // namespace

TEST(AttrDecl, ExtrasGiveEveryDeclaringClassTheSameAttributeAttributes)
{
    const char *extras = "label Size|category Look|style rgba|default 4|enumvals a b 3|order 2||save|paint";
    for (int i = 0; i < 3; ++i) {
        t_kivclass *c = make_class("ad_same_" + std::to_string(i));
        ASSERT_TRUE(attrdecl_add(c, size_row(extras)[0]));
        expect_all(c, "class " + std::to_string(i));
    }
    // Extras for an attribute the class lacks add nothing and free what
    // they made.
    t_kivclass *c = make_class("ad_missing");
    attrdecl_addextras(c, "nosuchattr", "long", extras);
    EXPECT_EQ(class_attr_get(c, gensym("nosuchattr")), nullptr);
}

// A text first read while memory runs out is read again for the next
// class, which then gets every attribute attribute.
TEST(AttrDecl, AShortFirstReadingIsNotKept)
{
    for (int n = 1; n <= 40; ++n) {
        std::string extras = "label Size|category Look|style rgba|default 4|enumvals a b 3|order 2||save|paint|"
                             "fail " + std::to_string(n);
        t_kivclass *first = make_class("ad_short_a" + std::to_string(n));
        const attrdecl row = size_row(extras.c_str())[0];
        kivtest::fail_nth_allocation(n);
        attrdecl_add(first, row);
        kivtest::fail_nth_allocation(0);
        t_kivclass *second = make_class("ad_short_b" + std::to_string(n));
        ASSERT_TRUE(attrdecl_add(second, size_row(extras.c_str())[0]));
        expect_all(second, "failing allocation " + std::to_string(n));
        EXPECT_EQ(attrattr_text(second, "size", "fail"), std::to_string(n));
    }
}
