#include "ui/console/postrow.h"

#include <cstring>

#include "kernel/base/symcache.h"
#include "kernel/services/kivcore.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/clock.h"
#include "kiv/message.h"
#include "kiv/sysmem.h"

t_symbol *postrow_sourcename(t_object *x)
{
    t_symbol *empty = KIV_SYM("");
    if (!x || object_isnogood(x))
        return empty;
    t_symbol *name = nullptr;
    if (zgetfn(x, KIV_SYM("postname")))
        object_method(x, KIV_SYM("postname"), &name);
    if (!name || name == empty)
        name = object_classname(x);
    return name ? name : empty;
}

t_symbol *postrow_shownname(t_symbol *source)
{
    return source == KIV_SYM("jpatcher") ? KIV_SYM("patcher") : source;
}

size_t postrow_strippedlength(const char *text)
{
    size_t n = text ? std::strlen(text) : 0;
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n'))
        --n;
    return n;
}

t_object *postrow_referent(t_object *x)
{
    if (!x || object_isnogood(x))
        return nullptr;
    t_symbol *postreference = KIV_SYM("postreference");
    if (!zgetfn(x, postreference))
        return x;
    // The out argument is the answer when the method fills it; a method
    // that answers by its result leaves it alone. Nothing else is passed,
    // so a method writing through its first argument writes here.
    t_object *given = nullptr;
    auto *answer = static_cast<t_object *>(object_method(x, postreference, &given));
    t_object *ref = given ? given : answer;
    return ref && !object_isnogood(ref) ? ref : x;
}

t_object *postrow_patcher(t_object *x)
{
    if (!x || object_isnogood(x))
        return nullptr;
    t_object *patcher = nullptr;
    if (object_obex_lookup(x, KIV_SYM("#P"), &patcher) == 0 && patcher)
        return patcher;
    t_kivclass *c = object_class(x);
    bool box = kivcore_isnewex(x) || (c && (c->c_flags & KIV_CLASS_FLAG_UI));
    t_object *held = box ? kivcore_jbox_get_object(x) : nullptr;
    patcher = nullptr;
    if (held && held != x && !object_isnogood(held) && object_obex_lookup(held, KIV_SYM("#P"), &patcher) == 0)
        return patcher;
    return nullptr;
}

namespace {

// The text a row is made with sits in the row's own block, just after it:
// one allocation a post. A merge gives the row a text of its own.
char *inline_text(Postrow *row) { return reinterpret_cast<char *>(row + 1); }

// The device of the patcher that holds the object, and its name.
void find_device(Postrow *row, t_object *x)
{
    t_object *patcher = postrow_patcher(x);
    t_object *device = nullptr;
    if (patcher && object_obex_lookup(patcher, KIV_SYM("##plugdevice##"), &device) == 0 && device &&
        !object_isnogood(device)) {
        row->device = device;
        row->devicename = object_attr_getsym(device, KIV_SYM("name"));
    }
}

// The class shown for the row: that of the object's "postreference" answer
// when it has one, else the object's own.
t_symbol *referent_classname(t_object *x) { return object_classname(postrow_referent(x)); }

}  // namespace

Postrow *postrow_new(const PostrowArgs &args)
{
    const size_t n = args.text ? args.textlength : 0;
    auto *row = reinterpret_cast<Postrow *>(sysmem_newptr(static_cast<t_ptr_size>(sizeof(Postrow) + n + 1)));
    if (!row)
        return nullptr;
    *row = Postrow{};
    row->text = inline_text(row);
    if (n)
        std::memcpy(row->text, args.text, n);
    row->text[n] = 0;
    t_object *x = args.object;
    bool valid = x && !object_isnogood(x);
    row->object = x;
    row->name = args.name ? args.name : KIV_SYM("");
    row->kind = static_cast<int8_t>(args.kind);
    row->flags = static_cast<uint8_t>(args.flags);
    row->number = args.number;
    row->loop = args.loop;
    if (!args.early) {
        if (valid)
            find_device(row, x);
        clock_getftime(&row->time);
        if (valid)
            row->classname = referent_classname(x);
    }
    return row;
}

void postrow_free(Postrow *row)
{
    if (!row)
        return;
    if (row->text != inline_text(row))
        sysmem_freeptr(row->text);
    sysmem_freeptr(row);
}

bool postrow_append(Postrow *row, const Postrow *more)
{
    size_t had = std::strlen(row->text);
    size_t adds = std::strlen(more->text);
    size_t blank = had ? 1 : 0;
    char *joined = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(had + blank + adds + 1)));
    if (!joined)
        return false;
    std::memcpy(joined, row->text, had);
    if (blank)
        joined[had] = ' ';
    std::memcpy(joined + had + blank, more->text, adds + 1);
    if (row->text != inline_text(row))
        sysmem_freeptr(row->text);
    row->text = joined;
    return true;
}
