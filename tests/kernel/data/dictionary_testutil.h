// Helpers for the dictionary tests: the keys of a dictionary in their
// order, as text, so that a whole key list is one comparison.
#ifndef KIV_TESTS_KERNEL_DATA_DICTIONARY_TESTUTIL_H
#define KIV_TESTS_KERNEL_DATA_DICTIONARY_TESTUTIL_H

#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/symbol.h"

namespace kivtest {

inline std::vector<std::string> keys_of(t_dictionary *d)
{
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i)
        out.emplace_back(keys[i]->s_name);
    dictionary_freekeys(d, n, keys);
    return out;
}

}  // namespace kivtest

#endif
