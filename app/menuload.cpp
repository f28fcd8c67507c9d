// The application's Open command (`menuload`, which the "open" and "jopen"
// messages call): a patcher, collective, device file or snippet chosen in
// the open panel under the key "mopn" is opened by the row of the type the
// panel matched in the document types, and the file joins the recent files
// even when it fails to open, so the user can find it again.
#include "shell/dialogs/filedialogs.h"
#include "shell/files/recent.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/files/doctype.h"
#include "kiv/classlookup.h"
#include "kiv/fileformat.h"
#include "kiv/object.h"
#include "kiv/sysfile.h"

namespace {

constexpr long kOpenCategories = TYPELIST_DOCUMENTS | TYPELIST_COLLECTIVES | TYPELIST_PARTNERDEVICES | TYPELIST_SNIPPETS;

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
    // Opened by its type's row, as a dropped file is; the file joins the
    // recent files whatever the row made of it.
    t_object *document = nullptr;
    if (const doctype *row = doctype_find(reported); row && row->open)
        row->open(name, path, reported, &document);
    recent_add(name, path, own, 0);
}
