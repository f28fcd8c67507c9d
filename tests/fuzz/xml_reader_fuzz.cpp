// Fuzz target for the XML reader: any bytes are parsed into a document,
// which is then written, printed, searched and gathered. Beside the
// sanitizers' checks it asserts that what the writer wrote from a document
// that read cleanly reads again without error, and that writing is a fixed
// point from the second round on (a CDATA section holding "]]>" is written
// as two sections the first time). Attribute values are read as atoms and
// as text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "kernel/data/xmltree_internal.h"
#include "kernel/object/coreinit.h"
#include "kernel/services/appflags.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"
#include "tests/kernel/data/xmltree_testutil.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("xml_reader_fuzz", what, text);
}

std::string write(t_xmltree_document *d)
{
    std::string text;
    if (!kivtest::xml_written(d, text))
        fail("no memory file");
    return text;
}

// Reads the text into a new document: 0 or -1, and the document.
long read(const std::string &text, t_xmltree_document **out)
{
    *out = xmltree_document_new();
    if (!*out)
        fail("no document");
    return xmltree_document_read_frombuffer(*out, text.data(), static_cast<long>(text.size()));
}

void slurp(void *node, void *context)
{
    xml_textslurp(static_cast<t_xmltree_node *>(node), static_cast<t_xmltree_textslurp *>(context));
}

void visit_values(void *node, void *)
{
    for (t_xmltree_node *a : xmltree_listnodes(static_cast<t_xmltree_node *>(node)->n_attributes)) {
        long count = 0;
        t_atom *atoms = nullptr;
        xmltree_node_getnodevalue(a, nullptr, &count, &atoms);
        sysmem_freeptr(atoms);
        char small[16];
        long size = sizeof small;
        char *p = small;
        xmltree_node_getnodevalasstring(a, &size, &p);
        if (std::strlen(small) + 1 != static_cast<size_t>(size))
            fail("a value text left its buffer");
    }
}

void explore(t_xmltree_document *d)
{
    xmltree_document_print(d);
    if (t_linklist *texts = xmltree_document_getelementsbytagname(d, gensym("text"))) {
        // Gathering writes nothing when no node takes part.
        char buf[256] = "";
        t_xmltree_textslurp context{buf, sizeof buf, 0};
        linklist_funall(texts, reinterpret_cast<method>(reinterpret_cast<void (*)()>(slurp)), &context);
        if (context.position < 0 || context.position >= static_cast<t_atom_long>(sizeof buf) ||
            std::strlen(buf) != static_cast<size_t>(context.position))
            fail("text gathering left its buffer");
        linklist_chuck(texts);
    }
    if (t_xmltree_node *root = d->d_node.n_firstchild) {
        if (t_linklist *all = xmltree_element_getelementsbytagname(root, root->n_name)) {
            linklist_funall(all, reinterpret_cast<method>(reinterpret_cast<void (*)()>(visit_values)), nullptr);
            linklist_chuck(all);
        }
    }
}

void check(const std::string &input)
{
    t_xmltree_document *d = nullptr;
    long result = read(input, &d);
    std::string first = write(d);
    explore(d);
    object_free(d);
    if (result != 0)
        return;
    if (read(first, &d) != 0)
        fail("the writer's text does not read back", first);
    std::string second = write(d);
    object_free(d);
    if (read(second, &d) != 0)
        fail("the second text does not read back", second);
    std::string third = write(d);
    object_free(d);
    if (third != second)
        fail("writing is not a fixed point", second + "\n----\n" + third);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    xmltree_init();
    check(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
