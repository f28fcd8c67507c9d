// fontconfig keeps the parts of its patterns as offsets, which the leak
// checker cannot follow: the font caches it keeps for the whole process
// would be reported as lost at the first text measured or painted. A
// target that lays out text includes this once.
#ifndef KIV_TESTS_FUZZ_UI_FONTCONFIG_LEAKS_H
#define KIV_TESTS_FUZZ_UI_FONTCONFIG_LEAKS_H

extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

#endif
