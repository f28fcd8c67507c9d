// The clipboard class over an in-memory clipboard: how texts are
// classified and counted (and that both answers are kept until the
// clipboard changes), JSON and compressed JSON written and read back,
// patcher text wrapped, the copy text of patcher text, and the messages
// of the class as other parts send them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kiv/binbuf.h"
#include "kiv/json.h"
#include "tests/patcher/undo_testutil.h"
#include "tests/support/console_sink.h"

using namespace kivtest;

namespace {

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        patcher_classes_ensure();
        clip_ = object_new_typed(gensym("nobox"), gensym("clipboard"), 0, nullptr);
        ASSERT_NE(clip_, nullptr);
    }
    void TearDown() override
    {
        if (clip_)
            object_free(clip_);
    }
    long ask(const char *msg) { return reinterpret_cast<t_atom_long>(object_method(clip_, gensym(msg))); }

    MemoryClipboard memory_;
    void *clip_ = nullptr;
};

}  // namespace

TEST_F(Clipboard, TextsAreClassifiedAndCounted)
{
    const struct {
        const char *text;
        long types;
        long count;
    } cases[] = {
        {"  #N vpatcher 10 10 200 200;\r#P newex 1 2 3 4 5 f;", 3, 1},
        {"plain words", 1, 0},
        {"{ \"boxes\" : [ ] }", 5, 0},
        {"{ \"attributes\" : { } }", 17, 0},
        {"{ \"attributes\" : { }, \"boxes\" : [ ] }", 5, 0},
        {"{ \"boxes\" : [ { \"box\" : { \"id\" : \"obj-1\", \"b\" : { \"box\" : 1 } } } ] }", 5, 1},
        {"{ \"boxes\" : [ { \"box\" : { } }, { \"box\" : { } }, { \"box\" : { } } ] }", 5, 2},
        {"kiv v2;\r#P window clipboard copycount 7;\r", 3, 2},
        {"#P newex 1 2 3 4 5 f;\r#P connect 0 0 1 0;\r", 3, 1},
        {"#P window setfont Arial 12;\r#P pop;\r", 3, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        MemoryClipboard::set(k.text);
        EXPECT_EQ(ask("datatypes"), k.types);
        EXPECT_EQ(ask("objectcount"), k.count);
        EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(clip_, gensym("hasdatatype"), reinterpret_cast<void *>(4))),
                  (k.types & 4) ? 1 : 0);
    }
}

// Both answers stand until the change number moves, so a text changed
// behind the clipboard's back is not seen.
TEST_F(Clipboard, AnswersAreKeptUntilTheClipboardChanges)
{
    MemoryClipboard::set("plain words");
    EXPECT_EQ(ask("datatypes"), 1);
    MemoryClipboard::text() = "{ \"boxes\" : [ { \"box\" : { } } ] }";
    EXPECT_EQ(ask("datatypes"), 1);
    ++MemoryClipboard::number();
    EXPECT_EQ(ask("datatypes"), 5);
    EXPECT_EQ(ask("objectcount"), 1);
}

// A clipping written plain or compressed reads back as the same
// dictionary; the compressed form is a patcher dictionary of no countable
// objects.
TEST_F(Clipboard, ClippingsReadBackAsTheyWereWritten)
{
    t_dictionary *d = dictionary_fromjson(
        "{ \"boxes\" : [ { \"box\" : { \"id\" : \"obj-1\", \"kivclass\" : \"x\" } } ], \"classnamespace\" : \"box\" }");
    ASSERT_NE(d, nullptr);
    for (long compress : {0L, 1L}) {
        SCOPED_TRACE(compress);
        EXPECT_EQ(reinterpret_cast<t_atom_long>(
                      object_method(clip_, gensym("fromdictionary_compress"), d, reinterpret_cast<void *>(compress))),
                  0);
        EXPECT_EQ(ask("datatypes"), 5);
        EXPECT_EQ(ask("objectcount"), compress ? 0 : 1);
        t_dictionary *back = nullptr;
        EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(clip_, gensym("todictionary"), &back)), 0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(json_of(back), json_of(d));
        object_free(back);
    }
    object_free(d);
}

// JSON that does not parse is reported with the reader's text; a top
// value that is no dictionary gives -1.
TEST_F(Clipboard, BrokenJsonIsReported)
{
    ConsoleSink console;
    MemoryClipboard::set("{ \"boxes\" : [ ");
    t_dictionary *d = nullptr;
    EXPECT_NE(clipboard_todictionary(&d), 0);
    EXPECT_EQ(d, nullptr);
    std::vector<std::string> texts = console.texts();
    ASSERT_GE(texts.size(), 2U);
    EXPECT_EQ(texts[texts.size() - 2], "clipboard JSON conversion");
    EXPECT_NE(texts.back().find("line="), std::string::npos) << texts.back();
    MemoryClipboard::set("[ 1, 2 ]");
    EXPECT_EQ(clipboard_todictionary(&d), KIV_ERR_GENERIC);
}

// Patcher text without the header is wrapped as a patcher only when asked
// to, and the header field says whether the text had one.
TEST_F(Clipboard, PatcherTextIsWrappedOnlyWhenAsked)
{
    const struct {
        const char *text;
        short in;
        short out;
        const char *starts;
    } cases[] = {
        {"#P newex 1 2 3 4 5 f;", 1, 0, "kiv v2;"},
        {"#P newex 1 2 3 4 5 f;", 0, 0, "#P newex"},
        {"kiv v2;\r#N vpatcher 1 2 3 4;\r#P pop;", 1, 1, "kiv v2;"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        MemoryClipboard::set(k.text);
        void *b = binbuf_new();
        short header = k.in;
        EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(clip_, gensym("tobinbuf"), b, &header)), 0);
        EXPECT_EQ(header, k.out);
        t_handle h = sysmem_newhandle(0);
        t_atom_long size = 0;
        binbuf_totext(b, h, &size);
        std::string text(*h, static_cast<size_t>(size));
        EXPECT_EQ(text.rfind(k.starts, 0), 0U) << text;
        if (k.in && !k.out) {
            EXPECT_NE(text.find("vpatcher 100 100 700 500"), std::string::npos) << text;
        }
        sysmem_freehandle(h);
        object_free(b);
    }
}

// The copy text lies between the marker and "#E", less one character at
// each end and the quotes; fewer than two characters between them give
// nothing rather than a negative length.
TEST_F(Clipboard, CopyTextOfPatcherText)
{
    const struct {
        const char *text;
        bool given;
        const char *copy;
    } cases[] = {
        {"#P window clipboard copytext \"hello world\" #E;", true, "hello world"},
        {"#P window clipboard copytext plain #E;", true, "plain"},
        {"#P window clipboard copytext#E;", false, ""},
        {"#P window clipboard copytext #E;", false, ""},
        {"#P window clipboard copytext hello", false, ""},
        {"window clipboard copytext hello #E", false, ""},
        {"{ \"boxes\" : [ ] } window clipboard copytext xx #E", false, ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        MemoryClipboard::set(k.text);
        t_handle out = nullptr;
        object_method(clip_, gensym("getcopytext"), &out);
        EXPECT_EQ(out != nullptr, k.given);
        if (out) {
            EXPECT_STREQ(*out, k.copy);
            sysmem_freehandle(out);
        }
    }
}

// Texts go on the clipboard through "setdata" and "frombinbuf"; images
// cannot be put.
TEST_F(Clipboard, TextsArePutAndImagesRefused)
{
    const char text[] = "some text";
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(clip_, gensym("setdata"), reinterpret_cast<void *>(4),
                                                          reinterpret_cast<void *>(1), text)),
              0);
    EXPECT_EQ(MemoryClipboard::text(), "some");
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(clip_, gensym("getdatasize"), reinterpret_cast<void *>(1))),
              4);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(clip_, gensym("setdata"), reinterpret_cast<void *>(4),
                                                          reinterpret_cast<void *>(8), text)),
              -1);
    EXPECT_EQ(MemoryClipboard::text(), "some");
    void *b = binbuf_new();
    char *src = const_cast<char *>("#P newex 1 2;");
    binbuf_text(b, &src, -1);
    object_method(clip_, gensym("frombinbuf"), b);
    object_free(b);
    EXPECT_EQ(MemoryClipboard::text().rfind("#P newex 1 2", 0), 0U) << MemoryClipboard::text();
    EXPECT_EQ(ask("clear"), 0);
}

namespace {

// "newfrom" opens patcher text as the patcher it holds, with or without the
// "kiv v2;" line; bare messages of boxes and cords become a patcher of
// their own. The new patcher is the one the newest box stands in.
TEST_F(Clipboard, NewFromPatcherTextOpensThePatcherItHolds)
{
    adder_class("newfromadd");
    const std::string boxes = "#P newex 20 20 58 196617 newfromadd 1;\r#P newex 20 60 58 196617 newfromadd 2;\r"
                              "#P connect 1 0 0 0;\r";
    const std::string whole = "#N vpatcher 10 10 400 300;\r" + boxes + "#P pop;\r";
    for (const std::string &text : {boxes, whole, "kiv v2;\r" + whole}) {
        SCOPED_TRACE(text);
        ConsoleSink console;
        MemoryClipboard::set(text);
        g_kiv_newest_box = nullptr;
        object_method(clip_, gensym("newfrom"));
        t_object *made = g_kiv_newest_box ? jbox_get_patcher(g_kiv_newest_box) : nullptr;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(jpatcher_get_parentpatcher(made), nullptr) << "a patcher of its own";
        EXPECT_EQ(jpatcher_get_count(made), 2);
        EXPECT_NE(jpatcher_get_firstline(made), nullptr);
        EXPECT_EQ(console.texts(), std::vector<std::string>{}) << "no message went astray";
        object_free(made);
    }
}

}  // namespace
