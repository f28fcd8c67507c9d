// Bytes as upper-case hex pairs, for assertions on stored bytes that print
// readably when they fail.
#ifndef KIV_TESTS_SUPPORT_HEXBYTES_H
#define KIV_TESTS_SUPPORT_HEXBYTES_H

#include <cstdio>
#include <string>
#include <vector>

namespace kivtest {

// "0A FF ..." with sep " ", "0AFF..." with sep "".
inline std::string hexbytes(const std::vector<unsigned char> &bytes, const char *sep = "")
{
    std::string s;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", c);
        s += pair;
        s += sep;
    }
    return s;
}

}  // namespace kivtest

#endif
