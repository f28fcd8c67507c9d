// Fuzz target for the documents of tours and lessons: any bytes written as
// a ".kivtour" file and read as a tour, as a ".kivlesson" file read as a
// lesson (local, and again as a remote one), and as a step's time text.
// Beside the sanitizers' checks it asserts that a tour's size and colours
// stay in their ranges, that every stop and step has its texts, that a
// step's times are finite and that a time text reads as at most a million
// of each field.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "kiv/dictutil.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "tests/fuzz/fuzz_support.h"
#include "ui/docs/lesson.h"
#include "ui/docs/tourfile.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &text = "")
{
    kivfuzz::fail("tour_lesson_files_fuzz", what, text);
}

void check_tour(const TourFile &t, const std::string &text)
{
    if (!t.title || t.width < 1 || t.width > 16384 || t.height < 1 || t.height > 16384)
        fail("a tour's title or size out of range", text);
    for (int i = 0; i < 4; ++i)
        if (!(t.overlay[i] >= 0 && t.overlay[i] <= 1) || !(t.bgcolor[i] >= 0 && t.bgcolor[i] <= 1))
            fail("a tour colour out of range", text);
    for (const TourStop &s : t.stops)
        if (!s.id || !s.patcher || !s.subpatcher)
            fail("a stop without its names", text);
}

void check_lesson(t_lesson *x, const std::string &text)
{
    const LessonInfo l = lesson_info(x);
    if (!l.title || !l.id || !l.startpatcher || !l.movie)
        fail("a lesson without its names", text);
    for (const LessonStep &s : l.steps)
        if (!std::isfinite(s.start) || !std::isfinite(s.stop) || !s.name)
            fail("a step with a time that is not a number", text);
}

std::string write(const std::string &folder, const char *name, const std::string &text)
{
    const std::string path = folder + "/" + name;
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::isolate_home();
    kivfuzz::start_quietly();
    static const std::string folder = [] {
        char made[] = "/tmp/kivtourfuzz.XXXXXX";
        if (!mkdtemp(made))
            fail("no folder for the files");
        return std::string(made);
    }();
    static short path = [] {
        char name[KIV_PATH_CHARS] = "";
        short p = 0;
        if (path_frompathname(folder.c_str(), &p, name) != 0)
            fail("no path id for the folder");
        return p;
    }();
    const std::string text(reinterpret_cast<const char *>(data), size);

    const short before = path_getdefault();
    path_setdefault(path, 0);
    write(folder, "f.kivtour", text);
    check_tour(tourfile_read("f.kivtour"), text);
    if (t_dictionary *d = dictionary_fromjson(text.c_str())) {
        check_tour(tourfile_fromdictionary(d), text);
        for (bool remote : {false, true}) {
            t_lesson *x = lesson_new(gensym("f.kivlesson"), path);
            lesson_fromdictionary(x, d, remote);
            check_lesson(x, text);
            object_free(x);
        }
        object_free(d);
    }
    write(folder, "f.kivlesson", text);
    if (t_lesson *x = lesson_open("f.kivlesson", path, 0)) {
        check_lesson(x, text);
        object_free(x);
    }
    path_setdefault(before, 0);

    const double ms = lesson_timetext(text.c_str());
    if (!std::isfinite(ms) || std::fabs(ms) > 1e6 * (60000.0 + 1000 + 10))
        fail("a time text beyond its fields", text);
    return 0;
}
