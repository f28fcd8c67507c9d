// Fuzz target for the toolbar's timed items and the project copy: any
// bytes become peak lists (numbers of any value, NaN and infinities,
// symbols, objects, too few or many entries) read into meter levels, knob
// clicks and gains, status values and heights of the status icon, beat
// positions, and project names (any length, any bytes, slashes) proposed
// as copies in a folder holding some of them and confirmed. Beside the
// sanitizers' checks it asserts that every level and knob value is within
// 0..127, every beat distance finite and within one beat, and that a
// proposed name begins with the project's name.
#include <fuzzer/FuzzedDataProvider.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/toolbars/toolbaraudio.h"
#include "ui/toolbars/toolbartransport.h"
#include "ui/windows/savebynameclients.h"

namespace {

// Every check of this target ends here, and the text names the offending value or input. Since it
// never returns, callers go on without a return of their own: projects() uses client straight
// after testing it for null.
[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("toolbars_audio_fuzz", what, text);
}

// The first byte picks the kind of number. Of 0 to 15, odd bytes give NaN, 2, 6, 10 and 14 give
// infinity, and 0, 4, 8 and 12 give minus infinity. Bytes 16 to 39 give huge values, up to about
// 9.2e15, and the rest fall within -400..40. Once the input is used up the byte reads as 0, so the
// answer is minus infinity.
double any_number(FuzzedDataProvider &in)
{
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 16)
        return kind & 1 ? std::nan("") : (kind & 2 ? INFINITY : -INFINITY);
    if (kind < 40)
        return in.ConsumeIntegral<int64_t>() * 1e-3;
    return in.ConsumeFloatingPointInRange<double>(-400.0, 40.0);
}

void peaks(FuzzedDataProvider &in)
{
    std::vector<t_atom> av(in.ConsumeIntegralInRange<size_t>(0, 6));
    for (t_atom &a : av) {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: atom_setfloat(&a, any_number(in)); break;
        case 1: atom_setlong(&a, in.ConsumeIntegral<int64_t>()); break;
        case 2: atom_setsym(&a, gensym(in.ConsumeRandomLengthString(20).c_str())); break;
        default: atom_setobj(&a, nullptr); break;
        }
    }
    // The levels start at values within the range, so one that levelsFromPeaks leaves alone passes
    // the check, and one outside it can only come from that call.
    int levels[2] = {in.ConsumeIntegralInRange<int>(0, 127), in.ConsumeIntegralInRange<int>(0, 127)};
    // An empty list goes in as a null pointer with a count of 0, because data() of an empty vector
    // need not be null.
    ToolbarMeterSliderComponent::levelsFromPeaks(static_cast<long>(av.size()), av.empty() ? nullptr : av.data(),
                                                 levels);
    for (int level : levels)
        if (level < 0 || level > 127)
            fail("a level out of range", std::to_string(level));
    const int single = ToolbarMeterSliderComponent::levelForDecibels(any_number(in));
    if (single < 0 || single > 127)
        fail("a level out of range", std::to_string(single));
    int value = 64;
    // The value is checked only when the click is taken; otherwise it does not count as an answer.
    if (ToolbarMeterSliderComponent::valueForClick(in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), value) &&
        (value < 0 || value > 127))
        fail("a knob value out of range", std::to_string(value));
    const int fromGain = ToolbarMeterSliderComponent::valueForGain(any_number(in));
    if (fromGain < 0 || fromGain > 127)
        fail("a knob value from a gain out of range", std::to_string(fromGain));
    (void)ToolbarMeterSliderComponent::gainForValue(any_number(in));
}

void timing(FuzzedDataProvider &in)
{
    const double beat = any_number(in), ticks = any_number(in);
    const double ahead = toolbartransport_tickstonextbeat(ticks, beat);
    // Finiteness is tested first, as NaN would pass both comparisons. The upper bound holds only
    // for a positive, finite beat; for others the distance need only be finite and not negative.
    // The slack allows for rounding: a beat of 480 accepts up to about 480.00000048.
    if (!std::isfinite(ahead) || ahead < 0 || (beat > 0 && std::isfinite(beat) && ahead > beat * (1 + 1e-9) + 1e-9))
        fail("a beat distance out of reason");
    const juce::Rectangle<float> square =
        ToolbarQuopStatusComponent::iconSquare(in.ConsumeIntegral<int64_t>(), in.ConsumeIntegral<int32_t>());
    if (!(square.getWidth() == 12.0f || square.getWidth() == 15.0f))
        fail("an icon square of another size");
}

// A project: its name and its folder; clones are made and freed.
struct Project {
    // The object header has to stay first, because the project is allocated and sent messages as a
    // t_object.
    t_object ob;
    t_symbol *name;
    short path;
};
void *project_getdefaultpath(Project *x) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(x->path)); }
t_object *project_clone(Project *, t_symbol *, void *);
t_kivclass *s_project = nullptr, *s_clone = nullptr;
// The clone is a bare object of s_clone, not a Project: it has no name or path to read.
t_object *project_clone(Project *, t_symbol *, void *) { return static_cast<t_object *>(object_alloc(s_clone)); }
short s_folder = 0;

void projects(FuzzedDataProvider &in)
{
    // Both lengths are upper limits. gensym stops at the first zero byte, so the symbol may be
    // shorter than the bytes taken; the prefix check below therefore compares with the symbol's
    // own text.
    std::string name = in.ConsumeRandomLengthString(in.ConsumeBool() ? 6000 : 40);
    auto *p = static_cast<Project *>(object_alloc(s_project));
    p->name = gensym(name.c_str());
    p->path = in.ConsumeBool() ? s_folder : in.ConsumeIntegral<int16_t>();
    // Clears what an earlier input left behind, such as the time sent with "disappeartime" below,
    // so that the client must be made this time.
    savebyname_reset_for_tests();
    t_object *client = projectsave_new(nullptr, nullptr, gensym("fuzzcmd"), &p->ob);
    if (!client)
        fail("no project copy without a recent disappearance");
    const char *text = nullptr;
    object_method(client, gensym("gettext"), &text);
    const std::string proposed = text ? text : "";
    const std::string base(p->name->s_name);
    // A proposal shorter than the project's name fails too, as does a missing text, which reads as
    // empty. With an empty project name any proposal passes.
    if (proposed.compare(0, base.size(), base) != 0)
        fail("a proposed name not beginning with the project's", proposed);
    const std::string typed = in.ConsumeRandomLengthString(300);
    object_method(client, gensym("savebynamereturnkey"), const_cast<char *>(typed.c_str()));
    object_method(client, gensym("savebynamefocuslost"), const_cast<char *>(typed.c_str()));
    object_method(client, gensym("disappeartime"),
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(in.ConsumeIntegral<int64_t>())));
    // The client was made for this project, so it is cleaned up before the project is freed.
    object_method(client, gensym("cleanup"));
    object_free(p);
}

// Runs its body once per process. The home folder is isolated before HOME is read, and the two
// classes must exist before projects() allocates from them.
void start()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    juce::MessageManager::getInstance();
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    projectsave_initclass();
    {
        auto b = classbuild<Project>::make<nullptr, nullptr>("fuzz_project");
        class_addattr(b.klass(), attr_offset_new("name", gensym("symbol"), 0, nullptr, nullptr, offsetof(Project, name)));
        b.addmethod<project_getdefaultpath, A_CANT>("getdefaultpath");
        b.addmethod<project_clone, A_CANT>("clone");
        b.registerclass("nobox");
        s_project = b.klass();
        auto c = classbuild<t_object>::make<nullptr, nullptr>("fuzz_projectclone");
        c.registerclass("nobox");
        s_clone = c.klass();
    }
    const std::string folder = std::string(getenv("HOME")) + "/projects";
    juce::File(folder).createDirectory();
    // Folders that are already there make names collide: a project "a" meets two earlier copies
    // and one differing only in case, and an empty name meets " Copy".
    for (const char *made : {"a Copy", "a Copy 1", " Copy", "A Copy"})
        juce::File(folder + "/" + made).createDirectory();
    char name[KIV_PATH_CHARS];
    path_frompathname(folder.c_str(), &s_folder, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start();
    FuzzedDataProvider in(data, size);
    // The provider takes integers from the end of the data and strings from the front. Adding or
    // reordering draws changes what stored inputs mean. An empty input draws 0 and goes to
    // peaks().
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: peaks(in); break;
    case 1: timing(in); break;
    default: projects(in); break;
    }
    return 0;
}
