// The kernel's pre-made symbol pointers and the program's pointer to the
// table of common symbols. Each pointer is set once during start-up on the
// main thread (symbols_init, jpatcher_syms_init, jpatcher_kernel_syms_init,
// common_symbols_init) and only read afterwards, from any thread, without a
// lock. Until its set is made a pointer is null.
#ifndef KIV_KERNEL_BASE_KERNEL_SYMBOLS_H
#define KIV_KERNEL_BASE_KERNEL_SYMBOLS_H

#include "kiv/commonsyms.h"
#include "kiv/symbol.h"

// Gives kernel code ready-made pointers to well-known names, so that a name can be compared or
// passed on without looking up its text at the point of use, and declares the start-up functions
// that fill them. The pointers form three groups: pre-declared records set by symbols_init, the
// patcher set, and the kernel set, whose function runs the patcher set's function first. As gensym
// gives equal texts the same symbol, two filled pointers are compared as addresses, not as
// strings. These lines declare the pointers without storage: a new one also needs a definition in
// a source file and an assignment in its group's function.
KIV_BEGIN_C

// Sets the pointers to pre-declared records below; called by mess_init.
KIV_EXPORT void symbols_init(void) KIV_NOEXCEPT;
// The 202 pointers of the patcher set, by gensym of their texts. Running it
// again changes nothing. Main thread.
// jpatcher_syms_init, then the 70 pointers of the kernel set. Runs during
// kernel start-up after mess_init and again at application start-up, after
// the translation table is installed, so that the translated names pick up
// the interface language. Main thread.
KIV_EXPORT void jpatcher_kernel_syms_init(void) KIV_NOEXCEPT;
// Builds the table of common symbols unless it exists: 500 in word 0 and
// gensym of each name in words 1 to 1,454. When memory fails nothing is
// kept and a later call tries again.
KIV_EXPORT void common_symbols_init_internal(void) KIV_NOEXCEPT;
// common_symbols_init and the program's common_symbols: kiv/commonsyms.h.

// Pre-declared records (ps_, the empty symbol, is in kiv/symbol.h).
KIV_EXPORT extern t_symbol *ps_int;
// This group is ready before the two gensym-filled sets, because mess_init calls symbols_init and
// jpatcher_kernel_syms_init first runs after mess_init. Code that runs between the two steps can
// use ps_bang, but would still read null from, say, ps_free or ps_key_tab.
KIV_EXPORT extern t_symbol *ps_bang;
KIV_EXPORT extern t_symbol *ps_float;
KIV_EXPORT extern t_symbol *ps_list;
// Filled with the pre-declared group, so it is usable earlier than its near-namesake ps__set in
// the patcher set, which stays null until jpatcher_syms_init has run. Mind the double underscore:
// a slip between the two still compiles.
KIV_EXPORT extern t_symbol *ps_set;
// ps_in1, ps_in2, ps_ft1 and ps_ft2 are separate variables, not an array. The language does not
// promise that they lie side by side, so choose one by a switch or a test on the number, not by
// stepping from the address of the first.
KIV_EXPORT extern t_symbol *ps_in1;
KIV_EXPORT extern t_symbol *ps_in2;
KIV_EXPORT extern t_symbol *ps_ft1;
KIV_EXPORT extern t_symbol *ps_ft2;
KIV_EXPORT extern t_symbol *ps_assist;
KIV_EXPORT extern t_symbol *ps_anything;
KIV_EXPORT extern t_symbol *ps_dblclick;
KIV_EXPORT extern t_symbol *ps_click;
KIV_EXPORT extern t_symbol *ps_enable;
KIV_EXPORT extern t_symbol *ps_update;
KIV_EXPORT extern t_symbol *ps_symbol;
// Last of the pre-declared group. A pointer added here has to be set in symbols_init; the gensym
// passes of the other two sets would leave it null.
KIV_EXPORT extern t_symbol *ps_monitor;

// The patcher set: ps_ and the text, except ps__set ("set", beside the
// pre-declared ps_set), ps_jp_position ("position") and ps_pound_PD ("#PD").
KIV_EXPORT extern t_symbol *ps__set;
KIV_EXPORT extern t_symbol *ps_alpha;
// The four names that begin with "apply" have different texts and so different symbols. A
// comparison covers the whole text: a message named "applydeepif" equals ps_applydeepif and fails
// a test against ps_apply or ps_applydeep, so code that accepts several of them must test for each
// one.
KIV_EXPORT extern t_symbol *ps_apply;
KIV_EXPORT extern t_symbol *ps_applydeep;
KIV_EXPORT extern t_symbol *ps_applydeepif;
KIV_EXPORT extern t_symbol *ps_applyif;
KIV_EXPORT extern t_symbol *ps_appversion;
KIV_EXPORT extern t_symbol *ps_architecture;
KIV_EXPORT extern t_symbol *ps_autofixwidth;
KIV_EXPORT extern t_symbol *ps_autoscroll;
KIV_EXPORT extern t_symbol *ps_background;
// The leading b belongs to the text, as it does in ps_bcopy, ps_bcut, ps_bpaste, ps_bundo and
// ps_bredo. This symbol is "bclear", and a look-up of "clear" gives a different one.
KIV_EXPORT extern t_symbol *ps_bclear;
KIV_EXPORT extern t_symbol *ps_bcopy;
KIV_EXPORT extern t_symbol *ps_bcut;
KIV_EXPORT extern t_symbol *ps_bfixwidth;
KIV_EXPORT extern t_symbol *ps_bgcolor;
KIV_EXPORT extern t_symbol *ps_bghidden;
KIV_EXPORT extern t_symbol *ps_bglocked;
KIV_EXPORT extern t_symbol *ps_blue;
KIV_EXPORT extern t_symbol *ps_boundingbox;
KIV_EXPORT extern t_symbol *ps_box;
KIV_EXPORT extern t_symbol *ps_box1;
KIV_EXPORT extern t_symbol *ps_box2;
KIV_EXPORT extern t_symbol *ps_boxnotify;
KIV_EXPORT extern t_symbol *ps_bpaste;
KIV_EXPORT extern t_symbol *ps_bpastepic;
KIV_EXPORT extern t_symbol *ps_bredo;
KIV_EXPORT extern t_symbol *ps_bringtofront;
KIV_EXPORT extern t_symbol *ps_bundo;
KIV_EXPORT extern t_symbol *ps_canhilite;
KIV_EXPORT extern t_symbol *ps_cansave;
KIV_EXPORT extern t_symbol *ps_collective;
// Lower case and untranslated: the text is "color" in any interface language. ps_Color in the
// kernel set differs in name by one capital but holds a translated text, so the two cannot stand
// in for each other.
KIV_EXPORT extern t_symbol *ps_color;
KIV_EXPORT extern t_symbol *ps_completeconnection;
KIV_EXPORT extern t_symbol *ps_connect;
KIV_EXPORT extern t_symbol *ps_controller;
KIV_EXPORT extern t_symbol *ps_count;
KIV_EXPORT extern t_symbol *ps_defaultname;
KIV_EXPORT extern t_symbol *ps_dirty;
KIV_EXPORT extern t_symbol *ps_disconnect;
KIV_EXPORT extern t_symbol *ps_drawfirstin;
KIV_EXPORT extern t_symbol *ps_drawinlast;
KIV_EXPORT extern t_symbol *ps_dropfiles;
KIV_EXPORT extern t_symbol *ps_dynamiccolor;
KIV_EXPORT extern t_symbol *ps_editing_bgcolor;
KIV_EXPORT extern t_symbol *ps_editonclick;
KIV_EXPORT extern t_symbol *ps_emptytext;
KIV_EXPORT extern t_symbol *ps_endpoint;
KIV_EXPORT extern t_symbol *ps_fghidden;
KIV_EXPORT extern t_symbol *ps_filename;
KIV_EXPORT extern t_symbol *ps_filepath;
KIV_EXPORT extern t_symbol *ps_firstline;
KIV_EXPORT extern t_symbol *ps_firstobject;
KIV_EXPORT extern t_symbol *ps_firstview;
KIV_EXPORT extern t_symbol *ps_focusgained;
KIV_EXPORT extern t_symbol *ps_focuslost;
KIV_EXPORT extern t_symbol *ps_font;
KIV_EXPORT extern t_symbol *ps_fontchanged;
KIV_EXPORT extern t_symbol *ps_fontface;
KIV_EXPORT extern t_symbol *ps_fontname;
KIV_EXPORT extern t_symbol *ps_fontsize;
KIV_EXPORT extern t_symbol *ps_free;
KIV_EXPORT extern t_symbol *ps_freecontainedview;
KIV_EXPORT extern t_symbol *ps_getlogical;
KIV_EXPORT extern t_symbol *ps_getnamed;
KIV_EXPORT extern t_symbol *ps_grabfocus;
KIV_EXPORT extern t_symbol *ps_green;
KIV_EXPORT extern t_symbol *ps_gridsize;
KIV_EXPORT extern t_symbol *ps_growboth;
KIV_EXPORT extern t_symbol *ps_growy;
KIV_EXPORT extern t_symbol *ps_help;
KIV_EXPORT extern t_symbol *ps_hidden;
KIV_EXPORT extern t_symbol *ps_hiddenconnect;
KIV_EXPORT extern t_symbol *ps_hide;
KIV_EXPORT extern t_symbol *ps_hidecaption;
KIV_EXPORT extern t_symbol *ps_hint;
KIV_EXPORT extern t_symbol *ps_id;
KIV_EXPORT extern t_symbol *ps_ignoreclick;
KIV_EXPORT extern t_symbol *ps_imbed;
KIV_EXPORT extern t_symbol *ps_inletnum;
KIV_EXPORT extern t_symbol *ps_inletoutlet;
KIV_EXPORT extern t_symbol *ps_insertsegment;
KIV_EXPORT extern t_symbol *ps_invis;
KIV_EXPORT extern t_symbol *ps_jgraphics;
// Sorted by the pointer's name rather than by its text, which is "position". Calling gensym on
// "jp_position" would give a different symbol that matches nothing stored under this one.
// ps_patching_position and ps_presentation_position, in contrast, carry their full names as text.
KIV_EXPORT extern t_symbol *ps_jp_position;
KIV_EXPORT extern t_symbol *ps_jpatcher;
KIV_EXPORT extern t_symbol *ps_jpatchline;
KIV_EXPORT extern t_symbol *ps_juiobject;
KIV_EXPORT extern t_symbol *ps_justification;
// The plain text "key". The pointers that begin with ps_key_ belong to the kernel set, so after
// jpatcher_syms_init alone this one is filled while those are still null.
KIV_EXPORT extern t_symbol *ps_key;
KIV_EXPORT extern t_symbol *ps_keyfilter;
KIV_EXPORT extern t_symbol *ps_lastobject;
KIV_EXPORT extern t_symbol *ps_linechanged;
KIV_EXPORT extern t_symbol *ps_linenotify;
KIV_EXPORT extern t_symbol *ps_locked;
KIV_EXPORT extern t_symbol *ps_locked_bgcolor;
KIV_EXPORT extern t_symbol *ps_major;
KIV_EXPORT extern t_symbol *ps_kivclass;
KIV_EXPORT extern t_symbol *ps_message;
KIV_EXPORT extern t_symbol *ps_midpoints;
KIV_EXPORT extern t_symbol *ps_minor;
KIV_EXPORT extern t_symbol *ps_modernui;
KIV_EXPORT extern t_symbol *ps_mousedoubleclick;
KIV_EXPORT extern t_symbol *ps_mousedown;
KIV_EXPORT extern t_symbol *ps_mousedrag;
KIV_EXPORT extern t_symbol *ps_mousedragdelta;
KIV_EXPORT extern t_symbol *ps_mouseenter;
KIV_EXPORT extern t_symbol *ps_mouseleave;
KIV_EXPORT extern t_symbol *ps_mousemove;
KIV_EXPORT extern t_symbol *ps_mouseup;
KIV_EXPORT extern t_symbol *ps_mousewheel;
KIV_EXPORT extern t_symbol *ps_move;
KIV_EXPORT extern t_symbol *ps_moved;
KIV_EXPORT extern t_symbol *ps_name;
KIV_EXPORT extern t_symbol *ps_newdefault;
KIV_EXPORT extern t_symbol *ps_newobject;
KIV_EXPORT extern t_symbol *ps_nextline;
KIV_EXPORT extern t_symbol *ps_nextobject;
KIV_EXPORT extern t_symbol *ps_nextview;
KIV_EXPORT extern t_symbol *ps_noactivate;
KIV_EXPORT extern t_symbol *ps_noedit;
KIV_EXPORT extern t_symbol *ps_nogrow;
KIV_EXPORT extern t_symbol *ps_nummidpoints;
KIV_EXPORT extern t_symbol *ps_object;
KIV_EXPORT extern t_symbol *ps_offset;
KIV_EXPORT extern t_symbol *ps_opaque;
KIV_EXPORT extern t_symbol *ps_outletnum;
KIV_EXPORT extern t_symbol *ps_outline;
KIV_EXPORT extern t_symbol *ps_owner;
KIV_EXPORT extern t_symbol *ps_parentclass;
KIV_EXPORT extern t_symbol *ps_parentpatcher;
KIV_EXPORT extern t_symbol *ps_patcher;
KIV_EXPORT extern t_symbol *ps_patchernotify;
KIV_EXPORT extern t_symbol *ps_patcherview;
KIV_EXPORT extern t_symbol *ps_patching_position;
// "patching_rect", "presentation_rect" and "rect" are three separate symbols, and the position and
// size names are split in the same way. Code that handles one of them does not thereby handle its
// counterpart.
KIV_EXPORT extern t_symbol *ps_patching_rect;
KIV_EXPORT extern t_symbol *ps_patching_size;
KIV_EXPORT extern t_symbol *ps_pending;
// A C identifier cannot contain the # sign, so the name spells it out. The text is the three
// characters #PD, with the capitals significant.
KIV_EXPORT extern t_symbol *ps_pound_PD;
KIV_EXPORT extern t_symbol *ps_presentation;
KIV_EXPORT extern t_symbol *ps_presentation_position;
KIV_EXPORT extern t_symbol *ps_presentation_rect;
KIV_EXPORT extern t_symbol *ps_presentation_size;
KIV_EXPORT extern t_symbol *ps_prevobject;
KIV_EXPORT extern t_symbol *ps_readonly;
KIV_EXPORT extern t_symbol *ps_rebuildcontainedview;
KIV_EXPORT extern t_symbol *ps_rect;
KIV_EXPORT extern t_symbol *ps_red;
KIV_EXPORT extern t_symbol *ps_redraw;
KIV_EXPORT extern t_symbol *ps_redrawcontents;
KIV_EXPORT extern t_symbol *ps_remove;
KIV_EXPORT extern t_symbol *ps_removesegment;
KIV_EXPORT extern t_symbol *ps_resized;
KIV_EXPORT extern t_symbol *ps_respondtoclick;
KIV_EXPORT extern t_symbol *ps_revision;
KIV_EXPORT extern t_symbol *ps_rgba;
KIV_EXPORT extern t_symbol *ps_savefilepath;
KIV_EXPORT extern t_symbol *ps_scrolloffset;
KIV_EXPORT extern t_symbol *ps_scrollorigin;
KIV_EXPORT extern t_symbol *ps_selectallonedit;
KIV_EXPORT extern t_symbol *ps_sendtoback;
KIV_EXPORT extern t_symbol *ps_setmidpoint;
KIV_EXPORT extern t_symbol *ps_show;
KIV_EXPORT extern t_symbol *ps_showcaption;
KIV_EXPORT extern t_symbol *ps_size;
KIV_EXPORT extern t_symbol *ps_snaptogrid;
KIV_EXPORT extern t_symbol *ps_startpoint;
KIV_EXPORT extern t_symbol *ps_straightend;
KIV_EXPORT extern t_symbol *ps_straightstart;
KIV_EXPORT extern t_symbol *ps_straightthresh;
KIV_EXPORT extern t_symbol *ps_subpatcher;
KIV_EXPORT extern t_symbol *ps_textchanged;
KIV_EXPORT extern t_symbol *ps_textcolor;
KIV_EXPORT extern t_symbol *ps_textfield;
KIV_EXPORT extern t_symbol *ps_textmargins;
KIV_EXPORT extern t_symbol *ps_title;
KIV_EXPORT extern t_symbol *ps_toolbarvisible;
KIV_EXPORT extern t_symbol *ps_toppatcher;
KIV_EXPORT extern t_symbol *ps_topview;
KIV_EXPORT extern t_symbol *ps_transparent;
KIV_EXPORT extern t_symbol *ps_underline;
KIV_EXPORT extern t_symbol *ps_understands;
KIV_EXPORT extern t_symbol *ps_unimbed;
KIV_EXPORT extern t_symbol *ps_unlockedinteraction;
KIV_EXPORT extern t_symbol *ps_useellipsis;
KIV_EXPORT extern t_symbol *ps_useimagebuffer;
KIV_EXPORT extern t_symbol *ps_user;
KIV_EXPORT extern t_symbol *ps_varname;
// The second underscore is part of the text: "varname_set" is one symbol, unrelated by comparison
// to ps_varname or to ps_set.
KIV_EXPORT extern t_symbol *ps_varname_set;
KIV_EXPORT extern t_symbol *ps_varname_unset;
KIV_EXPORT extern t_symbol *ps_viewvisibility;
KIV_EXPORT extern t_symbol *ps_viewvisibilitychanged;
// "vis", "visible", "invis" and "hidden" each have a symbol of their own in this set. They are not
// aliases, so a value stored under one is not found by a look-up with another.
KIV_EXPORT extern t_symbol *ps_vis;
KIV_EXPORT extern t_symbol *ps_visible;
KIV_EXPORT extern t_symbol *ps_wantsreturn;
KIV_EXPORT extern t_symbol *ps_wantstab;
KIV_EXPORT extern t_symbol *ps_wind;
KIV_EXPORT extern t_symbol *ps_wordwrap;
KIV_EXPORT extern t_symbol *ps_x64;
KIV_EXPORT extern t_symbol *ps_x86;
KIV_EXPORT extern t_symbol *ps_zoomfactor;
// Last of the 202 pointers of the patcher set, which starts at ps__set. A pointer that is added
// and defined but not assigned in jpatcher_syms_init compiles and links without complaint, then
// stays null at run time; keep the declarations, the assignments and the stated count in step.
KIV_EXPORT extern t_symbol *ps_zorder;

// The kernel set: ps_ and the text, except ps_hashbox ("###box###").
// ps_Basic, ps_Color, ps_Common, ps_Layout and ps_Recent hold the symbols of
// the translated texts; ps_All the translation of "All", a blank and a small
// down-pointing triangle (U+25BE).
KIV_EXPORT extern t_symbol *ps_key_backslash;
// The ps_key_ pointers hold names of keys, not the characters the keys produce: this text is
// "key_backspace", and ps_key_tab is not the symbol of a tab character. Likewise ps_key_helpkey is
// "key_helpkey", which differs from ps_help in the patcher set.
KIV_EXPORT extern t_symbol *ps_key_backspace;
KIV_EXPORT extern t_symbol *ps_key_clear;
KIV_EXPORT extern t_symbol *ps_key_delete;
KIV_EXPORT extern t_symbol *ps_key_downarrow;
KIV_EXPORT extern t_symbol *ps_key_end;
KIV_EXPORT extern t_symbol *ps_key_enter;
KIV_EXPORT extern t_symbol *ps_key_esc;
KIV_EXPORT extern t_symbol *ps_key_grave;
KIV_EXPORT extern t_symbol *ps_key_helpkey;
KIV_EXPORT extern t_symbol *ps_key_home;
KIV_EXPORT extern t_symbol *ps_key_insert;
KIV_EXPORT extern t_symbol *ps_key_leftarrow;
KIV_EXPORT extern t_symbol *ps_key_optionspace;
KIV_EXPORT extern t_symbol *ps_key_pagedown;
KIV_EXPORT extern t_symbol *ps_key_pageup;
KIV_EXPORT extern t_symbol *ps_key_return;
KIV_EXPORT extern t_symbol *ps_key_rightarrow;
KIV_EXPORT extern t_symbol *ps_key_spacebar;
KIV_EXPORT extern t_symbol *ps_key_tab;
KIV_EXPORT extern t_symbol *ps_key_tilde;
KIV_EXPORT extern t_symbol *ps_key_uparrow;
KIV_EXPORT extern t_symbol *ps_key_vertbar;
KIV_EXPORT extern t_symbol *ps_classnamespace;
KIV_EXPORT extern t_symbol *ps_color_modified;
KIV_EXPORT extern t_symbol *ps_defaultattr;
KIV_EXPORT extern t_symbol *ps_devicewidth;
KIV_EXPORT extern t_symbol *ps_drag_end;
KIV_EXPORT extern t_symbol *ps_drag_start;
// The text has three # signs on either side of "box", so neither "hashbox" nor "box" looks up this
// symbol; the latter belongs to ps_box.
KIV_EXPORT extern t_symbol *ps_hashbox;
KIV_EXPORT extern t_symbol *ps_lineconnected;
KIV_EXPORT extern t_symbol *ps_linedisconnected;
KIV_EXPORT extern t_symbol *ps_vellowner;
KIV_EXPORT extern t_symbol *ps_kivwindow_updated;
KIV_EXPORT extern t_symbol *ps_kfv_device;
KIV_EXPORT extern t_symbol *ps_patchlinecolor;
KIV_EXPORT extern t_symbol *ps_redo;
KIV_EXPORT extern t_symbol *ps_scalefactor;
KIV_EXPORT extern t_symbol *ps_selectioncolor;
KIV_EXPORT extern t_symbol *ps_snapshotlistchanged;
KIV_EXPORT extern t_symbol *ps_stripecolor;
KIV_EXPORT extern t_symbol *ps_subpatcher_template;
KIV_EXPORT extern t_symbol *ps_tallnewobj;
// A different symbol from ps_justification in the patcher set: the texts are "textjustification"
// and "justification", and a test for one misses the other.
KIV_EXPORT extern t_symbol *ps_textjustification;
// Capitalised like the translated names further down, but not one of them: its text is the literal
// "Parameter", so it stays the same when the interface language changes.
KIV_EXPORT extern t_symbol *ps_Parameter;
KIV_EXPORT extern t_symbol *ps_atom_float;
KIV_EXPORT extern t_symbol *ps_atom_long;
KIV_EXPORT extern t_symbol *ps_attr_added;
KIV_EXPORT extern t_symbol *ps_attr_deleted;
KIV_EXPORT extern t_symbol *ps_begintransaction;
KIV_EXPORT extern t_symbol *ps_dynamicattr;
KIV_EXPORT extern t_symbol *ps_endtransaction;
// Two pairs of names differ by the prefix "inspector_" alone. This one and ps_getcommontabname
// lack it, and the next two carry it as part of their texts, so a method registered under one form
// is not found under the other.
KIV_EXPORT extern t_symbol *ps_getcommontabfiltermethod;
KIV_EXPORT extern t_symbol *ps_getcommontabname;
KIV_EXPORT extern t_symbol *ps_inspector_getcommontabfiltermethod;
KIV_EXPORT extern t_symbol *ps_inspector_getcommontabname;
KIV_EXPORT extern t_symbol *ps_inspectorstate;
KIV_EXPORT extern t_symbol *ps_nofreeze;
KIV_EXPORT extern t_symbol *ps_parameter_mappable;
KIV_EXPORT extern t_symbol *ps_text_large_onesymbol;
KIV_EXPORT extern t_symbol *ps_unselected;
KIV_EXPORT extern t_symbol *ps_viewnameforindex;
KIV_EXPORT extern t_symbol *ps_jpatcheranimator_begin;
KIV_EXPORT extern t_symbol *ps_jpatcheranimator_end;
// This pointer and the four after it can change between the two runs of jpatcher_kernel_syms_init,
// since the second run sees the installed translation table. Read the pointer when it is needed: a
// copy taken after the first run would keep the symbol of the earlier text. For the same reason,
// comparing it with gensym of the English word fails once that word has a differing translation.
KIV_EXPORT extern t_symbol *ps_Basic;
KIV_EXPORT extern t_symbol *ps_Color;
KIV_EXPORT extern t_symbol *ps_Common;
KIV_EXPORT extern t_symbol *ps_Layout;
KIV_EXPORT extern t_symbol *ps_Recent;
// The blank and the triangle are part of the symbol's text, so even where "All" is left
// untranslated this is not the symbol of plain "All". It is set again on the second run as the
// translated names are. It is also the last of the 70 pointers of the kernel set, which starts at
// ps_key_backslash.
KIV_EXPORT extern t_symbol *ps_All;

// Pairs with KIV_BEGIN_C near the top. Put new pointers and functions before this line, so that
// they are declared in the same way as the rest.
KIV_END_C

#endif
