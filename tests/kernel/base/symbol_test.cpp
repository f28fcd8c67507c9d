// The symbol table: one record per text from any thread, the pre-declared
// records, the hash, the cut of over-long texts, the context substitution
// and what a failed allocation leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/base/kernel_symbols.h"
#include "kernel/base/symbol_internal.h"
#include "kernel/base/sysmem_internal.h"
#include "kiv/symbol.h"
#include "tests/support/console_sink.h"
#include "tests/support/syslog_capture.h"

namespace {

// A text no other test interns: a tag, a number and the test's name. The
// varying part comes first, since only the first 16 characters are hashed.
std::string fresh_text(const char *tag, int n)
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(tag) + std::to_string(n) + "_" + info->name();
}

// Turns the context substitution off again whatever the test did.
class SymbolContext : public testing::Test {
protected:
    void TearDown() override
    {
        utils_usecontext(0);
        utils_setcontext(nullptr, 0);
    }
};

TEST(Symbol, PredeclaredTextsGiveTheirStaticRecords)
{
    t_symbol *st = symtab_predeclared();
    EXPECT_STREQ(st[0].s_name, "kiv");
    EXPECT_STREQ(st[kSymtabPredeclaredCount - 1].s_name, "");
    for (size_t i = 0; i < kSymtabPredeclaredCount; ++i)
        EXPECT_EQ(gensym(st[i].s_name), &st[i]) << "position " << i + 1 << " \"" << st[i].s_name << "\"";
    EXPECT_EQ(gensym(""), ps_);
    EXPECT_EQ(ps_, &st[kSymtabPredeclaredCount - 1]);
    // A copy of a pre-declared text at another address finds the same record.
    char copy[] = "bang";
    EXPECT_EQ(gensym(copy), ps_bang);
}

TEST(Symbol, EqualTextsGiveOneRecordAndCaseCounts)
{
    std::string text = fresh_text("name", 1);
    t_symbol *s = gensym(text.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->s_name, text.c_str());
    EXPECT_NE(s->s_name, text.c_str());  // the table keeps its own copy
    EXPECT_EQ(s->s_thing, nullptr);
    EXPECT_EQ(gensym(std::string(text).c_str()), s);

    std::string upper = fresh_text("NAME", 1);
    EXPECT_NE(gensym(upper.c_str()), s);
    EXPECT_STREQ(gensym(upper.c_str())->s_name, upper.c_str());
    EXPECT_EQ(gensym(nullptr), nullptr);
}

// The hash as the plain recurrence, one character at a time.
uint64_t reference_hash(const std::string &text)
{
    std::string hashed = text;
    if (text.size() > 16 && text.compare(0, 4, "obj:") == 0)
        hashed = text.substr(text.size() - 16);
    if (hashed.empty())
        return 1;
    auto c = [&](size_t i) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(hashed[i]))); };
    uint64_t h = c(0) * (c(0) + 1);
    for (size_t i = 1; i < hashed.size() && i < 16; ++i)
        h = (h + c(i)) * c(i);
    return h;
}

TEST(Symbol, HashFollowsTheFirstSixteenSignedCharacters)
{
    std::mt19937 random(20240611);
    for (int n = 0; n < 5000; ++n) {
        std::string text(random() % 40, ' ');
        for (char &ch : text)
            ch = static_cast<char>(1 + random() % 255);
        if (n % 4 == 0 && text.size() >= 4)
            text.replace(0, 4, "obj:");
        ASSERT_EQ(rawhash(text.c_str()), reference_hash(text)) << n;
    }

    EXPECT_EQ(rawhash(""), 1u);
    EXPECT_EQ(rawhash("a"), 97u * 98u);
    EXPECT_EQ(rawhash("ab"), (97u * 98u + 98u) * 98u);
    // Bytes from 0x80 up are negative: 0x80 is -128, so -128 * -127.
    EXPECT_EQ(rawhash("\x80"), 16256u);
    EXPECT_EQ(rawhash("\xff"), 0u);  // -1 * 0
    EXPECT_EQ(rawhash("abcdefghijklmnopX"), rawhash("abcdefghijklmnopY"));
    EXPECT_NE(rawhash("abcdefghijklmnoX"), rawhash("abcdefghijklmnoY"));
    // Registry names are told apart by their last 16 characters.
    EXPECT_EQ(rawhash("obj:1234567890abcdef"), rawhash("1234567890abcdef"));
    EXPECT_NE(rawhash("obj:1234567890abcdef"), rawhash("obj:1234567890abcdeg"));
    EXPECT_EQ(rawhash("obj:short"), rawhash("obj:short"));
    EXPECT_NE(rawhash("obj:1234567890ab"), rawhash("1234567890ab"));  // 16 long: hashed from the start
}

TEST(Symbol, TextsWithOneHashStayDistinctRecords)
{
    // Same first 16 characters: one bucket, one chain.
    std::vector<std::string> texts;
    std::vector<t_symbol *> records;
    for (int i = 0; i < 50; ++i) {
        texts.push_back("sixteen_char_key" + std::to_string(i) + "_" + fresh_text("tail", i));
        records.push_back(gensym(texts.back().c_str()));
        ASSERT_NE(records.back(), nullptr);
    }
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(rawhash(texts[i].c_str()), rawhash(texts[0].c_str()));
        EXPECT_EQ(gensym(texts[i].c_str()), records[i]);
        EXPECT_STREQ(records[i]->s_name, texts[i].c_str());
    }
}

TEST(Symbol, LongTextsAreCutBeforeTheLookUp)
{
    std::string exact(32767, 'x');
    exact.replace(0, 8, "exact___");
    t_symbol *whole = gensym(exact.c_str());
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::strlen(whole->s_name), 32767u);
    EXPECT_EQ(gensym(exact.c_str()), whole);

    for (size_t length : {size_t{32768}, size_t{40000}}) {
        std::string text(length, 'y');
        text.replace(0, 7, "cut" + std::to_string(length).substr(0, 4));
        t_symbol *s = gensym(text.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::strlen(s->s_name), 32767u);
        EXPECT_EQ(std::string(s->s_name), text.substr(0, 32767));
        EXPECT_EQ(gensym(text.c_str()), s) << "the same long text must find its record";
        EXPECT_EQ(gensym(text.substr(0, 32767).c_str()), s);
    }
    // Later records go to fresh pools and leave the full-length texts alone.
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(gensym(fresh_text("after", i).c_str()), nullptr);
    EXPECT_EQ(std::string(whole->s_name), exact);
}

TEST_F(SymbolContext, FlagAndNumberAreKept)
{
    EXPECT_EQ(utils_contextinuse(), 0);
    EXPECT_EQ(utils_usecontext(0), 0);
    EXPECT_EQ(utils_usecontext(1), 0);
    EXPECT_EQ(utils_usecontext(1), 1);
    EXPECT_EQ(utils_contextinuse(), 1);
    EXPECT_EQ(utils_usecontext(static_cast<short>(-5)), 1);
    EXPECT_EQ(utils_contextinuse(), 1);

    struct Case {
        long n;
        long number;
    } cases[] = {{0, 0}, {7, 7}, {42, 42}, {999, 999}, {1042, 42}, {-7, 993}};
    for (const Case &c : cases) {
        utils_setcontext(nullptr, c.n);
        EXPECT_EQ(utils_getcontextnumber(), c.number) << c.n;
    }
}

TEST_F(SymbolContext, DashesBecomeTheContextNumber)
{
    struct Case {
        short flag;
        long context;
        const char *text;
        const char *expected;
    } cases[] = {
        {0, 42, "---abc", "---abc"}, {1, 42, "---abc", "042abc"}, {1, 42, "----abc", "----abc"},
        {1, 7, "---foo", "007foo"},  {1, 7, "---", "007"},         {1, 7, "--foo", "--foo"},
        {1, 999, "---", "999"},      {1, 3, "a---b", "a---b"},
    };
    for (const Case &c : cases) {
        utils_usecontext(c.flag);
        utils_setcontext(nullptr, c.context);
        t_symbol *s = gensym(c.text);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->s_name, c.expected) << c.text;
        utils_usecontext(0);
        EXPECT_EQ(gensym(c.expected), s) << "the substituted text is an ordinary name";
    }
}

TEST_F(SymbolContext, LongSubstitutedTextsAreCutAndNeverOverflow)
{
    utils_usecontext(1);
    utils_setcontext(nullptr, 12);
    std::string text = "---" + std::string(50000, 'z');
    t_symbol *s = gensym(text.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::strlen(s->s_name), 32767u);
    EXPECT_EQ(std::string(s->s_name, 5), "012zz");
    EXPECT_EQ(gensym(text.c_str()), s);
    utils_usecontext(0);
    EXPECT_EQ(gensym(("012" + std::string(32764, 'z')).c_str()), s);
}

TEST(Symbol, EightThreadsInterningTheSameNamesGetOneRecordEach)
{
    constexpr int kNames = 100000;
    constexpr int kThreads = 8;
    std::vector<std::string> names;
    names.reserve(kNames);
    for (int i = 0; i < kNames; ++i)
        names.push_back(fresh_text("shared", i));

    std::vector<std::vector<t_symbol *>> got(kThreads, std::vector<t_symbol *>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread walks the names from its own starting point, so
            // several threads race to make most records.
            for (int k = 0; k < kNames; ++k) {
                int i = (k + t * (kNames / kThreads)) % kNames;
                got[t][i] = gensym(names[i].c_str());
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    for (int i = 0; i < kNames; ++i) {
        t_symbol *s = gensym(names[i].c_str());
        ASSERT_NE(s, nullptr);
        ASSERT_STREQ(s->s_name, names[i].c_str());
        for (int t = 0; t < kThreads; ++t)
            ASSERT_EQ(got[t][i], s) << "thread " << t << " name " << names[i];
    }
}

// The table's index is replaced by a larger one as records are made;
// readers on other threads go on finding every record, the pre-declared
// and common ones too, while that happens, and nothing is made twice.
TEST(Symbol, LookUpsWhileTheTableGrowsFindEveryRecord)
{
    constexpr int kKnown = 2000;
    constexpr int kMade = 300000;
    constexpr int kReaders = 4;
    std::vector<std::string> known;
    std::vector<t_symbol *> records;
    for (int i = 0; i < kKnown; ++i) {
        known.push_back(fresh_text("known", i));
        records.push_back(gensym(known.back().c_str()));
        ASSERT_NE(records.back(), nullptr);
    }
    t_symbol *common = gensym("zoomfactor");  // a common symbol's record
    kivtest::ConsoleSink sink;
    t_atom_long before = symtab_total();
    std::atomic<bool> done{false};
    std::atomic<long> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            for (int i = t; !done.load(std::memory_order_relaxed); i = (i + 7) % kKnown) {
                if (gensym(known[i].c_str()) != records[i])
                    wrong.fetch_add(1);
                if (gensym("bang") != ps_bang || gensym("zoomfactor") != common)
                    wrong.fetch_add(1);
            }
        });
    }
    std::vector<t_symbol *> made;
    made.reserve(kMade);
    for (int i = 0; i < kMade; ++i)
        made.push_back(gensym(fresh_text("grow", i).c_str()));
    done = true;
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kMade; i += 997)
        ASSERT_EQ(gensym(fresh_text("grow", i).c_str()), made[i]) << i;
    for (int i = 0; i < kKnown; ++i)
        ASSERT_EQ(gensym(known[i].c_str()), records[i]) << i;
    EXPECT_EQ(symtab_total(), before + kMade);
}

// A batch gives what gensym gives for each text: known records, new ones
// made once even when a text comes twice, and null (with false) where the
// text is null.
TEST(Symbol, ABatchGivesWhatGensymGivesForEachText)
{
    std::string fresh = fresh_text("batch", 0);
    std::string known = fresh_text("batch", 1);
    t_symbol *made = gensym(known.c_str());
    const char *texts[] = {"int", known.c_str(), fresh.c_str(), fresh.c_str(), ""};
    t_symbol *out[std::size(texts)] = {};
    ASSERT_TRUE(symtab_gensym_many(texts, std::size(texts), out));
    EXPECT_EQ(out[0], gensym("int"));
    EXPECT_EQ(out[1], made);
    ASSERT_NE(out[2], nullptr);
    EXPECT_STREQ(out[2]->s_name, fresh.c_str());
    EXPECT_EQ(out[3], out[2]);
    EXPECT_EQ(gensym(fresh.c_str()), out[2]);
    EXPECT_EQ(out[4], ps_);

    const char *withnull[] = {"int", nullptr, known.c_str()};
    t_symbol *got[3] = {};
    EXPECT_FALSE(symtab_gensym_many(withnull, 3, got));
    EXPECT_EQ(got[0], gensym("int"));
    EXPECT_EQ(got[1], nullptr);
    EXPECT_EQ(got[2], made);
}

TEST(Symbol, TotalCountsStaticSlotsAndRunTimeRecords)
{
    kivtest::ConsoleSink sink;
    t_atom_long before = symtab_total();
    EXPECT_GT(before, 1973);
    for (int i = 0; i < 5; ++i)
        gensym(fresh_text("count", i).c_str());
    gensym(fresh_text("count", 0).c_str());  // found, not made
    gensym("int");                           // pre-declared, never chained
    EXPECT_EQ(symtab_total(), before + 5);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"1973 static symbols", "1973 static symbols"}));
}

// The heap refuses the next block: the call gives null, says why in the
// system log, and the table stays as it was, so the same text succeeds
// later.
TEST(Symbol, FailedBlockLeavesTheTableUsable)
{
    struct Case {
        const char *tag;
        size_t length;  // short names need record blocks, long ones pools
    } cases[] = {{"short", 0}, {"long", 32767}};
    for (const Case &c : cases) {
        kivtest::SyslogCapture log;
        t_symbol *kept = gensym(fresh_text(c.tag, -1).c_str());
        ASSERT_NE(kept, nullptr);
        // Made first: the hook fails C++ allocations too.
        std::vector<std::string> texts;
        for (int i = 0; i < 1000; ++i) {
            texts.push_back(fresh_text(c.tag, i));
            if (c.length)
                texts.back().resize(c.length, 'w');
        }
        sysmem_test_failnth(1);
        std::string failed;
        for (const std::string &text : texts) {
            if (!gensym(text.c_str())) {
                failed = text;  // the countdown is over: this copy may allocate
                break;
            }
        }
        sysmem_test_failnth(0);
        ASSERT_FALSE(failed.empty()) << c.tag;
        EXPECT_TRUE(log.contains("no space for new symbol") || log.contains("no space for new string"))
            << c.tag;
        t_symbol *later = gensym(failed.c_str());
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(std::string(later->s_name), failed);
        EXPECT_EQ(gensym(failed.c_str()), later);
        EXPECT_EQ(gensym(fresh_text(c.tag, -1).c_str()), kept);
    }
}

TEST(Symbol, CompareOrdersByBytes)
{
    struct Case {
        const char *a;
        const char *b;
        long expected;
    } cases[] = {{"abc", "abd", 1}, {"abd", "abc", 0}, {"abc", "abc", 1}, {"", "a", 1},
                 {"a", "", 0},      {"B", "a", 1},     {"\xc3\xa9", "z", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(symbol_compare(gensym(c.a), gensym(c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST(Symbol, StripQuotesGivesTheTextBetweenThem)
{
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"\"a b\"", "a b"}, {"\"abc", "\"abc"}, {"abc\"", "abc\""}, {"", ""},
        {"\"", ""},         {"\"\"", ""},       {"plain", "plain"}, {"\"\"\"", "\""},
    };
    for (const Case &c : cases) {
        t_symbol *s = gensym(c.text);
        t_symbol *stripped = symbol_stripquotes(s);
        ASSERT_NE(stripped, nullptr) << c.text;
        EXPECT_STREQ(stripped->s_name, c.expected) << c.text;
        EXPECT_EQ(stripped, gensym(c.expected));
        EXPECT_STREQ(s->s_name, c.text) << "the record's own text never changes";
    }
    EXPECT_EQ(symbol_stripquotes(ps_), ps_);
    EXPECT_EQ(symbol_stripquotes(nullptr), nullptr);
}

TEST(Symbol, InitIsDoneOnce)
{
    t_symbol *before = gensym("int");
    t_symbol *made = gensym(fresh_text("kept", 0).c_str());
    mess_init();
    EXPECT_EQ(gensym("int"), before);
    EXPECT_EQ(gensym(fresh_text("kept", 0).c_str()), made);
}

}  // namespace
