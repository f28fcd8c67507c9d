// The assistance text shown when the mouse rests over a box's inlet or
// outlet: the object's own text, prefixed with the box's description and
// scripting name, or a default text naming the inlet or outlet by number
// and type (the leftmost inlet lists the messages the object takes).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/object/classbuild.h"
#include "kiv/boxhelp.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"
#include "plugins/classhooks.h"

namespace {

constexpr long kAssistSize = 500;
constexpr long kDescriptionSize = 512;
// The message list of the leftmost inlet: room for a handful of names.
constexpr size_t kMessageListSize = 128;
constexpr int kMessageListNames = 4;

bool is_empty(t_symbol *s) { return !s || !s->s_name[0]; }

std::string description_of(t_jbox *b)
{
    std::string d = jbox_getdescription(b)->s_name;
    if (d.size() >= kDescriptionSize)
        d.resize(kDescriptionSize - 1);
    return d;
}

std::string own_prefix(t_jbox *b)
{
    std::string d = description_of(b);
    if (d.empty())
        return d;
    return is_empty(b->varname) ? d + ": " : d + " (" + b->varname->s_name + "): ";
}

void copy_out(char *text, const std::string &s) { strncpy_zero(text, s.c_str(), kAssistSize); }

// The object's own text, prefixed unless a subpatcher asks for its texts
// bare (an empty text is prefixed all the same).
void own_text(t_jbox *b, t_object *obj, long kind, long index, char *text, char *hot)
{
    bool prefix = !jpatcher_is(obj) || jpatcher_of(obj)->assistshowspatchername;
    char own[1024] = "";
    object_method(obj, gensym("assist"), b, reinterpret_cast<void *>(kind), reinterpret_cast<void *>(index), own);
    own[sizeof own - 1] = 0;
    copy_out(text, (prefix || !own[0] ? own_prefix(b) : std::string()) + own);
    if (kind == ASSIST_INLET && hot) {
        *hot = 0;
        if (my_object_getmethod(obj, gensym("inletinfo")))
            object_method(obj, gensym("inletinfo"), b, reinterpret_cast<void *>(index), hot);
    }
}

std::string type_part(t_symbol *type) { return is_empty(type) ? std::string() : "(" + std::string(type->s_name) + ")"; }

bool listed_message(const t_messlist &m)
{
    if (!m.m_sym || m.m_type[0] == A_CANT || m.m_sym == gensym("preset"))
        return false;
    const char *n = m.m_sym->s_name;
    bool numbered = (!std::strncmp(n, "ft", 2) || !std::strncmp(n, "in", 2)) && std::isdigit(static_cast<unsigned char>(n[2]));
    return !numbered;
}

// The names of the class's messages: at most four, then "..."; a name that
// would not fit the list's room ends it early, whole names only.
std::string message_list(t_kivclass *c)
{
    std::string list;
    int count = 0;
    for (long i = 1; c->c_messlist && i < c->c_messcount && c->c_messlist[i].m_sym; ++i) {
        const t_messlist &m = c->c_messlist[i];
        if (!listed_message(m))
            continue;
        std::string next = (count ? "," : "") + std::string(m.m_sym->s_name);
        if (list.size() + next.size() + 3 >= kMessageListSize)
            return list + "...";
        list += next;
        if (++count == kMessageListNames)
            return list + "...";
    }
    return list;
}

std::string default_text(t_jbox *b, t_object *obj, long kind, long index)
{
    std::string name = is_empty(b->varname) ? std::string() : "(" + std::string(b->varname->s_name) + ") ";
    std::string d = description_of(b);
    if (kind == ASSIST_OUTLET) {
        if (d.empty())
            return {};
        auto *o = static_cast<t_outlet *>(jbox_getoutlet(b, index));
        return d + " " + name + "outlet " + std::to_string(index + 1) + " " + type_part(o ? o->o_type : nullptr);
    }
    if (kind != ASSIST_INLET)
        return {};
    if (index >= 1) {
        auto *in = static_cast<t_inlet *>(jbox_getinlet(b, index));
        return d + " " + name + "inlet " + std::to_string(index + 1) + " " + type_part(in ? in->i_type : nullptr);
    }
    t_kivclass *c = object_class(obj);
    std::string list;
    if (!jpatcher_is(obj) && !jpatcher_is(jbox_obj(b)) && object_classname(obj) != gensym("patcher") && c)
        list = message_list(c);
    return list.empty() ? d + " " + name + "inlet 1" : d + " " + name + "inlet 1 (" + list + ")";
}

// A subpatcher's own texts are those of its inlet and outlet boxes: the
// box whose inlet (outlet) is at that place of the holding box answers.
void jpatcher_assist(t_object *p, void *, long kind, long index, char *text)
{
    t_symbol *wanted = kind == ASSIST_INLET ? gensym("inlet") : gensym("outlet");
    for (t_object *box = jpatcher_get_firstobject(p); box; box = jbox_get_nextobject(box)) {
        if (object_classname(box) != wanted || !my_object_getmethod(box, gensym("getindex")))
            continue;
        auto at = reinterpret_cast<t_ptr_int>(object_method(box, gensym("getindex")));
        if (at == index + 1) {
            object_method(box, gensym("assist"), box, reinterpret_cast<void *>(kind), reinterpret_cast<void *>(index),
                          text);
            return;
        }
    }
}

void jpatcher_inletinfo(t_object *, void *, long, char *) {}

void jpatcher_register_assist(t_kivclass *c)
{
    classbuild<t_object> b(c);
    b.addmethod<jpatcher_assist, A_CANT>("assist");
    b.addmethod<jpatcher_inletinfo, A_CANT>("inletinfo");
}

[[maybe_unused]] const bool s_assist_hook = (register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_ASSIST, jpatcher_register_assist), true);

}  // namespace

extern "C" void assist_getstring(t_jbox *b, long kind, long index, char *text, char *hot) noexcept
{
    if (!text)
        return;
    text[0] = 0;
    t_object *obj = b ? jbox_getobject(b) : nullptr;
    if (!obj)
        return;
    try {
        if (my_object_getmethod(obj, gensym("assist")))
            own_text(b, obj, kind, index, text, hot);
        else
            copy_out(text, default_text(b, obj, kind, index));
    } catch (const std::exception &) {
        text[0] = 0;
    }
}
