// Parsing version texts and ordering them by semantic-versioning precedence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kiv/random.h"

namespace {

// A parsed version that releases its texts.
struct Version {
    // Value-initialised, so both text pointers are null before the parse. The destructor passes
    // them to semver_free even when the parse stored nothing.
    t_semver v{};
    long rc = 0;
    explicit Version(const char *text, int32_t fill = 0)
    {
        // The three numbers start from fill, so a test can tell a number the parser wrote from one
        // it left alone: "1.2" with fill 9 reads back as 1, 2, 9.
        v.major = v.minor = v.patch = fill;
        rc = semver_parse(text, &v);
    }
    // Runs after failed parses too, since "1.x.3-pre+meta" gives -1 and still leaves two texts in
    // v. Don't copy a Version: both copies would pass the same pointers to semver_free.
    ~Version() { semver_free(&v); }
};

// Keeps a missing text apart from an empty one: "1.0.0+" must give "" as metadata, while "1.2.3"
// must give null.
const char *orNull(const char *text)
{
    return text ? text : "(null)";
}

TEST(Semver, ValidTexts)
{
    struct Case {
        std::string text;
        long valid;
    };
    // Only the characters and the length count here, not the shape: "abc-XYZ" and the empty text
    // pass, while a blank, an underscore or a non-ASCII byte fails. 255 characters are the most
    // accepted.
    const Case cases[] = {
        {"1.2.3-beta.2+build.7", 1}, {"", 1},           {"abc-XYZ", 1},          {"1.2.3 ", 0},
        {"1.2.3_4", 0},              {"1.2.\xc3\xa9", 0}, {std::string(255, '1'), 1}, {std::string(256, '1'), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(semver_is_valid(c.text.c_str()), c.valid) << c.text;
    EXPECT_EQ(semver_is_valid(nullptr), 0);
}

TEST(Semver, ParseSplitsNumbersPrereleaseAndMetadata)
{
    struct Case {
        std::string text;
        long rc;
        int32_t major, minor, patch;   // the record starts at 9, 9, 9
        const char *prerelease;
        const char *metadata;
    };
    // The value 7 written with 50 digits. It is accepted, but one more leading zero is refused, so
    // the limit is on the digits and not on the value.
    const std::string fifty = std::string(49, '0') + "7";
    // The first hyphen opens the pre-release and later ones belong to the text, so "1.0.0-x-y+a-b"
    // splits into "x-y" and "a-b". An empty field counts as 0 ("1..3"), but an absent one is not
    // written ("1.2" keeps the 9). 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, so it
    // has to be refused.
    const Case cases[] = {
        {"1.2.3-beta.2+build.7", 0, 1, 2, 3, "beta.2", "build.7"},
        {"1.0.0-x-y+a-b", 0, 1, 0, 0, "x-y", "a-b"},
        {"1.2.3-rc.1", 0, 1, 2, 3, "rc.1", nullptr},
        {"1.2.3+meta", 0, 1, 2, 3, nullptr, "meta"},
        {"1.0.0+", 0, 1, 0, 0, nullptr, ""},
        {"1.2", 0, 1, 2, 9, nullptr, nullptr},
        {"1..3", 0, 1, 0, 3, nullptr, nullptr},
        {"1.2.3.4", 0, 1, 2, 3, nullptr, nullptr},
        {"1.2.3.4.x", 0, 1, 2, 3, nullptr, nullptr},
        {"1.2.3." + fifty, 0, 1, 2, 3, nullptr, nullptr},
        {fifty + ".0.1", 0, 7, 0, 1, nullptr, nullptr},
        {"2147483647.0.0", 0, 2147483647, 0, 0, nullptr, nullptr},
        // Failures leave the numbers as they were.
        {"1.2.x", -1, 9, 9, 9, nullptr, nullptr},
        {"1.2.3.x", -1, 9, 9, 9, nullptr, nullptr},
        {"1.2.3 ", -1, 9, 9, 9, nullptr, nullptr},
        {"garbage", -1, 9, 9, 9, nullptr, nullptr},
        {"0" + fifty + ".0.0", -1, 9, 9, 9, nullptr, nullptr},
        {"4294967297.0.0", -1, 9, 9, 9, nullptr, nullptr},
        // Texts split off before the failure stay for semver_free.
        {"1.x.3-pre+meta", -1, 9, 9, 9, "pre", "meta"},
    };
    for (const Case &c : cases) {
        Version v(c.text.c_str(), 9);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(v.rc, c.rc);
        EXPECT_EQ(v.v.major, c.major);
        EXPECT_EQ(v.v.minor, c.minor);
        EXPECT_EQ(v.v.patch, c.patch);
        EXPECT_STREQ(orNull(v.v.prerelease), orNull(c.prerelease));
        EXPECT_STREQ(orNull(v.v.metadata), orNull(c.metadata));
    }
}

TEST(Semver, NullArgumentsAreRefused)
{
    t_semver v{};
    EXPECT_EQ(semver_parse(nullptr, &v), -1);
    EXPECT_EQ(semver_parse("1.0.0", nullptr), -1);
    semver_free(nullptr);
}

TEST(Semver, FailedTextCopyGivesMinusOneAndLeaksNothing)
{
    {
        // Makes the first allocation from here on fail. This text has no pre-release, so that
        // allocation is the metadata copy. The 0 below switches the failure off again before other
        // code allocates.
        sysmem_test_failnth(1);
        Version v("1.0.0+meta");
        sysmem_test_failnth(0);
        EXPECT_EQ(v.rc, -1);
        EXPECT_EQ(v.v.metadata, nullptr);
    }
    {
        sysmem_test_failnth(2);   // the metadata copy succeeds, the pre-release copy fails
        Version v("1.0.0-pre+meta");
        sysmem_test_failnth(0);
        EXPECT_EQ(v.rc, -1);
        // The copy made before the failure stays in the record, and the destructor of Version
        // releases it.
        EXPECT_STREQ(orNull(v.v.metadata), "meta");
        EXPECT_EQ(v.v.prerelease, nullptr);
    }
}

TEST(Semver, PrecedenceChain)
{
    // Listed in ascending precedence, so the positions alone give the expected answer for all 121
    // pairs. A new entry must go in at its proper rank.
    const char *chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "2.0.0",        "2.1.0",         "2.1.1"};
    const size_t n = sizeof chain / sizeof chain[0];
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            Version a(chain[i]);
            Version b(chain[j]);
            ASSERT_EQ(a.rc, 0);
            // For example, "1.0.0-beta.2" (4) against "1.0.0-beta.11" (5) gives -1: 2 is below 11
            // as a number, although "11" sorts before "2" as text.
            long expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(semver_compare(a.v, b.v), expected) << chain[i] << " against " << chain[j];
            EXPECT_EQ(semver_gte(a.v, b.v), i >= j ? 1 : 0) << chain[i] << " against " << chain[j];
        }
    }
}

TEST(Semver, CompareCases)
{
    struct Case {
        const char *a;
        const char *b;
        long expected;
    };
    // A shorter list of identifiers ranks below a longer one that starts the same, and a numeric
    // identifier ranks below one with letters. 4294967296 cut to 32 bits would be 0 and rank below
    // 1. The last pair does not fit 64 bits either: 20 digits against 21.
    const Case cases[] = {
        {"1.0.0+build.1", "1.0.0+build.2", 0},
        {"1.10.0", "1.9.0", 1},
        {"1.0.10", "1.0.9", 1},
        {"1.0.0-a.b", "1.0.0-a.b.c", -1},
        {"1.0.0-ab", "1.0.0-abc", -1},
        {"1.0.0-b", "1.0.0-abc", 1},
        {"1.0.0-1", "1.0.0-a", -1},
        {"1.0.0-rc.01", "1.0.0-rc.1", 0},
        // Numeric identifiers past 32 bits still compare by value.
        {"1.0.0-rc.4294967296", "1.0.0-rc.1", 1},
        {"1.0.0-rc.99999999999999999999", "1.0.0-rc.100000000000000000000", -1},
    };
    for (const Case &c : cases) {
        Version a(c.a);
        Version b(c.b);
        ASSERT_EQ(a.rc, 0) << c.a;
        ASSERT_EQ(b.rc, 0) << c.b;
        EXPECT_EQ(semver_compare(a.v, b.v), c.expected) << c.a << " against " << c.b;
        // Swapping the sides must flip the sign, and a tie must stay 0.
        EXPECT_EQ(semver_compare(b.v, a.v), -c.expected) << c.b << " against " << c.a;
    }
}

TEST(Semver, MetadataNeverDecides)
{
    Version a("1.0.0+build.1");
    Version b("1.0.0+build.2");
    // Both directions giving 1 means the two versions tie.
    EXPECT_EQ(semver_gte(a.v, b.v), 1);
    EXPECT_EQ(semver_gte(b.v, a.v), 1);
}

TEST(Semver, PrereleaseAgainstNone)
{
    // Null stands for no pre-release, which ranks above any pre-release text.
    EXPECT_EQ(semver_compare_prerelease(nullptr, nullptr), 0);
    EXPECT_EQ(semver_compare_prerelease("alpha", nullptr), -1);
    EXPECT_EQ(semver_compare_prerelease(nullptr, "alpha"), 1);
    EXPECT_EQ(semver_compare_prerelease("alpha.1", "alpha.1"), 0);
}

}  // namespace
