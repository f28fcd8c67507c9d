/*
 * jpatchercontroller.h: the patcher's controller and its transactions.
 *
 * Every patcher has one controller (the "nobox" class
 * "jpatchercontroller"), made with it and freed with it. Edits that the
 * user can undo run inside named transactions, which nest: only the
 * outermost end closes one. While a transaction is open the patcher's
 * load bangs are held back; its views (or the one view set on the
 * controller) hear "begintransaction" at the outermost begin and
 * "endtransaction" at the outermost end or cancel.
 *
 * There is no undo history yet: a transaction that ends leaves nothing to
 * undo, "undo" and "redo" do nothing, "canundo" and "canredo" answer 0, the
 * top names are empty, and an undo record read from a document is ignored.
 *
 * Threads: main thread.
 */
#ifndef KIV_JPATCHERCONTROLLER_H
#define KIV_JPATCHERCONTROLLER_H

#include "kiv/object.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct symbol;
struct _dictionary;

/* The controller record is the patcher layer's own. */
typedef struct _jpatchercontroller t_jpatchercontroller;

/* Opens a transaction (the name is kept), or one more level of the open
 * one (the name is ignored). 0. */
KIV_EXPORT t_kiv_err jpatchercontroller_begintransaction(t_jpatchercontroller *c, const char *name) KIV_NOEXCEPT;
/* The same, named by the key's text. */
KIV_EXPORT t_kiv_err jpatchercontroller_begintransaction_localized(t_jpatchercontroller *c, struct symbol *key) KIV_NOEXCEPT;
/* Renames the open transaction by the key's text. 0; -1 with none open. */
KIV_EXPORT t_kiv_err jpatchercontroller_renametransaction_localized(t_jpatchercontroller *c, struct symbol *key) KIV_NOEXCEPT;
/* Closes one level; the outermost closes the transaction. 0; -1 with none
 * open. */
KIV_EXPORT t_kiv_err jpatchercontroller_endtransaction(t_jpatchercontroller *c) KIV_NOEXCEPT;
/* Closes one level without keeping anything. 0; -1 with none open. */
KIV_EXPORT t_kiv_err jpatchercontroller_canceltransaction(t_jpatchercontroller *c, long revert) KIV_NOEXCEPT;
/* 1 while a transaction is open, else 0. */
KIV_EXPORT char jpatchercontroller_insidetransaction(t_jpatchercontroller *c) KIV_NOEXCEPT;
/* The pair callers outside the controller use: begin as
 * jpatchercontroller_begintransaction_localized; end as
 * jpatchercontroller_endtransaction, or with discard set as a cancel. */
KIV_EXPORT void jpatchercontroller_wrapper_begin(t_jpatchercontroller *c, struct symbol *key) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_wrapper_end(t_jpatchercontroller *c, long discard) KIV_NOEXCEPT;
/* The view that transaction notices go to (null: every view). */
KIV_EXPORT void jpatchercontroller_setpatcherview(t_jpatchercontroller *c, t_object *view) KIV_NOEXCEPT;
/* Undo and redo, and what they would do. */
KIV_EXPORT void jpatchercontroller_undo(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_redo(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT long jpatchercontroller_canundo(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT long jpatchercontroller_canredo(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT const char *jpatchercontroller_topundoname(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT const char *jpatchercontroller_topredoname(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatchercontroller_topundocategory(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT struct symbol *jpatchercontroller_topredocategory(t_jpatchercontroller *c) KIV_NOEXCEPT;
KIV_EXPORT void jpatchercontroller_restoreundofromdictionary(t_jpatchercontroller *c, struct _dictionary *d) KIV_NOEXCEPT;

KIV_END_C

#endif
