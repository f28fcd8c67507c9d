// The application's Open command ("open", "jopen"): a patcher, collective,
// device file or snippet chosen in the open panel under the key "mopn" is
// opened by the type the panel matched, and the file joins the recent
// files even when it fails to open, so the user can find it again.
#include "app/commandline.h"
#include "app/filedialogs.h"
#include "app/kivobject.h"
#include "app/recent.h"
#include "kernel/base/kiv_assert.h"
#include "kiv/classlookup.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/loader.h"
#include "kiv/object.h"
#include "kiv/sysfile.h"
#include "kiv/xpcoll.h"
#include "plugins/classhooks.h"

namespace {

constexpr long kOpenCategories = TYPELIST_DOCUMENTS | TYPELIST_COLLECTIVES | TYPELIST_PARTNERDEVICES | TYPELIST_SNIPPETS;

void open_by_type(char *name, short path, t_fourcc type)
{
    const dropload_loader &loader = dropload_getloader();
    if (type == fileformat_fourcc("mLsn")) {
        loader.lesson_open(name, path, 1);
    } else if (type == fileformat_fourcc("kPrj")) {
        loader.project_load(name, path);
    } else if (type == fileformat_fourcc("kv@c") || type == fileformat_fourcc("kivc")) {
        xpcoll_open(name, path, type, 1, 0, nullptr);
    } else if (t_object *loaded = fileload_type(name, path, type)) {
        object_method(loaded, gensym("vis"));
    }
}

// The command runs outside whatever event context sent it, so the file
// opens as the user's own action.
void kiv_open(t_kivapp *, t_symbol *, long, t_atom *)
{
    t_eventcontext *previous = eventcontext_set(nullptr);
    menuload();
    eventcontext_set(previous);
}

void kivobj_register_open(t_kivclass *c)
{
    kivbuild b(c);
    b.addmethod<kiv_open>("open");
    b.addmethod<kiv_open>("jopen");
}

[[maybe_unused]] const bool s_hooked = [] {
    register_class_registration_hook("kiv", kivobj_register_open);
    return true;
}();

}  // namespace

void menuload(void)
{
    KIV_ASSERT_MAIN_THREAD();
    t_fourcc types[TYPELIST_MAXTYPES] = {};
    short count = 0;
    typelist_make(types, kOpenCategories, &count);
    t_filetypelist list = {};
    for (short i = 0; i < count; ++i) {
        list.ftl_criteria[i].ftc_kind = FILETYPELIST_TYPE;
        list.ftl_criteria[i].ftc_value.ftc_type = types[i];
    }
    list.ftl_count = count;
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    t_filetypecriterion chosen = {};
    dialog_setkey(fileformat_fourcc("mopn"));
    if (open_dialog_impl(name, &path, &chosen, &list) != 0)
        return;
    t_fileinfo info = {};
    t_fourcc own = path_extendedfileinfo(name, path, &info, types, count, 1) == 0 ? info.fi_type : 0;
    t_fourcc reported = chosen.ftc_kind == FILETYPELIST_TYPE ? chosen.ftc_value.ftc_type : own;
    open_by_type(name, path, reported);
    recent_add(name, path, own, 0);
}
