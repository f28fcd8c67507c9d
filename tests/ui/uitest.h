// Helpers of the views' tests: patchers made from document text, the
// views' classes registered (a test process starts Kiv before any display
// exists, so its start-up registers none), and a patcher's views.
#ifndef KIV_TESTS_UI_UITEST_H
#define KIV_TESTS_UI_UITEST_H

#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/json.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kernel/object/classbuild.h"
#include "ui/view/patcherview.h"
#include "ui/view/patcherview_internal.h"
#include "ui/windows/jwind.h"

namespace kivtest {

// A box record of the document text: an object box by default.
inline std::string ui_box(const std::string &id, const std::string &text, double x, double y, double w = 60,
                          double h = 22, const std::string &extra = "")
{
    return "{\"box\": {\"kivclass\": \"newobj\", \"text\": \"" + text + "\", \"id\": \"" + id +
           "\", \"patching_rect\": [" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) +
           ", " + std::to_string(h) + "]" + extra + "}}";
}

inline std::string ui_line(const std::string &from, int outlet, const std::string &to, int inlet)
{
    return "{\"patchline\": {\"source\": [\"" + from + "\", " + std::to_string(outlet) + "], \"destination\": [\"" +
           to + "\", " + std::to_string(inlet) + "]}}";
}

// A document of the boxes and cords with the patcher settings given.
inline std::string ui_document(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {},
                               const std::string &settings = "\"rect\": [100, 100, 400, 300]")
{
    std::string text = "{\"patcher\": {" + settings + ", \"boxes\": [";
    for (size_t i = 0; i < boxes.size(); ++i)
        text += (i ? ", " : "") + boxes[i];
    text += "], \"lines\": [";
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? ", " : "") + lines[i];
    return text + "]}}";
}

inline t_object *ui_patcher(const std::string &text)
{
    t_dictionary *d = dictionary_fromjson(text.c_str());
    if (!d)
        return nullptr;
    t_object *p = jpatcher_load_fromdictionary(nullptr, 0, d, 0, nullptr);
    object_free(d);
    return p;
}

// A view of the patcher in one of the creation forms: no more atoms than
// the patcher (a window of its own), an owner, or a window class.
inline t_object *ui_view(t_object *patcher, const std::vector<t_atom> &more = {})
{
    std::vector<t_atom> av(1 + more.size());
    atom_setobj(av.data(), patcher);
    for (size_t i = 0; i < more.size(); ++i)
        av[i + 1] = more[i];
    return static_cast<t_object *>(
        object_new_typed(gensym("nobox"), gensym("patcherview"), static_cast<long>(av.size()), av.data()));
}

// A view without a window (the class symbol "").
inline t_object *ui_bareview(t_object *patcher)
{
    t_atom a;
    atom_setsym(&a, gensym(""));
    return ui_view(patcher, {a});
}

// What a test made, freed when it ends: the views, then their patchers,
// then the other objects.
struct UiObjects {
    std::vector<t_object *> views, patchers, others;
    UiObjects() = default;
    UiObjects(const UiObjects &) = delete;
    UiObjects &operator=(const UiObjects &) = delete;
    ~UiObjects() { free(); }
    void free()
    {
        for (auto *list : {&views, &patchers, &others}) {
            for (t_object *o : *list)
                object_free(o);
            list->clear();
        }
    }
};

// The views' command updates, counted: the tests give the class a counter
// in place of the update the view's queue element runs.
inline long &ui_commandupdates()
{
    static long count = 0;
    return count;
}

inline void ui_count_commandupdate(t_object *) { ++ui_commandupdates(); }

inline void ui_count_commandupdates()
{
    static bool added = false;
    if (added || !patcherview_class())
        return;
    added = true;
    class_addmethod(patcherview_class(), classbuild<t_object>::entry<ui_count_commandupdate, A_CANT>().fn,
                    "docommandupdate", A_CANT, 0);
}

}  // namespace kivtest

#endif
