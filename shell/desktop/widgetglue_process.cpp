// Facts about the process and the system for the cocoa_utils_ family: the
// kernel release in the packed form callers compare, the distribution's
// name, the arguments and the environment as atoms.
#include "shell/desktop/widgetglue.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/kivstring.h"
#include "kiv/symbol.h"
#include "kiv/sysinfo.h"
#include "kiv/sysmem.h"

extern char **environ;

namespace {

constexpr long kEnvironmentAtoms = 256;
constexpr size_t kTokenChars = 32768;  // readatom's token buffer

// Two decimal digits in a byte: 15 reads 0x15.
long bcd(long part) { return ((part / 10) % 10) << 4 | (part % 10); }

}  // namespace

long widgetglue_packversion(const char *release, long *major, long *minor, long *patch)
{
    long parts[3] = {0, 0, 0};
    const char *p = release ? release : "";
    for (long &part : parts) {
        if (*p < '0' || *p > '9')
            break;
        while (*p >= '0' && *p <= '9' && part <= 99)
            part = part * 10 + (*p++ - '0');
        // A part past 99 has no two-digit form: the version is not known.
        if (part > 99)
            return 0;
        if (*p != '.')
            break;
        ++p;
    }
    if (major)
        *major = parts[0];
    if (minor)
        *minor = parts[1];
    if (patch)
        *patch = parts[2];
    return bcd(parts[0]) << 16 | bcd(parts[1]) << 8 | bcd(parts[2]);
}

long widgetglue_valueatoms(const char *value, t_atom *out, long max)
{
    if (!value || !out || max <= 0)
        return 0;
    // Read as message text with "," and ";" ordinary: the value's own
    // blanks separate its atoms.
    std::string text(value);
    std::vector<char> token(kTokenChars);
    char *cursor = text.data();
    t_atom_long n = 0;
    long count = 0;
    while (count < max && readatom_flags(token.data(), &cursor, &n, static_cast<t_atom_long>(text.size()),
                                         &out[count], 3))
        ++count;
    return count;
}

long cocoa_utils_get_sysvers(long *major, long *minor, long *patch)
{
    struct utsname names = {};
    if (uname(&names) != 0) {
        if (major)
            *major = 0;
        if (minor)
            *minor = 0;
        if (patch)
            *patch = 0;
        return 0;
    }
    return widgetglue_packversion(names.release, major, minor, patch);
}

long cocoa_utils_get_sysv(void) { return cocoa_utils_get_sysvers(nullptr, nullptr, nullptr); }

t_symbol *cocoa_utils_get_systemversion(void)
{
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return gensym(value.c_str());
    }
    struct utsname names = {};
    return gensym(uname(&names) == 0 ? names.release : "");
}

// The facts the shell's system information already has.
long cocoa_utils_get_pid(void) { return sysinfo_gestalt_get_pid(); }
long cocoa_utils_get_processorcount(void) { return sysinfo_gestalt_get_processorcount(); }
long long cocoa_utils_get_physicalmemory(void) { return sysinfo_gestalt_get_physicalmemory(); }
t_symbol *cocoa_utils_get_hostname(void) { return sysinfo_gestalt_get_hostname(); }
t_symbol *cocoa_utils_get_processname(void) { return sysinfo_gestalt_get_processname(); }

// Every argument, the program's own path first, each a new string object
// the array frees with itself.
t_atomarray *cocoa_utils_get_arguments(void)
{
    long count = 0;
    t_atom *texts = nullptr;
    if (sysinfo_gestalt_get_arguments(&count, &texts) != 0 || count == 0) {
        if (texts)
            sysmem_freeptr(texts);
        return nullptr;
    }
    t_atomarray *array = atomarray_new(0, nullptr);
    if (array) {
        atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
        for (long i = 0; i < count; ++i) {
            t_atom a = {};
            atom_setobj(&a, string_new(atom_getsym(&texts[i])->s_name));
            atomarray_appendatom(array, &a);
        }
    }
    sysmem_freeptr(texts);
    return array;
}

t_dictionary *cocoa_utils_get_environment(void)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!environ || !environ[0])
        return nullptr;
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    std::vector<t_atom> atoms(kEnvironmentAtoms);
    for (char **entry = environ; *entry; ++entry) {
        const char *equals = std::strchr(*entry, '=');
        if (!equals || equals == *entry)
            continue;
        const std::string name(*entry, static_cast<size_t>(equals - *entry));
        const long count = widgetglue_valueatoms(equals + 1, atoms.data(), kEnvironmentAtoms);
        dictionary_appendatoms(d, gensym(name.c_str()), count, atoms.data());
    }
    return d;
}
