// The names of the contained-view settings of a box that shows a patcher
// view inside it, in their fixed order (enabling, saving, caching:
// jboxview.cpp), for the readers of box records that look for them.
#ifndef KIV_PATCHER_EDITING_JBOXVIEW_SETTINGS_H
#define KIV_PATCHER_EDITING_JBOXVIEW_SETTINGS_H

#include <array>
#include <cstddef>
#include <iterator>

#include "kiv/symbol.h"

inline constexpr const char *kJboxviewSettings[] = {"viewvisibility", "offset",        "lockeddragscroll",
                                                    "clickthrough",   "enablehscroll", "enablevscroll",
                                                    "lockedsize",     "bgmode",        "border"};

// Their symbols, looked up once: every box read asks for them, and every
// box shown enables them all.
inline const std::array<t_symbol *, std::size(kJboxviewSettings)> &jboxview_setting_syms()
{
    static const auto names = [] {
        std::array<t_symbol *, std::size(kJboxviewSettings)> made{};
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = gensym(kJboxviewSettings[i]);
        return made;
    }();
    return names;
}

#endif
