// The shared drag of the program: its record, its items and actions, and
// the calls that only the program makes (drag sources, the recipients on
// the canvas and boxes, the drop actions). Main thread only; one drag at
// a time, so the static buffers and the shared record are not guarded.
#ifndef KIV_UI_DRAG_JDRAG_INTERNAL_H
#define KIV_UI_DRAG_JDRAG_INTERNAL_H

#include <string>
#include <vector>

#include "kiv/jdrag.h"
#include "kiv/linklist.h"
#include "kiv/symbol.h"

struct t_dragitem {
    t_object *object;
    void *data;       // given by whoever adds the item; never read here
    long ownership;   // bit 0 or 1: borrowed; bit 2: a memory block; 0: owned object
};

struct t_dropaction {
    t_object *drag;
    std::string description;
    t_symbol *message;
    t_object *target;  // only for the colour swatch of the menu
    void *data;
    char iterate;      // 1: once per item
};

// A role a target accepts, with its data (the empty symbol so far).
struct t_droprole {
    t_symbol *role;
    t_symbol *data;
};

struct t_jdrag {
    t_object ob;
    t_linklist *items;    // of t_dragitem
    t_linklist *actions;  // of t_dropaction
    // Only while the drag collects the roles its targets accept, instead
    // of offering its items to them; null otherwise.
    std::vector<t_droprole> *roles;
    int screenx, screeny;
    int locationx, locationy;
    char selectdropped;
    t_object *boxlocation;
    t_symbol *key;
    char forcemenu;
};

// The sizes of the two static text buffers.
constexpr size_t kJdragDescriptionSize = 256;
constexpr size_t kJdragItemNameSize = 2048;

// Registers "jdrag" (a start-up step of the interface).
void jdrag_initclass();
// Resets the shared drag (made on first use) and answers it.
t_jdrag *jdrag_new();
// The shared drag without making or resetting it (null before first use).
t_jdrag *jdrag_shared();
// The shared drag when the object is it, else null (nothing is read
// through any other pointer).
t_jdrag *jdrag_asdrag(t_object *o);
// The patcher's class namespace, "box" when it has none.
t_symbol *jdrag_classnamespace(t_object *patcher);
void jdrag_addsource(t_jdrag *drag, t_object *object, void *data);
// Appends an item the drag owns (freed with object_free).
void jdrag_addowned(t_jdrag *drag, t_object *object);
const char *jdrag_tostring(t_jdrag *drag);
// The drag the text names: only the shared drag's own "%p" text does.
t_jdrag *jdrag_fromstring(const char *text);
// The shared drag for this key: reused (*isnew 0) when its key is the
// same, else reset with this key (*isnew 1).
t_jdrag *jdrag_newhash(t_symbol *key, char *isnew);
long jdrag_actioncount(t_object *drag);
t_dropaction *jdrag_getaction(t_object *drag, long index);
// Empties the action list (the receiver under the pointer rebuilds it).
void jdrag_clearactions(t_jdrag *drag);
// Starts collecting the roles the targets accept (an empty role list); a
// new drag stops it.
void jdrag_collectroles(t_jdrag *drag);
// Whether the drag collects roles: its role list exists.
bool jdrag_iscollectingroles(const t_jdrag *drag);
// Appends {role, data} to the role list; nothing when none is collected.
void jdrag_addrole(t_jdrag *drag, t_symbol *role, t_symbol *data);
// Sets the list aside (a file drag tries a new receiver) and gives it
// back.
t_linklist *jdrag_swapactions(t_jdrag *drag, t_linklist *actions);
void jdrag_freeactions(t_linklist *actions);
const char *jdrag_getitemsymbol(t_object *drag, long index);
// One symbol atom per item (its name); a block the caller frees with
// sysmem_freeptr.
void jdrag_attribute_getnames(t_object *drag, long *count, t_atom **atoms);
const char *jdrag_color_tostring(t_symbol *label, long dynamicmode, t_symbol *dynamicname, long dynamicon,
                                 double red, double green, double blue, double alpha);
const char *jdrag_url_tostring(const char *text);
// The item's name as a symbol (the empty symbol when it gives none).
t_symbol *jdrag_itemname(t_object *drag, long index);
// The first item's "dragrole", or null.
t_symbol *jdrag_itemrole(t_object *drag, long index);

// ---- Texts and files ----

// Copies src into dst of size bytes, cut at a UTF-8 character boundary;
// always terminated (size > 0).
void jdrag_copybounded(char *dst, size_t size, const char *src);
// The key of a set of dropped paths: the MD5 digest (32 hex digits) of
// the paths joined with NUL bytes, so that different sets never share a
// key by their joins.
std::string jdrag_filekey(const std::vector<std::string> &paths);
// The shared drag of the dropped files: reused for the same set, else
// made anew with one "filedrag" item per path (*isnew tells which).
t_jdrag *jdrag_filedrag(const std::vector<std::string> &paths, char *isnew);
// Before a file drop: items reachable by their bare names travel so.
void jdrag_path_process(t_jdrag *drag);
// A text dragged from another application: a colour ("color: " and ARGB
// hex) or a URL drag; the drag's description.
std::string jdrag_interpretText(const std::string &text);

// ---- The drop (jdragdrop.cpp) ----

// Chooses the action (the menu) and sends it; the chooser is a hook so
// tests can answer the menu. Answers the 1-based number chosen or 0.
using JdragMenuChooser = int (*)(const std::vector<std::string> &texts, int x, int y);
void jdrag_setmenuchooser(JdragMenuChooser chooser);
// The translated format with the arguments put in for its "%s" as text,
// their "%" doubled: a description the menu formats again shows them as
// they are.
std::string jdrag_describe(const char *format, const std::vector<std::string> &args);
// The menu texts of the drag's actions, numbered from 1.
std::vector<std::string> jdrag_menutexts(t_object *drag);
// Formats the description with the name: every "%s" is replaced as text
// (a name holding "%" never steers a formatter).
std::string jdrag_formatdescription(const char *description, const char *name);

#endif
