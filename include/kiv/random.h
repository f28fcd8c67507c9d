/*
 * random.h: random numbers and semantic versions.
 *
 * Three sources of random numbers: rerand, the kernel's shared 31-bit
 * generator (list shuffling, unique names, the expression object's random
 * function); rand_make_seed, seeds drawn from the operating system's entropy
 * through a Mersenne Twister; and xoshiro256+, a private 64-bit stream whose
 * four state words belong to the caller.
 *
 * Semantic versions: texts of the form major.minor.patch, optionally followed
 * by "-" and a pre-release text and by "+" and a build-metadata text, ordered
 * by the precedence rules of Semantic Versioning 2.0.0 (metadata never takes
 * part).
 */
#ifndef KIV_RANDOM_H
#define KIV_RANDOM_H

#include "kiv/types.h"

KIV_BEGIN_C

/* The next value, 1 to 2,147,483,646, of the kernel generator (Park-Miller
 * minimal standard with a Bays-Durham shuffle table). Any thread, no lock: a
 * call that finds another call under way uses a second generator of the same
 * kind, so two threads seldom share one state; values stay in range always. */
KIV_EXPORT long rerand(void) KIV_NOEXCEPT;

/* Sets the seed of both kernel generators. 0 is replaced by rand_make_seed.
 * The shuffle tables are rebuilt on the next rerand only when the seed is 0
 * or less (or a generator was never used); a positive seed keeps the tables.
 * A seed that is a multiple of 2,147,483,647 in size (which would stall the
 * recurrence at 0) counts as 1 with its sign. Any thread. */
KIV_EXPORT void rand_setseed(int32_t seed) KIV_NOEXCEPT;

/* The next output of the process's MT19937, as a signed 32-bit value. The
 * first call seeds it with 32 bits read from "/dev/urandom" (should the
 * device fail, "rand_make_seed: cannot read /dev/urandom, seeding from the
 * clock\n" goes to the system log and clock and process id are used). Any
 * thread. */
KIV_EXPORT int32_t rand_make_seed(void) KIV_NOEXCEPT;

/* Fills the four words of state (the caller's, 4 x 64 bits) from the seed;
 * a seed of 0 is replaced by the timer clock in milliseconds times 1,000,000.
 * Gives the last state word (0 and nothing written when state is null). */
KIV_EXPORT uint64_t random_xoshiro256_seed(uint64_t seed, uint64_t *state) KIV_NOEXCEPT;

/* Advances the four-word state by one xoshiro256+ step and gives its result
 * shifted right by 4 bits (below 2^60); 0 when state is null. The state
 * belongs to the caller: one thread at a time. */
KIV_EXPORT uint64_t random_xoshiro256_nextint(uint64_t *state) KIV_NOEXCEPT;

/* A parsed version. The two texts are memory blocks owned by the record
 * (null when absent) and released by semver_free. */
typedef struct _semver {
    int32_t major;
    int32_t minor;
    int32_t patch;
    char *metadata;     /* the text after the first "+" */
    char *prerelease;   /* the text after the first "-" before any "+" */
} t_semver;

KIV_STATIC_ASSERT(sizeof(t_semver) == 32, "version record layout");
KIV_STATIC_ASSERT(offsetof(t_semver, patch) == 8, "numbers first");
KIV_STATIC_ASSERT(offsetof(t_semver, metadata) == 16, "metadata after the numbers");
KIV_STATIC_ASSERT(offsetof(t_semver, prerelease) == 24, "pre-release last");

/* 1 when the text is shorter than 256 characters and holds only ASCII
 * letters, digits, "+", "-" and "."; else 0 (also for null). Any thread. */
KIV_EXPORT long semver_is_valid(const char *text) KIV_NOEXCEPT;

/* Parses the text into the record: 0 on success, -1 when the text is not
 * valid, a text cannot be copied, or one of the first four dot-separated
 * numbers is longer than 50 characters, not wholly decimal or beyond
 * 2,147,483,647 (an empty one reads as 0; anything after a fourth dot is not
 * looked at). Numbers the text does not mention keep their values, and the
 * numbers are stored only on success; the texts split off are stored in the
 * record even on failure. Pass a zeroed record, or one released with
 * semver_free: texts already in it are overwritten, not freed. Any thread. */
KIV_EXPORT long semver_parse(const char *text, t_semver *version) KIV_NOEXCEPT;

/* Releases the metadata and pre-release texts and clears both pointers. */
KIV_EXPORT void semver_free(t_semver *version) KIV_NOEXCEPT;

/* -1, 0 or 1 as a ranks lower than, equal to or higher than b: major, minor
 * and patch as numbers, then the pre-release texts. */
KIV_EXPORT long semver_compare(t_semver a, t_semver b) KIV_NOEXCEPT;

/* 1 when a ranks at least as high as b, else 0. */
KIV_EXPORT long semver_gte(t_semver a, t_semver b) KIV_NOEXCEPT;

/* Orders two pre-release texts (null: none): none on both sides is equal, a
 * version with one ranks below a version without; otherwise the dot-separated
 * identifiers left to right: numeric ones by value, a numeric one below a
 * non-numeric one, two non-numeric ones by bytes and then by length; when all
 * compared are equal, the side with fewer identifiers is lower. */
KIV_EXPORT long semver_compare_prerelease(const char *a, const char *b) KIV_NOEXCEPT;

KIV_END_C

#endif
