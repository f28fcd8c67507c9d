// The data view's way to the clue window's stored clues (a headline and a
// text looked up by a class name and an element id, from the clue file).
// Main thread only.
#ifndef KIV_UI_DATAVIEW_DATAVIEWCLUE_H
#define KIV_UI_DATAVIEW_DATAVIEWCLUE_H

// Sets the outputs (either may be null) to the stored clue's texts and
// answers true when the class and element are found; else leaves them.
bool dataview_clue_getmessage(const char *classname, const char *element, const char **headline, const char **text);
// Writes the stored clue into the clue window as a system text; nothing
// when it is not found.
void dataview_clue_writemessage(const char *classname, const char *element);

#endif
