// follow made by name: following played pitches through a score with
// skipped, absorbed, wrong and octave-shifted notes, "next", recording and
// playing the score as pitches, and what creation reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv/object.h"
#include "tests/objects/seq_fixture.h"
#include "tests/support/deferred_names.h"

namespace {

using seqtest::Log;
using seqtest::Texts;

// C D E F; the note-offs between them are no score notes.
constexpr const char *kScore =
    "0 144 60 90; 50 128 60 0; 100 144 62 90; 150 144 62 0; 200 144 64 90; 300 144 65 90;";

// Two skipped notes played late: within the window of the match, and not.
constexpr const char *kAbsorb = "0 144 60 90; 100 144 62 90; 200 144 64 90; 300 144 65 90; 400 144 62 90;";
constexpr const char *kExpire = "0 144 60 90; 10 144 62 90; 300 144 64 90; 350 144 65 90; 400 144 62 90;";

class Follow : public seqtest::SeqTest {
protected:
    // A follower of the score (written as score.txt), with its arguments
    // after the file name.
    t_object *follower(const std::string &score, const std::string &args = "", const std::string &options = "")
    {
        tree.write("score.txt", score);
        t_object *x = heard("follow", (options + " " + file("score.txt") + " " + args).c_str());
        EXPECT_NE(x, nullptr);
        return x;
    }

    // Sends each message of the list in turn (separated by ",").
    void play(t_object *x, const std::string &messages)
    {
        size_t start = 0;
        while (start < messages.size()) {
            size_t comma = messages.find(',', start);
            std::string m = messages.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            send(x, m.c_str());
            start = comma == std::string::npos ? messages.size() : comma + 1;
        }
    }
};

TEST_F(Follow, FollowsPlayedPitches)
{
    struct Case {
        const char *score;
        const char *options;
        const char *messages;
        Log heard;
    };
    const Case cases[] = {
        // Playing the first note, then the third: two notes skipped.
        {kScore, "", "follow 0, 60, 64", {"0: int 0", "0: int 1", "0: int 2", "0: int 3"}},
        // D lies 100 ms before E: played late, it is absorbed, and the
        // score's second D is still to come.
        {kAbsorb, "", "follow 0, 64, 62, 65, 62",
         {"0: int 0", "0: int 1", "0: int 2", "0: int 3", "0: int 4", "0: int 5"}},
        // D lies 290 ms before E: outside the window, it matches the next D.
        {kExpire, "", "follow 0, 64, 62", {"0: int 0", "0: int 1", "0: int 2", "0: int 3", "0: int 4", "0: int 5"}},
        // Three notes skipped: F must lie within 150 ms of the third note.
        {kScore, "", "follow 0, 65", {"0: int 0", "0: int 1", "0: int 2", "0: int 3", "0: int 4"}},
        {"0 144 60 90; 100 144 62 90; 200 144 64 90; 351 144 65 90;", "", "follow 0, 65", {"0: int 0"}},
        {"0 144 60 90; 100 144 62 90; 200 144 64 90; 350 144 65 90;", "", "follow 0, 65",
         {"0: int 0", "0: int 1", "0: int 2", "0: int 3", "0: int 4"}},
        // A pitch nowhere in the score changes nothing.
        {kScore, "", "follow 0, 70, 60", {"0: int 0", "0: int 1"}},
        // Octaves count only with -o.
        {kScore, "", "follow 0, 72, 48, 60", {"0: int 0", "0: int 1"}},
        {kScore, "-o", "follow 0, 72", {"0: int 0", "0: int 1"}},
        {kScore, "-o", "follow 0, 50", {"0: int 0", "0: int 1", "0: int 2"}},
        // follow n starts n notes further on.
        {kScore, "", "follow 2, 64", {"0: int 2", "0: int 3"}},
        {kScore, "", "follow 2, 60", {"0: int 2"}},
        // After stop, pitches are ignored until follow comes again.
        {kScore, "", "follow 0, stop, 60, 62, follow 1, 62", {"0: int 0", "0: int 1", "0: int 2"}},
        // Played pitches of no MIDI range find nothing and break nothing.
        {kScore, "", "follow 0, 9223372036854775807, -9223372036854775807, 60", {"0: int 0", "0: int 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.messages + " on " + c.score);
        t_object *x = follower(c.score, "", c.options);
        play(x, c.messages);
        EXPECT_EQ(heard_now(), c.heard);
    }
}

TEST_F(Follow, SkipLimitAndWindowFromTheArguments)
{
    struct Case {
        const char *score;
        const char *args;
        const char *messages;
        Log heard;
    };
    const Case cases[] = {
        // Skip limit 0: past the first note skipped, only notes within the
        // window of it match.
        {kScore, "0", "follow 0, 64", {"0: int 0"}},
        {kScore, "0", "follow 0, 62", {"0: int 0", "0: int 1", "0: int 2"}},
        {kScore, "2", "follow 0, 64", {"0: int 0", "0: int 1", "0: int 2", "0: int 3"}},
        // Low 16 bits negative: 0.
        {kScore, "65535", "follow 0, 64", {"0: int 0"}},
        {kScore, "65538", "follow 0, 64", {"0: int 0", "0: int 1", "0: int 2", "0: int 3"}},
        // A window of 400 ms keeps the early D to be absorbed.
        {kExpire, "2 400", "follow 0, 64, 62", {"0: int 0", "0: int 1", "0: int 2", "0: int 3"}},
        // A window of 10 ms: F 150 ms after the third note is too late.
        {kScore, "2 10", "follow 0, 65", {"0: int 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + ": " + c.messages);
        t_object *x = follower(c.score, c.args);
        play(x, c.messages);
        EXPECT_EQ(heard_now(), c.heard);
    }
}

TEST_F(Follow, NextPlaysTheCurrentNote)
{
    t_object *x = follower(kScore);
    play(x, "next");
    EXPECT_EQ(posted(1), Texts{"next: need to turn on follow"});
    play(x, "follow 0, next");
    EXPECT_EQ(heard_now(), (Log{"0: int 0", "1: int 60", "0: int 1"}));
    play(x, "next, next, next");
    EXPECT_EQ(heard_now(), (Log{"1: int 62", "0: int 2", "1: int 64", "0: int 3", "1: int 65", "0: int 4"}));
    console.clear();
    play(x, "next, 60");
    EXPECT_EQ(heard_now(), Log{"0: int 4"});
    EXPECT_EQ(posted(0), Texts{"end of score"});
}

TEST_F(Follow, StepsPastTheEndSaySoOnce)
{
    t_object *x = follower(kScore);
    console.clear();
    play(x, "follow 9223372036854775807");
    EXPECT_EQ(heard_now(), Log{"0: int 4"});
    EXPECT_EQ(posted(0), Texts{"still end of score"});
}

TEST_F(Follow, RecordsPlayedPitchesAndPlaysThemBack)
{
    t_object *x = make("follow");
    ASSERT_NE(x, nullptr);
    listen_timed(x);
    send_at(1000, x, "record");
    send_at(1100, x, "60");
    send_at(1300, x, "64.5");
    send_at(1400, x, "stop");
    console.clear();
    send(x, "print");
    EXPECT_EQ(posted(0), (Texts{"midiseq:", "(100) 144 60 60", "(300) 144 64 60"}));
    send_at(2000, x, "start");
    run_to(2400);
    EXPECT_EQ(heard_now(), (Log{"2100 1: int 60", "2300 1: int 64"})) << "pitches from the right outlet, no bang";
    send_at(2500, x, "follow 0");
    send_at(2500, x, "64");
    EXPECT_EQ(heard_now(), (Log{"2500 0: int 0", "2500 0: int 1", "2500 0: int 2"}));
}

TEST_F(Follow, CreationReports)
{
    struct Case {
        const char *args;
        Texts errors;
    };
    tree.write("score.txt", kScore);
    const std::string score = file("score.txt");
    const Case cases[] = {
        {"5", {"bad filename"}},
        {"-o nosuch_score", {"couldn't read nosuch_score"}},
        {"nosuch_score x y", {"couldn't read nosuch_score", "third arg needs an integer", "fourth arg needs an integer"}},
        {"", {}},
        {"-o", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        console.clear();
        EXPECT_NE(make("follow", c.args), nullptr);
        EXPECT_EQ(posted(1), c.errors);
    }
    console.clear();
    EXPECT_NE(make("follow", (score + " 1.5 2.5").c_str()), nullptr);
    EXPECT_EQ(posted(1), (Texts{"third arg needs an integer", "fourth arg needs an integer"}));
}

TEST_F(Follow, Shape)
{
    t_object *x = make("follow");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(outlet_count(x), 2);
    EXPECT_EQ(assist(x, 1, 0), " MIDI Pitch Input, Many Other Messages");
    EXPECT_EQ(assist(x, 2, 0), " Number of Note In Score");
    EXPECT_EQ(assist(x, 2, 1), " MIDI Pitch Output");
}

// Bytes into the internal parser: the pitch of every note-on, velocity 0
// included, under its running status.
TEST_F(Follow, InternalParserSendsNoteOnPitches)
{
    t_object *x = heard("follow");
    for (const char *b : {"144", "60", "100", "62", "0", "128", "64", "0", "65", "159", "-84", "1", "300", "5", "6"})
        send(x, (std::string("in1 ") + b).c_str());
    EXPECT_EQ(heard_now(), (Log{"1: int 60", "1: int 62", "1: int 44"}));
}

// The class registers when its name is first asked for, and registers
// exactly its own name.
TEST(FollowClass, RegistersOnFirstUseUnderItsNameOnly)
{
    const kivtest::ClassNames listed = {{"box", "follow"}};
    if (kivtest::registered_names(listed).count({"box", "follow"}))
        GTEST_SKIP() << "a follower was made earlier in this process";
    t_object *made = nullptr;
    kivtest::ClassNames added = kivtest::names_registered_by(
        listed, [&] { made = static_cast<t_object *>(newinstance(gensym("follow"), 0, nullptr)); });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(added, listed);
    for (const char *message : {"follow", "next", "start", "read", "assist"})
        EXPECT_NE(zgetfn(made, gensym(message)), nullptr) << message;
    object_free(made);
}

}  // namespace
