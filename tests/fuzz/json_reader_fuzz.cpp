// Fuzz target for the JSON reader: any bytes are parsed. A failed parse
// must describe itself within the error buffer. A value that was read is
// written, the text read again and written again: beside the sanitizers'
// checks it asserts that the writer's text reads back (the reader accepts
// all the writer writes) and that writing is a fixed point after one round.
// Then every entry is fetched, turning string values into symbols. One
// text in sixteen (by its length) that reads is read again behind a run of
// blanks that makes it as long as the texts whose objects the reader sizes
// by a pre-scan: the value must write the same. Every text is also read
// keeping a patcher's box and cord records compact, as a large document's
// load does: it fails where the plain parse fails, with the same error
// text, and once every kept record is made its value writes the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/unexported.h"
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

// Makes every kept record of the top patcher's lists in place.
void make_kept(t_dictionary *top, t_jsonrecords *records)
{
    t_object *patcher = nullptr;
    if (dictionary_getdictionary(top, gensym("patcher"), &patcher) != 0 || !patcher)
        return;
    for (const char *key : {"boxes", "lines"}) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(reinterpret_cast<t_dictionary *>(patcher), gensym(key), &ac, &av) != 0)
            continue;
        for (long i = 0; i < ac; ++i) {
            if (!jsonrecords_holds(records, av + i))
                continue;
            t_atom made;
            if (jsonrecords_make(records, av + i, 1, &made) != 0 || !atomisdictionary(&made))
                fail("a kept record was not made");
            av[i] = made;
        }
    }
}

// The text read keeping its records: the value written once they are all
// made, or the error text.
std::string read_keeping(const char *text, size_t size, bool *ok)
{
    t_jsonreader *x = jsonreader_new();
    char *once = sysmem_newptr(static_cast<t_ptr_size>(size + 1));
    std::memcpy(once, text, size);
    once[size] = 0;
    t_atom value;
    t_jsonrecords *records = nullptr;
    *ok = jsonreader_parse_len_once_keeping(x, once, static_cast<t_atom_long>(size), &value, &records) == 0;
    std::string out;
    if (*ok) {
        if (atomisdictionary(&value))
            make_kept(reinterpret_cast<t_dictionary *>(value.a_w.w_obj), records);
        out = write(value);
        if (value.a_type == A_OBJ)
            object_free(value.a_w.w_obj);
    } else {
        if (records)
            fail("a failed parse kept records", std::string(text, size));
        char error[JSONREADER_ERRORSTRING_SIZE];
        jsonreader_errorstring(x, nullptr, error);
        out = error;
    }
    jsonrecords_free(records);
    sysmem_freeptr(once);
    object_free(x);
    return out;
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
        bool kept = false;
        if (read_keeping(text, size, &kept) != error || kept)
            fail("a parse keeping records fails otherwise", std::string(text, size));
        object_free(x);
        return;
    }
    std::string first = write(value);
    bool kept = false;
    if (read_keeping(text, size, &kept) != first || !kept)
        fail("a parse keeping records reads another value", std::string(text, size));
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
