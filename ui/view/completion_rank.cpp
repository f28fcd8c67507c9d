/*
 * Reorders an autocompletion query's parallel name and data arrays in place, and loads the table
 * of preferred names that can decide the top place. The ranking sorts candidates into an exact
 * match, names with the typed prefix and the others, splits the latter two by whether the history
 * knows them, picks one top entry, then joins the lists and writes them back. It reads neither
 * file nor global table itself: the caller passes in the history and the winners, the latter as
 * loaded once by completion_winners and shared from then on.
 */
#include "ui/view/completion_rank.h"

#include <strings.h>

#include <algorithm>
#include <unordered_map>
#include <cstring>
#include <vector>

#include "kiv/atom.h"
#include "kiv/dictutil.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

struct Entry {
    t_symbol *name;
    void *data;
    t_atom_long used;
};

// Only the presence of the name counts; the stored value is ignored.
bool held(t_hashtab *table, t_symbol *name)
{
    void *v = nullptr;
    return table && name && hashtab_lookup(table, name, &v) == 0;
}

// The history's last-use values, read once for a ranking (a table look-up
// per candidate costs more than the rest of the ranking).
std::unordered_map<t_symbol *, t_atom_long> lastUses(t_hashtab *history)
{
    std::unordered_map<t_symbol *, t_atom_long> uses;
    long n = 0;
    t_symbol **keys = nullptr;
    if (!history || hashtab_getkeys(history, &n, &keys) != 0)
        return uses;
    uses.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i) {
        t_atom_long v = 0;
        // A stored value of 0 is dropped here, so such a name ranks as if it had never been used.
        if (keys[i] && hashtab_lookuplong(history, keys[i], &v) == 0 && v)
            uses[keys[i]] = v;
    }
    sysmem_freeptr(keys);
    return uses;
}

// With n at 0 this accepts every name, so when nothing is typed all non-null candidates count as
// prefix matches.
bool beginsWith(const char *name, const char *typed, size_t n) { return strncasecmp(name, typed, n) == 0; }

// Takes the first entry the test accepts out of the list.
template <typename Test>
bool takeFirst(std::vector<Entry> &list, Test test, Entry &out)
{
    auto it = std::find_if(list.begin(), list.end(), test);
    if (it == list.end())
        return false;
    out = *it;
    // The entry must leave its list, or it would appear again when the lists are joined behind the
    // top.
    list.erase(it);
    return true;
}

void readNames(t_dictionary *d, t_symbol *key, t_hashtab *table)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!table || dictionary_getatoms_ext(d, key, 1, &ac, &av) != 0 || !av)
        return;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_SYM && atom_getsym(av + i))
            hashtab_storelong(table, atom_getsym(av + i), 1);
}

}  // namespace

void completion_sort2(const char *typed, t_symbol **names, void **data, long count, t_hashtab *history,
                      t_hashtab *winners)
{
    if (!names || count <= 0)
        return;
    if (!typed)
        typed = "";
    const size_t n = std::strlen(typed);
    bool haveExact = false;
    Entry exact{};
    std::vector<Entry> prefix, other;
    for (long i = 0; i < count; ++i) {
        Entry e{names[i], data ? data[i] : nullptr, 0};
        if (!e.name) {
            // A null name keeps its place among the others, so its data is not lost and the count
            // still adds up.
            other.push_back(e);
            continue;
        }
        // Only the first match ignoring case is the exact one: for "foo", a later "Foo" falls
        // through to the prefix names.
        if (!haveExact && strcasecmp(e.name->s_name, typed) == 0) {
            exact = e;
            haveExact = true;
        } else if (beginsWith(e.name->s_name, typed, n)) {
            prefix.push_back(e);
        } else {
            other.push_back(e);
        }
    }
    std::vector<Entry> prefixUsed, otherUsed;
    if (history) {
        const std::unordered_map<t_symbol *, t_atom_long> uses = lastUses(history);
        auto split = [&](std::vector<Entry> &from, std::vector<Entry> &used) {
            std::vector<Entry> rest;
            rest.reserve(from.size());
            for (Entry &e : from) {
                // The look-up is by symbol pointer, so unlike the typed text, history
                // distinguishes case.
                auto it = uses.find(e.name);
                e.used = it == uses.end() ? 0 : it->second;
                (e.used ? used : rest).push_back(e);
            }
            from.swap(rest);
            // Stable, so names with equal last-use values stay in the query's order.
            std::stable_sort(used.begin(), used.end(), [](const Entry &a, const Entry &b) { return a.used > b.used; });
        };
        split(prefix, prefixUsed);
        split(other, otherUsed);
    }
    auto isWinner = [&](const Entry &e) { return held(winners, e.name); };
    auto any = [](const Entry &) { return true; };
    Entry top{};
    bool haveTop = haveExact;
    // The first take that succeeds ends the chain. For "met" with metro, meter and comet, comet in
    // the history and meter a winner, meter becomes top and the result is meter, comet, metro.
    if (haveExact)
        top = exact;
    else
        haveTop = takeFirst(prefixUsed, any, top) || takeFirst(prefix, isWinner, top) || takeFirst(prefix, any, top) ||
                  takeFirst(otherUsed, any, top) || takeFirst(other, isWinner, top) || takeFirst(other, any, top);

    std::vector<Entry> result;
    result.reserve(static_cast<size_t>(count));
    if (haveTop)
        result.push_back(top);
    // Each candidate is in exactly one of these lists or is the top, which keeps the result as
    // long as the input.
    for (auto *list : {&prefixUsed, &otherUsed, &prefix, &other})
        result.insert(result.end(), list->begin(), list->end());
    const long got = static_cast<long>(result.size());
    for (long i = 0; i < got && i < count; ++i) {
        names[i] = result[static_cast<size_t>(i)].name;
        if (data)
            data[i] = result[static_cast<size_t>(i)].data;
    }
    if (got != count)
        cpost("we lost %d entries along the way\n", static_cast<int>(count - got));
}

void completion_readwinners(t_dictionary *d, t_hashtab *winners, t_hashtab *losers)
{
    if (!d)
        return;
    long numkeys = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &numkeys, &keys) != 0)
        return;
    t_symbol *winnersKey = gensym("winners"), *losersKey = gensym("losers");
    for (long i = 0; i < numkeys; ++i) {
        if (!dictionary_entryisdictionary(d, keys[i]))
            continue;
        t_object *entry = nullptr;
        if (dictionary_getdictionary(d, keys[i], &entry) != 0 || !entry)
            continue;
        readNames(reinterpret_cast<t_dictionary *>(entry), winnersKey, winners);
        readNames(reinterpret_cast<t_dictionary *>(entry), losersKey, losers);
    }
    if (keys)
        dictionary_freekeys(d, numkeys, keys);
}

t_hashtab *completion_winners()
{
    static t_hashtab *winners = nullptr;
    // The table is set before the file is read, so a failed read leaves it empty and is not tried
    // again.
    if (winners)
        return winners;
    winners = hashtab_new(0);
    // The losers play no part in the ranking: read and dropped.
    t_hashtab *losers = hashtab_new(0);
    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) == 0 && folder) {
        t_dictionary *d = nullptr;
        if (dictionary_read("winners.json", folder, &d) == 0 && d) {
            completion_readwinners(d, winners, losers);
            object_free(d);
        }
    }
    hashtab_chuck(losers);
    return winners;
}
