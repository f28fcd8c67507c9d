// Fuzz target for the JSON reader: any bytes are parsed. A failed parse
// must describe itself within the error buffer. A value that was read is
// written, the text read again and written again: beside the sanitizers'
// checks it asserts that the writer's text reads back (the reader accepts
// all the writer writes) and that writing is a fixed point after one round.
// Then every entry is fetched, turning string values into symbols. One
// text in sixteen (by its length) that reads is read again behind a run of
// blanks that makes it as long as the texts whose objects the reader sizes
// by a pre-scan: the value must write the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("json_reader_fuzz", what, text);
}

std::string write(const t_atom &value)
{
    t_jsonwriter *w = jsonwriter_new();
    jsonwriter_writeatom(w, &value);
    t_handle h = nullptr;
    if (jsonwriter_getoutput(w, &h) != 0 || !h)
        fail("jsonwriter_getoutput failed");
    std::string text(*h);
    object_free(w);
    return text;
}

bool read(t_jsonreader *x, const std::string &text, t_atom *out)
{
    return jsonreader_parse_len(x, text.data(), static_cast<t_atom_long>(text.size()), out) == 0;
}

void fetch_everything(t_dictionary *d)
{
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        dictionary_getatoms(d, keys[i], &ac, &av);
        for (long k = 0; k < ac; ++k) {
            if (atomisdictionary(&av[k]))
                fetch_everything(reinterpret_cast<t_dictionary *>(av[k].a_w.w_obj));
        }
    }
    dictionary_freekeys(d, n, keys);
}

void check(const uint8_t *data, size_t size)
{
    t_jsonreader *x = jsonreader_new();
    t_atom value;
    value.a_type = A_NOTHING;
    value.a_w.w_obj = nullptr;
    const char *text = reinterpret_cast<const char *>(data);
    if (jsonreader_parse_len(x, text, static_cast<t_atom_long>(size), &value) != 0) {
        if (value.a_type != A_NOTHING)
            fail("the output changed on failure");
        char error[JSONREADER_ERRORSTRING_SIZE + 1];
        error[JSONREADER_ERRORSTRING_SIZE] = 'X';
        jsonreader_errorstring(x, nullptr, error);
        if (error[JSONREADER_ERRORSTRING_SIZE] != 'X' || std::strlen(error) >= JSONREADER_ERRORSTRING_SIZE)
            fail("the error text overran its buffer");
        object_free(x);
        return;
    }
    std::string first = write(value);
    object_free(value.a_w.w_obj);
    if (size % 16 == 0) {
        constexpr size_t kPrescanned = 262144;
        std::string padded(text, size);
        padded.resize(std::max(kPrescanned, size), ' ');
        t_atom long_value;
        if (!read(x, padded, &long_value))
            fail("the text behind blanks does not read", std::string(text, size));
        if (write(long_value) != first)
            fail("the text behind blanks reads another value", std::string(text, size));
        object_free(long_value.a_w.w_obj);
    }
    t_atom again;
    if (!read(x, first, &again))
        fail("the writer's text does not read back", first);
    std::string second = write(again);
    if (second != first)
        fail("writing is not a fixed point", first + "\n----\n" + second);
    if (atomisdictionary(&again))
        fetch_everything(reinterpret_cast<t_dictionary *>(again.a_w.w_obj));
    object_free(again.a_w.w_obj);
    object_free(x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    check(data, size);
    return 0;
}
