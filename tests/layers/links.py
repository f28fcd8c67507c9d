#!/usr/bin/env python3
"""Checks the walls at the link: no part's library needs a name that only a
part above it defines, and no part forwards a name a part below defines.

Usage: links.py PART=ARCHIVE[,ARCHIVE...] ...   (the parts from the bottom
up; a part may have several archives, as the toolkit part has the
toolkit's build beside its own code). Every name a part's archives leave
undefined (nm -u, weak references included) must be defined by that part
or a part below it, or by none of the parts (the system's libraries and
the outside libraries the parts link). Prints each name that only a part
above defines as "<part> needs <name>, defined only above in <part>".

A part that must be reached from below registers its own service objects;
a part above it never stands in for it with forwarders. So no object file
of a part may define a method (a service object's operation) named as a
function that the same object calls and that only a part below defines:
each is printed as "<part> forwards <name> in <object>, defined below in
<part>".

Exits 1 when either kind was found, 0 when none was, and 2 when an
archive cannot be read.
"""
import re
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


ROW = re.compile(r'^(?P<file>\S+): (?P<name>.+?) (?P<kind>[A-Za-z])(?:\s+[0-9a-f]+)*\s*$')


def symbols(archive):
    """(objects, functions): per object file of the archive the last names
    of the methods it defines and the plain names of the functions it leaves
    undefined, and the plain names of the functions the archive defines; all
    as the source spells them."""
    done = subprocess.run(['nm', '-A', '-P', '-C', archive], capture_output=True, text=True)
    if done.returncode != 0:
        raise OSError('nm failed on %s: %s' % (archive, done.stderr.strip()))
    objects, functions = {}, set()
    for line in done.stdout.splitlines():
        row = ROW.match(line)
        if not row:
            continue
        member = re.search(r'\[([^\]]+)\]$', row.group('file'))
        obj = member.group(1) if member else row.group('file')
        methods, calls = objects.setdefault(obj, (set(), set()))
        kind = row.group('kind')
        method, plain = split_name(row.group('name'))
        if kind in ('T', 't', 'W') and method:
            methods.add(method)
        elif kind in ('U', 'w') and plain:
            calls.add(plain)
        elif kind in ('T', 'W') and plain:
            functions.add(plain)
    return objects, functions


def split_name(name):
    """(last name of a method, None) for "Class::name(args)", (None, name)
    for a free function "name(args)" or a C name, (None, None) otherwise."""
    head = name.replace('(anonymous namespace)', '{anon}').split('(', 1)[0].strip()
    if '::' in head:
        last = head.rsplit('::', 1)[1]
        return (last if re.fullmatch(r'[A-Za-z_]\w*', last) else None), None
    return None, (head if re.fullmatch(r'[A-Za-z_]\w*', head) else None)


def forwarders(parts):
    """Each method of a part's object file that shares its name (or its
    argument-list form, name_va) with a function the same object calls,
    which a part below defines and the part itself does not."""
    faults, below = [], []
    for part, archives in parts:
        scanned = [symbols(archive) for archive in archives]
        own = set().union(*(functions for _, functions in scanned))
        for objects, _ in scanned:
            for obj, (methods, calls) in sorted(objects.items()):
                for name in sorted(methods - own):
                    callee = name if name in calls else name + '_va' if name + '_va' in calls else None
                    where = next((p for p, names in below if callee in names), None) if callee else None
                    if where:
                        faults.append('%s forwards %s in %s, defined below in %s' % (part, callee, obj, where))
        below.append((part, own))
    return faults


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
    return faults + forwarders(parts)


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
    print('links: %d parts, no name needed from above, none forwarded from below' % len(parts))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
