// A MIDI driver made in process for the benchmarks and fuzz targets of the
// MIDI layer: a record of the fields the layer reads, a class of its own,
// added to the sysmidi object as a loaded driver is; and a home folder of
// its own for the layer's preferences files.
#ifndef KIV_TESTS_SUPPORT_MIDIDRIVER_H
#define KIV_TESTS_SUPPORT_MIDIDRIVER_H

#include <cstdlib>
#include <string>

#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmidi.h"

namespace kivtest {

struct MidiDriverRecord {
    t_sysmididriver fields;
};

// HOME becomes a new folder /tmp/<prefix>.XXXXXX; false when none could be
// made.
inline bool home_in_temp(const char *prefix)
{
    std::string home = std::string("/tmp/") + prefix + ".XXXXXX";
    if (!mkdtemp(home.data()))
        return false;
    setenv("HOME", home.c_str(), 1);
    return true;
}

// A driver named name, of the class "<name>_driver", with the send function
// (null for none), added to the sysmidi object with "adddriver"; null when
// no driver could be made. Main thread, after the sysmidi object exists.
inline t_object *add_midi_driver(const char *name, t_sysmidi_sendproc send)
{
    std::string classname = std::string(name) + "_driver";
    auto b = classbuild<MidiDriverRecord>::make<nullptr, nullptr>(classname.c_str());
    b.registerclass("nobox");
    auto *driver = b.klass() ? static_cast<t_object *>(object_alloc(b.klass())) : nullptr;
    if (!driver)
        return nullptr;
    auto *fields = reinterpret_cast<t_sysmididriver *>(driver);
    fields->name = gensym(name);
    fields->sendproc = send;
    object_method(sysmidi_getinstance(), gensym("adddriver"), gensym(name), driver);
    return driver;
}

}  // namespace kivtest

#endif
