// The legacy objects made through the object maker "#N" as old documents
// and box text make them: float ("f"), swap, fswap, select by "sel", and
// opened, which hears of the files the application opens.
#include <gtest/gtest.h>

#include <string>

#include "kernel/host.h"
#include "kiv/atom.h"
#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "objects/legacy.h"
#include "tests/objects/patch.h"

namespace {

using objtest::Log;

class Legacy : public objtest::Patch {
protected:
    void TearDown() override
    {
        for (t_object *x : byword_)
            free_now(x);
        objtest::Patch::TearDown();
    }

    // The object the maker's word makes from message text, all outlets heard.
    t_object *word(const char *name, const char *args = "")
    {
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, args);
        auto *x = static_cast<t_object *>(newinstance(gensym(name), static_cast<short>(ac), av));
        if (av)
            sysmem_freeptr(av);
        if (x) {
            byword_.push_back(x);
            listen(x);
        }
        return x;
    }

    std::vector<t_object *> byword_;
};

TEST_F(Legacy, FloatStoresSetsAndOutputs)
{
    t_object *f = word("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(object_classname(f), gensym("float"));
    send(f, "bang");
    send(f, "3");
    send(f, "set 2.5");
    send(f, "bang");
    send(f, "set");
    send(f, 1, "7.25");  // the right inlet stores only
    send(f, "bang");
    EXPECT_EQ(heard_now(), (Log{"0: float 0.0", "0: float 3.0", "0: float 2.5", "0: float 7.25"}));
    t_object *g = word("float", "1.5");
    send(g, "bang");
    EXPECT_EQ(heard_now(), (Log{"0: float 1.5"}));
    EXPECT_EQ(assist(f, 1, 0), " bang Outputs Value, int Sets and Outputs Value");
    EXPECT_EQ(assist(f, 1, 1), " Set Value Without Output");
    EXPECT_EQ(assist(f, 2, 0), " Value");
    EXPECT_TRUE(cold(f, 1));
    // Box text makes the same class: the class is installed on "float".
    t_object *boxed = make("float", "4.5");
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(object_class(boxed), object_class(f));
}

TEST_F(Legacy, FloatSendsThroughARelayAtSinglePrecision)
{
    t_object *target = heard("receive", "legacy_big");
    ASSERT_NE(target, nullptr);
    t_object *f = word("f");
    send(f, "send legacy_big 16777217");
    send(f, "send legacy_big 0.5");
    send(f, "send legacy_big");
    send(f, "send legacy_nobody 3");  // nothing bound: nothing happens
    send(f, "send 3");
    std::vector<std::string> got = heard_now();
    // The receive's outlet only (the float's own outlet stays silent).
    EXPECT_EQ(got, (Log{"0: float 16777216.0", "0: float 0.5", "0: float 0.5"}));
    bool reported = false;
    for (const std::string &t : console.texts())
        reported = reported || t.find("missing or incorrect arguments to send") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(Legacy, SwapAndFswapExchangeTheirInputs)
{
    struct Case {
        const char *word;
        const char *args;
        const char *left;
        const char *right;  // into the right inlet first, when given
        Log out;
    } cases[] = {
        {"swap", "5", "1", nullptr, {"1: int 1", "0: int 5"}},
        {"swap", "2.5", "1.7", nullptr, {"1: int 1", "0: float 2.5"}},
        {"fswap", "", "4", nullptr, {"1: float 4.0", "0: int 0"}},
        {"swap", "", "3", "9", {"1: int 3", "0: int 9"}},
        {"swap", "2.5", "bang", "1", {"1: int 0", "0: float 1.0"}},
        {"fswap", "1", "2.5", "3.9", {"1: float 2.5", "0: int 3"}},
    };
    for (const Case &c : cases) {
        t_object *x = word(c.word, c.args);
        ASSERT_NE(x, nullptr) << c.word;
        EXPECT_EQ(object_classname(x), gensym("swap"));
        if (c.right)
            send(x, 1, c.right);
        EXPECT_TRUE(heard_now().empty()) << "the right inlet only stores";
        send(x, c.left);
        EXPECT_EQ(heard_now(), c.out) << c.word << " " << c.args << " <- " << c.left;
    }
}

TEST_F(Legacy, SwapWithTooManyArgumentsWarnsAndIsMade)
{
    t_object *x = word("swap", "5 6");
    ASSERT_NE(x, nullptr);
    bool warned = false;
    for (const std::string &t : console.texts())
        warned = warned || t.find("swap: too many arguments") != std::string::npos;
    EXPECT_TRUE(warned);
    send(x, "1");
    EXPECT_EQ(heard_now(), (Log{"1: int 1", "0: int 5"}));
    EXPECT_EQ(assist(x, 1, 0), " Sets Value for Right Outlet, Causes Output");
    EXPECT_EQ(assist(x, 2, 1), " Value From Left Inlet");
    EXPECT_EQ(assist(x, 2, 2), "(none)");
}

TEST_F(Legacy, SelectAndStripnoteThroughTheirWords)
{
    t_object *s = word("sel", "1 2");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(object_classname(s), gensym("select"));
    send(s, "2");
    send(s, "3");
    EXPECT_EQ(heard_now(), (Log{"1: bang", "2: int 3"}));
    t_object *n = word("stripnote");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(object_classname(n), gensym("stripnote"));
    t_object *u = word("unpack", "0 0");
    ASSERT_NE(u, nullptr);
    send(u, "4 5");
    EXPECT_EQ(heard_now(), (Log{"1: int 5", "0: int 4"}));
}

TEST_F(Legacy, OpenedReportsTheOldestObjectsFileByType)
{
    t_object *text = word("opened", "TEXT");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(opened_load("notes.txt", 0, fileformat_fourcc("TEXT")), 1);
    kiv_host_serve(-1);
    // The oldest object reports (here the only one): type, name, path.
    std::vector<std::string> got = heard_now();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "2: symbol TEXT");
    EXPECT_EQ(got[1], "1: symbol notes.txt");
    EXPECT_EQ(got[2].substr(0, 10), "0: symbol ");
    // Another type is not for it.
    EXPECT_EQ(opened_load("song.mid", 0, fileformat_fourcc("Midi")), 0);
    kiv_host_serve(-1);
    EXPECT_TRUE(heard_now().empty());
    t_object *any = word("opened");
    EXPECT_EQ(opened_load("song.mid", 0, fileformat_fourcc("Midi")), 1);
    kiv_host_serve(-1);
    // Reported out of the oldest object (text) with the oldest's details.
    got = heard_now();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "2: symbol TEXT");
    EXPECT_EQ(assist(any, 1, 0), " bang Reports Opened Filename and Type");
    EXPECT_EQ(assist(any, 2, 2), " Four-character Type Code");
}

}  // namespace
