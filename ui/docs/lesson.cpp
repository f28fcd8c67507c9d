// Lessons read from their files, their topics, their status and the
// headmaster. A lesson file comes from anywhere: every value is checked,
// a time text cannot overflow, and a lesson without a title is shown by
// its file's name.
#include "ui/docs/lesson.h"

#include "ui/docs/lessonwindow.h"
#include "ui/docs/scrubber.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classdefer.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/desktop.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/jcolor.h"
#include "kiv/jpatcherapi.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/translate.h"

// The C++ data sits behind info, which lesson_new makes and lesson_free deletes and sets to null.
// Public functions that read it test it for null first, so keep that test in new ones.
struct t_lesson {
    t_object ob;
    LessonInfo *info;
};

struct t_headmaster {
    t_object ob;
};

namespace {

// One set of state for the whole program. The lesson class pointer doubles as the mark that
// lesson_build has run through.
struct LessonState {
    t_kivclass *lesson = nullptr;
    t_kivclass *headmaster = nullptr;
    t_object *master = nullptr;
    // Keyed by symbol pointer, so its own order means nothing to a reader and lesson_gettopics
    // sorts by name. The lists hold plain pointers, which lesson_free has to take out.
    std::map<t_symbol *, std::vector<t_lesson *>> topics;  // never emptied
    const LessonCalendar *calendar = nullptr;
    double panelwidth = 500;
};

LessonState s_lessons;



t_symbol *empty() { return KIV_SYM(""); }

// A field of a time text: sign and digits as "%d" reads them, held within
// a million so the sum stays exact.
bool field(const char *&p, long &out)
{
    while (*p == ' ' || *p == '\t' || *p == '\n')
        ++p;
    // The text is tried through q, and p moves only on success. A failed field leaves both p and
    // out as they were, so the caller's zero stands.
    const char *q = p;
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    if (*q < '0' || *q > '9')
        return false;
    long v = 0;
    // v is at most 1000000 before each round, so v * 10 + 9 stays near ten million and fits even a
    // 32-bit long. Digits past the limit are still consumed, so the caller finds the ':' after
    // them.
    for (; *q >= '0' && *q <= '9'; ++q)
        v = std::min(v * 10 + (*q - '0'), 1000000L);
    out = negative ? -v : v;
    p = q;
    return true;
}

t_dictionary *dictionary_at(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    // A null dictionary gives null, and the readers below accept null too, so lookups can be
    // chained without a test between them.
    if (!d || dictionary_getdictionary(d, gensym(key), &o) != 0 || !o)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

t_symbol *sym_of(t_dictionary *d, const char *key, t_symbol *def)
{
    t_atom a;
    // A number under the key is not turned into text; it counts as missing and gives def.
    if (!d || dictionary_getatom(d, gensym(key), &a) != 0 || atom_gettype(&a) != A_SYM)
        return def;
    return atom_getsym(&a);
}

long long_of(t_dictionary *d, const char *key, long def)
{
    t_atom a;
    if (!d || dictionary_getatom(d, gensym(key), &a) != 0)
        return def;
    // The limits fit a 32-bit long, so the cast cannot lose bits on platforms where long is
    // narrower than t_atom_long.
    if (atom_gettype(&a) == A_LONG)
        return static_cast<long>(std::clamp<t_atom_long>(atom_getlong(&a), -1000000000, 1000000000));
    // NaN has to be refused before the clamp, which would let it through to a cast with no defined
    // result. A finite float loses its fraction: 2.9 gives 2.
    if (atom_gettype(&a) == A_FLOAT && std::isfinite(atom_getfloat(&a)))
        return static_cast<long>(std::clamp(atom_getfloat(&a), -1e9, 1e9));
    return def;
}

std::string text_of(t_dictionary *d, const char *key)
{
    const char *s = nullptr;
    // Missing entry, failed read and null text all become an empty string. The result is a copy,
    // so it outlives the dictionary that lesson_open frees.
    if (!d || !dictionary_hasentry(d, gensym(key)) || dictionary_getstring(d, gensym(key), &s) != 0 || !s)
        return "";
    return s;
}

void read_metadata(LessonInfo &l, t_dictionary *m)
{
    // Without metadata the title that lesson_new took from the file name stays.
    if (!m)
        return;
    l.title = sym_of(m, "title", l.title);
    l.estimated = long_of(m, "estimated_time", 0);
    l.description = text_of(m, "description");
    // An unknown or missing level matches no case below and leaves the level as it was, 0 in a new
    // lesson.
    t_symbol *level = sym_of(m, "level", nullptr);
    if (level == KIV_SYM("intro"))
        l.level = 0;
    else if (level == KIV_SYM("intermediate"))
        l.level = 1;
    else if (level == KIV_SYM("advanced"))
        l.level = 2;
    l.sequence = long_of(m, "sequence", 0);
    l.id = sym_of(m, "id", empty());
    // Zero means no limit to make_workpatcher, so a negative width is read as none given.
    l.minwidth = std::max(0L, long_of(m, "minwidth", 0));
    l.maxwidth = std::max(0L, long_of(m, "maxwidth", 0));
    long ac = 0;
    t_atom *av = nullptr;
    // Cleared first so that a second read replaces the list. Only symbols with text are kept, each
    // once and in file order: "a", 3, "", "b", "a" gives "a", "b".
    l.topics.clear();
    if (dictionary_getatoms(m, KIV_SYM("topics"), &ac, &av) == 0 && av)
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == A_SYM && *atom_getsym(av + i)->s_name &&
                std::find(l.topics.begin(), l.topics.end(), atom_getsym(av + i)) == l.topics.end())
                l.topics.push_back(atom_getsym(av + i));
}

void read_files(LessonInfo &l, t_dictionary *f)
{
    // With no "files" dictionary each of these becomes the empty symbol, not null, so the
    // comparisons with empty() hold.
    l.startpatcher = sym_of(f, "start_patcher", empty());
    l.endpatcher = sym_of(f, "end_patcher", empty());
    l.movie = sym_of(f, "movie", empty());
    l.coverimage = sym_of(f, "coverimage", empty());
    l.html = sym_of(f, "html", empty());
    l.htmlintro = sym_of(f, "htmlintro", empty());
    // Symbols are unique per text, so comparing pointers compares names.
    l.hasvideo = l.movie != empty();
}

void read_steps(LessonInfo &l, t_dictionary *d)
{
    l.steps.clear();
    long ac = 0;
    t_atom *av = nullptr;
    if (!d || dictionary_getatoms(d, KIV_SYM("steps"), &ac, &av) != 0 || !av)
        return;
    // Runs parallel to l.steps: both grow only after an entry has passed the dictionary test, so
    // one index serves both in the loop at the end.
    std::vector<bool> hasstop;
    for (long i = 0; i < ac; ++i) {
        auto *o = atom_gettype(av + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
        if (!o || object_classname(o) != KIV_SYM("dictionary"))
            continue;
        auto *s = reinterpret_cast<t_dictionary *>(o);
        LessonStep step;
        step.start = lesson_gettime(s, KIV_SYM("start"));
        hasstop.push_back(dictionary_hasentry(s, KIV_SYM("stop")) != 0);
        // -1 stands for the video's end. It stays only on a last step without a stop, since the
        // loop below replaces it on the earlier ones: starts of 0 and 4000 with no stops give 0 to
        // 4000 and 4000 to -1.
        step.stop = hasstop.back() ? lesson_gettime(s, KIV_SYM("stop")) : -1;
        step.description = text_of(s, "description");
        step.comment = text_of(s, "comment");
        // The default counts the steps kept, not the entries read. If the second of three entries
        // is no dictionary, the third gets number 2.
        step.number = long_of(s, "number", static_cast<long>(l.steps.size()) + 1);
        // Step pages are for lessons without a video, so hasvideo must be settled before the steps
        // are read.
        step.name = l.hasvideo ? empty() : sym_of(s, "name", empty());
        l.steps.push_back(step);
    }
    // A step without its own end ends where the next begins; the last at
    // the video's end.
    for (size_t i = 0; i + 1 < l.steps.size(); ++i)
        if (!hasstop[i])
            l.steps[i].stop = l.steps[i + 1].start;
}

void index_topics(t_lesson *x)
{
    for (t_symbol *topic : x->info->topics) {
        auto &list = s_lessons.topics[topic];
        // The search keeps a lesson from being listed twice when its dictionary is read again.
        if (std::find(list.begin(), list.end(), x) == list.end())
            list.push_back(x);
    }
}

// The file's name without its suffix, for a lesson that gives no title.
t_symbol *bare_name(t_symbol *file)
{
    // Only the last suffix goes, and a dot in first place is no suffix: "a.b.kivlesson" gives
    // "a.b", while ".kivlesson" stays whole.
    std::string name = file ? file->s_name : "";
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return gensym(name.c_str());
}

// ---- The work patcher ----------------------------------------------------------------------

void make_workpatcher(t_lesson *x)
{
    LessonInfo &l = *x->info;
    if (l.startpatcher == empty())
        return;
    // The lesson's own folder is searched first, as a document's is.
    const short before = path_getdefault();
    if (l.path)
        path_setdefault(l.path, 0);
    t_object *p = nameload(l.startpatcher->s_name, 0, nullptr, 0);
    // The default path is shared by the program, so it is put back before the first return that
    // can follow the load.
    path_setdefault(before, 0);
    if (!p || !jpatcher_is_patcher(p))
        return;
    // The patcher knows its lesson: by its attribute where it has one,
    // else in its obex under the same name.
    if (object_attr_setsym(p, KIV_SYM("lesson"), l.file) != KIV_ERR_NONE)
        object_obex_storesym(p, KIV_SYM("lesson"), l.file);
    // Untitled: saving asks where.
    object_method(p, KIV_SYM("filename"), const_cast<char *>(""), reinterpret_cast<void *>(static_cast<t_ptr_int>(0)));
    const std::string name = std::string(str_tr("lesson")) + " " + l.title->s_name;
    object_attr_setsym(p, KIV_SYM("name"), gensym(name.c_str()));
    // Comes after the name and file name are set, so that setting them up does not leave the new
    // patcher marked as changed.
    object_attr_setlong(p, KIV_SYM("dirty"), 0);
    object_attr_setlong(p, KIV_SYM("locked"), 0);
    t_rect display{};
    jmonitor_getdisplayrect(0, 0, &display);
    // Leaves 64 units free each way but never goes under 100: a 1920 by 1080 display gives 1856 by
    // 1016.
    double defrect[4] = {0, 0, std::max(100.0, display.width - 64), std::max(100.0, display.height - 64)};
    object_attr_setdouble_array(p, KIV_SYM("defrect"), 4, defrect);
    t_atom item;
    atom_setsym(&item, KIV_SYM("audiomute"));
    object_method_typed(p, KIV_SYM("includetoolbaritem"), 1, &item, nullptr);
    // The patcher is shown before its first view is asked for below.
    object_method(p, KIV_SYM("vis"));
    // From here on lesson_status answers 3, and lesson_show brings this patcher forward instead of
    // loading another.
    l.workpatcher = p;
    l.workview = jpatcher_get_firstview(p);
    // Attaching is what brings the patcher's "free" message to lesson_notify; without it the
    // lesson would keep a dangling pointer.
    object_attach_byptr_register(x, p, KIV_SYM("nobox"));
    // With no view there is nothing to hold the drawer. The patcher stays open and recorded, but
    // without a lesson window.
    if (!l.workview)
        return;
    object_attach_byptr(x, l.workview);
    // The lesson runs in the drawer beside the work patcher: the panel
    // takes the lesson's own least or most width when the display allows.
    t_rect view{};
    patcherview_get_rect(l.workview, &view);
    const double room = display.width - view.width;
    double panel = s_lessons.panelwidth;
    if (l.minwidth > 0 && l.minwidth > room) {
        view.width = l.minwidth - room;
        patcherview_set_rect(l.workview, &view);
        panel = l.minwidth;
    }
    if (l.maxwidth > 0 && l.maxwidth < room)
        panel = l.maxwidth;
    l.window = lessonwindow_new(x, l.workview, panel);
}

t_kiv_err lesson_notify(t_lesson *x, t_symbol *, t_symbol *msg, void *sender, void *)
{
    // The lesson is attached to the view as well, so the sender is compared: only the end of the
    // patcher itself counts.
    if (msg == KIV_SYM("free") && x->info && sender == x->info->workpatcher) {
        // Forgotten before clients are told, so that one asking lesson_status in reply no longer
        // gets 3.
        lesson_forgetworkpatcher(x);
        lesson_statuschanged(x);
    }
    return KIV_ERR_NONE;
}

void *headmaster_new(t_symbol *, long, t_atom *)
{
    return s_lessons.headmaster ? object_alloc(s_lessons.headmaster) : nullptr;
}

// A lesson lives as long as the program does; one freed all the same
// (a test's, a list's own) leaves the topics it was listed under.
void lesson_free(t_lesson *x)
{
    if (!x->info)
        return;
    // Every list is searched, not just those in info->topics. The topic stays as a key even when
    // its list becomes empty, so lesson_gettopics still returns it.
    for (auto &[topic, lessons] : s_lessons.topics)
        lessons.erase(std::remove(lessons.begin(), lessons.end(), x), lessons.end());
    // Must run before info is deleted, because it reads the patcher pointer from there to detach.
    lesson_forgetworkpatcher(x);
    delete x->info;
    x->info = nullptr;
}

void lesson_build();
// Lesson files are documents of their own kind from the start; the classes
// of lessons and their window are built when first asked for by name.
constexpr class_deferred_name kClassNames[] = {
    {"nobox", "lesson"},     {"nobox", "headmaster"}, {"nobox", "lessonwindow"}, {"nobox", "lessondrawer"},
    {"nobox", "lessondesc"}, {"box", "lessondescui"}, {"box", "scrubber"}};
constexpr long kClassCount = long(sizeof kClassNames / sizeof kClassNames[0]);
void lesson_fileformat()
{
    // Both lesson_step and lesson_build call this, in either order; the flag keeps the format from
    // being added twice.
    static bool added = false;
    if (!added)
        fileformat_add(KIV_SYM(".kivlesson"), fileformat_fourcc("mLsn"), 0, KIV_SYM("Kiv Lesson"), KIV_SYM("lesson"));
    added = true;
}
void lesson_step()
{
    lesson_fileformat();
    class_defer_build_once("lesson", kClassNames, kClassCount, lesson_build);
}

}  // namespace

// The patcher interface library's place for it, named in the start-up log.
[[maybe_unused]] const long s_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 79, "lesson_initclass", nullptr, 0, lesson_step);

// Builds the classes at once for C++ callers, who do not look them up by name. lesson_new and
// lesson_getheadmaster call it each time, so it must stay harmless to repeat.
void lesson_initclass() { class_deferred_ensure(kClassNames, kClassCount, lesson_build); }

namespace {

void lesson_build()
{
    KIV_ASSERT_MAIN_THREAD();
    // The pointer tested here is set by the last statement of this function, after the headmaster
    // and panel width are in place.
    if (s_lessons.lesson)
        return;
    // The lesson window and its scrub bar, which documents may hold as well.
    scrubber_initclass();
    lessonwindow_initclass();
    {
        auto b = classbuild<t_headmaster>::make<headmaster_new, nullptr>("headmaster");
        if (b.registerclass("nobox") == KIV_ERR_NONE)
            s_lessons.headmaster = b.klass();
    }
    // There is one headmaster for the program. It is registered so that clients can attach to it
    // and receive what lesson_statuschanged sends.
    if (s_lessons.headmaster && !s_lessons.master) {
        s_lessons.master = static_cast<t_object *>(object_new_typed(KIV_SYM("nobox"), KIV_SYM("headmaster"), 0, nullptr));
        if (s_lessons.master)
            object_register(KIV_SYM("nobox"), symbol_unique(), s_lessons.master);
    }
    lesson_fileformat();
    t_rect display{};
    jmonitor_getdisplayrect(0, 0, &display);
    // 38 percent of the display's width, at most 500: a width of 1000 gives 380, and from about
    // 1316 on it is 500.
    s_lessons.panelwidth = std::min(500.0, 0.38 * display.width);
    // The class has no constructor for callers by name; lessons are allocated and given their info
    // in lesson_new.
    auto b = classbuild<t_lesson>::make<nullptr, lesson_free>("lesson");
    b.addmethod<lesson_notify, A_CANT>("notify");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_lessons.lesson = b.klass();
}

}  // namespace

double lesson_timetext(const char *text)
{
    if (!text)
        return 0;
    // Zeros stand for the fields the text does not reach.
    long f[3] = {0, 0, 0};
    const char *p = text;
    // Reading stops at the first field that is no number or has no ':' after it, and what follows
    // is ignored. "1:30:50" gives 60000 + 30000 + 500 = 90500, "2" gives two minutes, and "1::5"
    // only the one minute.
    for (int i = 0; i < 3; ++i) {
        if (!field(p, f[i]))
            break;
        if (*p != ':')
            break;
        ++p;
    }
    return f[0] * 60000.0 + f[1] * 1000.0 + f[2] * 10.0;
}

double lesson_gettime(t_dictionary *d, t_symbol *key)
{
    t_atom a;
    if (!d || !key || dictionary_getatom(d, key, &a) != 0)
        return 0;
    double v = 0;
    // The type decides the unit: the number 90 is 90 milliseconds, but the text "90" is 90
    // minutes, or 5400000.
    if (atom_gettype(&a) == A_LONG)
        v = static_cast<double>(atom_getlong(&a));
    else if (atom_gettype(&a) == A_FLOAT)
        v = atom_getfloat(&a);
    else if (atom_gettype(&a) == A_SYM)
        v = lesson_timetext(atom_getsym(&a)->s_name);
    // An infinite or NaN time would spoil later arithmetic with step times, so it becomes 0.
    return std::isfinite(v) ? v : 0;
}

t_lesson *lesson_new(t_symbol *file, short path)
{
    lesson_initclass();
    auto *x = s_lessons.lesson ? static_cast<t_lesson *>(object_alloc(s_lessons.lesson)) : nullptr;
    if (!x)
        return nullptr;
    x->info = new LessonInfo;
    x->info->file = file ? file : empty();
    x->info->path = path;
    // Needs info->file, set just above. Metadata with a title replaces it later.
    x->info->title = bare_name(x->info->file);
    // These start as the empty symbol and not as null, because other code compares them with
    // empty() and reads s_name without a test.
    x->info->id = x->info->startpatcher = x->info->endpatcher = x->info->movie = empty();
    x->info->coverimage = x->info->html = x->info->htmlintro = empty();
    return x;
}

void lesson_fromdictionary(t_lesson *x, t_dictionary *d, bool remote)
{
    if (!x || !x->info)
        return;
    LessonInfo &l = *x->info;
    read_metadata(l, dictionary_at(d, "metadata"));
    l.remote = remote;
    if (remote) {
        t_dictionary *r = dictionary_at(d, "remote");
        l.url = text_of(r, "url");
        l.coverurl = text_of(r, "coverurl");
        l.size = std::max(0L, long_of(r, "size", 0));
        // A remote lesson has no local files yet. The empty start patcher makes make_workpatcher
        // return at once, so showing such a lesson opens nothing.
        l.startpatcher = l.endpatcher = l.movie = l.coverimage = empty();
        l.steps.clear();
        l.hasvideo = true;
        l.downloading = false;
    } else {
        // The files come before the steps, since read_steps looks at hasvideo, which read_files
        // sets.
        read_files(l, dictionary_at(d, "files"));
        read_steps(l, d);
    }
    // Runs last, when read_metadata has filled in the topics.
    index_topics(x);
}

t_lesson *lesson_open(const char *name, short path, long show)
{
    t_dictionary *d = nullptr;
    if (!name || dictionary_read(name, path, &d) != 0 || !d) {
        error("lesson %s: can't open", name ? name : "");
        return nullptr;
    }
    t_lesson *x = lesson_new(gensym(name), path);
    if (x) {
        lesson_fromdictionary(x, d, false);
        if (show)
            lesson_show(x);
    }
    // The lesson keeps copies of the texts and symbols, nothing inside the dictionary, so it can
    // go now. It is freed even when no lesson could be made.
    object_free(d);
    return x;
}

void lesson_show(t_lesson *x)
{
    if (!x || !x->info)
        return;
    // Showing an open lesson again records no second event and sends no notice.
    if (x->info->workpatcher) {
        object_method(x->info->workpatcher, KIV_SYM("vis"));
        return;
    }
    // Recorded before the notice goes out, so that a client that then asks for the status can find
    // the event in the calendar.
    lesson_addevent(x, KIV_SYM("lesson"));
    lesson_statuschanged(x);
    make_workpatcher(x);
}

void lesson_addevent(t_lesson *x, t_symbol *action)
{
    if (!x || !x->info || !s_lessons.calendar || !s_lessons.calendar->addevent)
        return;
    // The calendar is given a full path where one can be made, else the bare file name, cut to the
    // buffer's size if need be.
    char full[KIV_PATH_CHARS] = "";
    if (path_topathname(x->info->path, x->info->file->s_name, full) != 0)
        std::snprintf(full, sizeof full, "%s", x->info->file->s_name);
    s_lessons.calendar->addevent(full, x->info->title, KIV_SYM("lesson"), action);
}

long lesson_status(t_lesson *x, double *date, long *status)
{
    // The order of the tests is the priority: an open patcher wins over everything, a remote
    // lesson is never looked up in the calendar, and the calendar decides the rest. *date is
    // written only when the return value is 1.
    long st = 0, fromcalendar = 0;
    if (x && x->info) {
        const LessonInfo &l = *x->info;
        if (l.workpatcher) {
            st = 3;
        } else if (l.remote) {
            st = l.downloading ? 5 : 4;
        } else if (s_lessons.calendar && s_lessons.calendar->search) {
            // Events come newest first, so the first completion found is the latest one, and
            // back() is the oldest event. Opened on day 5, completed on day 3 and opened on day 1
            // gives status 2 with day 3; without the completion it is status 1 with day 1.
            const std::vector<LessonCalendarEvent> events = s_lessons.calendar->search(l.file, KIV_SYM("lesson"));
            for (const LessonCalendarEvent &e : events)
                if (e.action == KIV_SYM("completed_lesson")) {
                    st = 2;
                    if (date)
                        *date = e.date;
                    fromcalendar = 1;
                    break;
                }
            if (!st && !events.empty()) {
                st = 1;
                if (date)
                    *date = events.back().date;
                fromcalendar = 1;
            }
        }
    }
    if (status)
        *status = st;
    return fromcalendar;
}

const char *lesson_statustext(long status)
{
    // Indexed by status, so the order must match the numbers lesson_status gives. Any number
    // outside 1 to 5 reads as "Not Started".
    static const char *const kTexts[] = {"Not Started", "Started", "Completed", "In Progress", "Not Downloaded",
                                         "Downloading"};
    return str_tr(kTexts[status >= 1 && status <= 5 ? status : 0]);
}

void lesson_colorforstate(long status, t_jrgba *colour)
{
    // Same order as the texts above, with the same fallback to the first entry.
    static const char *const kColours[] = {"lesson_todo",      "lesson_step_circle", "calendar_success",
                                           "lesson_inprogress", "lesson_remote",      "lesson_downloading"};
    if (!colour)
        return;
    t_jrgba off{};
    jcolor_getcolor(gensym(kColours[status >= 1 && status <= 5 ? status : 0]), colour, &off);
}

std::vector<t_symbol *> lesson_gettopics()
{
    std::vector<t_symbol *> topics;
    for (const auto &[topic, lessons] : s_lessons.topics)
        topics.push_back(topic);
    // strcmp orders by bytes, so capitals come before small letters: "Zebra" is listed ahead of
    // "apple".
    std::sort(topics.begin(), topics.end(),
              [](t_symbol *a, t_symbol *b) { return std::strcmp(a->s_name, b->s_name) < 0; });
    return topics;
}

bool lesson_hastopic(t_lesson *x, t_symbol *topic)
{
    // Uses find, because operator[] would add an unknown topic, which lesson_gettopics would then
    // return.
    auto it = s_lessons.topics.find(topic);
    return it != s_lessons.topics.end() && std::find(it->second.begin(), it->second.end(), x) != it->second.end();
}

t_object *lesson_getheadmaster()
{
    lesson_initclass();
    return s_lessons.master;
}

void lesson_statuschanged(t_lesson *x)
{
    // Null when the headmaster could not be made; then nobody is told.
    if (t_object *m = lesson_getheadmaster())
        object_notify(m, KIV_SYM("lesson_status_changed"), x);
}

// Returns a copy, so changing it does not touch the lesson. The object pointers in it are still
// the lesson's own and can go stale once the patcher closes.
LessonInfo lesson_info(t_lesson *x) { return x && x->info ? *x->info : LessonInfo{}; }

void lesson_forgetworkpatcher(t_lesson *x)
{
    if (!x || !x->info)
        return;
    // Detaching needs the pointer, so it comes before the clearing. The patcher itself is not
    // freed here.
    if (x->info->workpatcher)
        object_detach_byptr(x, x->info->workpatcher);
    // View and window go along with the patcher, so all three are cleared together and none is
    // left pointing at a closed one.
    x->info->workpatcher = x->info->workview = x->info->window = nullptr;
}

void lesson_setcalendar(const LessonCalendar *calendar) { s_lessons.calendar = calendar; }
