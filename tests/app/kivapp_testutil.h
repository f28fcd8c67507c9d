// Sending to the application object as a message box's "; kiv ..." line
// does: the line is read as text and evaluated.
#ifndef KIV_TESTS_APP_KIVAPP_TESTUTIL_H
#define KIV_TESTS_APP_KIVAPP_TESTUTIL_H

#include <gtest/gtest.h>

#include <string>

#include "kiv/binbuf.h"
#include "kiv/object.h"

namespace kivtest {

inline void kiv_send(const std::string &line)
{
    std::string text = "kiv " + line + ";";
    void *b = binbuf_new();
    ASSERT_NE(b, nullptr);
    char *p = text.data();
    EXPECT_EQ(binbuf_text(b, &p, static_cast<t_atom_long>(text.size())), 0);
    binbuf_eval(b, 0, nullptr, nullptr);
    freeobject(static_cast<t_object *>(b));
}

}  // namespace kivtest

#endif
