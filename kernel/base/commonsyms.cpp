// The pre-made symbol sets: the table of common symbols that plug-ins read
// by position, the pointers to pre-declared records, and the patcher and
// kernel sets. All are made once during start-up and only read afterwards.
#include "kiv/commonsyms.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "kernel/base/kernel_symbols.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/base/symbol_internal.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"

extern "C" {

t_symbol *ps_int = nullptr;
t_symbol *ps_bang = nullptr;
t_symbol *ps_float = nullptr;
t_symbol *ps_list = nullptr;
t_symbol *ps_set = nullptr;
t_symbol *ps_in1 = nullptr;
t_symbol *ps_in2 = nullptr;
t_symbol *ps_ft1 = nullptr;
t_symbol *ps_ft2 = nullptr;
t_symbol *ps_assist = nullptr;
t_symbol *ps_anything = nullptr;
t_symbol *ps_dblclick = nullptr;
t_symbol *ps_click = nullptr;
t_symbol *ps_enable = nullptr;
t_symbol *ps_update = nullptr;
t_symbol *ps_symbol = nullptr;
t_symbol *ps_monitor = nullptr;

#define KIV_PATCHER_SYMBOL(pointer, text) t_symbol *pointer = nullptr;
#define KIV_KERNEL_SYMBOL(pointer, text) t_symbol *pointer = nullptr;
#define KIV_KERNEL_SYMBOL_TR(pointer, text) t_symbol *pointer = nullptr;
#include "kernel/base/symbol_names.inc"
#undef KIV_PATCHER_SYMBOL
#undef KIV_KERNEL_SYMBOL
#undef KIV_KERNEL_SYMBOL_TR

t_symbol *ps_All = nullptr;

}  // extern "C"

namespace {

struct commonsyms_state {
    // The table: published once by compare-and-swap (racing first calls
    // keep one table), loaded with acquire by any thread, never freed.
    std::atomic<t_common_symbols_table *> table{nullptr};
};

commonsyms_state s_commonsyms;

struct named_pointer {
    t_symbol **pointer;
    const char *text;
};

const named_pointer k_predeclared_pointers[] = {
    {&ps_int, "int"},       {&ps_bang, "bang"},         {&ps_float, "float"},
    {&ps_list, "list"},     {&ps_set, "set"},           {&ps_in1, "in1"},
    {&ps_in2, "in2"},       {&ps_ft1, "ft1"},           {&ps_ft2, "ft2"},
    {&ps_assist, "assist"}, {&ps_anything, "anything"}, {&ps_dblclick, "dblclick"},
    {&ps_click, "click"},   {&ps_enable, "enable"},     {&ps_update, "update"},
    {&ps_symbol, "symbol"}, {&ps_monitor, "monitor"},
};

const named_pointer k_patcher_pointers[] = {
#define KIV_PATCHER_SYMBOL(pointer, text) {&pointer, text},
#include "kernel/base/symbol_names.inc"
#undef KIV_PATCHER_SYMBOL
};
static_assert(std::size(k_patcher_pointers) == 202, "202 patcher symbols");

const named_pointer k_kernel_pointers[] = {
#define KIV_KERNEL_SYMBOL(pointer, text) {&pointer, text},
#include "kernel/base/symbol_names.inc"
#undef KIV_KERNEL_SYMBOL
};

const named_pointer k_kernel_translated_pointers[] = {
#define KIV_KERNEL_SYMBOL_TR(pointer, text) {&pointer, text},
#include "kernel/base/symbol_names.inc"
#undef KIV_KERNEL_SYMBOL_TR
};
// With ps_All, the kernel set has 70 pointers.
static_assert(std::size(k_kernel_pointers) + std::size(k_kernel_translated_pointers) + 1 == 70,
              "70 kernel symbols");

// ps_All: the translation of "All", a blank and U+25BE, composed in 32
// bytes. A translation too long for that (over 27 bytes) is not cut in the
// middle of a character: the English text is used instead.
void commonsyms_make_all()
{
    constexpr size_t kRoom = 32;
    static const char kTriangle[] = " \xE2\x96\xBE";
    const char *all = str_tr("All");
    size_t len = all ? std::strlen(all) : 0;
    if (!all || len + sizeof kTriangle > kRoom) {
        all = "All";
        len = 3;
    }
    char text[kRoom];
    std::memcpy(text, all, len);
    std::memcpy(text + len, kTriangle, sizeof kTriangle);
    ps_All = gensym(text);
}

// Each pointer of the set to its text's symbol (null where none could be
// made), the texts interned in one batch.
template <size_t N>
void intern_set(const named_pointer (&set)[N])
{
    const char *texts[N];
    t_symbol *records[N];
    for (size_t i = 0; i < N; ++i)
        texts[i] = set[i].text;
    symtab_gensym_many(texts, N, records);
    for (size_t i = 0; i < N; ++i)
        *set[i].pointer = records[i];
}

}  // namespace

extern "C" void common_symbols_init_internal(void) noexcept
{
    if (s_commonsyms.table.load(std::memory_order_acquire))
        return;
    auto *table = reinterpret_cast<t_common_symbols_table *>(sysmem_newptr(sizeof(t_common_symbols_table)));
    if (!table)
        return;
    table->version = COMMON_SYMBOLS_VERSION;
    // The symbol table makes their records with itself.
    if (!symtab_common_records(table->sym)) {
        // A table with holes would hand plug-ins null names.
        sysmem_freeptr(table);
        return;
    }
    t_common_symbols_table *expected = nullptr;
    if (!s_commonsyms.table.compare_exchange_strong(expected, table, std::memory_order_acq_rel,
                                                    std::memory_order_acquire))
        sysmem_freeptr(table);
}

extern "C" t_common_symbols_table *common_symbols_gettable(void) noexcept
{
    t_common_symbols_table *table = s_commonsyms.table.load(std::memory_order_acquire);
    if (table)
        return table;
    common_symbols_init_internal();
    return s_commonsyms.table.load(std::memory_order_acquire);
}

extern "C" void symbols_init(void) noexcept
{
    for (const named_pointer &p : k_predeclared_pointers)
        *p.pointer = symtab_predeclared_named(p.text);
    ps_ = symtab_predeclared() + (kSymtabPredeclaredCount - 1);
}

extern "C" void jpatcher_syms_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    intern_set(k_patcher_pointers);
}

extern "C" void jpatcher_kernel_syms_init(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    jpatcher_syms_init();
    intern_set(k_kernel_pointers);
    for (const named_pointer &p : k_kernel_translated_pointers)
        *p.pointer = gensym_tr(p.text);
    commonsyms_make_all();
}
