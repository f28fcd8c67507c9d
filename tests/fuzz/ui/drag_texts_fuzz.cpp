// Fuzz target for what other applications and the toolkit hand the drag:
// any text dropped (colours, addresses, anything), any text as a drag's
// description, and any paths as a file drag. No text may name a drag but
// the shared drag's own description; colours keep their components in
// 0..1 and their keys under 128 bytes; equal sets of paths share a key,
// different ones do not; names stay within their buffers, cut at a
// character boundary; the menu texts of any description hold the name as
// it is.
#include <fuzzer/FuzzedDataProvider.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/attr.h"
#include "kiv/jdrag.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/drag/jdrag_internal.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("drag_texts_fuzz", what, text);
}

void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    juce::MessageManager::getInstance();
    kivfuzz::start_quietly();
    jdrag_initclass();
}

bool validUtf8Prefix(const char *s)
{
    return juce::CharPointer_UTF8::isValidString(s, static_cast<int>(std::strlen(s)));
}

void dropText(const std::string &text)
{
    t_jdrag *d = jdrag_fromstring(jdrag_interpretText(text).c_str());
    if (!d || jdrag_itemcount(&d->ob) != 1)
        fail("a dropped text makes one item", text);
    t_symbol *role = jdrag_itemrole(&d->ob, 0);
    if (text.rfind("color:", 0) == 0) {
        if (role != gensym("color"))
            fail("a colour text makes a colour item", text);
        double rgba[4] = {-1, -1, -1, -1};
        object_attr_getdouble_array(jdrag_getobject(&d->ob, 0), gensym("color"), 4, rgba);
        for (double v : rgba)
            if (!(v >= 0 && v <= 1))
                fail("colour components in 0..1", text);
        if (!d->key || std::strlen(d->key->s_name) >= 128)
            fail("a colour key under 128 bytes", text);
    } else if (role != gensym("url") && role != gensym("object")) {
        fail("any other text is an address", text);
    }
    const char *name = jdrag_getitemstring(&d->ob, 0, 1, 1);
    if (std::strlen(name) >= kJdragItemNameSize)
        fail("a name within its buffer", text);
}

void describe(const std::string &text)
{
    t_jdrag *shared = jdrag_shared();
    t_jdrag *named = jdrag_fromstring(text.c_str());
    if (named && named != shared)
        fail("only the shared drag is named", text);
    // A text naming the drag reads as its address.
    void *p = nullptr;
    if (named && (std::sscanf(text.c_str(), "%p", &p) != 1 || p != static_cast<void *>(shared)))
        fail("a drag named by another address", text);
    // The name goes in as it is, wherever "%s" stands.
    const std::string name = text.c_str();
    if (jdrag_formatdescription("Open %s", name.c_str()) != "Open " + name)
        fail("the name shown as it is", text);
    // Any description formats without reading beyond its text.
    (void)jdrag_formatdescription(name.c_str(), name.c_str());
}

void files(FuzzedDataProvider &in)
{
    std::vector<std::string> a, b;
    for (int i = 0, n = in.ConsumeIntegralInRange<int>(0, 4); i < n; ++i)
        a.push_back(in.ConsumeRandomLengthString(300));
    b = a;
    if (jdrag_filekey(a) != jdrag_filekey(b))
        fail("equal paths, equal keys");
    if (!a.empty()) {
        // One more, empty path is another set.
        std::vector<std::string> c = a;
        c.push_back("");
        if (jdrag_filekey(c) == jdrag_filekey(a))
            fail("another set, the same key");
    }
    t_jdrag *d = jdrag_filedrag(a, nullptr);
    if (!d)
        return;
    for (long i = 0; i < jdrag_itemcount(&d->ob); ++i) {
        const char *name = jdrag_getitemstring(&d->ob, i, 0, 0);
        if (std::strlen(name) >= kJdragItemNameSize)
            fail("a file name within its buffer");
        if (!validUtf8Prefix(name) && validUtf8Prefix(a[static_cast<size_t>(i)].c_str()))
            fail("a valid name cut inside a character", name);
    }
    jdrag_path_process(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: dropText(in.ConsumeRandomLengthString(400)); break;
        case 1: dropText("color: " + in.ConsumeRandomLengthString(20)); break;
        case 2: describe(in.ConsumeRandomLengthString(64)); break;
        default: files(in); break;
        }
    }
    return 0;
}
