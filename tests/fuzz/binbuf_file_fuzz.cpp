// Fuzz target for binary message files: any bytes (behind a valid header
// half of the time) are read into a binbuf; what reads is written again,
// read again and written again. Beside the sanitizers' checks it asserts
// that a file that reads round-trips exactly: the second reading gives the
// same atoms and the second writing the same bytes. The same bytes are
// then evaluated without a binbuf (bf_singlefast), with no receivers bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "kernel/data/binbuf_internal.h"
#include "kernel/data/bytestream_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/bytestream.h"
#include "kiv/charset.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "tests/kernel/data/binbuf_testutil.h"

namespace {

using kivtest::atoms_of;

[[noreturn]] void fail(const char *what)
{
    kivfuzz::fail("binbuf_file_fuzz", what);
}

t_handle handle_of(const std::string &bytes)
{
    t_handle h = sysmem_newhandle(bytes.size());
    if (!h || sysmem_handlesize(h) != bytes.size())
        fail("no handle");
    if (!bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// Reads the bytes into the binbuf: binbuf_frombinary's result.
short read_into(void *b, const std::string &bytes)
{
    t_handle h = handle_of(bytes);
    t_toolfile *tf = toolfile_fromhandle(h, static_cast<t_atom_long>(bytes.size()));
    short r = binbuf_frombinary(static_cast<t_binbuf *>(b), tf, "fuzz");
    toolfile_close(tf, false);
    sysmem_freehandle(h);
    return r;
}

std::string write_from(void *b)
{
    t_handle h = sysmem_newhandle(0);
    t_toolfile *tf = toolfile_tohandle(h);
    if (binbuf_tobinary(static_cast<t_binbuf *>(b), tf) != 0)
        fail("a binbuf that was read can't be written");
    if (toolfile_close(tf, true) != 0)
        fail("writing to memory failed");
    std::string bytes(*h ? *h : "", sysmem_handlesize(h));
    sysmem_freehandle(h);
    return bytes;
}

bool same_atoms(const std::vector<t_atom> &a, const std::vector<t_atom> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].a_type != b[i].a_type)
            return false;
        if (a[i].a_type != A_SEMI && a[i].a_type != A_COMMA &&
            std::memcmp(&a[i].a_w, &b[i].a_w, sizeof a[i].a_w) != 0)
            return false;
    }
    return true;
}

void check_roundtrip(const std::string &bytes)
{
    void *first = binbuf_new();
    void *second = binbuf_new();
    short r = read_into(first, bytes);
    if (r != 0 && binbuf_countatoms(first) != 0)
        fail("a refused file left atoms behind");
    if (r == 0) {
        std::string written = write_from(first);
        if (read_into(second, written) != 0)
            fail("a written file does not read");
        if (!same_atoms(atoms_of(first), atoms_of(second)))
            fail("atoms differ after a round trip");
        if (write_from(second) != written)
            fail("writing is not a fixed point");
    }
    object_free(first);
    object_free(second);
}

void check_eval(const std::string &bytes)
{
    t_handle h = handle_of(bytes);
    t_atom args[2];
    atom_setlong(&args[0], 0);
    atom_setlong(&args[1], 1);
    bf_singlefast(h, static_cast<long>(bytes.size()), 2, args);
    sysmem_freehandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    std::string bytes(reinterpret_cast<const char *>(data), size);
    // Most damaged inputs would stop at the header: half of them get one.
    if (size > 0 && (data[0] & 1))
        bytes = std::string("\x02\x00\x00\x00", 4) + bytes.substr(1);
    check_roundtrip(bytes);
    check_eval(bytes);
    return 0;
}
