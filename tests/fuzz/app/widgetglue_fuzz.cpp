// Fuzz target for the texts the platform glue reads from outside: any bytes
// as an environment variable's value read into atoms, and as an open
// panel's pattern text split into filters. Beside the sanitizers' checks it
// asserts what both promise: at most 256 atoms from any value (and no more
// room used than given), and filters that are never empty, never hold a
// separator and never begin or end with a blank.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/desktop/widgetglue.h"
#include "kiv/atom.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string value = text.substr(0, text.find('\0'));  // an environment value ends at its 0 byte

    // One atom past the limit stays untouched: the reader never writes
    // beyond the room it is given.
    std::vector<t_atom> atoms(257);
    atom_setlong(&atoms[256], 4242);
    const long count = widgetglue_valueatoms(value.c_str(), atoms.data(), 256);
    if (count < 0 || count > 256)
        kivfuzz::fail("widgetglue_fuzz", "a value read into too many atoms", value);
    if (atom_gettype(&atoms[256]) != A_LONG || atom_getlong(&atoms[256]) != 4242)
        kivfuzz::fail("widgetglue_fuzz", "a value written past its atoms", value);

    for (const juce::String &filter : widgetglue_splitfilters(value.c_str())) {
        if (filter.isEmpty())
            kivfuzz::fail("widgetglue_fuzz", "an empty filter", value);
        if (filter.containsAnyOf(",:;"))
            kivfuzz::fail("widgetglue_fuzz", "a separator inside a filter", value);
        if (filter != filter.trim())
            kivfuzz::fail("widgetglue_fuzz", "a filter with blanks around it", value);
    }
    return 0;
}
