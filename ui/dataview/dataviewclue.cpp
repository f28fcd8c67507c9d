/*
 * Turns the two C strings into symbols, looks the pair up among the stored clues, and hands back
 * the texts or sends them on to the clue window. The returned pointers are the symbols' own names,
 * so callers must not free them.
 */
#include "ui/dataview/dataviewclue.h"

#include "kiv/symbol.h"
#include "ui/console/jclue.h"

bool dataview_clue_getmessage(const char *classname, const char *element, const char **headline, const char **text)
{
    if (!classname || !element)
        return false;
    t_symbol *found_headline = nullptr, *found_text = nullptr;
    jclue_getmessage(gensym(classname), gensym(element), &found_headline, &found_text);
    if (!found_headline || !found_text)
        return false;
    if (headline)
        *headline = found_headline->s_name;
    if (text)
        *text = found_text->s_name;
    return true;
}

void dataview_clue_writemessage(const char *classname, const char *element)
{
    const char *headline = nullptr, *text = nullptr;
    if (dataview_clue_getmessage(classname, element, &headline, &text))
        jclue_writetext(0, headline, text);
}
