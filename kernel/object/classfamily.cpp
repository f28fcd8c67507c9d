// The built-in families as their registrations beside their code add them
// (classbuild.h). Registration runs during static initialisation, before
// any thread but the loading one exists, so the table is a fixed array
// filled without a lock or an allocation, and only read afterwards.
#include <algorithm>
#include <cstring>

#include "kernel/object/classbuild.h"

namespace {

constexpr long kMaxFamilies = 256;

struct FamilyTable {
    const classbuild_family *added[kMaxFamilies];
    long count;
    const classbuild_family *refused[kMaxFamilies];
    long refusedcount;
};

// Zero-initialised before any registration runs.
FamilyTable s_families;

bool clashes(const classbuild_family *f)
{
    for (long i = 0; i < s_families.count; ++i)
        if (s_families.added[i]->place == f->place || std::strcmp(s_families.added[i]->name, f->name) == 0)
            return true;
    return false;
}

}  // namespace

long classbuild_addfamily(const classbuild_family *family) noexcept
{
    if (!family)
        return -1;
    if (!family->name || !family->setup || clashes(family) || s_families.count == kMaxFamilies) {
        if (s_families.refusedcount < kMaxFamilies)
            s_families.refused[s_families.refusedcount++] = family;
        return -1;
    }
    const classbuild_family **begin = s_families.added;
    const classbuild_family **end = begin + s_families.count;
    const classbuild_family **at =
        std::upper_bound(begin, end, family->place, [](long place, const classbuild_family *f) { return place < f->place; });
    std::move_backward(at, end, end + 1);
    *at = family;
    ++s_families.count;
    return 0;
}

const classbuild_family *const *classbuild_families(long *count) noexcept
{
    if (count)
        *count = s_families.count;
    return s_families.added;
}

const classbuild_family *const *classbuild_refusedfamilies(long *count) noexcept
{
    if (count)
        *count = s_families.refusedcount;
    return s_families.refused;
}
