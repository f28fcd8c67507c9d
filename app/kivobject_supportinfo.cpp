// The support information a user pastes into a report: what program and
// system this is, made once when the application object's class is made
// (bound to "#kiv:supportinfo"), and the scheduler, mixer and engine
// settings of the moment, added each time it is copied to the clipboard
// as JSON text.
#include <string>

#include "app/appshell.h"
#include "app/kivobject.h"
#include "app/kivobject_files.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysinfo.h"
#include "kiv/sysmem.h"
#include "kiv/systemclip.h"
#include "plugins/classhooks.h"

namespace {

struct SupportInfoState {
    t_dictionary *info = nullptr;  // main thread; made once, kept for the run
};

SupportInfoState s_support;

t_symbol *sym(const char *name) { return gensym(name); }

t_dictionary *supportinfo_make()
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    char version[1024] = {};
    sysabout_getversion(version);
    dictionary_appendstring(d, sym("version"), version);
    dictionary_appendsym(d, sym("platform"), sym("linux"));
    dictionary_appendsym(d, sym("arch"), sym("x64"));
    dictionary_appendstring(d, sym("osversion"), sysinfo_getosversionstring());
    return d;
}

// The three timing values are stored as the single-precision numbers the
// scheduler and the redraw handler work with.
double single(double value) { return static_cast<float>(value); }

const char *onoff(bool on) { return on ? "on" : "off"; }

void supportinfo_refresh(t_kivapp *x, t_dictionary *d)
{
    t_object *app = &x->ob;
    dictionary_appendlong(d, sym("eventinterval"), x->eventinterval);
    dictionary_appendfloat(d, sym("schedinterval"), single(object_attr_getfloat(app, sym("setinterval"))));
    dictionary_appendsym(d, sym("overdrive"), sym(onoff(g_kiv_wantpreempt != 0)));
    dictionary_appendlong(d, sym("pollthrottle"), object_attr_getlong(app, sym("setpollthrottle")));
    dictionary_appendlong(d, sym("queuethrottle"), object_attr_getlong(app, sym("setqueuethrottle")));
    dictionary_appendlong(d, sym("sysqelemthrottle"), object_attr_getlong(app, sym("setsysqelemthrottle")));
    dictionary_appendfloat(d, sym("refreshrate"), single(object_attr_getfloat(app, sym("refreshrate"))));
    dictionary_appendfloat(d, sym("schedslop"), single(object_attr_getfloat(app, sym("setslop"))));
    dictionary_appendlong(d, sym("eventprobing"), object_attr_getlong(app, sym("eventprobing")));
    dictionary_appendsym(d, sym("mixerparallel"), sym(onoff(x->mixerparallel != 0)));
    dictionary_appendlong(d, sym("mixercrossfade"), x->mixergbitmode);
    dictionary_appendfloat(d, sym("mixerlatency"), x->mixerlatency);
    dictionary_appendfloat(d, sym("mixerramptime"), x->mixerramptime);
    t_symbol *video = object_attr_getsym(app, sym("videoengine"));
    t_symbol *gl = object_attr_getsym(app, sym("glengine"));
    dictionary_appendsym(d, sym("videoengine"), video ? video : sym(""));
    dictionary_appendsym(d, sym("glengine"), gl ? gl : sym(""));
    t_dictionary *packages = kivobj_files_seams_get().packages_info(1);
    if (!packages)
        packages = dictionary_new();
    if (packages)
        dictionary_appenddictionary(d, sym("packages"), reinterpret_cast<t_object *>(packages));
}

void kiv_copysupportinfotoclipboard(t_kivapp *x)
{
    if (!s_support.info)
        return;
    supportinfo_refresh(x, s_support.info);
    t_jsonwriter *w = jsonwriter_new();
    t_handle text = nullptr;
    if (w && jsonwriter_writedictionary(w, s_support.info) == 0 && jsonwriter_getoutput(w, &text) == 0 && text) {
        const std::string json = *text;
        systemclip_puttext_open(json.c_str(), json.size());
    }
    if (w)
        object_free(w);
}

void kivobj_register_kivgui(t_kivclass *c)
{
    if (!s_support.info) {
        s_support.info = supportinfo_make();
        sym("#kiv:supportinfo")->s_thing = reinterpret_cast<t_object *>(s_support.info);
    }
    classbuild<t_kivapp>(c).addmethod<kiv_copysupportinfotoclipboard>("copysupportinfotoclipboard");
}

bool register_hooks()
{
    register_class_registration_hook("kiv", KIV_CLASSHOOK_KIV_SUPPORTINFO, kivobj_register_kivgui);
    return true;
}

[[maybe_unused]] const bool s_hooks = register_hooks();

}  // namespace
