// The program's document types, made of the rows its parts add beside
// their code: the type lists, the types a dropped file is typed against
// and the types the patcher loader reads are the program's as they always
// were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/files/doctype.h"
#include "kiv/classlookup.h"
#include "kiv/fileformat.h"

namespace {

// The first letter is in the highest byte. Each cast keeps the low 8 bits of the shifted value, so
// for "JSON" (0x4A534F4E) the shifts by 24 and 16 give 0x4A 'J' and 0x53 'S'.
std::string text_of(t_fourcc type)
{
    return {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
            static_cast<char>(type)};
}

// Keeps the order of the codes, so the comparisons below fix the order of each list as well as its
// contents.
std::vector<std::string> texts(const t_fourcc *types, short count)
{
    std::vector<std::string> out;
    for (short i = 0; i < count; ++i)
        out.push_back(text_of(types[i]));
    return out;
}

// The flags add up: "tDSP" and "gZIN" are in 0x21 but not in 0x3, so they come with 0x20, while
// "iLaX" comes with 0x2. 0x7f gives 15 types, the 9 of 0x3, the 4 of 0x5c and those two, none
// twice.
TEST(DocumentTypes, TheTypeListsAreTheProgramsOwn)
{
    const struct {
        long flags;
        std::vector<std::string> types;
    } cases[] = {
        {0x3, {"iLaX", "JSON", "kivb", "TEXT", "TyxX", "kPrj", "kZip", "mLsn", "mPak"}},
        {0x21, {"JSON", "kivb", "TEXT", "TyxX", "kPrj", "kZip", "mLsn", "mPak", "tDSP", "gZIN"}},
        {0x5c, {"kv@c", "hkvd", "kv@s", "mSnp"}},
        {0x7f,
         {"iLaX", "JSON", "kivb", "TEXT", "TyxX", "kPrj", "kZip", "mLsn", "mPak", "kv@c", "hkvd", "kv@s", "tDSP",
          "gZIN", "mSnp"}},
    };
    for (const auto &c : cases) {
        t_fourcc types[TYPELIST_MAXTYPES] = {};
        short count = 0;
        typelist_make(types, c.flags, &count);
        // A failure prints the flags in decimal, so 0x5c shows as 92.
        EXPECT_EQ(texts(types, count), c.types) << c.flags;
    }
}

// This list has an order of its own, with "iLaX" after "mPak", and leaves out "kv@s", "tDSP" and
// "gZIN", which 0x7f gives above.
TEST(DocumentTypes, DroppedFilesAreTypedAgainstTheProgramsList)
{
    t_fourcc types[64] = {};
    const short count = doctype_opentypes(types, 64);
    EXPECT_EQ(texts(types, count), (std::vector<std::string>{"JSON", "kivb", "TEXT", "TyxX", "kPrj", "kZip", "mLsn",
                                                             "mPak", "iLaX", "kv@c", "hkvd", "mSnp"}));
}

TEST(DocumentTypes, TheLoaderReadsThePatchersTypesOnly)
{
    t_fourcc types[64] = {};
    const short count = doctype_typelist(0x7f, types, 64);
    std::vector<std::string> read;
    for (short i = 0; i < count; ++i)
        if (doctype_find(types[i])->load)
            read.push_back(text_of(types[i]));
    EXPECT_EQ(read, (std::vector<std::string>{"JSON", "kivb", "TEXT", "TyxX", "hkvd"}));
    // "kSnp" has a load function yet is missing from the types read above, so 0x7f does not list
    // it and it has to be looked up by its code.
    const doctype *snippet = doctype_find(fileformat_fourcc("kSnp"));
    ASSERT_NE(snippet, nullptr);
    EXPECT_NE(snippet->load, nullptr);
    EXPECT_EQ(snippet->open, nullptr);
}

}  // namespace
