// The markup box: its text messages, element definitions, parse errors in
// the console, and in a view on the test display its component, its links'
// messages and a view that deletes the component it was given.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherservices.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"
#include "kiv/symbol.h"
#include "tests/support/console_sink.h"
#include "tests/support/ondisplay.h"
#include "tests/ui/uitest.h"
#include "ui/docs/MarkupComponent.h"
#include "ui/docs/markup_internal.h"

namespace {

// Turns each string into one atom: a long if strtol reads it to its last character, a symbol
// otherwise. So "3" gives the number 3, while "two" and "a b" give symbols. The test of the first
// character keeps an empty string a symbol, since strtol would leave its end pointer on the
// terminator there too.
std::vector<t_atom> words(std::initializer_list<const char *> list)
{
    std::vector<t_atom> av;
    for (const char *w : list) {
        t_atom a;
        char *end = nullptr;
        const long n = std::strtol(w, &end, 10);
        if (*w && end && !*end)
            atom_setlong(&a, n);
        else
            atom_setsym(&a, gensym(w));
        av.push_back(a);
    }
    return av;
}

// The list is taken by value so that its data can be passed as the mutable atoms
// object_method_typed wants. Without a list the message goes out with a count of zero, and the
// message's result is dropped.
void send(t_object *o, const char *msg, std::vector<t_atom> av = {})
{
    object_method_typed(o, gensym(msg), static_cast<long>(av.size()), av.data(), nullptr);
}

// Whatever is given as extra is spliced in before the box's closing brace, so it has to begin with
// a comma to keep the JSON valid. The id "m" is the one the patch line in MarkupView::open starts
// from.
std::string markup_box(const std::string &extra = "")
{
    return "{\"box\": {\"kivclass\": \"markup\", \"id\": \"m\", \"patching_rect\": [20, 20, 220, 60]" + extra + "}}";
}

// Walks the patcher's boxes in order and returns the object of the first one that markup_of
// recognises, or null if there is none.
t_object *first_markup(t_object *patcher)
{
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (markup_of(jbox_get_object(b)))
            return jbox_get_object(b);
    return nullptr;
}

// Runs the scheduler's queue and the message loop in turn, five rounds of up to 5 ms each, so that
// work one of them queues for the other still gets its turn.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        sched_dequeue();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
}

// These tests never send the patcher "vis", so the box has no view and is judged by its stored
// text and the console alone.
class MarkupBox : public testing::Test {
protected:
    void SetUp() override
    {
        markup_initclass();
        patcher = kivtest::ui_patcher(kivtest::ui_document({markup_box()}));
        ASSERT_NE(patcher, nullptr);
        box = first_markup(patcher);
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override
    {
        // A failed assertion in SetUp still leads here, perhaps with no patcher made.
        if (patcher)
            object_free(patcher);
    }
    std::string text() { return markup_text(markup_of(box)); }

    t_object *patcher = nullptr;
    t_object *box = nullptr;
};

TEST_F(MarkupBox, TextMessagesJoinTheirAtomsAsTheirOwnRulesSay)
{
    // The rows pin down where blanks and quotes go. Append puts a blank first even when there is
    // no text yet, but prepend adds none to an empty box. Set quotes a symbol that holds a blank,
    // while append writes the same symbol bare.
    const struct {
        const char *before;  // null: no text yet
        const char *msg;
        std::initializer_list<const char *> args;
        const char *after;
    } cases[] = {
        {nullptr, "append", {"two", "3"}, " two 3"},
        {nullptr, "prepend", {"one"}, "one"},
        {"two", "prepend", {"one"}, "one two"},
        {"one", "append", {"two", "words"}, "one two words"},
        {"one", "appendset", {"more"}, "one more"},
        {"x", "set", {}, ""},
        {"x", "set", {"a b", "c"}, "\"a b\" c"},
        {"x", "append", {"a b"}, "x a b"},
    };
    // Each row gets a new patcher so that no text carries over. The old box went with the old
    // patcher, so it has to be looked up again before anything is sent; the last patcher is left
    // to TearDown.
    for (const auto &c : cases) {
        object_free(patcher);
        patcher = kivtest::ui_patcher(kivtest::ui_document({markup_box()}));
        box = first_markup(patcher);
        if (c.before)
            send(box, "set", words({c.before}));
        send(box, c.msg, words(c.args));
        EXPECT_EQ(text(), c.after) << c.msg;
    }
    char *t = nullptr;
    // Reads the box of the table's last row, "x a b": a row added after it changes the text
    // expected here.
    long size = 0;
    // The text reads as one symbol, as every symbol attribute's does.
    object_attr_gettext(box, gensym("text"), &size, &t);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "\"x a b\"");
    sysmem_freeptr(t);
}

TEST_F(MarkupBox, DefineElementNeedsSixArgumentsAndUndefineForgetsIt)
{
    kivtest::ConsoleSink sink;
    send(box, "define_element", words({"o", "object %s", "1", "0", "0"}));
    EXPECT_TRUE(sink.contains("not enough arguments for define_element"));
    send(box, "define_element", words({"o", "object %s", "1", "0", "0", "1"}));
    send(box, "undefine_element", words({"o"}));
    send(box, "undefine_element", words({"never"}));
    // Cleared here so that the last expectation speaks of "set" alone, not of the messages before
    // it.
    sink.clear();
    send(box, "set", words({"<o>metro</o>"}));
    EXPECT_TRUE(sink.texts().empty()) << "no view: nothing laid out, nothing posted";
}

// ---- In a view on the display --------------------------------------------------------------

struct Dest {
    // The object header comes first so that the same pointer serves as a t_object, which is how
    // make_dest returns it.
    t_object ob;
};
// Lives as long as the program, so a test has to clear it before it counts on what is in it.
std::vector<std::string> &played()
{
    static std::vector<std::string> p;
    return p;
}
void dest_play(Dest *, t_symbol *s, long ac, t_atom *av)
{
    std::string line = s->s_name;
    for (long i = 0; i < ac; ++i)
        line += " " + std::to_string(atom_getlong(av + i));
    played().push_back(line);
}
t_object *make_dest()
{
    // The static initialiser registers the class once per run; later calls only allocate another
    // object of it.
    static t_kivclass *c = [] {
        auto b = classbuild<Dest>::make<nullptr, nullptr>("markuptestdest");
        b.addmethod<dest_play>("play");
        b.registerclass("nobox");
        return b.klass();
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// SetUp only prepares the classes. Each test calls open itself, because the box's attributes are
// part of the document open builds.
class MarkupView : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        OnDisplayTest::SetUp();
        if (!session)
            return;
        patcherview_initclass();
        jwind_initclass();
        markup_initclass();
    }
    void open(const std::string &extra = "")
    {
        // The markup box's first outlet is wired to a print box, so what a link sends out turns up
        // in the console, where a ConsoleSink can read it.
        patcher = kivtest::ui_patcher(kivtest::ui_document(
            {markup_box(extra), kivtest::ui_box("p", "print", 20, 120)}, {kivtest::ui_line("m", 0, "p", 0)}));
        ASSERT_NE(patcher, nullptr);
        box = first_markup(patcher);
        ASSERT_NE(box, nullptr);
        object_method(patcher, gensym("vis"));
        // The component belongs to the view, so the queues are run before the box is asked for it.
        settle();
        component = markup_component(markup_of(box));
        ASSERT_NE(component, nullptr);
    }
    void TearDown() override
    {
        // The patcher goes while the display session is still up, since its view is on that
        // display.
        if (patcher)
            object_free(patcher);
        OnDisplayTest::TearDown();
    }
    // The text attribute takes one symbol's text as it is.
    void set_text(const char *text) { object_attr_setsym(box, gensym("text"), gensym(text)); }
    // Hands the link's action straight to linkClicked, without a mouse event. The index is checked
    // first, so a missing link fails the test instead of reading past the list.
    void click(int link)
    {
        HypertextComponent *h = component->getLayout();
        ASSERT_LT(static_cast<size_t>(link), h->getLinks().size());
        component->linkClicked(h, h->getLinks()[static_cast<size_t>(link)].action);
    }

    t_object *patcher = nullptr;
    t_object *box = nullptr;
    MarkupComponent *component = nullptr;
};

TEST_F(MarkupView, TheBoxLaysItsTextOutInItsViewAndALinkSendsWhatItNames)
{
    open(R"(, "text": "one <b>two</b> <a href=\"open 3\">three</a>")");
    HypertextComponent *h = component->getLayout();
    EXPECT_EQ(h->getText(), "one two three");
    ASSERT_EQ(h->getLinks().size(), 1u);
    EXPECT_FALSE(h->getLinkBounds(0).isEmpty()) << "the link is laid out where it can be clicked";

    kivtest::ConsoleSink sink;
    click(0);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"open 3"}));

    // A semicolon, a receiver and a message: the receiver gets it; nothing
    // bound to the name, nothing happens.
    t_object *dest = make_dest();
    // The receiver is found through the symbol's s_thing, so binding the object here is what makes
    // "markupdest" a live name.
    gensym("markupdest")->s_thing = dest;
    played().clear();
    set_text("<a href=\"; markupdest play 1\">x</a> <a href=\"; nobody play 2\">y</a>");
    sink.clear();
    click(0);
    click(1);
    EXPECT_EQ(played(), (std::vector<std::string>{"play 1"}));
    // Neither link reached the outlet: a message with a receiver bypasses the print box.
    EXPECT_TRUE(sink.texts().empty());
    // Unbound before the object is freed, or the symbol would point at freed memory.
    gensym("markupdest")->s_thing = nullptr;
    object_free(dest);

    // An a without an href sends nothing.
    set_text("<a>quiet</a>");
    click(0);
    EXPECT_TRUE(sink.texts().empty());

    // Kept whole: the href as one symbol.
    object_attr_setlong(box, gensym("preservehref"), 1);
    set_text("<a href=\"open 3\">three</a>");
    click(0);
    // Printed, one symbol "open 3" reads the same as a symbol and a number, so the text matches
    // the first click's.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"open 3"}));
}

TEST_F(MarkupView, AParseErrorIsTheBoxsOwnErrorFollowedByTheWrappedText)
{
    open();
    kivtest::ConsoleSink sink;
    // XML needs "<br/>"; an open "<br>" is still unclosed when the wrapper's end tag comes.
    send(box, "set", words({"one", "<br>", "two"}));
    const std::vector<std::string> texts = sink.texts();
    ASSERT_EQ(texts.size(), 2u);
    // Only the start is compared; the rest is the parser's own wording.
    EXPECT_EQ(texts[0].rfind("parsing error at line 1: ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1], "text: <foo>one <br> two</foo>");
    EXPECT_EQ(sink.rows()[0].object, box);
    EXPECT_EQ(component->getLayout()->getText(), "one ") << "the runs before the error stay";
}

TEST_F(MarkupView, ABoxWhoseViewDeletedItsComponentLaysNothingOut)
{
    open(R"(, "text": "before")");
    t_object *view = jpatcher_getfirstview(patcher);
    ASSERT_NE(view, nullptr);
    object_free(view);
    settle();
    // The fixture's component pointer is stale from here on, so the box is asked again and must
    // answer null.
    EXPECT_EQ(markup_component(markup_of(box)), nullptr);
    send(box, "set", words({"after"}));
    send(box, "bang");
    object_attr_setlong(box, gensym("border"), 4);
    EXPECT_EQ(markup_text(markup_of(box)), "after");
}

TEST_F(MarkupView, TextSetOnAnotherThreadIsLaidOutOnTheMainThread)
{
    open(R"(, "text": "before")");
    std::thread other([this] { send(box, "set", words({"from", "elsewhere"})); });
    // The join runs no message loop, so the main thread has had no chance to lay the new text out
    // when the next line looks.
    other.join();
    EXPECT_EQ(component->getLayout()->getText(), "before") << "not laid out on the other thread";
    // Stops as soon as the text arrives; the limit of 200 rounds makes a failure end in the
    // expectation below instead of hanging.
    for (int i = 0; i < 200 && component->getLayout()->getText() != "from elsewhere"; ++i)
        settle();
    EXPECT_EQ(component->getLayout()->getText(), "from elsewhere");
}

}  // namespace
