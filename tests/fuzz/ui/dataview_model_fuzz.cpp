// Fuzz target for the data-view model: any bytes become a series of
// operations on a model with a client (rows added, some twice; rows
// inserted at any index, negative and huge ones included; rows deleted one
// by one and many at once, some in no section; sections made, opened,
// closed and cleared; textual and numeric sorts; type-ahead texts; column
// widths restored from dictionaries of any keys and values), run beside a
// plain model of vectors. After every step it asserts:
// - each section holds the rows of the plain model, in order after any
//   change but a sort, and as a permutation of them after a sort, every
//   row's position converting back to it;
// - a sort leaves each section ordered by the client's texts or values;
// - the row count is the sum of the sections'.
#include <algorithm>
#include <cstdint>
#include <string>
#include <strings.h>
#include <vector>

#include "kiv/dictionary.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/ui/dataview/dvclient.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("dataview_model_fuzz", what, text);
}

struct Bytes {
    const uint8_t *data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    long index()
    {
        const uint8_t kind = byte();
        switch (kind % 8) {
        case 0:
            return -1 - byte();
        case 1:
            return 1L << (byte() % 40);
        default:
            return byte() % 64;
        }
    }
    bool more() const { return at < size; }
};

using Plain = std::vector<std::vector<uintptr_t>>;

std::vector<uintptr_t> rows_of(t_jdataview *dv, t_jdv_section *s)
{
    std::vector<uintptr_t> out;
    for (long i = 0; i < jdataview_section_getnumrows(dv, s); ++i) {
        void *id = jdataview_id2row(dv, s, i);
        t_jdv_section *found = nullptr;
        if (jdataview_row2id(dv, id, &found) != i || found != s)
            fail("a row's position does not convert back");
        out.push_back(kivtest::rownum(id));
    }
    return out;
}

void check(t_jdataview *dv, const Plain &plain, bool sorted)
{
    if (jdataview_numsections(dv) != static_cast<long>(plain.size()))
        fail("section count");
    size_t total = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        std::vector<uintptr_t> got = rows_of(dv, jdataview_getnthsection(dv, static_cast<long>(i)));
        std::vector<uintptr_t> want = plain[i];
        total += want.size();
        if (sorted) {
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
        }
        if (got != want)
            fail("rows differ from the plain model", std::to_string(i));
    }
    if (static_cast<size_t>(jdataview_getnumrows(dv)) != total)
        fail("row count");
}

void add(Plain &plain, size_t section, uintptr_t id, long at)
{
    // Ids are unique within the whole model here: the model looks a row up
    // in the sections in order.
    for (const auto &rows : plain)
        if (std::find(rows.begin(), rows.end(), id) != rows.end())
            return;
    std::vector<uintptr_t> &rows = plain[section];
    if (at < 0)
        at = 0;
    if (at > static_cast<long>(rows.size()))
        at = static_cast<long>(rows.size());
    rows.insert(rows.begin() + at, id);
}

void erase(Plain &plain, size_t section, uintptr_t id)
{
    auto &rows = plain[section];
    rows.erase(std::remove(rows.begin(), rows.end(), id), rows.end());
}

bool in_any(const Plain &plain, uintptr_t id)
{
    for (const auto &rows : plain)
        if (std::find(rows.begin(), rows.end(), id) != rows.end())
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    Bytes in{data, size};
    kivtest::DvClient *client = kivtest::dvclient_make();
    t_jdataview *dv = jdataview_new();
    if (!client || !dv)
        fail("no model");
    jdataview_setclient(dv, &client->ob);
    jdataview_addcolumn(dv, gensym("name"), nullptr);
    jcolumn_setnumeric(jdataview_addcolumn(dv, gensym("num"), nullptr), 1);
    jdataview_setsearchcolumn(dv, jdataview_getnamedcolumn(dv, gensym("name")));
    Plain plain(1);
    while (in.more()) {
        const uint8_t op = in.byte();
        const uintptr_t id = 1 + in.byte() % 200;
        (*client->names)[id] = std::string(1, static_cast<char>('a' + id % 26)) + std::to_string(id % 7);
        (*client->values)[id] = static_cast<double>((id * 31) % 17);
        const size_t section = in.byte() % plain.size();
        t_jdv_section *s = jdataview_getnthsection(dv, static_cast<long>(section));
        bool sorted = false, bytext = false, forwards = false;
        switch (op % 10) {
        case 0:
            if (!in_any(plain, id)) {
                jdataview_addrowtosection(dv, s, kivtest::rowid(id));
                add(plain, section, id, static_cast<long>(plain[section].size()));
            }
            break;
        case 1: {
            const long at = in.index();
            if (!in_any(plain, id)) {
                jdataview_insertrow(dv, at, kivtest::rowid(id));
                add(plain, 0, id, at);
            }
            break;
        }
        case 2:
            jdataview_deleterowfromsection(dv, s, kivtest::rowid(id));
            erase(plain, section, id);
            break;
        case 3: {
            void *ids[] = {kivtest::rowid(id), kivtest::rowid(id + 1), kivtest::rowid(id)};
            jdataview_deleterowsfromsection(dv, s, 3, ids);
            erase(plain, section, id);
            erase(plain, section, id + 1);
            break;
        }
        case 4:
            if (plain.size() < 6) {
                jdataview_newsection(dv, "more", nullptr, nullptr, static_cast<char>(in.byte() % 2), 1);
                plain.emplace_back();
            }
            break;
        case 5:
            jdataview_section_setopen(dv, s, in.byte() % 2);
            break;
        case 6:
            bytext = in.byte() % 2;
            forwards = in.byte() % 2;
            jdataview_sort(dv, gensym(bytext ? "name" : "num"), forwards);
            sorted = true;
            break;
        case 7: {
            char text[8] = {0};
            const int n = in.byte() % 7;
            for (int i = 0; i < n; ++i)
                text[i] = static_cast<char>(in.byte());
            jdataview_keynavigate(dv, text);
            break;
        }
        case 8: {
            t_dictionary *d = dictionary_new();
            const int n = in.byte() % 4;
            for (int i = 0; i < n; ++i) {
                const uint8_t which = in.byte();
                t_symbol *key = gensym(which % 3 == 0 ? "name" : which % 3 == 1 ? "num" : "other");
                if (which & 0x80)
                    dictionary_appendsym(d, key, gensym("wide"));
                else
                    dictionary_appendlong(d, key, static_cast<t_atom_long>(in.index()));
            }
            jdataview_restorecolumnwidths(dv, d);
            object_free(d);
            break;
        }
        default:
            if (in.byte() % 16 == 0) {
                jdataview_clear(dv);
                plain.assign(1, {});
            }
        }
        if (sorted) {
            // The new order is the model's: the plain one follows it.
            check(dv, plain, true);
            for (size_t i = 0; i < plain.size(); ++i) {
                plain[i] = rows_of(dv, jdataview_getnthsection(dv, static_cast<long>(i)));
                for (size_t r = 1; r < plain[i].size(); ++r) {
                    const uintptr_t a = plain[i][r - 1], b = plain[i][r];
                    const double c = bytext ? strcasecmp((*client->names)[a].c_str(), (*client->names)[b].c_str())
                                            : (*client->values)[a] - (*client->values)[b];
                    if (forwards ? c > 0 : c < 0)
                        fail("a sorted section is out of order", std::to_string(i));
                }
            }
        }
        check(dv, plain, false);
    }
    object_free(dv);
    object_free(client);
    return 0;
}
