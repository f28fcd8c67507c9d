// Audio capture authorisation on Linux: there is nothing to ask, so the
// status is always "authorised" (3).
#include "app/avauthchecker.h"

#include "app/appfunctions.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/message.h"
#include "kiv/symbol.h"
#include "ui/console/kivwindowcontroller.h"

namespace {

struct t_avauthchecker {
    t_object ob;
};

// 0: not yet asked; 3: authorised; anything else a refusal or restriction.
constexpr long kAudioStatus = 3;

t_kivclass *s_avauthchecker_class = nullptr;

void *avauthchecker_new(t_symbol *, long, t_atom *) { return object_alloc(s_avauthchecker_class); }

void avauthchecker_free(t_avauthchecker *) {}

// On the main queue: the owner hears the answer.
void avauthchecker_answer(t_object *owner, t_symbol *, short argc, t_atom *argv)
{
    object_method(owner, gensym("audiocaptureauth"), reinterpret_cast<void *>(argc > 0 ? atom_getlong(argv) : 0));
}

}  // namespace

void avauthchecker_init(void)
{
    if (s_avauthchecker_class)
        return;
    auto b = classbuild<t_avauthchecker>::make<avauthchecker_new, avauthchecker_free>("avauthchecker");
    b.registerclass("nobox");
    s_avauthchecker_class = b.klass();
}

bool avauthchecker_hasaudioauthorization(void) { return kAudioStatus == 3; }

bool avauthchecker_hasrequestedaudioauthorization(void) { return kAudioStatus != 0; }

void avauthchecker_requestaudioauthorization(t_object *owner)
{
    if (!owner)
        return;
    t_atom granted;
    atom_setlong(&granted, avauthchecker_hasaudioauthorization() ? 1 : 0);
    defer_low_typed<avauthchecker_answer>(owner, nullptr, 1, &granted);
}

void avauthchecker_warnaudiocapturedenied(void)
{
    kivwindowcontroller_showstandalone();
    // Linux has no settings page for the right: the entry has no address.
    jpatcher_error_obtrusive(nullptr, nullptr, "audio capture not authorized", "authorize", nullptr,
                             gensym("authaudiocapture"));
}
