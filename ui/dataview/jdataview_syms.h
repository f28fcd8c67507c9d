// The symbols of the data view's notifications and client messages, made
// once on the main thread.
#ifndef KIV_UI_DATAVIEW_JDATAVIEW_SYMS_H
#define KIV_UI_DATAVIEW_JDATAVIEW_SYMS_H

#include "kiv/symbol.h"

// Holds one interned symbol pointer per message name, so senders and receivers compare pointers
// instead of strings. Constructing the struct runs gensym for each member, and dvsyms() does that
// once and then hands out the same const object. The members before the client group name changes
// and requests for views; the rest are messages exchanged with the client object.
struct t_dvsyms {
// The member name doubles as the message text, so renaming a member changes the message.
// "1cellchanged" cannot be a C++ identifier, which is why onecellchanged is written out by hand.
#define DVSYM(name) t_symbol *name = gensym(#name);
    DVSYM(update)
    DVSYM(insetchanged)
    DVSYM(numrowschanged)
    DVSYM(columnadded)
    DVSYM(columnadded_hidden)
    DVSYM(columndeleted)
    DVSYM(columnmoved)
    DVSYM(columnnamechanged)
    DVSYM(rowheightchanged)
    DVSYM(columnwidthchanged)
    DVSYM(columnminmaxchanged)
    DVSYM(hideablechanged)
    DVSYM(sortablechanged)
    DVSYM(draggablechanged)
    DVSYM(visibilitychanged)
    DVSYM(fontnamechanged)
    DVSYM(fontsizechanged)
    DVSYM(canselectchanged)
    DVSYM(showrow)
    DVSYM(selectcell)
    t_symbol *onecellchanged = gensym("1cellchanged");
    DVSYM(rowchanged)
    DVSYM(columnchanged)
    DVSYM(cellschanged)
    DVSYM(rowcolorchanged)
    DVSYM(sortcolumn)
    DVSYM(resort)
    DVSYM(rowenabled)
    DVSYM(cellenabled)
    DVSYM(editcell)
    DVSYM(keyfocuschanged)
    DVSYM(borderchanged)
    DVSYM(wantfree)
    DVSYM(showallcolumns)
    DVSYM(usecharheight)
    DVSYM(columnheaderheightchanged)
    DVSYM(cancopychanged)
    DVSYM(canpastechanged)
    // Client messages.
    DVSYM(getcelltext)
    DVSYM(getcellvalue)
    DVSYM(getcellcolor)
    DVSYM(getrowcolor)
    DVSYM(getcellindentlevel)
    DVSYM(getcelltooltip)
    DVSYM(sortdata)
    DVSYM(selected)
    DVSYM(selectedrow)
    DVSYM(unselected)
    DVSYM(doubleclick)
    DVSYM(focusgained)
    DVSYM(focuslost)
    DVSYM(haspaintoverchildren)
    DVSYM(performpaintoverchildren)
    DVSYM(getfonttarget)
    DVSYM(dragreceiver)
    DVSYM(containersizechange)
    DVSYM(setcontainedcomponent)
    DVSYM(patchercomponent)
    DVSYM(getcomponent)
#undef DVSYM
};

inline const t_dvsyms &dvsyms()
{
    // Built on the first call; later calls return this same object.
    static const t_dvsyms s;
    return s;
}

#endif
