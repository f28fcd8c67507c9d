// A data-view client for the model's and the component's tests: a "nobox"
// object whose rows are small numbers, with a text and a number per row
// for the columns "name" and "num" (any other column answers the texts of
// its own table), recording every message the data view sends it and
// every notice it hears as a dependant of the model. A plain box class
// stands for the box that shows the views.
#ifndef KIV_TESTS_UI_DATAVIEW_DVCLIENT_H
#define KIV_TESTS_UI_DATAVIEW_DVCLIENT_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/jbox.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jdataview.h"
#include "kiv/registry.h"
#include "ui/dataview/jdataview_internal.h"

namespace kivtest {

inline void *rowid(uintptr_t n) { return reinterpret_cast<void *>(n); }
inline uintptr_t rownum(void *id) { return reinterpret_cast<uintptr_t>(id); }

struct DvClient {
    t_object ob;
    std::map<uintptr_t, std::string> *names;
    std::map<uintptr_t, double> *values;
    std::map<std::string, std::map<uintptr_t, std::string>> *texts;  // other columns
    std::vector<std::string> *heard;                                 // client messages
    std::vector<std::string> *notices;                               // as a dependant
    void *lastsortrec;
};

inline std::string dv_colname(t_symbol *s) { return s ? s->s_name : "(null)"; }

inline void dvclient_getcelltext(DvClient *x, t_symbol *col, void *row, char *buf, long size)
{
    std::string text;
    if (col && !std::strcmp(col->s_name, "name"))
        text = (*x->names)[rownum(row)];
    else if (col && !std::strcmp(col->s_name, "num"))
        text = std::to_string(static_cast<long>((*x->values)[rownum(row)]));
    else if (col)
        text = (*x->texts)[col->s_name][rownum(row)];
    std::strncpy(buf, text.c_str(), static_cast<size_t>(size) - 1);
    buf[size - 1] = 0;
}

inline void dvclient_getcellvalue(DvClient *x, t_symbol *, void *row, long *count, t_atom *av)
{
    if (*count < 1)
        return;
    atom_setfloat(av, (*x->values)[rownum(row)]);
    *count = 1;
}

inline void dvclient_selected(DvClient *x, t_symbol *col, void *row)
{
    x->heard->push_back("selected " + dv_colname(col) + " " + std::to_string(rownum(row)));
}
inline void dvclient_selectedrow(DvClient *x, void *row)
{
    x->heard->push_back("selectedrow " + std::to_string(rownum(row)));
}
inline void dvclient_unselected(DvClient *x) { x->heard->push_back("unselected"); }
inline void dvclient_sortdata(DvClient *x, t_symbol *col, void *rec)
{
    x->lastsortrec = rec;
    x->heard->push_back("sortdata " + dv_colname(col) + (rec ? " record" : " null"));
}
// A custom comparison: called with two row ids, no object.
inline long dvclient_bydescendingid(void *a, void *b) { return rownum(a) > rownum(b); }
// Paints the whole cell blue into the patcher view's current drawing
// context; the width and height it was given are kept.
inline void dvclient_paintcell(DvClient *x, t_object *view, t_symbol *, void *, long, long, double width,
                               double height)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    x->heard->push_back("paintcell " + std::to_string(static_cast<long>(width)) + "x" +
                        std::to_string(static_cast<long>(height)) + (g ? "" : " without a context"));
    if (!g)
        return;
    jgraphics_set_source_rgba(g, 0, 0, 1, 1);
    jgraphics_rectangle(g, 0, 0, width, height);
    jgraphics_fill(g);
}
inline void dvclient_notify(DvClient *x, t_symbol *, t_symbol *msg, void *, void *)
{
    x->notices->push_back(msg ? msg->s_name : "");
}

inline void *dvclient_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<DvClient *>(object_alloc(class_findbyname(gensym("nobox"), gensym("uitest_dvclient"))));
    if (!x)
        return nullptr;
    x->names = new std::map<uintptr_t, std::string>;
    x->values = new std::map<uintptr_t, double>;
    x->texts = new std::map<std::string, std::map<uintptr_t, std::string>>;
    x->heard = new std::vector<std::string>;
    x->notices = new std::vector<std::string>;
    return x;
}

inline void dvclient_free(DvClient *x)
{
    delete x->names;
    delete x->values;
    delete x->texts;
    delete x->heard;
    delete x->notices;
}

inline void dvclient_class()
{
    static bool made = [] {
        auto b = classbuild<DvClient>::make<dvclient_new, dvclient_free>("uitest_dvclient");
        b.addmethod<dvclient_getcelltext, A_CANT>("getcelltext");
        b.addmethod<dvclient_getcellvalue, A_CANT>("getcellvalue");
        b.addmethod<dvclient_selected, A_CANT>("selected");
        b.addmethod<dvclient_selectedrow, A_CANT>("selectedrow");
        b.addmethod<dvclient_unselected, A_CANT>("unselected");
        b.addmethod<dvclient_sortdata, A_CANT>("sortdata");
        b.addforeign<dvclient_bydescendingid>("bydescendingid");
        b.addmethod<dvclient_notify, A_CANT>("notify");
        b.addmethod<dvclient_paintcell, A_CANT>("paintcell");
        b.registerclass("nobox");
        return true;
    }();
    (void)made;
}

inline DvClient *dvclient_make()
{
    dvclient_class();
    return static_cast<DvClient *>(object_new(gensym("nobox"), gensym("uitest_dvclient")));
}

// ---- A box to show the views in --------------------------------------------------------------

struct DvBox {
    t_jbox box;
};

inline void *dvbox_new(t_symbol *s, long ac, t_atom *av)
{
    auto *x = static_cast<DvBox *>(object_alloc(class_getifloaded(gensym("box"), s)));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = reinterpret_cast<t_object *>(x);
    jbox_ready(&x->box);
    return x;
}

inline void dvbox_free(DvBox *x) { jbox_free(&x->box); }

inline void dvbox_class()
{
    static bool made = [] {
        auto b = classbuild<DvBox>::make<dvbox_new, dvbox_free>("uitest_dvbox");
        jbox_initclass(b.klass(), 0);
        b.registerclass("box");
        return true;
    }();
    (void)made;
}

inline std::string dvbox(const std::string &id, double x, double y, double w, double h)
{
    return "{\"box\": {\"kivclass\": \"uitest_dvbox\", \"id\": \"" + id + "\", \"patching_rect\": [" +
           std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h) +
           "], \"numinlets\": 0, \"numoutlets\": 0}}";
}

}  // namespace kivtest

#endif
