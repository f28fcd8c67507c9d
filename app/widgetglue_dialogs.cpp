// The file-dialog helpers of the cocoa_utils_ family: a type list as the
// wildcard patterns an open panel filters with, a pattern text split back
// into filters, and the test of which items a panel shows.
#include "app/widgetglue.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/filedialogs.h"
#include "kiv/sysmem.h"

// The panels' own patterns are ";"-separated; callers of this family read
// them ","-separated, with nothing for no filter.
void cocoa_utils_typelist_topatterns(const t_filetypelist *typelist, char **out)
{
    if (!out)
        return;
    std::string patterns = filepanel_patterns(typelist);
    if (patterns == "*")
        patterns.clear();
    std::replace(patterns.begin(), patterns.end(), ';', ',');
    *out = sysmem_newptrclear(static_cast<t_ptr_size>(patterns.size() + 1));
    if (*out)
        std::memcpy(*out, patterns.c_str(), patterns.size());
}

std::vector<juce::String> widgetglue_splitfilters(const char *text)
{
    std::vector<juce::String> filters;
    if (!text)
        return filters;
    const juce::String all = juce::String::fromUTF8(text).replaceCharacters(",:", ";;");
    for (const juce::String &part : juce::StringArray::fromTokens(all, ";", ""))
        if (const juce::String filter = part.trim(); filter.isNotEmpty())
            filters.push_back(filter);
    return filters;
}

namespace {

bool matches_any(const juce::File &file, const std::vector<juce::String> &filters)
{
    const juce::String name = file.getFileName();
    return std::any_of(filters.begin(), filters.end(),
                       [&](const juce::String &f) { return name.matchesWildcard(f, true); });
}

}  // namespace

bool widgetglue_shouldshow(const char *path, const std::vector<juce::String> &filters)
{
    if (filters.empty())
        return true;
    const juce::File file(juce::String::fromUTF8(path ? path : ""));
    if (matches_any(file, filters))
        return true;
    // An alias is a symbolic link: one to a folder is always shown, one to
    // a file when the file it names matches.
    if (file.isSymbolicLink()) {
        const juce::File target = file.getLinkedTarget();
        return target.isDirectory() || matches_any(target, filters);
    }
    return file.isDirectory();
}
