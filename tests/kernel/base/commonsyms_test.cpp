// The pre-made symbol sets: the common-symbols table that plug-ins read by
// position, the pre-declared pointers and the patcher and kernel sets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "kernel/base/kernel_symbols.h"
#include "kernel/base/symbol_internal.h"
#include "kiv/commonsyms.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"

namespace {

// Checks that the ready-made symbol pointers and the common-symbols table lead to the symbols
// gensym gives for the same texts. The expected texts come from symbol_names.inc, included once
// for each array below with other macros defined, so that each inclusion yields a different part
// of the list. jpatcher_kernel_syms_init sets the patcher and kernel pointers and has to run
// before they are read. These pointers are shared by the whole program, so the last test, which
// runs it with translations installed, runs it again without them at the end.
const char *const kCommonNames[] = {
#define KIV_SYMBOL_NAMES_COMMON
#include "kernel/base/symbol_names.inc"
#undef KIV_SYMBOL_NAMES_COMMON
};

struct NamedPointer {
    // The address of the pointer, not its value: the arrays are built before a test calls
    // jpatcher_kernel_syms_init, so the symbol has to be fetched at the time of the check.
    t_symbol **pointer;
    const char *text;
};

const NamedPointer kPlainSets[] = {
#define KIV_PATCHER_SYMBOL(pointer, text) {&pointer, text},
#define KIV_KERNEL_SYMBOL(pointer, text) {&pointer, text},
#include "kernel/base/symbol_names.inc"
#undef KIV_PATCHER_SYMBOL
#undef KIV_KERNEL_SYMBOL
};

// Kept apart from the plain sets because these symbols match their listed text only while no
// translation is installed.
const NamedPointer kTranslatedSet[] = {
#define KIV_KERNEL_SYMBOL_TR(pointer, text) {&pointer, text},
#include "kernel/base/symbol_names.inc"
#undef KIV_KERNEL_SYMBOL_TR
};

// Word i of the table as a plug-in reads it: 8 * i bytes from the start.
uint64_t table_word(const t_common_symbols_table *table, size_t i)
{
    uint64_t word;
    std::memcpy(&word, reinterpret_cast<const char *>(table) + 8 * i, sizeof word);
    return word;
}

t_symbol *table_symbol(const t_common_symbols_table *table, size_t i)
{
    return reinterpret_cast<t_symbol *>(static_cast<uintptr_t>(table_word(table, i)));
}

TEST(CommonSymbols, TableHoldsTheNamesByPosition)
{
    const t_common_symbols_table *table = common_symbols_gettable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(common_symbols_gettable(), table);
    EXPECT_EQ(common_symbols, table) << "mess_init sets the program's pointer";
    // Word 0 is a number, not a symbol, so table_symbol must not be used on it and the names start
    // at word 1.
    EXPECT_EQ(table_word(table, 0), 500u);

    struct Case {
        size_t word;
        const char *text;
    } cases[] = {
        {1, "_preset"}, {125, "<default>"}, {126, "<none>"}, {161, ","},   {162, "-"},
        {163, ";"},     {164, " "},         {269, "defrect"}, {270, "defrect"}, {921, ""},
        {1043, "#B"},   {1453, "zzz"},      {1454, "Sans Serif"},
    };
    for (const Case &c : cases) {
        ASSERT_NE(table_symbol(table, c.word), nullptr) << c.word;
        EXPECT_STREQ(table_symbol(table, c.word)->s_name, c.text) << c.word;
    }
    EXPECT_EQ(table_symbol(table, 269), table_symbol(table, 270));
    // Words 268 to 270 hold one and the same symbol. Repeated entries have to stay, because
    // dropping one would shift each later name away from the position a plug-in reads.
    EXPECT_EQ(table_symbol(table, 268), table_symbol(table, 269));
    EXPECT_EQ(table_symbol(table, 921), ps_);
    EXPECT_EQ(table_symbol(table, 921), gensym(""));

    ASSERT_EQ(std::size(kCommonNames), size_t{1454});
    for (size_t i = 1; i <= 1454; ++i) {
        // The array leaves out word 0, so word i is sym[i - 1]: word 1454, "Sans Serif", is
        // sym[1453].
        EXPECT_EQ(table_symbol(table, i), table->sym[i - 1]);
        EXPECT_EQ(table_symbol(table, i), gensym(kCommonNames[i - 1])) << "word " << i;
    }
}

TEST(CommonSymbols, PredeclaredPointersAreStaticRecords)
{
    const t_symbol *first = symtab_predeclared();
    const t_symbol *end = first + kSymtabPredeclaredCount;
    struct Case {
        t_symbol *pointer;
        const char *text;
    } cases[] = {
        {ps_int, "int"},       {ps_bang, "bang"},       {ps_float, "float"},   {ps_list, "list"},
        {ps_set, "set"},       {ps_in1, "in1"},         {ps_in2, "in2"},       {ps_ft1, "ft1"},
        {ps_ft2, "ft2"},       {ps_assist, "assist"},   {ps_anything, "anything"},
        {ps_dblclick, "dblclick"}, {ps_click, "click"}, {ps_enable, "enable"}, {ps_update, "update"},
        {ps_, ""},             {ps_symbol, "symbol"},   {ps_monitor, "monitor"},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.pointer, nullptr) << c.text;
        EXPECT_STREQ(c.pointer->s_name, c.text);
        // The symbol lies inside the static array, with the end itself excluded. The next check
        // shows that gensym finds this record instead of making a second one for the text.
        EXPECT_TRUE(c.pointer >= first && c.pointer < end) << c.text;
        EXPECT_EQ(gensym(c.text), c.pointer);
    }
}

TEST(CommonSymbols, PatcherAndKernelSetsHoldTheirTexts)
{
    jpatcher_kernel_syms_init();
    for (const NamedPointer &p : kPlainSets) {
        ASSERT_NE(*p.pointer, nullptr) << p.text;
        EXPECT_EQ(*p.pointer, gensym(p.text)) << p.text;
    }
    for (const NamedPointer &p : kTranslatedSet)
        EXPECT_EQ(*p.pointer, gensym(p.text)) << "no table installed: " << p.text;
    EXPECT_EQ(ps__set, ps_set) << "\"set\" is pre-declared";
    EXPECT_STREQ(ps_jp_position->s_name, "position");
    EXPECT_STREQ(ps_pound_PD->s_name, "#PD");
    EXPECT_STREQ(ps_hashbox->s_name, "###box###");
    EXPECT_STREQ(ps_All->s_name, "All \xE2\x96\xBE");

    t_symbol *all = ps_All;
    t_symbol *bgcolor = ps_bgcolor;
    // A second run with nothing changed must give the same symbols, so pointers fetched earlier
    // stay good.
    jpatcher_kernel_syms_init();
    EXPECT_EQ(ps_All, all);
    EXPECT_EQ(ps_bgcolor, bgcolor);
}

// A translation table of the kind the localisation layer installs.
std::map<t_symbol *, t_symbol *> g_translations;

t_symbol *lookup_translation(void *, t_symbol *key)
{
    // find is used because the index operator would add an empty entry for a missing key. Null
    // tells the caller that there is no translation, and the English text stays.
    auto it = g_translations.find(key);
    return it == g_translations.end() ? nullptr : it->second;
}

TEST(CommonSymbols, KernelSetPicksUpTheInterfaceLanguage)
{
    // The arrow adds 4 bytes, a space and three for the sign. With 27 bytes of text that makes 31,
    // or 32 with the terminator; one byte more and the whole English label is used instead of a
    // shortened translation.
    struct Case {
        const char *all;
        const char *expected_all;
    } cases[] = {
        {"Alle", "Alle \xE2\x96\xBE"},
        {"Tous les éléments !!!!!!!", "Tous les éléments !!!!!!! \xE2\x96\xBE"},  // 27 bytes: fits
        {"Tous les éléments !!!!!!!!", "All \xE2\x96\xBE"},  // 28 bytes: English
    };
    for (const Case &c : cases) {
        g_translations = {{gensym("Basic"), gensym("Grundlegend")}, {gensym("All"), gensym(c.all)}};
        translation_core_install(&g_translations, lookup_translation);
        jpatcher_kernel_syms_init();
        // The table is needed only while the symbols are set, so it can be removed before the
        // checks: the pointers keep the translated symbols.
        translation_core_install(nullptr, nullptr);
        EXPECT_STREQ(ps_Basic->s_name, "Grundlegend");
        // "Color" has no entry in the table, so a partial translation leaves such symbols in
        // English.
        EXPECT_EQ(ps_Color, gensym("Color"));
        EXPECT_EQ(ps_Parameter, gensym("Parameter")) << "never translated";
        EXPECT_STREQ(ps_All->s_name, c.expected_all) << c.all;
    }
    // Sets the shared pointers back to English, so that tests running later do not find the
    // translated labels.
    jpatcher_kernel_syms_init();
    EXPECT_EQ(ps_Basic, gensym("Basic"));
}

}  // namespace
