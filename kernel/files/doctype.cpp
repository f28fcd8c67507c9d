/*
 * Keeps one table of document-type rows sorted by place and answers from it which row serves a
 * type, which types can be opened and which types a set of list bits names. Adding a row replaces
 * the one of the same type, and queries walk the table under its lock. Suffixes and sniffers reach
 * the file formats separately: all rows together when doctype_register_formats runs, and after
 * that each row as doctype_add takes it, with one flag telling the two phases apart.
 */
#include "kernel/files/doctype.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kiv/classlookup.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"

namespace {

// The rows in place order. The lock is taken briefly and never held
// across a call out of this file.
struct DoctypeState {
    // Guards rows only; formats is read and written without it.
    std::mutex lock;
    std::vector<const doctype *> rows;
    // The file formats have the rows' suffixes and sniffers (main thread).
    bool formats = false;
};

DoctypeState s_doctype;

// typelist_make's bits in the order their types are listed; any other bit
// follows in ascending order.
constexpr long kTypelistOrder[] = {TYPELIST_EXTERNS,        TYPELIST_DOCUMENTS, TYPELIST_COLLECTIVES,
                                   TYPELIST_PARTNERDEVICES, TYPELIST_SNAPSHOTS, TYPELIST_GENPATCHERS,
                                   TYPELIST_SNIPPETS};

// Under the lock: where the row of the type is, or end.
std::vector<const doctype *>::iterator row_of_locked(t_fourcc type)
{
    // A linear search is enough to be exact: doctype_add erases the old row of a type before
    // inserting, so a type has at most one row.
    return std::find_if(s_doctype.rows.begin(), s_doctype.rows.end(),
                        [type](const doctype *r) { return r->type == type; });
}

// Each of the row's suffixes that the file formats do not yet know for its
// type is added to them (an existing pair keeps its description), and its
// sniffer is installed.
void register_formats(const doctype *row)
{
    if (row->sniff)
        fileformat_installsniffer(row->type, row->sniff, row->snifflength, nullptr);
    if (!row->suffixes)
        return;
    const char *p = row->suffixes;
    while (*p) {
        while (*p == ' ')
            ++p;
        const char *end = p;
        while (*end && *end != ' ')
            ++end;
        std::string suffix(p, end);
        p = end;
        // A word without a leading dot, a lone dot and a suffix that would not fit with its
        // terminator are skipped; the rest of the list is still read.
        if (suffix.size() < 2 || suffix[0] != '.' || suffix.size() >= KIV_SUFFIX_CHARS)
            continue;
        const std::string probe = "x" + suffix;
        char known[KIV_SUFFIX_CHARS] = {};
        // The probe is a made-up file name such as "x.kivpat", since the look-up takes names. It
        // is asked for this row's type alone, so a suffix known only for another type still gets a
        // second row. Without the check, fileformat_add would replace an existing description with
        // the empty symbol.
        if (!fileformat_typesuffix(probe.c_str(), known, &row->type, 1))
            fileformat_add(gensym(suffix.c_str()), row->type, 0, nullptr, nullptr);
    }
}

std::string type_text(t_fourcc type)
{
    char text[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
                    static_cast<char>(type), 0};
    return text;
}

}  // namespace

const doctype *doctype_add(const doctype *row)
{
    if (!row)
        return nullptr;
    const doctype *previous = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_doctype.lock);
        // The whole table is checked before anything is erased, so a refusal leaves it unchanged.
        // A row of the same type is exempt and may keep its place or move.
        for (const doctype *r : s_doctype.rows) {
            if (r->type != row->type && r->place == row->place) {
                cpost("doctype_add: place %ld of %s is taken\n", row->place, type_text(row->type).c_str());
                return nullptr;
            }
        }
        auto same = row_of_locked(row->type);
        if (same != s_doctype.rows.end()) {
            previous = *same;
            s_doctype.rows.erase(same);
        }
        auto at = std::upper_bound(s_doctype.rows.begin(), s_doctype.rows.end(), row->place,
                                   [](long place, const doctype *r) { return place < r->place; });
        s_doctype.rows.insert(at, row);
    }
    // Done after the lock is released, because it calls into the file formats. Before the flag is
    // set the row just waits: calling fileformat_add this early would create the whole registry.
    if (s_doctype.formats)
        register_formats(row);
    return previous;
}

void doctype_register_formats(void)
{
    std::vector<const doctype *> rows;
    {
        std::lock_guard<std::mutex> hold(s_doctype.lock);
        rows = s_doctype.rows;
    }
    s_doctype.formats = true;
    for (const doctype *row : rows)
        register_formats(row);
}

void doctype_forget_formats(void) { s_doctype.formats = false; }

void doctype_restore(t_fourcc type, const doctype *previous)
{
    if (previous) {
        // Going through doctype_add sorts the row in again by its own place and offers its
        // suffixes to the file formats.
        doctype_add(previous);
        return;
    }
    std::lock_guard<std::mutex> hold(s_doctype.lock);
    auto same = row_of_locked(type);
    if (same != s_doctype.rows.end())
        s_doctype.rows.erase(same);
}

const doctype *doctype_find(t_fourcc type)
{
    std::lock_guard<std::mutex> hold(s_doctype.lock);
    auto same = row_of_locked(type);
    return same == s_doctype.rows.end() ? nullptr : *same;
}

short doctype_opentypes(t_fourcc *types, short max)
{
    std::lock_guard<std::mutex> hold(s_doctype.lock);
    short n = 0;
    for (const doctype *r : s_doctype.rows)
        if (r->open && n < max) {
            if (types)
                types[n] = r->type;
            ++n;
        }
    return n;
}

short doctype_typelist(long flags, t_fourcc *types, short max)
{
    std::vector<long> bits(std::begin(kTypelistOrder), std::end(kTypelistOrder));
    unsigned long known = 0;
    for (long b : kTypelistOrder)
        known |= static_cast<unsigned long>(b);
    const auto wanted = static_cast<unsigned long>(flags);
    // The loop ends when the shift pushes the bit out of the word and leaves zero.
    for (unsigned long b = 1; b != 0; b <<= 1)
        if ((wanted & b) && !(known & b))
            bits.push_back(static_cast<long>(b));
    std::lock_guard<std::mutex> hold(s_doctype.lock);
    short n = 0;
    for (long bit : bits) {
        if (!(wanted & static_cast<unsigned long>(bit)))
            continue;
        // A row with two of the wanted bits is listed once under each.
        for (const doctype *r : s_doctype.rows)
            if ((r->typelist & bit) && n < max) {
                if (types)
                    types[n] = r->type;
                ++n;
            }
    }
    return n;
}

long doctype_open_passed(const char *, short, t_fourcc, t_object **) { return DOCTYPE_PASSED; }
