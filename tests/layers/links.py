#!/usr/bin/env python3
"""Checks the walls at the link: no part's library needs a name that only a
part above it defines.

Usage: links.py PART=ARCHIVE[,ARCHIVE...] ...   (the parts from the bottom
up; a part may have several archives, as the toolkit part has the
toolkit's build beside its own code). Every name a part's archives leave
undefined (nm -u, weak references included) must be defined by that part
or a part below it, or by none of the parts (the system's libraries and
the outside libraries the parts link). Prints each name that only a part
above defines as "<part> needs <name>, defined only above in <part>" and
exits 1; exits 0 when there is none, and 2 when an archive cannot be read.
"""
import subprocess
import sys

DEFINED = set('TDBRVWiuCGS')


def names(archive):
    """(defined, undefined) names of an archive, as the linker sees them."""
    done = subprocess.run(['nm', '-P', '-g', archive], capture_output=True, text=True)
    if done.returncode != 0:
        raise OSError('nm failed on %s: %s' % (archive, done.stderr.strip()))
    defined, undefined = set(), set()
    for line in done.stdout.splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[0].endswith(':'):
            continue
        name, kind = fields[0], fields[1]
        if kind in ('U', 'w', 'v'):
            undefined.add(name)
        elif kind in DEFINED:
            defined.add(name)
    return defined, undefined


def parse(argv):
    parts = []
    for arg in argv:
        part, _, archives = arg.partition('=')
        if not part or not archives:
            raise ValueError('not PART=ARCHIVE: %s' % arg)
        parts.append((part, archives.split(',')))
    return parts


def check(parts):
    tables = []
    for part, archives in parts:
        defined, undefined = set(), set()
        for archive in archives:
            d, u = names(archive)
            defined |= d
            undefined |= u
        tables.append((part, defined, undefined - defined))
    faults = []
    for i, (part, _, needs) in enumerate(tables):
        below = set()
        for _, defined, _ in tables[:i + 1]:
            below |= defined
        for name in sorted(needs - below):
            for above, defined, _ in tables[i + 1:]:
                if name in defined:
                    faults.append('%s needs %s, defined only above in %s' % (part, name, above))
                    break
    return faults


def main(argv):
    try:
        parts = parse(argv[1:])
        faults = check(parts)
    except (OSError, ValueError) as e:
        print(e)
        return 2
    if faults:
        print('\n'.join(faults))
        return 1
    print('links: %d parts, no name needed from above' % len(parts))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
