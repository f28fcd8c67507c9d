// Lessons reach the application two ways: its message "openlesson" with a
// file name found along the search path, and a lesson file opened or
// dropped, which its document type hands to the file loader's lessons.
// Main thread only.
#include <cstdio>

#include "app/lessonglue.h"

#include "app/kivobject_files.h"
#include "kiv/atom.h"
#include "kiv/path.h"
#include "shell/files/dropload.h"
#include "ui/docs/lesson.h"

namespace {

struct LessonGlue {
    void (*previous_later)(t_symbol *, long, t_atom *) = nullptr;
    dropload_loader loader{};
};

LessonGlue s_glue;

// Nothing without a name, or when the file is not found by it.
void openlesson(long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    char name[KIV_PATH_CHARS] = "";
    std::snprintf(name, sizeof name, "%s", atom_getsym(av)->s_name);
    short path = 0;
    t_fourcc type = 0;
    if (!*name || locatefile_extended(name, &path, &type, nullptr, 0) != 0)
        return;
    lesson_open(name, path, 1);
}

void later(t_symbol *s, long ac, t_atom *av)
{
    if (s == gensym("openlesson"))
        openlesson(ac, av);
    else if (s_glue.previous_later)
        s_glue.previous_later(s, ac, av);
}

void lesson_loader(const char *name, short path, long flags) { lesson_open(name, path, flags); }

}  // namespace

void kivapp_lessons_install()
{
    kivobj_files_seams seams = kivobj_files_seams_get();
    if (seams.later == later)
        return;
    s_glue.previous_later = seams.later;
    seams.later = later;
    kivobj_set_files_seams(&seams);
    s_glue.loader = dropload_getloader();
    s_glue.loader.lesson_open = lesson_loader;
    dropload_setloader(&s_glue.loader);
}
