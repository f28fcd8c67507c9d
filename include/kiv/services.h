/*
 * services.h: the application's services as the parts above the kernel
 * reach them.
 *
 * The application registers one service object per interface at early
 * start-up; each function below hands its call, arguments unchanged, to
 * that object. Without a registered service (headless programs, tests) a
 * function does nothing and answers 0 or null, so every caller has a
 * neutral answer to fall back on. The functions take no lock and run on
 * the caller's thread.
 */
#ifndef KIV_SERVICES_H
#define KIV_SERVICES_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _hashtab;
struct _dictionary;
struct _eventcontext;
struct _jbox;
struct _jpatcher;

/* The application's mode bits, in force before any part starts: 0x1 the
 * full authoring environment, 0x2 the application's own folders on the
 * search path, 0x4 runtime (no editing; runtime is (flags & 0xC) == 0x4),
 * 0x8 the partner edition. */
KIV_EXPORT extern long g_kiv_target_flags;

/* Preferences: the default font of new boxes (null and 0 without one). */
KIV_EXPORT struct symbol *interface_preferences_getdefaultfontname(void);
KIV_EXPORT double interface_preferences_getdefaultfontsize(void);

/* Patcher services: the crash-recovery workspace and dependencies. */
KIV_EXPORT void interface_jpatcher_workspace_kfv_restore(struct _jpatcher *p, struct _hashtab *state);
KIV_EXPORT void interface_jpatcher_workspace_remove(struct _jpatcher *p);
KIV_EXPORT void interface_jpatcher_cleardependencies(struct _jpatcher *p);
KIV_EXPORT void interface_jpatcher_cleardependencylist(struct _jpatcher *p);

/* Box views: a box that shows a contained patcher. */
KIV_EXPORT void interface_jboxview_cachejboxviewattributes(struct _jbox *box, struct _dictionary *d);
KIV_EXPORT char interface_jboxview_can_display_containingview(struct _jbox *box);
KIV_EXPORT void interface_jboxview_restorejboxviewattributes(struct _jbox *box);
KIV_EXPORT void interface_jboxview_updatescrollbars(struct _jbox *box);
KIV_EXPORT void interface_jboxview_notifybgcolor(struct _jbox *box);
KIV_EXPORT void interface_jboxview_dictionary_appendattributes(struct _jbox *box, struct _dictionary *d);

/* Projects: the project a patcher dictionary describes, and the project of
 * the current event (null: the current one). */
KIV_EXPORT t_object *interface_project_newfrompatcherdictionary(t_object *patcher, struct _dictionary *d);
KIV_EXPORT t_object *kivcore_event_getproject(struct _eventcontext *event);

/* Patcher templates. */
KIV_EXPORT void kivpatcher_templates_applyattributes(t_object *patcher, struct symbol *templatename);

KIV_END_C

#endif
