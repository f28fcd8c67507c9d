#include "ui/dataview/dataviewclue.h"

#include "ui/console/jclue.h"

bool dataview_clue_getmessage(const char *, const char *, const char **, const char **) { return false; }

void dataview_clue_writemessage(const char *classname, const char *element)
{
    const char *headline = nullptr, *text = nullptr;
    if (classname && element && dataview_clue_getmessage(classname, element, &headline, &text) && headline && text)
        jclue_writetext(0, headline, text);
}
