// Fuzz target for the object list: any bytes read as JSON become the list
// of "obj-qlookup.json", indexed, filtered four ways (every object, none,
// by flags, by the first letter of the input), asked for membership of
// every object in every category, and added to categories at run time.
// Beside the sanitizers' checks it asserts that each category's objects
// stay in name order (ignoring case) and that an object a query finds is
// one the category lists.
#include <strings.h>

#include <cstdint>
#include <string>

#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/objdata.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

long accept_all(void *, t_symbol *, t_symbol *, long, t_symbol *) { return 1; }
long accept_none(void *, t_symbol *, t_symbol *, long, t_symbol *) { return 0; }
long accept_palette(void *, t_symbol *, t_symbol *, long flags, t_symbol *) { return flags & OBJDATA_FLAG_PALETTE; }
long accept_letter(void *data, t_symbol *name, t_symbol *, long, t_symbol *)
{
    return name && name->s_name[0] == *static_cast<const char *>(data);
}

const char *name_of(void *obj)
{
    t_symbol *s = nullptr;
    dictionary_getsym(static_cast<t_dictionary *>(obj), gensym("name"), &s);
    return s ? s->s_name : "";
}

void check_order(t_objdata_category *c, const std::string &input)
{
    long n = static_cast<long>(linklist_getsize(c->objects));
    for (long i = 1; i < n; ++i)
        if (strcasecmp(name_of(linklist_getindex(c->objects, i - 1)), name_of(linklist_getindex(c->objects, i))) > 0)
            kivfuzz::fail("objdata_fuzz", "a category's objects are out of name order", input);
}

void filter(t_objdata_filterfn fn, void *data, const std::string &input)
{
    t_hashtab *result = objdata_performfilter(fn, data, 0, 0, nullptr);
    if (!result)
        return;
    long count = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(result, &count, &keys);
    for (long i = 0; i < count; ++i) {
        void *c = nullptr;
        if (hashtab_lookup(result, keys[i], &c) == 0 && c)
            check_order(static_cast<t_objdata_category *>(c), input);
    }
    sysmem_freeptr(keys);
    objdata_freefilter(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    std::string input(reinterpret_cast<const char *>(data), size);
    t_dictionary *list = dictionary_fromjson(input.c_str());
    if (!list || objdata_init_from(list) != 0)
        return 0;
    const char letter = input.empty() ? 'a' : input[0];
    filter(accept_all, nullptr, input);
    filter(accept_none, nullptr, input);
    filter(accept_palette, nullptr, input);
    filter(accept_letter, const_cast<char *>(&letter), input);

    t_linklist *cats = objdata_categories();
    long ncats = cats ? static_cast<long>(linklist_getsize(cats)) : 0;
    for (long i = 0; i < ncats; ++i) {
        auto *c = static_cast<t_objdata_category *>(linklist_getindex(cats, i));
        check_order(c, input);
        for (long j = 0, n = static_cast<long>(linklist_getsize(c->objects)); j < n; ++j)
            if (!objdata_ismemberofcategory(gensym(name_of(linklist_getindex(c->objects, j))), c->name))
                kivfuzz::fail("objdata_fuzz", "a listed object is not a member of its category", input);
    }
    // Every object into the first and last categories, twice (once only).
    if (ncats > 0) {
        auto *first = static_cast<t_objdata_category *>(linklist_getindex(cats, 0));
        auto *last = static_cast<t_objdata_category *>(linklist_getindex(cats, ncats - 1));
        long count = 0;
        t_symbol **keys = nullptr;
        dictionary_getkeys(list, &count, &keys);
        for (long k = 0; k < count; ++k) {
            objdata_addobjecttocategory(keys[k], first->name);
            objdata_addobjecttocategory(keys[k], last->name);
            objdata_addobjecttocategory(keys[k], last->name);
        }
        if (keys)
            dictionary_freekeys(list, count, keys);
        check_order(first, input);
        check_order(last, input);
        filter(accept_all, nullptr, input);
    }
    objdata_reset();
    return 0;
}
