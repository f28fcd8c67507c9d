// The translation lookups with no table, with a table installed through the
// internal installer and as a hash table, and sprintf_tr's bound and its
// check of translated formats.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/base/symbol_internal.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"

namespace {

int format_into(char *dst, size_t size, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = translation_vsnprintf(dst, size, fmt, args);
    va_end(args);
    return n;
}

class Translate : public testing::Test {
protected:
    // Installs a table made of {English, translation} pairs; a null
    // translation is an entry whose value is null.
    void install(std::vector<std::pair<const char *, const char *>> entries)
    {
        table_.clear();
        for (const auto &[english, translation] : entries)
            table_[gensym(english)] = translation ? gensym(translation) : nullptr;
        translation_core_install(&table_, lookup);
    }

    void TearDown() override { translation_core_map(nullptr); }

private:
    static t_symbol *lookup(void *table, t_symbol *key)
    {
        auto *entries = static_cast<std::map<t_symbol *, t_symbol *> *>(table);
        auto it = entries->find(key);
        return it == entries->end() ? nullptr : it->second;
    }

    std::map<t_symbol *, t_symbol *> table_;
};

TEST_F(Translate, WithoutATableTextsComeBackUnchanged)
{
    char text[] = "Open Recent";
    EXPECT_EQ(str_tr(text), text);
    EXPECT_EQ(str_tr(nullptr), nullptr);
    EXPECT_EQ(symbol_tr(gensym("Open")), gensym("Open"));
    EXPECT_EQ(symbol_tr(nullptr), nullptr);
    EXPECT_EQ(gensym_tr("Open"), gensym("Open"));
    EXPECT_EQ(gensym_tr(nullptr), nullptr);

    char dst[64];
    EXPECT_EQ(sprintf_tr(dst, "%d files in %s", 3, "folder"), 17);
    EXPECT_STREQ(dst, "3 files in folder");
}

TEST_F(Translate, InstalledTableGivesTranslations)
{
    install({{"Open", "Öffnen"}, {"Close", nullptr}});
    EXPECT_EQ(symbol_tr(gensym("Open")), gensym("Öffnen"));
    EXPECT_EQ(gensym_tr("Open"), gensym("Öffnen"));
    EXPECT_STREQ(str_tr("Open"), "Öffnen");
    // A null value is no translation.
    EXPECT_EQ(gensym_tr("Close"), gensym("Close"));
    // Untranslated: an equal text that stays valid for the whole run.
    char text[] = "Save As...";
    const char *same = str_tr(text);
    EXPECT_NE(same, text);
    EXPECT_STREQ(same, "Save As...");
    EXPECT_EQ(same, gensym("Save As...")->s_name);
    EXPECT_EQ(gensym_tr("Save As..."), gensym("Save As..."));

    translation_core_map(nullptr);
    EXPECT_EQ(str_tr(text), text);
    EXPECT_EQ(gensym_tr("Open"), gensym("Open"));
}

TEST_F(Translate, InstalledHashTableGivesTranslations)
{
    t_hashtab *table = hashtab_new(0);
    ASSERT_NE(table, nullptr);
    hashtab_storesym(table, gensym("Open"), gensym("Öffnen"));
    hashtab_storesym(table, gensym("%d of %d"), gensym("%d von %d"));
    hashtab_store(table, gensym("Close"), nullptr);  // an entry without a translation
    translation_core_map(table);

    EXPECT_EQ(gensym_tr("Open"), gensym("Öffnen"));
    EXPECT_STREQ(str_tr("Open"), "Öffnen");
    EXPECT_EQ(symbol_tr(gensym("Close")), gensym("Close"));
    EXPECT_EQ(gensym_tr("Quit"), gensym("Quit"));
    char dst[64];
    sprintf_tr(dst, "%d of %d", 1, 2);
    EXPECT_STREQ(dst, "1 von 2");

    // A translation stored later is seen at once: the table is read, not copied.
    hashtab_storesym(table, gensym("Quit"), gensym("Beenden"));
    EXPECT_EQ(gensym_tr("Quit"), gensym("Beenden"));

    translation_core_map(nullptr);
    EXPECT_EQ(gensym_tr("Open"), gensym("Open"));
    freeobject(&table->ob);
}

TEST(TranslateFormats, MatchByTheArgumentsTheyRead)
{
    struct Case {
        const char *english;
        const char *translated;
        bool match;
    } cases[] = {
        {"%d files", "%d Dateien", true},
        {"%s: %d", "%s : %5d", true},            // widths and flags may change
        {"%-8s|%.2f", "%s|%10.3f", true},
        {"%.*f", "%.*f", true},
        {"100%% of %s", "%s zu 100%%", true},
        {"no values", "keine Werte", true},
        {"%d files", "%s Dateien", false},       // another type
        {"%d of %d", "%2$d von %1$d", false},    // positions are refused
        {"%d items", "%d%n", false},             // one value too many, and %n
        {"%d", "%n", false},
        {"%ld", "%d", false},                     // another width of integer
        {"%d %s", "%s %d", false},                // another order
        {"%d", "%", false},                       // cut short
        {"%s", "%*s", false},                     // reads an extra int
        {"%s", "%ls", false},
        {"%d", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(translation_formats_match(c.english, c.translated), c.match)
            << c.english << " / " << c.translated;
}

TEST_F(Translate, SprintfUsesOnlyMatchingTranslations)
{
    install({{"%d files in %s", "%s enthält %d Dateien"}, {"%d of %d", "%d von %d"},
             {"%s saved", "%s%n gespeichert"}});
    char dst[SPRINTF_TR_MAX];
    EXPECT_EQ(sprintf_tr(dst, "%d of %d", 1, 2), 7);
    EXPECT_STREQ(dst, "1 von 2");
    sprintf_tr(dst, "%d files in %s", 3, "Mappe");
    EXPECT_STREQ(dst, "3 files in Mappe") << "mismatched conversions: the English format";
    sprintf_tr(dst, "%s saved", "x");
    EXPECT_STREQ(dst, "x saved");
    EXPECT_EQ(sprintf_tr(nullptr, "%d", 1), -1);
    EXPECT_EQ(sprintf_tr(dst, nullptr), -1);
    EXPECT_STREQ(dst, "");
}

TEST_F(Translate, SprintfNeverWritesPastItsBound)
{
    std::string longer(5000, 'L');
    install({{"Loaded %s", (longer + " %s").c_str()}});
    std::vector<char> dst(SPRINTF_TR_MAX + 64, '#');
    EXPECT_EQ(sprintf_tr(dst.data(), "Loaded %s", "patch"), SPRINTF_TR_MAX - 1);
    EXPECT_EQ(std::strlen(dst.data()), size_t{SPRINTF_TR_MAX - 1});
    for (size_t i = SPRINTF_TR_MAX; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], '#') << i;

    // The internal path takes the caller's size.
    char small[8];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(format_into(small, 6, "Loaded %s", "patch"), 5);
    EXPECT_STREQ(small, "LLLLL");
    EXPECT_EQ(small[6], '#');
}

}  // namespace
