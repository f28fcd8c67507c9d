// The data view's records and the calls the program's own subsystems make
// that plug-ins cannot bind (they keep their names but are not exported).
// Main thread only, as the exported calls are.
#ifndef KIV_UI_DATAVIEW_JDATAVIEW_INTERNAL_H
#define KIV_UI_DATAVIEW_JDATAVIEW_INTERNAL_H

#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jdataview.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "patcher/editing/indexmap.h"

#include <vector>

class DataViewComponent;

struct _jcolumn {
    t_object ob;
    t_symbol *name;
    t_jdataview *owner;
    int32_t id;
    long width;
    long maxwidth;
    long minwidth;
    char autosize;
    t_symbol *label;
    t_symbol *customsort;
    char overridesort;
    t_symbol *custompaint;
    t_symbol *valuemsg;
    t_symbol *beginchangemsg;
    t_symbol *endchangemsg;
    t_symbol *rowcomponentmsg;
    t_symbol *menumsg;
    t_symbol *menuresultmsg;
    char sortable;
    long initiallysorted;
    long sortdirection;
    char checkbox;
    char hideable;
    char hidden;
    char numeric;
    char draggable;
    char casesensitive;
    char showinfobutton;
    void *reference;
    double indentspacing;
    t_symbol *insertbefore;
    t_symbol *cellcluemsg;
    t_symbol *celltextcolormsg;
    t_symbol *celltextstylemsg;
    t_symbol *cellentermsg;
    t_symbol *cellexitmsg;
    t_symbol *cellmovedmsg;
    t_symbol *cellclickmsg;
};

struct _jdv_section {
    t_symbol *name;
    char open;
    char headervisible;
    t_indexmap *rows;
    void *assoc;
    t_jsurface *icon;
};

struct t_ncentry {
    char text[32];
    void *rowid;
};

struct _jdataview {
    t_object ob;
    t_linklist *views;  // DataViewComponent pointers, not owned
    t_object *client;
    t_hashtab *columnsbyname;
    t_hashtab *columnsbyid;
    t_linklist *columns;  // owns the columns in it
    long numcolumns;
    double rowheight;
    t_jrgba rowcolor1;
    t_jrgba rowcolor2;
    t_jrgba selectcolor;
    t_jrgba bordercolor;
    char hasbordercolor;
    char canselectmultiple;
    char cancopy;
    char canpaste;
    char autosizeright;
    char autosizebottom;
    char dragenabled;
    t_symbol *fontname;
    double fontsize;
    t_symbol *columnheadercluemsg;
    char autosizerightcolumn;
    char customselectcolor;
    t_qelem *qelem;
    double columnheaderheight;
    char drawgrid;
    long rowinsettop;
    long rowinsetbottom;
    long borderthickness;
    char keyfocusable;
    char usegradient;
    char inchange;
    char hscroll;
    char vscroll;
    char scrollset;
    char overridefocus;
    char usesystemfont;
    t_jcolumn *searchcolumn;
    t_jcolumn *returnkeycolumn;
    t_linklist *navcache;  // t_ncentry blocks
    char usecharheightfont;
    t_linklist *sections;  // t_jdv_section blocks
    char paintcellseparator;
    t_jcolumn *pendingsort;
    char headersolidcolor;
    t_jrgba headerbgcolor;
    t_jrgba headertextcolor;
    void *context;
    char drawheadertopline;
    char drawheaderbottomline;
    t_jrgba headerlinecolor;
    char showcolumnheadercaptions;
    // Every column made, deleted ones too: a plug-in may still hold a
    // deleted column, so it lives until its model goes.
    t_linklist *allcolumns;
    // The navigation cache's entries in their sorted order, for searches
    // by halving; made and freed with the cache.
    std::vector<t_ncentry *> *navindex;
};

KIV_BEGIN_C

void jdataview_setcontext(t_jdataview *dv, void *context) KIV_NOEXCEPT;
void jdataview_updatefontpanelforclient(t_jdataview *dv, long show) KIV_NOEXCEPT;
void jdataview_movecolumn(t_jdataview *dv, t_jcolumn *col, long index) KIV_NOEXCEPT;
long jdataview_colname2index(t_jdataview *dv, t_symbol *name) KIV_NOEXCEPT;
long jdataview_column2visibleindex(t_jdataview *dv, t_jcolumn *col) KIV_NOEXCEPT;
t_jcolumn *jdataview_id2column(t_jdataview *dv, long id) KIV_NOEXCEPT;
int32_t jcolumn_getwidth(t_jcolumn *col) KIV_NOEXCEPT;
char jcolumn_getnumeric(t_jcolumn *col) KIV_NOEXCEPT;
signed char jcolumn_getsortdirection(t_jcolumn *col) KIV_NOEXCEPT;
void jcolumn_setautosize(t_jcolumn *col, long autosize) KIV_NOEXCEPT;
void jcolumn_setshowinfobutton(t_jcolumn *col, long show) KIV_NOEXCEPT;
// A negative index inserts at 0, one beyond the rows appends.
void jdataview_insertrow(t_jdataview *dv, long index, void *rowid) KIV_NOEXCEPT;
void **jdataview_getallrows(t_jdataview *dv) KIV_NOEXCEPT;
void **jdataview_getselectedrows(t_jdataview *dv) KIV_NOEXCEPT;
long jdataview_has_selection(t_jdataview *dv) KIV_NOEXCEPT;
void jdataview_selectnone(t_jdataview *dv) KIV_NOEXCEPT;
void jdataview_setcanselectmultiple(t_jdataview *dv, long can) KIV_NOEXCEPT;
void jdataview_setsearchcolumn(t_jdataview *dv, t_jcolumn *col) KIV_NOEXCEPT;
void jdataview_setreturnkeycolumn(t_jdataview *dv, t_jcolumn *col) KIV_NOEXCEPT;
void jdataview_keynavigate(t_jdataview *dv, const char *text) KIV_NOEXCEPT;
void jdataview_getcelltextcolor(t_jdataview *dv, t_symbol *colname, void *rowid, t_jrgba *color) KIV_NOEXCEPT;
void jdataview_cellenter(t_jdataview *dv, t_symbol *colname, void *rowid, double x, double y) KIV_NOEXCEPT;
long jdataview_getheight(t_jdataview *dv) KIV_NOEXCEPT;
double jdataview_getcolumnheaderheight(t_jdataview *dv) KIV_NOEXCEPT;
void jdataview_setheadertextcolor(t_jdataview *dv, t_jrgba *color) KIV_NOEXCEPT;
void jdataview_setheadersolidcolor(t_jdataview *dv, char solid) KIV_NOEXCEPT;
void jdataview_setdrawheadertopline(t_jdataview *dv, char draw) KIV_NOEXCEPT;
void jdataview_setdrawheaderbottomline(t_jdataview *dv, char draw) KIV_NOEXCEPT;
void jdataview_setpaintcellseparator(t_jdataview *dv, char paint) KIV_NOEXCEPT;
void jdataview_setrowinset(t_jdataview *dv, long top, long bottom) KIV_NOEXCEPT;
void jdataview_setoverridefocus(t_jdataview *dv, long override) KIV_NOEXCEPT;
void jdataview_setshowcolumnheadercaptions(t_jdataview *dv, char show) KIV_NOEXCEPT;
void *jdataview_id2row(t_jdataview *dv, t_jdv_section *section, long index) KIV_NOEXCEPT;
// The height in pixels of the box's font (its "fontname", "fontsize" and
// "fontface"), from which the chooser lists size their rows.
double chooser_fontheight(t_object *box) KIV_NOEXCEPT;

KIV_END_C

// ---- Shared by the model's files and its views ------------------------------------------------

// Sends the notification to every view in list order; each view passes it
// on to the model's dependants.
void jdataview_notifycomponents(t_jdataview *dv, t_symbol *msg, void *data);
// The view of the patcher view, the first view for null; null when none.
DataViewComponent *jdataview_matchpatcherview(t_jdataview *dv, t_object *patcherview);
DataViewComponent *jdataview_firstview(t_jdataview *dv);
t_jdv_section *jdataview_firstsection(t_jdataview *dv);
bool jdataview_hassection(t_jdataview *dv, t_jdv_section *section);
// The theme's cell text colour ("kivwindow_posttext"), looked up afresh.
t_jrgba jdataview_defaulttextcolor();
// Whether the client has the method (an always-false method counts as
// absent).
bool jdataview_implements(t_object *client, t_symbol *msg);
void jdataview_addview(t_jdataview *dv, DataViewComponent *view);
void jdataview_removeview(t_jdataview *dv, DataViewComponent *view);
// A section with its row map; null when memory is short.
t_jdv_section *jdataview_section_new(const char *name, void *assoc, t_jsurface *icon, char open, char headervisible);
// Frees every section but the first, or with all every one and the list.
void jdataview_deletesections(t_jdataview *dv, bool all);
// The name of the system font as a font name: the scripting accessor quotes
// a name with spaces for script text, and no family is called that.
t_symbol *jdataview_systemfontname();
void jdataview_freenavcache(t_jdataview *dv);
// Calls the client's cell message directly with (column name, row id, x,
// y); nothing without a client, a message, a name or a row.
void jdataview_callcellmessage(t_jdataview *dv, t_symbol *msg, t_symbol *colname, void *rowid, double x, double y);
// Whether the sort whose record a client got with "sortdata" is forwards.
bool jdataview_sortrec_forwards(void *record);

#endif
