/*
 * regexp.h: regular expressions, the nobox class "kivpcre".
 *
 * An instance holds one compiled pattern (UTF-8, the character tables of
 * the locale in force when it was compiled) and optionally a substitution
 * template. "execute" finds every match in a subject text and gives each
 * match with its capture groups as atoms; with a template it also gives the
 * subject with every match replaced. The console filters rows with it and
 * the snapshot list reads the numbers in names with it.
 *
 * Made by name: object_new(gensym("nobox"), gensym("kivpcre"), pattern,
 * template) (either may be null); reached by name with object_method:
 * "execute", "set" and "set_substitution_string" (direct calls only).
 *
 * Texts of matches and groups become atoms this way: a text longer than
 * 32,767 bytes is cut to 32,767; when the message-text reader reads one
 * atom spanning the whole text, that atom (so "12" is the long 12 and
 * "1.5" the float 1.5), otherwise (and for the empty text) the symbol of
 * the text.
 *
 * Errors posted (object_error with the instance, unless said otherwise):
 *   "PCRE compile error %s"              the pattern does not compile
 *   "PCRE study error %s"                studying the pattern fails
 *   "too many substrings, max: %d\n"     a match has more than 255 groups
 *   "substring result array malformed\n" the offsets hold an odd count
 *   "only %d backreferences in result\n" (error, no object) a template
 *                                        names a group the match lacks
 *
 * Threads: kivpcre_init runs on the main thread during start-up. An
 * instance is used by one thread at a time; instances share nothing, so
 * different threads may use different instances at once.
 */
#ifndef KIV_REGEXP_H
#define KIV_REGEXP_H

#include "kiv/atomarray.h"
#include "kiv/kivstring.h"
#include "kiv/types.h"

KIV_BEGIN_C

/* An instance (opaque: reached through the functions below). */
typedef struct _kivpcre t_kivpcre;

/* Sets the program's pointer to the common symbols, then makes the class
 * "kivpcre" and registers it in "nobox". Later calls do nothing. */
KIV_EXPORT void kivpcre_init(void) KIV_NOEXCEPT;

/* A new instance (kivpcre_init is run first when it has not been): the
 * pattern is compiled when given (a failure posts the compile error and
 * leaves the instance without a pattern); the template is kept as a new
 * string object when given and a pattern was given. Null when the object
 * cannot be made. The caller owns it (object_free). */
KIV_EXPORT t_kivpcre *kivpcre_new(const char *pattern, const char *substitution) KIV_NOEXCEPT;

/* The class's free method: releases the compiled pattern with its study
 * data and character tables, and the template. */
KIV_EXPORT void kivpcre_free(t_kivpcre *x) KIV_NOEXCEPT;

/* Matches the subject ("execute"). 0 when at least one match was recorded:
 * *result holds a new atom array (flag 0x1, the caller frees it) with, per
 * match, the matched text's atom and, when the match reached a capture
 * group, an object atom holding an atom array (flag 0x1) of the groups 1
 * to n (a group that took no part: the empty symbol). -1 when nothing
 * matched, there is no pattern or an argument is null; PCRE's negative
 * code (below -1) on a matching error. *result is null whenever the result
 * is not 0. When substituted is not null it receives, on 0 and when a
 * template is set, a new string object (the caller frees it) holding the
 * subject with every match replaced; null otherwise. */
KIV_EXPORT t_kiv_err kivpcre_execute(t_kivpcre *x, const char *subject, t_atomarray **result,
                                     t_string **substituted) KIV_NOEXCEPT;

/* Compiles the pattern ("set"); the previous pattern is replaced only on
 * success. 0; -1 (the compile or study error posted) on failure or for a
 * null pattern. */
KIV_EXPORT t_kiv_err kivpcre_set_regex(t_kivpcre *x, const char *pattern) KIV_NOEXCEPT;

/* Frees the previous template and keeps a new string object of the text
 * ("set_substitution_string"); gives it (the instance keeps owning it).
 * A null text leaves the instance without a template and gives null. */
KIV_EXPORT t_string *kivpcre_set_substitution_string(t_kivpcre *x, const char *text) KIV_NOEXCEPT;

/* ---- The steps of "set" and "execute" ------------------------------------ */

/* Compiles and studies the pattern with fresh character tables of the
 * current locale; on success the new pattern, study data and tables
 * replace the old ones (0); on failure the error is posted, the new ones
 * are released and the old pattern stays (-1). */
KIV_EXPORT t_kiv_err kivpcre_compile(t_kivpcre *x, const char *pattern) KIV_NOEXCEPT;

/* Finds every match. 0 when at least one was recorded: *result as for
 * kivpcre_execute and *offsets a new atom array of two longs per recorded
 * match (byte offsets of its start and end), both the caller's. -1 when
 * nothing was recorded; PCRE's negative code on an error. On any result
 * but 0 both places are null. */
KIV_EXPORT t_kiv_err kivpcre_do_execute(t_kivpcre *x, const char *subject, t_atomarray **result,
                                        t_atomarray **offsets) KIV_NOEXCEPT;

/* Builds the subject with every match replaced by the template filled with
 * the match's groups, in a new string object stored in *out (the caller's).
 * 0; -1 (nothing stored) when the offsets hold an odd number of atoms
 * ("substring result array malformed\n" posted), there is no template or
 * an argument is null. */
KIV_EXPORT t_kiv_err kivpcre_substitute(t_kivpcre *x, const char *subject, t_atomarray *result,
                                        t_atomarray *offsets, t_string **out) KIV_NOEXCEPT;

/* Appends the template filled with the groups (an atom array of group
 * atoms, or null for none) to out: "%%" gives "%", "%n" (n above 0, read
 * by strtol with base 0) the text of group n (a symbol's text, a long as
 * "%lld", another atom as "%f"), "%0" nothing, "%" before anything else
 * stays with that character, and a final "%" stays. When n exceeds the
 * number of groups, "only %d backreferences in result\n" is posted, the
 * rest of the template after the "%" is appended as it is and the filling
 * ends (-1). 0; -1 also for a null argument or when the instance has no
 * template (nothing appended). */
KIV_EXPORT t_kiv_err kivpcre_prepare_substitution_string(t_kivpcre *x, t_string *out,
                                                         t_atomarray *groups) KIV_NOEXCEPT;

KIV_END_C

#endif
