// The kernel's classes that a start with no document never uses are built
// when first asked for: the developer test classes, the XML tree's node
// classes and the file object's class. Each build registers exactly the
// names it lists; its exported makers, which reach the classes through
// stored pointers, build it as a first use; and a first use on another
// thread waits while the main thread builds it. Each case runs in a fresh process, where the
// build is still pending.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kernel/data/xmltree_internal.h"
#include "kernel/files/sysfile_internal.h"
#include "kernel/object/class_seams.h"
#include "kernel/object/obextester_internal.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/xmltree.h"
#include "tests/support/atoms.h"
#include "tests/support/deferred_names.h"

namespace {

struct DeferredBuild {
    const char *label;
    const class_deferred_name *(*names)(long *count);
    bool (*built)();
    // The build's first use through an exported maker; true when it made
    // what it should.
    bool (*make)();
};

bool make_tester()
{
    t_dictionary *d = dictionary_new();
    t_atom a;
    atom_setobj(&a, d);
    void *x = obex_tester_new(gensym("obex_tester"), 1, &a);
    bool made = x != nullptr;
    if (x)
        object_free(x);
    object_free(d);
    return made;
}

bool make_xml_document()
{
    t_xmltree_document *x = xmltree_document_new();
    if (x)
        object_free(x);
    return x != nullptr;
}

bool make_obfile()
{
    t_object *x = obfile_new(gensym("obfile"), 0, nullptr);
    if (x)
        object_free(x);
    return x != nullptr;
}

const DeferredBuild kBuilds[] = {
    {"obex_tester", obex_tester_names, obex_tester_built, make_tester},
    {"xmltree", xmltree_class_names, xmltree_classes_built, make_xml_document},
    {"obfile", obfile_class_names, obfile_class_built, make_obfile},
};

// The XML tree's set-up is a step of the application's start-up, not of
// the kernel's.
void start_xmltree() { xmltree_init(); }

std::string text(const kivtest::ClassNames &names)
{
    std::string out;
    for (const auto &n : names)
        out += n.first + " " + n.second + "; ";
    return out;
}

// Not built, and none of its names registered.
bool pending(const DeferredBuild &b, const kivtest::ClassNames &listed)
{
    kivtest::ClassNames before = kivtest::registered_names(listed);
    for (const auto &n : listed)
        if (before.count(n))
            return false;
    return !b.built();
}

// Runs the case for each build in a fresh process (the program started
// again), where the build is still pending. The case writes what it found
// on the error stream, which must match `expected`, and passes or fails.
template <typename Case>
void each_build_fresh(Case run, const char *expected)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const DeferredBuild &b : kBuilds) {
        SCOPED_TRACE(b.label);
        EXPECT_EXIT(
            {
                start_xmltree();
                long count = 0;
                const class_deferred_name *names = b.names(&count);
                kivtest::ClassNames listed = kivtest::listed_names(names, count);
                std::fprintf(stderr, "pending %d ", pending(b, listed));
                std::_Exit(run(b, listed) ? 0 : 1);
            },
            testing::ExitedWithCode(0), expected);
    }
}

}  // namespace

TEST(DeferredKernelClasses, EachBuildRegistersExactlyItsNamesWhenAMakerFirstUsesIt)
{
    each_build_fresh(
        [](const DeferredBuild &b, const kivtest::ClassNames &listed) {
            bool made = false;
            kivtest::ClassNames added = kivtest::names_registered_by(listed, [&] { made = b.make(); });
            std::fprintf(stderr, "made %d built %d added [%s] listed [%s]", made, b.built(), text(added).c_str(),
                         text(listed).c_str());
            return added == listed;
        },
        "pending 1 made 1 built 1");
}

// The look-up waits while the main thread builds from its queue.
TEST(DeferredKernelClasses, AFirstLookUpFromAnotherThreadWaitsForTheMainThreadToBuild)
{
    each_build_fresh(
        [](const DeferredBuild &b, const kivtest::ClassNames &listed) {
            const auto &first = *listed.begin();
            std::atomic<t_kivclass *> found{nullptr};
            std::atomic<bool> answered{false};
            std::thread t([&] {
                found = class_findbyname(gensym(first.first.c_str()), gensym(first.second.c_str()));
                answered = true;
            });
            while (!answered)
                sched_dequeue();
            t.join();
            bool made = b.make();
            std::fprintf(stderr, "found %d built %d made %d", found != nullptr, b.built(), made);
            return true;
        },
        "pending 1 found 1 built 1 made 1");
}
