// The MIDI preferences files: one "midi@<driver>.txt" per driver in the
// preferences folder, written at quit as message text that, read back while
// the driver is added, restores its ports' settings through the sysmidi
// object's own messages (and the driver's own lines through the driver,
// bound to "#MD" meanwhile).
#include <cstdio>

#include "kiv/path.h"
#include "objects/midi/sysmidi.h"
#include "objects/midi/sysmidi_internal.h"

namespace {

struct PortLines {
    t_object *driver;
    void *text;
    long isinput;
};

// The lines of one saved port of the driver, always together and in this
// order.
void prefs_portlines(t_midiportinfo *port, void *arg)
{
    auto *lines = static_cast<PortLines *>(arg);
    if (port->driver != lines->driver || !port->saved)
        return;
    t_symbol *direction = gensym(lines->isinput ? "innum" : "outnum");
    long number = lines->isinput ? 0 : 1;
    t_symbol *sm = gensym("#SM");
    if (port->dynamic)
        textpreferences_addraw(lines->text, "ssss", sm, gensym("createport"), direction, port->name);
    textpreferences_addraw(lines->text, "ssssl", sm, gensym("portabbrev"), direction, port->name,
                           static_cast<long>(port->abbrev));
    textpreferences_addraw(lines->text, "ssssl", sm, gensym("portoffset"), direction, port->name,
                           static_cast<long>(port->chanoffset));
    textpreferences_addraw(lines->text, "sssll", sm, gensym("portenable"), port->name,
                           static_cast<long>(sysmidi_loadflag(port->enabled)), number);
    textpreferences_addraw(lines->text, "sssll", sm, gensym("mappingenable"), port->name,
                           static_cast<long>(port->mapping), number);
}

void prefs_list(t_linklist *list, PortLines lines)
{
    if (!list)
        return;
    constexpr auto step = [](void *port, void *arg) { prefs_portlines(static_cast<t_midiportinfo *>(port), arg); };
    linklist_funall(list, classbuild_exact(+step), &lines);
}

}  // namespace

void sysmidi_savedriver_prefs_portlists(t_object *driver, t_linklist *inputs, t_linklist *outputs, void *text)
{
    prefs_list(inputs, PortLines{driver, text, 1});
    prefs_list(outputs, PortLines{driver, text, 0});
}

void sysmidi_savedriverprefs(t_object *driver, t_object *x)
{
    t_symbol *name = sysmidi_drivername(driver);
    short folder = 0;
    if (!name || !x || preferences_path("", 1, &folder) != 0)
        return;
    auto *sm = reinterpret_cast<t_sysmidi *>(x);
    void *text = textpreferences_open();
    if (!text)
        return;
    textpreferences_add(text, "sss", gensym("midi"), gensym("driverselect"), gensym(""));
    sysmidi_savedriver_prefs_portlists(driver, sm->inports, sm->outports, text);
    sysmidi_savedriver_prefs_portlists(driver, sm->missinginports, sm->missingoutports, text);
    if (zgetfn(driver, gensym("saveprefs")))
        object_method(driver, gensym("saveprefs"), gensym("#MD"), text);
    char file[KIV_PATH_CHARS];
    std::snprintf(file, sizeof file, "midi@%s.txt", name->s_name);
    textpreferences_close(text, file, folder);
}
