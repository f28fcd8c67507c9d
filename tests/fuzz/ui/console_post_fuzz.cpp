// Fuzz target for the console model: any bytes become a run of posts to a
// model of its own (kind, merge flags, object kept or freed, text bytes),
// drains, deletions and clearings. Beside the sanitizers' checks (no
// fault, nothing leaked, no row read after its release) it asserts after
// every step:
// - the error count is the number of posts of kind 1 to 3 since the last
//   clearing;
// - once drained, every live object's count is its listed rows, a freed
//   object's rows give no object, and the whole text is the rows' names
//   and texts joined as the console writes them.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/console/kivwindow.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("console_post_fuzz", what, text);
}

struct t_fuzzposter {
    t_object ob;
    t_symbol *name;
};

void fuzzposter_postname(t_fuzzposter *x, t_symbol **name) { *name = x->name; }

t_kivclass *poster_class()
{
    static t_kivclass *c = nullptr;
    if (!c) {
        auto b = classbuild<t_fuzzposter>::make<nullptr, nullptr>("consolefuzzposter");
        b.addmethod<fuzzposter_postname, A_CANT>("postname");
        b.registerclass("nobox");
        c = b.klass();
    }
    return c;
}

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool more() const { return p_ < end_; }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::string bytes(size_t n)
    {
        n = std::min(n, static_cast<size_t>(end_ - p_));
        std::string s(reinterpret_cast<const char *>(p_), n);
        p_ += n;
        return s;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

void drain(t_object *model)
{
    for (int round = 0; round < 200 && kivwindow_queued(model) > 0; ++round)
        sched_dequeue();
    for (int i = 0; i < 3; ++i)
        sched_dequeue();
}

// The counts outlast clearing: each live object's count when the model
// was last cleared.
using Bases = std::map<const void *, long>;

void check_drained(t_object *model, const std::vector<t_fuzzposter *> &live, const std::vector<void *> &freed,
                   Bases &base)
{
    long n = kivwindow_getsize(model);
    std::string expected;
    for (long i = 0; i < n; ++i) {
        Postrow *row = kivwindow_getrow(model, i);
        if (!row || !row->text)
            fail("a listed row without text");
        t_object *o = reinterpret_cast<t_object *>(1);
        object_method(model, gensym("getdata"), i, nullptr, &o, nullptr, nullptr, nullptr, nullptr);
        for (void *gone : freed)
            if (row->object == gone && o)
                fail("a freed object's row gives its object");
        if (row->name && row->name->s_name[0])
            expected += std::string(row->name->s_name) + ": ";
        expected += row->text;
        expected += '\n';
    }
    for (t_fuzzposter *x : live) {
        long rows = 0;
        for (long i = 0; i < n; ++i)
            rows += kivwindow_getrow(model, i)->object == &x->ob ? 1 : 0;
        if (kivwindow_objectcount(model, &x->ob) != base[x] + rows)
            fail("an object's count differs from its rows",
                 std::to_string(kivwindow_objectcount(model, &x->ob)) + " against " + std::to_string(rows));
    }
    t_handle all = sysmem_newhandle(1);
    if (reinterpret_cast<intptr_t>(object_method(model, gensym("getalltext"), all)) != 0 || !all || !*all)
        fail("no whole text");
    if (std::string(*all, sysmem_handlesize(all) - 1) != expected)
        fail("the whole text differs from the rows");
    sysmem_freehandle(all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    t_object *model = kivwindow_new();
    if (!model)
        fail("no model");
    std::vector<t_fuzzposter *> live;
    for (int i = 0; i < 3; ++i) {
        auto *x = static_cast<t_fuzzposter *>(object_alloc(poster_class()));
        x->name = gensym(i == 0 ? "" : i == 1 ? "named" : "jpatcher");
        live.push_back(x);
    }
    std::vector<void *> freed;
    Bases base;
    long long errors = 0;
    Reader in(data, size);
    while (in.more()) {
        uint8_t op = in.byte();
        switch (op % 8) {
        default: {  // a post
            long kind = static_cast<int8_t>(in.byte());
            long flags = in.byte();
            uint8_t who = in.byte() % 5;
            std::string text = in.bytes(in.byte() * (op & 0x80 ? 64u : 1u));
            t_object *o = who < live.size() ? &live[who]->ob : nullptr;
            if (kind == 4)
                kind = 0;  // the posters are no watchpoints
            kivwindow_poststring(model, o, kind, flags, (op & 0x40) ? nullptr : text.c_str());
            if (kind >= 1 && kind <= 3)
                ++errors;
            break;
        }
        case 5:
            drain(model);
            check_drained(model, live, freed, base);
            break;
        case 6: {  // delete some rows, or clear
            if (in.byte() & 1) {
                kivwindow_clear(model);
                errors = 0;
                for (t_fuzzposter *x : live)
                    base[x] = kivwindow_objectcount(model, &x->ob);
                break;
            }
            std::vector<Postrow *> rows;
            uint8_t step = static_cast<uint8_t>(in.byte() | 1);
            for (long i = 0; i < kivwindow_getsize(model); i += step)
                rows.push_back(kivwindow_getrow(model, i));
            rows.push_back(nullptr);  // not a row of the model: passed over
            kivwindow_delete(model, rows.data(), static_cast<long>(rows.size()));
            break;
        }
        case 7: {  // an object goes, its rows perhaps still queued
            if (live.empty())
                break;
            size_t at = in.byte() % live.size();
            freed.push_back(live[at]);
            object_free(live[at]);
            live.erase(live.begin() + static_cast<long>(at));
            break;
        }
        }
        if (kivwindow_errorcount(model) != errors)
            fail("the error count differs from the errors posted");
    }
    drain(model);
    check_drained(model, live, freed, base);
    object_free(model);
    for (t_fuzzposter *x : live)
        object_free(x);
    return 0;
}
