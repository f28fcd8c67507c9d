// The older class-building calls: install records and their entries,
// completion into registered classes and aliases (old-style definitions and
// definitions through the current interface), the refusals and their
// texts, the program's own old-style classes, and the object maker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/services/kivcore.h"
#include "kernel/object/object_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/oldclass.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/qelem.h"
#include "tests/support/as_method.h"
#include "tests/support/console_sink.h"
#include "tests/support/sched_run.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::ConsoleSink;
using kivtest::SyslogCapture;

// The object header has to stay the first member, because the tests pass an Old both as a plain
// pointer and through &x->ob, and object calls work on the header.
struct Old {
    t_object ob;
    t_atom_long value;
};

t_messlist *g_oldclass;  // the class variable of the plug-in style tests

void *old_new() { return nullptr; }
void old_free(Old *) {}
void old_bang(Old *) {}
void old_int(Old *, t_atom_long) {}

// Covers handlers that take just the object; functions with other signatures, such as old_int, go
// through dispatch_as_method directly.
method m(void (*fn)(Old *)) { return dispatch_as_method(fn); }

// A class variable points at the class's message list, and entry 0 of that list is a head whose
// m_sym field carries the class pointer instead of a name. This holds only for a completed class,
// so the variable must be non-null here.
t_kivclass *class_of(t_messlist *list) { return reinterpret_cast<t_kivclass *>(list[0].m_sym); }

// Starts at 1 to step over the head entry and stops at the first entry without a name, with
// c_messcount as the outer bound, so neither the head nor the ending entry appears in the result.
std::vector<std::string> entry_names(t_kivclass *c)
{
    std::vector<std::string> names;
    for (long i = 1; i < c->c_messcount && c->c_messlist[i].m_sym; ++i)
        names.push_back(c->c_messlist[i].m_sym->s_name);
    return names;
}

class OldClass : public testing::Test {
protected:
    void SetUp() override
    {
        objectmaker_init();
        g_oldclass = nullptr;
        // Gives every field a defined zero value before a record is opened on it, so what a test
        // later reads from holder_ was put there by the calls under test.
        holder_ = t_messlist{};
    }
    // Opens a record as the plug-in loader does around an entry point.
    void open_plugin(const char *classname, short pathid, const char *filename)
    {
        // holder_ is the entry that setup() fills with the constructor and its argument codes, so
        // it must outlive the definition; as a fixture member it does.
        c_setup(&holder_, gensym(classname), pathid, gensym(filename));
    }
    t_messlist holder_;
};

TEST_F(OldClass, SetupAndAddmessBuildARegisteredBoxClass)
{
    open_plugin("oc_plain", 3, "oc_plain");
    setup(&g_oldclass, dispatch_as_method(old_new), dispatch_as_method(old_free), sizeof(Old), nullptr,
          A_DEFLONG, A_DEFSYM, 0);
    EXPECT_EQ(holder_.m_fun, dispatch_as_method(old_new));
    // The length 8 is passed explicitly because the expected text contains zero bytes; without it
    // the string would end after the two codes. A_DEFLONG and A_DEFSYM give 5 and 7, and the rest
    // of the field must be zero.
    EXPECT_EQ(std::string(holder_.m_type, 8), std::string("\5\7\0\0\0\0\0\0", 8));
    addbang(m(old_bang));
    addint(dispatch_as_method(old_int));
    // old_bang only stands in as a function pointer here. The entry's name and type code matter,
    // and no float is ever sent to it.
    addfloat(m(old_bang));
    addmess(m(old_bang), "named", A_SYM, A_GIMME, 0);
    // With a null argument the finished list goes to the class variable already given to setup().
    // Tests that start with c_new have named no variable, so they pass their own to c_install.
    c_install(nullptr);
    ASSERT_NE(g_oldclass, nullptr);
    t_kivclass *c = class_of(g_oldclass);
    EXPECT_EQ(c->c_messlist, g_oldclass);
    EXPECT_EQ(c->c_sym, gensym("oc_plain"));
    EXPECT_EQ(c->c_size, static_cast<long>(sizeof(Old)));
    EXPECT_EQ(c->c_flags, KIV_CLASS_FLAG_BOX | KIV_CLASS_FLAG_NOATTRIBUTES);
    EXPECT_EQ(c->c_newmess->m_fun, dispatch_as_method(old_new));
    // The class must hold its own copy of the constructor entry, since the holder belongs to
    // whoever opened the record.
    EXPECT_NE(c->c_newmess, &holder_);
    // "sendbox" was never added by the test; completion appends it to a class registered as a box.
    // The "nobox" classes further down do not get it.
    EXPECT_EQ(entry_names(c), (std::vector<std::string>{"bang", "int", "float", "named", "sendbox"}));
    // Seven is the head entry, the five names above and one ending entry without a name: 1 + 5 +
    // 1.
    EXPECT_EQ(c->c_messcount, 7);
    EXPECT_EQ(c->c_messlist[2].m_type[0], A_LONG);
    EXPECT_EQ(c->c_messlist[4].m_type[1], A_GIMME);
    // No 'obex' mark: the older lookup serves its instances.
    EXPECT_EQ(std::string(g_oldclass[0].m_type, 8), std::string(8, '\0'));
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("oc_plain")), c);
    EXPECT_EQ(class_getpath(c), 3);
    auto *x = static_cast<Old *>(c_newobject(g_oldclass));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("oc_plain"));
    EXPECT_EQ(zgetfn(&x->ob, gensym("bang")), m(old_bang));
    freeobject(&x->ob);
}

TEST_F(OldClass, ElevenMessagesGrowTheRecordOnceAndKeepTheirOrder)
{
    // With no holder, class name or file in c_setup, the definition is described by c_new, and the
    // class ends up under "nobox" instead of "box".
    c_setup(nullptr, nullptr, 0, nullptr);
    c_new(gensym("oc_eleven"), nullptr, sizeof(Old), 0, 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 11; ++i) {
        std::string name = "e" + std::to_string(i);
        expected.push_back(name);
        // The record has room for ten messages at first, so e10, the eleventh, forces it to grow.
        // The entries already written must survive that move in the same order.
        c_addmess(m(old_bang), gensym(name.c_str()), 0);
    }
    t_messlist *cv = nullptr;
    c_install(&cv);
    ASSERT_NE(cv, nullptr);
    EXPECT_EQ(entry_names(class_of(cv)), expected);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("oc_eleven")), class_of(cv));
}

TEST_F(OldClass, AGrowthThatFailsIsReportedAndDropsOnlyThatEntry)
{
    SyslogCapture log;
    c_setup(nullptr, nullptr, 0, nullptr);
    c_new(gensym("oc_nogrowth"), nullptr, sizeof(Old), 0, 0);
    for (int i = 0; i < 10; ++i)
        c_addmess(m(old_bang), gensym(("g" + std::to_string(i)).c_str()), 0);
    // The symbol is made before the failure is armed. Otherwise gensym's own allocation could use
    // up the one failure meant for the growth of the record.
    gensym("g10");
    // Makes the next allocation fail, which is the growth that the eleventh entry needs; passing 0
    // afterwards switches the failure off again.
    sysmem_test_failnth(1);
    c_addmess(m(old_bang), gensym("g10"), 0);
    sysmem_test_failnth(0);
    // The record is still full at ten entries, so this addition tries the growth again and now
    // gets it. The names are then g0 to g9 followed by g11, eleven in all, with g10 missing.
    c_addmess(m(old_bang), gensym("g11"), 0);
    t_messlist *cv = nullptr;
    c_install(&cv);
    EXPECT_TRUE(log.contains("out of memory while creating a class"));
    std::vector<std::string> names = entry_names(class_of(cv));
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names.back(), "g11");
}

TEST_F(OldClass, ClassSetnameMakesTheFileNameAnAlias)
{
    open_plugin("foo", 7, "foo");
    setup(&g_oldclass, dispatch_as_method(old_new), nullptr, sizeof(Old), nullptr, 0);
    addmess(m(old_bang), "bang", 0);
    // Must come between setup() and c_install(), while the record is still open: the class takes
    // the name "bar", and "foo" is kept as its file name and becomes an alias.
    class_setname("bar", "foo");
    c_install(nullptr);
    t_kivclass *bar = class_getifloaded(gensym("box"), gensym("bar"));
    t_kivclass *foo = class_getifloaded(gensym("box"), gensym("foo"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(bar, class_of(g_oldclass));
    EXPECT_FALSE(bar->c_flags & KIV_CLASS_FLAG_ALIAS);
    EXPECT_TRUE(foo->c_flags & KIV_CLASS_FLAG_ALIAS);
    // The alias is a class structure of its own, with its own flags, but it shares the message
    // list. A change to the list through one name therefore shows under the other.
    EXPECT_EQ(foo->c_messlist, bar->c_messlist);
    EXPECT_EQ(bar->c_filename, gensym("foo"));
}

TEST_F(OldClass, CurrentInterfaceDefinitionsTakeTheFileAndItsAliases)
{
    // A class named after its file: aliases given during the entry point.
    open_plugin("oc_named", 9, "oc_named");
    t_kivclass *named = class_new("oc_named", dispatch_as_method(old_new), nullptr, sizeof(Old), nullptr, 0);
    // Registering while a record is open is what ties the class to the file: the file name and
    // path id are there right after this call, before c_install.
    ASSERT_EQ(class_register(gensym("box"), named), 0);
    EXPECT_EQ(named->c_filename, gensym("oc_named"));
    EXPECT_EQ(class_getpath(named), 9);
    alias("oc_named_alias");
    c_install(nullptr);
    t_kivclass *aliased = class_getifloaded(gensym("box"), gensym("oc_named_alias"));
    ASSERT_NE(aliased, nullptr);
    EXPECT_TRUE(aliased->c_flags & KIV_CLASS_FLAG_ALIAS);

    // Classes not named after the file get no aliases from the record.
    open_plugin("oc_file", 9, "oc_file");
    t_kivclass *other = class_new("oc_other", dispatch_as_method(old_new), nullptr, sizeof(Old), nullptr, 0);
    ASSERT_EQ(class_register(gensym("box"), other), 0);
    EXPECT_EQ(other->c_filename, gensym("oc_file"));
    alias("oc_other_alias");
    c_install(nullptr);
    // Neither the alias nor the file name may lead to a class here. The record's aliases belong to
    // a class named after the file, and oc_other is not.
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("oc_other_alias")), nullptr);
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("oc_file")), nullptr);
}

TEST_F(OldClass, MenuMethodRefusesTheDefinitionAndTheNextOneWorks)
{
    ConsoleSink sink;
    open_plugin("oc_menu", 2, "oc_menu");
    // The fifth argument is the menu method. Any function there marks the definition as an old
    // user interface object, which is refused as a whole.
    setup(&g_oldclass, dispatch_as_method(old_new), nullptr, sizeof(Old), m(old_bang), 0);
    // Definition calls that follow a refusal must do no harm, since an entry point goes on to the
    // end without knowing of it. Only one message is posted for the whole sequence.
    addbang(m(old_bang));
    c_install(nullptr);
    EXPECT_EQ(g_oldclass, nullptr);
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("oc_menu")), nullptr);
    ASSERT_EQ(sink.rows().size(), 1u);
    EXPECT_EQ(sink.rows()[0].kind, KIV_POST_ERROR);
    EXPECT_EQ(sink.rows()[0].text, "oc_menu: old user interface objects not supported");

    // Opening a new record has to clear the refusal left by the previous one, or one refused class
    // would block all later definitions.
    open_plugin("oc_after", 2, "oc_after");
    setup(&g_oldclass, dispatch_as_method(old_new), nullptr, sizeof(Old), nullptr, 0);
    c_install(nullptr);
    EXPECT_NE(class_getifloaded(gensym("box"), gensym("oc_after")), nullptr);
}

TEST_F(OldClass, RefusalsAndObsoleteCallsSayWhy)
{
    ConsoleSink sink;
    // Without a holder there is no place for the constructor entry, so the setup() call that
    // follows posts a bug message instead of starting a class.
    c_setup(nullptr, gensym("oc_noholder"), 0, nullptr);
    setup(&g_oldclass, dispatch_as_method(old_new), nullptr, sizeof(Old), nullptr, 0);
    EXPECT_EQ(force_install(), 0);
    c_new(gensym("oc_inlets"), nullptr, sizeof(Old), 0, 0);
    // Inlet numbers run from 1 to 9. Both 0 and 10 are reported and then entered as inlet 1, which
    // gives the two "in1" names expected below; 9 is the last number accepted as it is.
    addinx(dispatch_as_method(old_int), 0);
    addinx(dispatch_as_method(old_int), 10);
    addinx(dispatch_as_method(old_int), 9);
    addftx(m(old_bang), 3);
    t_messlist *cv = nullptr;
    c_install(&cv);
    std::vector<kivtest::PostRow> rows = sink.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].kind, KIV_POST_BUG);
    EXPECT_EQ(rows[0].text, "extern class install: no newmess defined");
    EXPECT_EQ(rows[1].kind, KIV_POST_BUG);
    EXPECT_EQ(rows[1].text, "force_install: no longer supported");
    EXPECT_EQ(rows[2].kind, KIV_POST_ERROR);
    EXPECT_EQ(rows[2].text, "inlet method out of range");
    EXPECT_EQ(rows[3].text, "inlet method out of range");
    EXPECT_EQ(entry_names(class_of(cv)), (std::vector<std::string>{"in1", "in1", "in9", "ft3"}));
    // Entry 4 is "ft3": the head is entry 0 and the three integer inlets fill entries 1 to 3.
    EXPECT_EQ(class_of(cv)->c_messlist[4].m_type[0], A_FLOAT);
}

TEST_F(OldClass, AnEntryKeepsSevenCodesAndItsEndingZero)
{
    c_setup(nullptr, nullptr, 0, nullptr);
    c_new(gensym("oc_codes"), nullptr, sizeof(Old), 0, 0);
    // Nine codes are given before the ending 0. The type field has eight bytes, so the first seven
    // are kept and the last byte stays zero to end the list; the trailing 1 and 2 are dropped.
    c_addmess(m(old_bang), gensym("many"), 1, 2, 3, 4, 5, 6, 7, 1, 2, 0);
    t_messlist *cv = nullptr;
    c_install(&cv);
    EXPECT_EQ(std::string(cv[1].m_type, 8), std::string("\1\2\3\4\5\6\7\0", 8));
}

// Runs as a callback of obj_new and only describes the class. It does not call c_install; obj_new
// completes the class and sets the class variable afterwards.
void define_kernel_class()
{
    // The last two arguments set the class's tiny and noinlet bytes, which the test reads back as
    // 1.
    c_new(gensym("oc_kernel"), dispatch_as_method(old_free), sizeof(Old), 1, 1);
    c_addmess(m(old_bang), gensym("bang"), 0);
}

void define_kernel_box()
{
    c_new(gensym("oc_kernelbox"), nullptr, sizeof(Old), 0, 0);
    c_addmess(m(old_bang), gensym("bang"), 0);
}

TEST_F(OldClass, ObjNewBuildsTheClassOnceAndThenOnlyAllocates)
{
    // Static because the registered class outlives the test body. The variable keeps pointing at
    // it, so a repeated run in the same process finds the class instead of defining it twice.
    static t_messlist *cv = nullptr;
    auto *x = static_cast<t_object *>(obj_new(&cv, dispatch_as_method(define_kernel_class)));
    ASSERT_NE(x, nullptr);
    t_messlist *first = cv;
    t_kivclass *c = class_of(cv);
    EXPECT_EQ(c->c_tiny, 1);
    EXPECT_EQ(c->c_noinlet, 1);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("oc_kernel")), c);
    EXPECT_EQ(entry_names(c), (std::vector<std::string>{"bang"}));
    // Passing no definition function is valid once the variable is set, because a non-null class
    // variable means the class exists and only an instance is allocated.
    auto *y = static_cast<t_object *>(obj_new(&cv, nullptr));
    EXPECT_EQ(cv, first);
    EXPECT_EQ(object_class(y), c);
    freeobject(x);
    freeobject(y);

    static t_messlist *boxcv = nullptr;
    // Differs from obj_new in where the class goes: it is registered under "box" and so also
    // receives the "sendbox" entry.
    auto *b = static_cast<t_object *>(box_obj_new(&boxcv, dispatch_as_method(define_kernel_box)));
    ASSERT_NE(b, nullptr);
    t_kivclass *box = class_of(boxcv);
    EXPECT_EQ(class_getifloaded(gensym("box"), gensym("oc_kernelbox")), box);
    EXPECT_EQ(entry_names(box), (std::vector<std::string>{"bang", "sendbox"}));
    freeobject(b);
    EXPECT_EQ(c_newobject(nullptr), nullptr);
    EXPECT_EQ(obj_new(nullptr, nullptr), nullptr);
}

TEST_F(OldClass, NoInletBytes)
{
    t_kivclass *c = class_new("oc_noinlet", nullptr, nullptr, sizeof(Old), nullptr, 0);
    class_setnoinlet(c);
    EXPECT_EQ(c->c_noinlet, 1);
    // Puts the byte back so that the next call has to set it itself. class_noinlet takes the
    // message list and must find the class from it.
    c->c_noinlet = 0;
    class_noinlet(c->c_messlist);
    EXPECT_EQ(c->c_noinlet, 1);
    class_noinlet(nullptr);
    class_setnoinlet(nullptr);
    // The class was never registered, so the test still owns it and frees it here.
    class_free(c);
}

TEST_F(OldClass, CheckAliasAddsOnlyADifferentFileName)
{
    c_setup(nullptr, nullptr, 0, nullptr);
    c_new(gensym("oc_checked"), nullptr, sizeof(Old), 0, 0);
    // The first argument is the file name and the second the class name. Equal names or a missing
    // file name add nothing, since an alias equal to the class name would stand for itself.
    check_alias("oc_checked", "oc_checked");
    check_alias(nullptr, "oc_checked");
    check_alias("oc_checkfile", "oc_checked");
    t_messlist *cv = nullptr;
    c_install(&cv);
    EXPECT_NE(class_getifloaded(gensym("nobox"), gensym("oc_checkfile")), nullptr);
    EXPECT_EQ(class_getifloaded(gensym("nobox"), gensym("oc_checkfile"))->c_messlist, cv);
}

TEST_F(OldClass, ObjectMakerAnswersAnythingAndIsBoundToHashN)
{
    ConsoleSink sink;
    ASSERT_NE(g_kiv_qnewobj.o_messlist, nullptr);
    EXPECT_EQ(g_kiv_qnewobj.o_magic, KIV_OBJECT_MAGIC);
    EXPECT_EQ(gensym("#N")->s_thing, &g_kiv_qnewobj);
    EXPECT_EQ(object_classname(&g_kiv_qnewobj), gensym("#N"));
    EXPECT_EQ(g_kiv_qnewobj.o_messlist[0].m_sym, gensym("anything"));
    EXPECT_EQ(g_kiv_qnewobj.o_messlist[0].m_type[0], A_GIMME);
    // The legacy words follow in their fixed order; with no patcher part
    // and no objects part they make nothing.
    const char *words[] = {"anything", "vpatcher", "vpreset", "picture", "comlet", "f",
                           "float",    "unpack",   "swap",    "fswap",   "select", "sel",
                           "vtable",   "seq",      "stripnote", "setclock", "opened"};
    long i = 0;
    // Walks the list in step with the words, so both names and positions are checked. After the 17
    // words i is 17, which must be the ending entry without a name.
    for (const char *w : words)
        EXPECT_EQ(g_kiv_qnewobj.o_messlist[i++].m_sym, gensym(w)) << w;
    EXPECT_EQ(g_kiv_qnewobj.o_messlist[i].m_sym, nullptr);
    // Entry 5 is "f" and entry 16 is "opened"; the numbers depend on the order of the word list
    // above.
    EXPECT_EQ(g_kiv_qnewobj.o_messlist[5].m_type[0], A_DEFFLOAT);
    EXPECT_EQ(g_kiv_qnewobj.o_messlist[16].m_type[0], A_DEFSYM);
    EXPECT_EQ(g_kiv_qnewobj.o_messlist[16].m_type[1], A_DEFSYM);
    // "anything" is the catch-all entry, not a class that can be made, so the finder must not
    // return it although it stands in the list.
    EXPECT_EQ(objectmaker_find(gensym("anything")), nullptr);
    EXPECT_EQ(objectmaker_find(gensym("oc_nothing")), nullptr);
    // Names to be loaded reach "anything"; nothing can be loaded yet.
    t_atom a;
    atom_setlong(&a, 1);
    EXPECT_EQ(typedmess(&g_kiv_qnewobj, gensym("oc_toload"), 1, &a), nullptr);
    EXPECT_EQ(newinstance(gensym("oc_toload"), 1, &a), nullptr);
    t_atom corners[4];
    // Fills the corners with 0, 10, 20 and 30.
    for (long i = 0; i < 4; ++i)
        atom_setlong(corners + i, 10 * i);
    EXPECT_EQ(typedmess(&g_kiv_qnewobj, gensym("vpatcher"), 4, corners), nullptr);
    EXPECT_TRUE(sink.texts().empty());
    objectmaker_init();  // a second call changes nothing
    EXPECT_EQ(gensym("#N")->s_thing, &g_kiv_qnewobj);
}

// Installs itself as the core interface for as long as it lives and notes each class name it is
// asked about. The destructor takes it out again so that no later call reaches a dead object.
class RefpageCore final : public kivcore_interface {
public:
    RefpageCore() { kivcore_set_interface(this); }
    ~RefpageCore() { kivcore_set_interface(nullptr); }
    void object_refpage_get_class_info_fromclassname(t_symbol *name, long, long) override { asked.push_back(name); }
    void object_poststring(t_object *, long, long, const char *) override {}
    std::vector<t_symbol *> asked;
};

TEST_F(OldClass, ReferenceInformationIsAskedForWhenTheMainThreadServesItsQueue)
{
    kivtest::queues_start();
    RefpageCore core;
    c_setup(nullptr, nullptr, 0, nullptr);
    c_new(gensym("oc_refpage"), nullptr, sizeof(Old), 0, 0);
    t_messlist *cv = nullptr;
    c_install(&cv);
    EXPECT_TRUE(core.asked.empty()) << "never while the definition is under way";
    // Serving the queue is what delivers the request that c_install left there. By then the class
    // is complete, so the receiver can look it up.
    sched_dequeue();
    EXPECT_EQ(core.asked, std::vector<t_symbol *>{gensym("oc_refpage")});
    kivtest::sched_reset();
}

}  // namespace
