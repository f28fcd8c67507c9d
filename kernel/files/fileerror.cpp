#include "kernel/files/fileerror.h"

#include <cstring>

#include <array>
#include <string>

namespace {

// The system's error numbers stay well below this.
constexpr long kErrors = 256;

// ": " and each error number's words, made once: no text of a thread's own
// (the library's thread-local room is small and kept for what needs it).
// The C locale's words whatever the user's language, as the rest of the
// messages are: strerrordesc_np is never translated.
const std::array<std::string, kErrors> &suffixes()
{
    static const std::array<std::string, kErrors> made = [] {
        std::array<std::string, kErrors> texts;
        for (long n = 2; n < kErrors; ++n)
            if (const char *reason = strerrordesc_np(static_cast<int>(n)))
                texts[n] = std::string(": ") + reason;
        return texts;
    }();
    return made;
}

}  // namespace

const char *fileerror_suffix(long err)
{
    return err < -1 && err > -kErrors ? suffixes()[-err].c_str() : "";
}
