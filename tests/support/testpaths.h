// Paths of this clone and its build that tests name: the program, the
// libraries and bundles built for the tests, the folders of documents. The
// build gives this header to each test source that names one (ahead of
// its own lines) and defines the paths in a small source of each test
// program that it writes itself (tests/CMakeLists.txt,
// kiv_path_definitions). A path given to a compile as a definition would
// be part of the compiler cache's key: in a clone made in another folder,
// as CI makes one, every test source that names one compiled again, in
// each build tree, where now only the small source does. Plain C and C++.
#ifndef KIV_TESTS_SUPPORT_TESTPATHS_H
#define KIV_TESTS_SUPPORT_TESTPATHS_H

#define KIV_TEST_PATH(name) kivtest_path_##name

extern const char KIV_TEST_PATH(KIV_PROGRAM)[];
extern const char KIV_TEST_PATH(KIV_TESTS_DIR)[];
extern const char KIV_TEST_PATH(KIV_EXAMPLES_DIR)[];
extern const char KIV_TEST_PATH(KIV_TEST_FRAMEWORKS)[];
extern const char KIV_TEST_PATH(KIV_HANDOVER_DIR)[];
extern const char KIV_TEST_PATH(KIV_TEST_BUNDLES)[];
extern const char KIV_TEST_PATH(KIV_PLUGINS_DIR)[];
extern const char KIV_TEST_PATH(KIV_TEST_CHILD)[];
extern const char KIV_TEST_PATH(KIV_LIBKIV_PATH)[];
extern const char KIV_TEST_PATH(KIV_EXPORT_LISTS)[];
extern const char KIV_TEST_PATH(KIV_TEST_VST3)[];
extern const char KIV_TEST_PATH(KIV_AUDIO_FRAMEWORK)[];
extern const char KIV_TEST_PATH(KIV_INCLUDE_DIR)[];
extern const char KIV_TEST_PATH(KIV_DEFERRED_LISTS)[];
extern const char KIV_TEST_PATH(KIV_HELDOPEN_LIBRARY)[];

#define KIV_PROGRAM KIV_TEST_PATH(KIV_PROGRAM)
#define KIV_TESTS_DIR KIV_TEST_PATH(KIV_TESTS_DIR)
#define KIV_EXAMPLES_DIR KIV_TEST_PATH(KIV_EXAMPLES_DIR)
#define KIV_TEST_FRAMEWORKS KIV_TEST_PATH(KIV_TEST_FRAMEWORKS)
#define KIV_HANDOVER_DIR KIV_TEST_PATH(KIV_HANDOVER_DIR)
#define KIV_TEST_BUNDLES KIV_TEST_PATH(KIV_TEST_BUNDLES)
#define KIV_PLUGINS_DIR KIV_TEST_PATH(KIV_PLUGINS_DIR)
#define KIV_TEST_CHILD KIV_TEST_PATH(KIV_TEST_CHILD)
#define KIV_LIBKIV_PATH KIV_TEST_PATH(KIV_LIBKIV_PATH)
#define KIV_EXPORT_LISTS KIV_TEST_PATH(KIV_EXPORT_LISTS)
#define KIV_TEST_VST3 KIV_TEST_PATH(KIV_TEST_VST3)
#define KIV_AUDIO_FRAMEWORK KIV_TEST_PATH(KIV_AUDIO_FRAMEWORK)
#define KIV_INCLUDE_DIR KIV_TEST_PATH(KIV_INCLUDE_DIR)
#define KIV_DEFERRED_LISTS KIV_TEST_PATH(KIV_DEFERRED_LISTS)
#define KIV_HELDOPEN_LIBRARY KIV_TEST_PATH(KIV_HELDOPEN_LIBRARY)

#endif
