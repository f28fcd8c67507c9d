// Helpers for the XML tests and the XML reader's fuzz target: a document
// as its writer writes it.
#ifndef KIV_TESTS_KERNEL_DATA_XMLTREE_TESTUTIL_H
#define KIV_TESTS_KERNEL_DATA_XMLTREE_TESTUTIL_H

#include <string>

#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"

namespace kivtest {

// The document as written into a memory handle, in text; false when no
// memory file could be opened (text empty) or the writer refused.
inline bool xml_written(t_xmltree_document *d, std::string &text)
{
    text.clear();
    t_handle h = sysmem_newhandle(0);
    t_filehandle fh = nullptr;
    if (!h || sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROW | SYSFILE_KEEPHANDLE, &fh) != 0) {
        sysmem_freehandle(h);
        return false;
    }
    bool ok = xmltree_document_do_write_tofilehandle(d, fh, 0) == 0;
    t_ptr_size size = 0;
    sysfile_geteof(fh, &size);
    sysfile_close(fh);
    if (size > 0)
        text.assign(*h, static_cast<size_t>(size));
    sysmem_freehandle(h);
    return ok;
}

}  // namespace kivtest

#endif
