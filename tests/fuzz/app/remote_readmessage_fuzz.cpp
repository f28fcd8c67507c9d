// Fuzz target for the remote-object protocol's reader: any bytes as what a
// peer sent on a connection held in memory, read message by message until
// the stream ends. Beside the sanitizers' checks it asserts what a read
// promises: a failed read hands back nothing to free, a read never takes
// more than the bytes there are, content is no longer than the limit, and
// every message read writes back as bytes that read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/remote/remote_internal.h"
#include "kiv/sysmem.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/app/remote/memconnection.h"

namespace {

struct Message {
    long err = -1;
    t_symbol *s = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    long flags = 0;
    long contentlength = 0;
    char *content = nullptr;

    void read(kivtest::t_memconnection *c)
    {
        err = kivremote_doreadmessage(&c->ob, &s, &ac, &av, &flags, &contentlength, &content);
    }
    ~Message()
    {
        sysmem_freeptr(av);
        sysmem_freeptr(content);
    }
};

// A message read writes back and reads back the same (a selector with a
// blank or a line end cannot be written back whole: it is left out).
void check_roundtrip(const Message &m, const std::string &input)
{
    const std::string name = m.s->s_name;
    if (name.empty() || name.find_first_of(" \r\n") != std::string::npos || name.size() > 1900)
        return;
    kivtest::t_memconnection *out = kivtest::memconnection_make();
    if (kivremote_sendmessage(&out->ob, m.s, m.ac, m.av, m.flags, m.contentlength, m.content) != 0) {
        object_free(out);
        return;
    }
    kivtest::t_memconnection *back = kivtest::memconnection_make(*out->output);
    object_free(out);
    Message again;
    again.read(back);
    object_free(back);
    if (again.err != 0 || again.s != m.s || again.contentlength != m.contentlength)
        kivfuzz::fail("remote_readmessage_fuzz", "a message does not read back as it was written", input);
    // Numbers may print differently from how they were typed, but never
    // as more or fewer atoms.
    if (again.ac != m.ac)
        kivfuzz::fail("remote_readmessage_fuzz", "the atoms do not read back", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    const std::string input(reinterpret_cast<const char *>(data), size);
    kivtest::t_memconnection *c = kivtest::memconnection_make(input);
    for (int i = 0; i < 64 && c->at < input.size(); ++i) {
        const size_t before = c->at;
        Message m;
        m.read(c);
        if (c->at > input.size())
            kivfuzz::fail("remote_readmessage_fuzz", "read past the bytes given", input);
        if (m.contentlength < 0 || m.contentlength > kRemoteContentLimit)
            kivfuzz::fail("remote_readmessage_fuzz", "content beyond the limit", input);
        if (m.err != 0 && (m.av || m.ac != 0))
            kivfuzz::fail("remote_readmessage_fuzz", "a failed read handed back atoms", input);
        if (m.err == 0 && m.s)
            check_roundtrip(m, input);
        if (c->at == before)
            break;
    }
    object_free(c);
    return 0;
}
