// A data-view client whose columns hold cell components: each column's
// kind and options are set by the test, each cell's value is a list of
// atoms (its text is their text), and every message the cells send is
// logged as one line: "value COL ROW L12 F1.5 Shz T<string text>",
// "begin COL ROW", "end COL ROW", "get COL ROW" (a value read),
// "selected COL ROW", "contextualclick COL ROW", "fontmenu_row ROW",
// "menuresult COL ROW ID", "doubleclick COL ROW", and the direct cell
// messages "enter|exit|moved|click COL ROW X Y"; the selection reports go
// to a log of their own.
#ifndef KIV_TESTS_UI_DATAVIEW_CELLCLIENT_H
#define KIV_TESTS_UI_DATAVIEW_CELLCLIENT_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/kivstring.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"

namespace kivtest {

// Answers a data view's messages from state the test sets, and records what the view's cells
// report. The handlers share one CellState: those that ask something copy fields of it out through
// the caller's pointers, those that report something append a line to a log. A value the cells
// send is stored in the same map that value reads are served from, so the next read returns it
// unless the test's hook changed it first. cellclient_make registers two classes with the same
// handlers at its first call and creates an object of one of them, which owns its state until it
// is freed.
struct CellKind {
    long kind = 0;
    long options = 0;
};

// The handlers read these fields anew at each message, so a test can change an answer between two
// steps without telling the client. The defaults describe an editable cell with no menu, no units
// and no filter.
struct CellState {
    std::map<std::string, CellKind> kinds;                                    // by column
    // Rows are keyed by their pointer value taken as a number. A cell that was never set reads as
    // an empty list.
    std::map<std::pair<std::string, uintptr_t>, std::vector<t_atom>> values;  // by column and row
    std::vector<t_atom> units;
    std::vector<t_atom> menu;
    // Index from 0 into menu; -1 says that no item is the current one.
    long menucurrent = -1;
    long textlength = 0;
    bool answerlength = false;
    bool editable = true;
    // Empty means that the client answers with a null symbol, not with an empty one.
    std::string filter;
    std::vector<std::string> log;
    // Run after a value is stored (a client that refreshes its rows).
    std::function<void()> onvalue;
    // ---- What the input tests answer ----
    int textasks = 0;                 // "getcelltext" calls
    std::vector<t_atom> colmenu;      // the column menu's items
    std::vector<char> colmenuenables;
    bool colmenunull = false;         // a count without an array
    std::function<void()> onmenu;     // run while the column menu is asked for
    const char *clueheadline = nullptr;
    const char *cluetext = nullptr;
    char cluemessage = 0;
    char clueuser = 0;
    int clueasks = 0;
    const char *headertext = nullptr;
    const char *headersecond = nullptr;
    char headermessage = 0;
    std::map<uintptr_t, t_object *> rowobjects;
    t_object *receiver = nullptr;
    std::vector<std::string> selections;  // "selectedrow ROW", "unselected"
};

// The object header has to stay the first member, since the object functions and the handlers use
// the same address as t_object and as CellClient. The state is a pointer made by cellclient_new
// and deleted by cellclient_free, so its maps and strings are properly constructed and destroyed.
struct CellClient {
    t_object ob;
    CellState *state;
};

// The leading letter keeps values of different types apart in the log: the long 12 gives "L12",
// the symbol 12 gives "S12" and a string object gives "T12". Floats are printed with six
// significant digits, so 1.35 reads "F1.35" in spite of rounding in its last bits.
inline std::string cell_atomtext(const t_atom &a)
{
    switch (atom_gettype(&a)) {
    case A_LONG:
        return "L" + std::to_string(static_cast<long>(atom_getlong(&a)));
    case A_FLOAT: {
        char b[64];
        std::snprintf(b, sizeof b, "F%g", atom_getfloat(&a));
        return b;
    }
    case A_SYM:
        return "S" + std::string(atom_getsym(&a)->s_name);
    case A_OBJ:
        // A string object is the cell's text; any other object is named by its class.
        if (object_classname(atom_getobj(&a)) != gensym("string"))
            return std::string("O") + object_classname(atom_getobj(&a))->s_name;
        // The cast relies on the class check just above it.
        return "T" + std::string(string_getptr(static_cast<t_string *>(atom_getobj(&a))));
    default:
        return "?";
    }
}

// Column "c" and row id 1 give "c 1". A null column is spelled out because building a std::string
// from a null pointer is undefined.
inline std::string cell_key(t_symbol *col, void *row)
{
    return std::string(col ? col->s_name : "(null)") + " " + std::to_string(reinterpret_cast<uintptr_t>(row));
}

// Adds an empty entry for a cell not seen before. The reference stays valid while other cells are
// added, as map entries do not move. The column must not be null here, unlike in cell_key.
inline std::vector<t_atom> &cell_value(CellClient *x, t_symbol *col, void *row)
{
    return x->state->values[{col->s_name, reinterpret_cast<uintptr_t>(row)}];
}

// The kind belongs to the column, so each row of it gets the same answer. A column the test never
// set gets kind 0 and options 0.
inline void cellclient_rowcomponent(CellClient *x, t_symbol *col, void *, long *kind, long *options, t_symbol **)
{
    const CellKind k = x->state->kinds[col->s_name];
    *kind = k.kind;
    *options = k.options;
}

// On entry count is the room in av, on return the number of atoms written: three stored atoms with
// room for two give two. An empty value gives 0 and leaves av untouched.
inline void cellclient_getcellvalue(CellClient *x, t_symbol *col, void *row, long *count, t_atom *av)
{
    x->state->log.push_back("get " + cell_key(col, row));
    const std::vector<t_atom> &v = cell_value(x, col, row);
    long n = 0;
    for (; n < static_cast<long>(v.size()) && n < *count; ++n)
        av[n] = v[static_cast<size_t>(n)];
    *count = n;
}

inline void cellclient_getcelltext(CellClient *x, t_symbol *col, void *row, char *buf, long size)
{
    x->state->textasks++;
    std::vector<t_atom> v = cell_value(x, col, row);
    // Terminated before the early return, so a cell without atoms reads as an empty text; size
    // must be at least 1.
    buf[0] = 0;
    if (v.empty())
        return;
    // atom_gettext takes the buffer and its size by address; the locals give it something to point
    // to.
    char *text = buf;
    long textsize = size;
    atom_gettext(static_cast<long>(v.size()), v.data(), &textsize, &text, ATOMTEXT_NOQUOTE);
}

// Answers the set number whatever text is stored, so a test can give a length that is negative or
// shorter than the text.
inline void cellclient_getcelltextlength(CellClient *x, t_symbol *, void *, long *length)
{
    *length = x->state->textlength;
}

inline void cellclient_value(CellClient *x, t_symbol *col, void *row, long ac, t_atom *av)
{
    // The line has to be complete before the loop below frees the string objects, because
    // cell_atomtext reads their text.
    std::string line = "value " + cell_key(col, row);
    for (long i = 0; i < ac; ++i)
        line += " " + cell_atomtext(av[i]);
    x->state->log.push_back(line);
    // A string object is the client's to keep: the test frees it here.
    std::vector<t_atom> kept;
    // A string object is replaced by a symbol of the same text, so the stored value holds no
    // pointer to a freed object. Other atoms are stored as they came.
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) == A_OBJ && object_classname(atom_getobj(av + i)) == gensym("string")) {
            t_atom s;
            atom_setsym(&s, gensym(string_getptr(static_cast<t_string *>(atom_getobj(av + i)))));
            object_free(atom_getobj(av + i));
            kept.push_back(s);
        } else {
            kept.push_back(av[i]);
        }
    }
    // Stored before the hook runs, so the hook sees the new value and may replace it, for instance
    // clip 41 to 40, before the cell reads it back.
    cell_value(x, col, row) = kept;
    if (x->state->onvalue)
        x->state->onvalue();
}

inline void cellclient_begin(CellClient *x, t_symbol *col, void *row) { x->state->log.push_back("begin " + cell_key(col, row)); }
inline void cellclient_end(CellClient *x, t_symbol *col, void *row) { x->state->log.push_back("end " + cell_key(col, row)); }
inline void cellclient_selected(CellClient *x, t_symbol *col, void *row)
{
    x->state->log.push_back("selected " + cell_key(col, row));
}
inline void cellclient_contextualclick(CellClient *x, t_symbol *col, void *row)
{
    x->state->log.push_back("contextualclick " + cell_key(col, row));
}
inline void cellclient_fontmenu_row(CellClient *x, void *row)
{
    x->state->log.push_back("fontmenu_row " + std::to_string(reinterpret_cast<uintptr_t>(row)));
}

// Hands out a newly allocated array and keeps no pointer to it, so freeing it is up to the caller.
// With no units only the count is written and av is left as it was.
inline void cellclient_getcellunitsyms(CellClient *x, t_symbol *, void *, long *count, t_atom **av)
{
    *count = static_cast<long>(x->state->units.size());
    if (!*count)
        return;
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(*count) * sizeof(t_atom)));
    for (long i = 0; i < *count; ++i)
        (*av)[i] = x->state->units[static_cast<size_t>(i)];
}

inline void cellclient_getcellmenu(CellClient *x, t_symbol *, void *, long *count, t_atom *av, char **enables,
                                   long *current)
{
    // A positive count is the room in the caller's array; with zero or less, 128 places are taken
    // for granted. Items beyond the room are dropped.
    const long room = *count > 0 ? *count : 128;
    long n = 0;
    for (; n < static_cast<long>(x->state->menu.size()) && n < room; ++n)
        av[n] = x->state->menu[static_cast<size_t>(n)];
    *count = n;
    *current = x->state->menucurrent;
    *enables = nullptr;
}

inline long cellclient_getcelleditable(CellClient *x, t_symbol *, void *) { return x->state->editable ? 1 : 0; }

inline t_symbol *cellclient_getcellfilterval(CellClient *x, t_symbol *, void *)
{
    return x->state->filter.empty() ? nullptr : gensym(x->state->filter.c_str());
}

// ---- Input ----

inline void cellclient_colmenu(CellClient *x, t_symbol *, void *, long *count, t_atom **av, char **enables)
{
    // Runs before the fields are read, so what the hook changes in the menu is already part of
    // this answer.
    if (x->state->onmenu)
        x->state->onmenu();
    *count = static_cast<long>(x->state->colmenu.size());
    *av = x->state->colmenunull ? nullptr : x->state->colmenu.data();
    // The count contradicts the null array on purpose, to test how the caller copes.
    if (x->state->colmenunull)
        *count = 5;
    *enables = x->state->colmenuenables.empty() ? nullptr : x->state->colmenuenables.data();
}
inline void cellclient_colmenuresult(CellClient *x, t_symbol *col, void *row, long id)
{
    x->state->log.push_back("menuresult " + cell_key(col, row) + " " + std::to_string(id));
}
inline void cellclient_doubleclick(CellClient *x, t_symbol *col, void *row)
{
    x->state->log.push_back("doubleclick " + cell_key(col, row));
}
// The texts are passed on as the test's own pointers, so they have to outlive the call; the casts
// only fit the message's signature.
inline void cellclient_clue(CellClient *x, t_symbol *, void *, char **headline, char **text, char *ismessage,
                            char *isuser)
{
    x->state->clueasks++;
    *headline = const_cast<char *>(x->state->clueheadline);
    *text = const_cast<char *>(x->state->cluetext);
    *ismessage = x->state->cluemessage;
    *isuser = x->state->clueuser;
}
// Fractions are cut off towards zero: 12.9 is logged as 12.
inline std::string cell_xy(double px, double py)
{
    return std::to_string(static_cast<long>(px)) + " " + std::to_string(static_cast<long>(py));
}
inline void cellclient_enter(CellClient *x, t_symbol *col, void *row, double px, double py)
{
    x->state->log.push_back("enter " + cell_key(col, row) + " " + cell_xy(px, py));
}
inline void cellclient_exit(CellClient *x, t_symbol *col, void *row, double px, double py)
{
    x->state->log.push_back("exit " + cell_key(col, row) + " " + cell_xy(px, py));
}
inline void cellclient_moved(CellClient *x, t_symbol *col, void *row, double px, double py)
{
    x->state->log.push_back("moved " + cell_key(col, row) + " " + cell_xy(px, py));
}
inline void cellclient_click(CellClient *x, t_symbol *col, void *row, double px, double py)
{
    x->state->log.push_back("click " + cell_key(col, row) + " " + cell_xy(px, py));
}
inline void *cellclient_getrowobject(CellClient *x, void *row)
{
    // find is used so that asking about an unknown row adds no entry; such a row has a null
    // object.
    auto found = x->state->rowobjects.find(reinterpret_cast<uintptr_t>(row));
    return found == x->state->rowobjects.end() ? nullptr : found->second;
}
inline void *cellclient_dragreceiver(CellClient *x) { return x->state->receiver; }
inline void cellclient_headerclue(CellClient *x, void *, void *, char **text, char **second, char *ismessage)
{
    *text = const_cast<char *>(x->state->headertext);
    *second = const_cast<char *>(x->state->headersecond);
    *ismessage = x->state->headermessage;
}
// Goes to selections and not to log, so the tests that compare the log line by line are not
// disturbed by selection reports.
inline void cellclient_selectedrow(CellClient *x, void *row)
{
    x->state->selections.push_back("selectedrow " + std::to_string(reinterpret_cast<uintptr_t>(row)));
}
inline void cellclient_unselected(CellClient *x) { x->state->selections.push_back("unselected"); }

// Each class needs a constructor of its own, since this one looks its class up by name. The names
// here must match those registered in cellclient_make. The state is made only if the allocation
// succeeded.
template <bool withlength>
void *cellclient_new(t_symbol *, long, t_atom *)
{
    t_symbol *name = gensym(withlength ? "uitest_cellclient_length" : "uitest_cellclient");
    auto *x = static_cast<CellClient *>(object_alloc(class_findbyname(gensym("nobox"), name)));
    if (x)
        x->state = new CellState;
    return x;
}

inline void cellclient_free(CellClient *x) { delete x->state; }

// Both classes take their handlers from this one list, so they differ only in what cellclient_make
// adds. A new handler must be listed here to be reachable by its message name.
template <typename B>
void cellclient_methods(B &b)
{
    b.template addmethod<cellclient_rowcomponent, A_CANT>("rowcomponent");
    b.template addmethod<cellclient_getcellvalue, A_CANT>("getcellvalue");
    b.template addmethod<cellclient_getcelltext, A_CANT>("getcelltext");
    b.template addmethod<cellclient_value, A_CANT>("value");
    b.template addmethod<cellclient_begin, A_CANT>("begin");
    b.template addmethod<cellclient_end, A_CANT>("end");
    b.template addmethod<cellclient_selected, A_CANT>("selected");
    b.template addmethod<cellclient_contextualclick, A_CANT>("contextualclick");
    b.template addmethod<cellclient_fontmenu_row, A_CANT>("fontmenu_row");
    b.template addmethod<cellclient_getcellunitsyms, A_CANT>("getcellunitsyms");
    b.template addmethod<cellclient_getcellmenu, A_CANT>("getcellmenu");
    b.template addmethod<cellclient_getcelleditable, A_CANT>("getcelleditable");
    b.template addmethod<cellclient_getcellfilterval, A_CANT>("getcellfilterval");
    b.template addmethod<cellclient_colmenu, A_CANT>("colmenu");
    b.template addmethod<cellclient_colmenuresult, A_CANT>("colmenuresult");
    b.template addmethod<cellclient_doubleclick, A_CANT>("doubleclick");
    b.template addmethod<cellclient_clue, A_CANT>("clue");
    b.template addmethod<cellclient_enter, A_CANT>("enter");
    b.template addmethod<cellclient_exit, A_CANT>("exit");
    b.template addmethod<cellclient_moved, A_CANT>("moved");
    b.template addmethod<cellclient_click, A_CANT>("click");
    b.template addmethod<cellclient_getrowobject, A_CANT>("getrowobject");
    b.template addmethod<cellclient_dragreceiver, A_CANT>("dragreceiver");
    b.template addmethod<cellclient_headerclue, A_CANT>("headerclue");
    b.template addmethod<cellclient_selectedrow, A_CANT>("selectedrow");
    b.template addmethod<cellclient_unselected, A_CANT>("unselected");
}

// withlength: the client also answers "getcelltextlength".
inline CellClient *cellclient_make(bool withlength = false)
{
    // The initializer of a static local runs once, so the classes are registered at the first call
    // however many clients the tests create.
    static bool made = [] {
        auto b = classbuild<CellClient>::make<cellclient_new<false>, cellclient_free>("uitest_cellclient");
        cellclient_methods(b);
        b.registerclass("nobox");
        auto l = classbuild<CellClient>::make<cellclient_new<true>, cellclient_free>("uitest_cellclient_length");
        cellclient_methods(l);
        // Added to this class alone; clients of the other class do not know the message.
        l.template addmethod<cellclient_getcelltextlength, A_CANT>("getcelltextlength");
        l.registerclass("nobox");
        return true;
    }();
    (void)made;
    t_symbol *name = gensym(withlength ? "uitest_cellclient_length" : "uitest_cellclient");
    return static_cast<CellClient *>(object_new(gensym("nobox"), name));
}

}  // namespace kivtest

#endif
