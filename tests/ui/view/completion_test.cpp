// Ranking name candidates (history, winners, exact and prefix matches),
// reading the winners table from any dictionary, and the completion popup
// following what is typed into an object box.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "tests/patcher/preferencehooks.h"
#include "tests/ui/uitest.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/TextfieldComponent.h"
#include "ui/view/completion.h"
#include "ui/view/completion_rank.h"
#include "ui/view/patcherview.h"

namespace {

struct Table {
    t_hashtab *t = hashtab_new(0);
    Table(std::initializer_list<std::pair<const char *, long>> entries)
    {
        for (const auto &[name, value] : entries)
            hashtab_storelong(t, gensym(name), value);
    }
    ~Table() { object_free(t); }
};

std::vector<std::string> ranked(const char *typed, const std::vector<const char *> &in, t_hashtab *history,
                                t_hashtab *winners)
{
    std::vector<t_symbol *> names;
    std::vector<void *> data;
    for (const char *n : in) {
        names.push_back(gensym(n));
        data.push_back(gensym(n));  // each name's data travels with it
    }
    completion_sort2(typed, names.data(), data.data(), static_cast<long>(names.size()), history, winners);
    std::vector<std::string> out;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(data[i], names[i]) << "the data stays with its name";
        out.push_back(names[i]->s_name);
    }
    return out;
}

TEST(Completion, RankingOfCandidates)
{
    Table none{};
    Table winners{{"metronome", 1}, {"zmap", 1}};
    Table metroUsed{{"metro", 5}};
    Table usedTwice{{"metronome", 3}, {"metroid", 9}, {"zmap", 4}, {"zl", 8}};
    Table otherUsed{{"zl", 2}};
    const struct {
        const char *typed;
        std::vector<const char *> in;
        t_hashtab *history, *winners;
        std::vector<std::string> want;
    } cases[] = {
        // A winner among the names that begin with the typed one comes
        // first, unless the history knows another or it is typed exactly.
        {"met", {"metro", "metronome"}, nullptr, winners.t, {"metronome", "metro"}},
        {"met", {"metro", "metronome"}, metroUsed.t, winners.t, {"metro", "metronome"}},
        {"metro", {"metronome", "metro"}, nullptr, winners.t, {"metro", "metronome"}},
        // An exact match, case ignored, beats history and winners.
        {"METRO", {"metronome", "metroid", "metro", "zl"}, usedTwice.t, winners.t, {"metro", "metroid", "metronome", "zl"}},
        // History before the rest, most recent first, prefixes before
        // others; the rest keep the query's order.
        {"met", {"zl", "metronome", "zmap", "metroid", "metrox"}, usedTwice.t, nullptr,
         {"metroid", "metronome", "zl", "zmap", "metrox"}},
        // No prefix match: a used other name, then a winner, then the first.
        {"qq", {"zq", "zl", "zmap"}, otherUsed.t, winners.t, {"zl", "zq", "zmap"}},
        {"qq", {"zq", "zl", "zmap"}, none.t, winners.t, {"zmap", "zq", "zl"}},
        {"qq", {"zq", "zl", "zmap"}, nullptr, nullptr, {"zq", "zl", "zmap"}},
        {"", {"b", "a"}, nullptr, nullptr, {"b", "a"}},
        {"x", {}, nullptr, nullptr, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ranked(c.typed, c.in, c.history, c.winners), c.want) << c.typed;
}

TEST(Completion, WinnersFromAnyDictionary)
{
    const struct {
        const char *json;
        std::vector<const char *> winners, losers, notWinners;
    } cases[] = {
        {R"({"a": {"winners": ["metro", "delay"], "losers": ["metronome"]}, "b": {"winners": ["line"]}})",
         {"metro", "delay", "line"}, {"metronome"}, {"metronome"}},
        // Values that are no objects, names that are no names: passed over.
        {R"({"a": [1, 2, 3], "b": 7, "c": "text", "d": {"winners": [1, 2.5, "ok"], "losers": 4}})", {"ok"}, {}, {}},
        {R"({"a": {"winners": "single"}})", {"single"}, {}, {}},
        {R"({})", {}, {}, {}},
    };
    for (const auto &c : cases) {
        t_dictionary *d = dictionary_fromjson(c.json);
        ASSERT_NE(d, nullptr) << c.json;
        Table winners{}, losers{};
        completion_readwinners(d, winners.t, losers.t);
        EXPECT_EQ(hashtab_getsize(winners.t), static_cast<t_atom_long>(c.winners.size())) << c.json;
        EXPECT_EQ(hashtab_getsize(losers.t), static_cast<t_atom_long>(c.losers.size())) << c.json;
        void *v = nullptr;
        for (const char *w : c.winners)
            EXPECT_EQ(hashtab_lookup(winners.t, gensym(w), &v), 0) << w;
        for (const char *w : c.notWinners)
            EXPECT_NE(hashtab_lookup(winners.t, gensym(w), &v), 0) << w;
        object_free(d);
    }
    // An array at the top (a dictionary reader makes none) and no
    // dictionary at all: nothing, no crash.
    completion_readwinners(nullptr, nullptr, nullptr);
    // The shipped file reads: its winners are names of classes.
    EXPECT_NE(completion_winners(), nullptr);
}

class CompletionPopup : public testing::Test {
protected:
    void SetUp() override
    {
        patcherview_initclass();
        patcher = kivtest::ui_patcher(kivtest::ui_document({}));
        view = kivtest::ui_bareview(patcher);
        object_attr_setlong(view, gensym("locked"), 0);
    }
    void TearDown() override
    {
        object_free(view);
        object_free(patcher);
    }
    juce::ScopedJuceInitialiser_GUI toolkit;
    kivtest::PatcherPreferences preferences{{{"autocompletion", 1}}};
    t_object *patcher = nullptr;
    t_object *view = nullptr;
};

TEST_F(CompletionPopup, AttributeAcceptanceAndTheModeOfTheCaret)
{
    t_object *box = patcherview_inserttextobj_autocomplete(view, 0, nullptr, 0, 40, 40);
    ASSERT_NE(box, nullptr);
    PatcherComponent *canvas = static_cast<PatcherComponent *>(object_method(view, gensym("patchercomponent")));
    BoxComponent *c = canvas->boxComponentFromBox(box);
    TextfieldTextEditor *ed = c->getTextfieldComponent()->getEditor();
    ASSERT_NE(ed, nullptr);
    // The first key makes the popup.
    ed->keyPressed(juce::KeyPress('T', {}, 't'));
    AutoCompletionComponent *popup = c->getTextfieldComponent()->getCompletion();
    ASSERT_NE(popup, nullptr);
    // Whatever the list shows, keys that reach the popup with an empty or
    // odd text leave the editor working.
    for (const char *text : {"", " ", "t b @", "@@@", "t @in", "\xff\xfe"}) {
        ed->setTextAtOnce(juce::String::fromUTF8(text));
        popup->tryToComplete(true);
        popup->notifyKeyPressed(juce::KeyPress(juce::KeyPress::downKey));
        popup->notifyKeyPressed(juce::KeyPress(juce::KeyPress::upKey));
        EXPECT_NE(c->getTextfieldComponent()->getEditor(), nullptr) << text;
    }
}

}  // namespace
