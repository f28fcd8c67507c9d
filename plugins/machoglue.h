// The hand-over of the program's interface to KivAPI, an older outside
// plug-in framework that the program does not link. At start-up the
// framework "KivAPI.framework" is looked for in the program's private
// frameworks folder, then in the system-wide one; when found and loaded,
// its "abi_set" receives 1 and then each of its setters "fset_" + name the
// address of the program's function of that name, family by family in the
// order of the hand-over list. A missing framework, executable or setter is
// passed over silently: nothing is ever posted. At shut-down the framework
// is unloaded.
//
// Main thread: machoglue_init in early start-up, before any plug-in
// loads; machoglue_close at the end of shut-down.
#ifndef KIV_PLUGINS_MACHOGLUE_H
#define KIV_PLUGINS_MACHOGLUE_H

#include <string>

#include "kiv/kiv_export.h"
#include "kiv/machoglue.h"
#include "plugins/handover_table.h"

// A framework found on disk (its bundle and, once loaded, its code).
struct machoglue_bundle;

// The framework folder of that name ("KivAPI.framework") in the private
// folder, else in the system-wide one; null when neither holds a bundle of
// that name. The caller owns it (machoglue_release).
machoglue_bundle *machoglue_get(const char *name);
// Unloads the bundle's code when it was loaded and frees it.
void machoglue_release(machoglue_bundle *bundle);

KIV_BEGIN_C
// Unloads and forgets the framework; nothing when there is none.
void machoglue_close(void);
// One family each, called by machoglue_init in this order.
void machoglue_link1_basic(void);
void machoglue_link2_scheduler(void);
void machoglue_link3_binbuf(void);
void machoglue_link4_loading(void);
void machoglue_link5_patcher(void);
void machoglue_link6_windows(void);
void machoglue_link7_path(void);
void machoglue_link8_timeqtimage(void);
void machoglue_link9_systhread(void);
void machoglue_link10_linklist(void);
void machoglue_link11_sysmenu(void);
void machoglue_link12_obex(void);
void machoglue_link13_attribute(void);
void machoglue_link14_systhread(void);
void machoglue_link15_bitwrap(void);
void machoglue_link16_timeline(void);
void machoglue_link17_plugins(void);
void machoglue_link18_menus(void);
void machoglue_link19_obex_utils(void);
void machoglue_link20_xmltree(void);
void machoglue_link21_miscdict(void);
void machoglue_link22_jpatcherlib1(void);
void machoglue_link23_jpatcherlib2(void);
void machoglue_link24_jgraphics(void);
void machoglue_link25_jpatcherlib_misc1(void);
void machoglue_link26_jdataview(void);
void machoglue_link27_itm(void);
void machoglue_link28_parameter(void);
void machoglue_link29_usergesture(void);
void machoglue_link30_obsolete(void);
void machoglue_link31_addmissing(void);
void machoglue_link32_eventcontext(void);
KIV_END_C

// The system-wide frameworks folder, which users cannot write.
inline constexpr char kMachoglueSystemFolder[] = "/usr/lib/kiv/Frameworks";

// Test-only: the two folders looked in (empty: none), in place of the
// program's "Frameworks" folder and kMachoglueSystemFolder; and a reset
// that closes the framework and lets machoglue_init run again.
void machoglue_test_setfolders(const std::string &privatefolder, const std::string &systemfolder);
void machoglue_test_reset();

#endif
