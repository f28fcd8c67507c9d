// Fuzz target for box records: any bytes are read as JSON, and a record
// that reads is handed to jbox_new of a user-interface test class in a
// patcher with arguments (so "#1".."#9" get replaced and frozen). The box
// writes its record; that text makes a second box in a fresh patcher, whose
// record must be the same text: beside the sanitizers' checks this asserts
// that a box record is a fixed point after one round.
#include <cstdint>
#include <string>

#include "kiv/binbuf.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/patcher_testutil.h"

namespace {

constexpr long kFlags = JBOX_FLAG_COLOR | JBOX_FLAG_BOXATOMS | JBOX_FLAG_FONTATTR | JBOX_FLAG_TEXTJUSTIFICATION;

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("box_record_fuzz", what, text);
}

t_dictionary *patcher_record()
{
    t_dictionary *d = dictionary_new();
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, "1001 440 foo 0.5 bar");
    dictionary_appendatoms(d, gensym("arguments"), ac, av);
    sysmem_freeptr(av);
    return d;
}

// The record of a box made from the dictionary in a fresh patcher; empty
// when no box was made.
std::string box_record(t_dictionary *record)
{
    t_dictionary *pd = patcher_record();
    std::string text;
    {
        kivtest::Patcher p(pd);
        if (!p.get())
            fail("no patcher");
        kivtest::TestBox *x = kivtest::testbox_new("fuzzbox", p, record);
        if (x)
            text = kivtest::record_json(&x->box);
    }
    object_free(pd);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    kivtest::testbox_class("fuzzbox", kFlags);
    std::string input(reinterpret_cast<const char *>(data), size);
    t_dictionary *record = dictionary_fromjson(input.c_str());
    if (!record)
        return 0;
    std::string first = box_record(record);
    object_free(record);
    if (first.empty())
        return 0;
    t_dictionary *again = dictionary_fromjson(first.c_str());
    if (!again)
        fail("a written record does not read back", first);
    std::string second = box_record(again);
    object_free(again);
    if (second != first)
        fail("a rebuilt box writes another record", first + "\n----\n" + second);
    return 0;
}
