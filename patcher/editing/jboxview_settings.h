// The names of the contained-view settings of a box that shows a patcher
// view inside it, in their fixed order (enabling, saving, caching:
// jboxview.cpp), for the readers of box records that look for them.
#ifndef KIV_PATCHER_EDITING_JBOXVIEW_SETTINGS_H
#define KIV_PATCHER_EDITING_JBOXVIEW_SETTINGS_H

inline constexpr const char *kJboxviewSettings[] = {"viewvisibility", "offset",        "lockeddragscroll",
                                                    "clickthrough",   "enablehscroll", "enablevscroll",
                                                    "lockedsize",     "bgmode",        "border"};

#endif
