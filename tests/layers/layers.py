#!/usr/bin/env python3
"""Checks every #include line of the tree against the walls between the parts.

Usage: layers.py [ROOT]   (ROOT: the source tree, by default the one this
script stands in). Prints each include that breaks a wall as
"file:line: <part> may not include "<header>" (<why>)" and exits 1; exits 0
when there is none, and 2 when the tables below contradict themselves.

A part is a top folder with a library of its own. A file of a part may
include:
- the exported interface, "kiv/..." (include/kiv/);
- its own part's headers;
- the house headers (HOUSE) of the kernel and the headers a part below it
  publishes (PUBLISHED);
- the headers of a part below it, only where EDGES grants that edge.
The kernel and the platform have no house headers to offer each other: the
kernel's edge to the platform is in EDGES. Tests under tests/<part>/ are
held to their part's rule and may also include the test helpers
(tests/support/) and the tests of their part and the parts below; the
benchmarks, fuzz targets and test helpers stand on the kernel, except the
benchmarks under bench/<part>/ and the fuzz targets under tests/fuzz/<part>/,
held to their part's rule. The exported
headers, plug-ins (externals/) and the remaining tests see "kiv/..." alone,
beside headers of their own folder; the plug-ins' tests (tests/externals/)
and the benchmarks may also include the plug-ins' headers ("externals/...").
The signal framework (frameworks/) stands on libkiv.so: it sees "kiv/...",
its own headers and the house headers; its tests (tests/frameworks/) stand
on the program's parts (they are held to the application's rule) and may
include its headers, as the benchmarks may.

Every include is judged by its resolved path, normalised: a quoted header
joined to the including file's folder and to the tree's root ("kiv/..." to
the exported headers' root), an angle one that goes up joined to the
exported headers' root and to the tree's root. A ".." that leaves the
including file's own part (its top folder; for tests,
benchmarks, plug-ins and frameworks their own folder) is a breach
whatever it reaches, and the resolved path is then judged as if it had
been written.

No file outside kernel/object/ names the typed class builder's insides
("classbuild_detail::").

The toolkit's own modules (<juce_...>, except the foundation modules the
kernel uses as it uses any library) are the toolkit part's headers: only
toolkit/ and the parts above it, and their tests and benchmarks, include
them.
"""
import os
import posixpath
import re
import sys

# Each part and the parts directly below it (browser and web are side by side).
BELOW = {
    'platform': [],
    'kernel': ['platform'],
    'plugins': ['kernel'],
    'patcher': ['plugins'],
    'objects': ['patcher'],
    'toolkit': ['objects'],
    'graphics': ['toolkit'],
    'shell': ['graphics'],
    'ui': ['shell'],
    'browser': ['ui'],
    'web': ['ui'],
    'app': ['browser', 'web'],
}

# Allowed edges: whose inside headers a part may include beyond its own and
# the house headers. Every edge must go down. The application may reach every
# part, though it prefers the exported headers.
EDGES = {
    'kernel': {'platform'},
    # The shell came out of the application with the edges its code uses.
    'shell': {'platform', 'kernel', 'patcher', 'objects', 'graphics'},
    'app': set(BELOW) - {'app'},
}

# The kernel's headers that every part above it may include.
# The kernel's service interfaces and lookup seams (and the scheduler's
# MIDI seams) are house headers too: the parts above implement them and
# register themselves through them.
# The bundle reader serves the plug-in loader and the API hand-over above
# as it serves the kernel's file watcher; the kernel's unexported functions
# are called from above but cannot be bound by plug-ins.
HOUSE = {'kernel/host.h', 'kernel/object/classbuild.h', 'kernel/base/kiv_assert.h',
         'kernel/object/class_seams.h', 'kernel/services/kivcore.h', 'kernel/services/interfaces.h',
         'kernel/sched/sched_seams.h', 'kernel/files/bundle.h', 'kernel/files/doctype.h', 'kernel/unexported.h',
         # The system's reason for a file error, in the messages of every part.
         'kernel/files/fileerror.h',
         # Constant symbols looked up once where they are named.
         'kernel/base/symcache.h',
         # Real-time scheduling requests: the audio device service's worker
         # threads ask as the kernel's timer thread does.
         'kernel/media/realtime.h',
         # The application's switches the kernel keeps: the console reads
         # the trace switch and the mirror setting at every post.
         'kernel/services/appflags.h',
         # Start-up steps whose classes are registered on first use.
         'kernel/object/classdefer.h',
         # Classes registered at start-up whose messages are added when
         # first needed (the application's).
         'kernel/object/classcomplete.h',
         # The start's sweep of the temporary folder, which the collectives'
         # start-up runs; the run's own folder waits for its first use.
         'kernel/files/tempfolder.h'}

# The headers each part above the kernel publishes: the parts above it may
# include them as they include the kernel's house headers; the rest of the
# part is its own.
PUBLISHED = {
    # The class-registration hooks: every class of a later part runs them
    # at set-up.
    'plugins': {'plugins/classhooks.h'},
    # The answers the drawing part installs into documents, boxes and text
    # fields; the attribute tables the views' classes are declared with;
    # what the views' drawing reads of boxes beyond their attributes.
    'patcher': {'patcher/drawinghooks.h', 'patcher/attrdecl.h', 'patcher/boxdrawing.h',
                # Box groups: the hook by which the views frame each group.
                'patcher/boxgroupframes.h',
                # The box listeners the views tell of the mouse over boxes.
                'patcher/boxlisteners.h',
                # The row index map under every data-view section.
                'patcher/editing/indexmap.h',
                # Box context menus: the hook by which the views build them.
                'patcher/boxmenuhooks.h',
                # What the mapping overlay and commands ask of the mappings.
                'patcher/mappingqueries.h',
                # The patcher's cord colour read once for all the cords a
                # paint of its view draws.
                'patcher/cordcolour.h'},
    # The drawing bridge under the views' painting, the program's look, the
    # patcher canvases' look, the caret and the placeholder button it makes,
    # its popup menus, and whether there is a display to show windows on.
    'graphics': {'graphics/draw/jgraphics_internal.h', 'graphics/menu/lookandfeel.h',
                 # Fills whose tables of edges their callers keep (the
                 # canvas's sizing handles and cords).
                 'graphics/draw/keptfill.h', 'graphics/draw/jgraphics_kept.h',
                 'graphics/menu/patcherlookandfeel.h', 'graphics/menu/popupmenu.h',
                 'graphics/menu/kivcaretcomponent.h', 'graphics/menu/dummybutton.h',
                 'graphics/display/display.h',
                 # SVG buttons: the cached drawings and their recolouring.
                 'graphics/text/jsvg_internal.h', 'graphics/menu/drawableremapper.h',
                 # A popup menu's record: its items and look, which the
                 # views' inlet menus fill.
                 'graphics/menu/jpopupmenu_internal.h',
                 # Colour cells: fills, theme colours by name, and a fill
                 # drawn by the toolkit.
                 'graphics/style/fill.h', 'graphics/colour/dynamiccolor.h', 'graphics/draw/jfill.h',
                 # Markup text: the fonts of its runs, by family, as boxes
                 # draw them.
                 'graphics/text/jfont_internal.h'},
    # The shell's services the views call: its own calls, the menus'
    # records and calls, the menu bar's and toolbars' definitions, key
    # commands, the menu-bar model, the file dialogs, the program's modal
    # dialog window, the desktop's pieces, the toolkit application's
    # helpers, the workspace and opening a file as a drop does.
    'shell': {'shell/shell.h', 'shell/menus/jmenu.h', 'shell/menus/jmenubar.h', 'shell/menus/keycommands.h',
              'shell/menus/kivmenumodel.h', 'shell/dialogs/filedialogs.h', 'shell/dialogs/dialogwindows.h',
              'shell/desktop/desktop.h', 'shell/desktop/kivapplication.h', 'shell/files/recent.h',
              'shell/files/dropload.h',
              # The box action menu the canvas opens.
              'shell/menus/circularmenu.h',
              # Popovers: their panels join their owner's window.
              'shell/desktop/widgetglue.h',
              # A window asks the server where it stands.
              'shell/desktop/x11state.h'},
}

# Files held to exported headers and house headers whatever their part's
# edges: the program's main() starts Kiv through the host start-up alone.
STRICT = {'app/main.cpp'}

# The toolkit's modules that the kernel uses as any outside library; every
# other <juce_...> module is the toolkit part's.
JUCE_FOUNDATION = {'juce_core', 'juce_audio_basics', 'juce_cryptography'}
TOOLKIT = 'toolkit'

# Folders whose code is neither a part nor a part's tests.
KERNEL_LEVEL = ('bench/', 'tests/support/', 'tests/fuzz/')
# The view-test kit's fixture starts the toolkit's GUI: it is held to the
# toolkit's tests' rule, and only the toolkit's tests and those above use it.
TOOLKIT_LEVEL_SUPPORT = ('tests/support/ondisplay.h',)
# Tests held to a part's rule though their folder is not named after it.
TESTS_OF = {'tests/frameworks/': 'app'}
PUBLIC_ONLY = ('include/', 'externals/')
# Code that may include the plug-ins' own headers ("externals/..."): their
# tests (also those run by the signal framework) and the benchmarks.
PLUGIN_USERS = ('tests/externals/', 'tests/frameworks/', 'bench/')
# The signal framework, and the code that may include its headers.
FRAMEWORK = 'frameworks/'
FRAMEWORK_USERS = (FRAMEWORK, 'tests/frameworks/', 'bench/')

# The typed class builder's insides: only kernel/object/ names them; every
# other file hands its functions over in the builder's typed forms.
INTERNAL_NAMES = {'classbuild_detail::': 'kernel/object/'}

SOURCE_ENDINGS = ('.c', '.cc', '.cpp', '.h', '.hpp', '.inc')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def below_closure():
    closure = {}

    def walk(part):
        if part not in closure:
            found = set()
            for b in BELOW[part]:
                found.add(b)
                found |= walk(b)
            closure[part] = found
        return closure[part]

    for part in BELOW:
        walk(part)
    return closure


BELOW_ALL = below_closure()


def table_faults():
    faults = []
    for part, targets in EDGES.items():
        for target in sorted(targets):
            if target not in BELOW_ALL.get(part, set()):
                faults.append('edge table: %s -> %s does not go down' % (part, target))
    for house in sorted(HOUSE):
        if house.split('/', 1)[0] not in BELOW:
            faults.append('house header %s belongs to no part' % house)
    for part, headers in sorted(PUBLISHED.items()):
        for header in sorted(headers):
            if part not in BELOW or header.split('/', 1)[0] != part:
                faults.append('published header %s is not of part %s' % (header, part))
    return faults


def owner(rel):
    """(part, is_test) for a file, part None for exported-interface code."""
    top = rel.split('/', 1)[0]
    for folder, part in TESTS_OF.items():
        if rel.startswith(folder):
            return part, True
    if rel.startswith('bench/') and rel.count('/') >= 2 and rel.split('/')[1] in BELOW:
        return rel.split('/')[1], True
    if rel.startswith('tests/fuzz/') and rel.count('/') >= 3 and rel.split('/')[2] in BELOW:
        return rel.split('/')[2], True
    if rel in TOOLKIT_LEVEL_SUPPORT:
        return TOOLKIT, True
    if rel.startswith(KERNEL_LEVEL):
        return 'kernel', True
    if rel.startswith(PUBLIC_ONLY):
        return None, False
    if top == 'tests':
        sub = rel.split('/')[1] if rel.count('/') >= 2 else ''
        return (sub, True) if sub in BELOW else (None, True)
    return (top, False) if top in BELOW else (None, False)


def unit(rel):
    """The folder a file's ".." may not leave: its part's top folder, or
    the own folder of a test, benchmark, plug-in or framework."""
    parts = rel.split('/')
    if parts[0] in ('tests', 'externals', 'frameworks') and len(parts) > 2:
        return '/'.join(parts[:2]) + '/'
    return parts[0] + '/'


def resolved(rel, header, angle=False):
    """The header's paths as the compiler may find it: a quoted one joined
    to the including file's folder, and, unless it begins by going up, to
    the root (the include roots hold the parts' folders) or, for "kiv/...",
    to the exported headers' root; an angle one joined to the exported
    headers' root and to the root, never to the file's folder."""
    exported = posixpath.normpath(posixpath.join('include', header))
    if angle:
        return [exported, posixpath.normpath(header)]
    beside = posixpath.normpath(posixpath.join(posixpath.dirname(rel), header))
    top = header.split('/', 1)[0]
    if top == '..':
        return [beside]
    if top == 'kiv':
        return [beside, exported]
    return [beside, posixpath.normpath(header)]


def leaves_unit(rel, header, angle=False):
    """The path a ".." in the header leads out of the file's own part to,
    or None."""
    if '..' not in header.split('/'):
        return None
    own = unit(rel)
    for path in resolved(rel, header, angle):
        # The exported headers are everybody's, by whatever road.
        if not path.startswith(own) and not path.startswith('include/kiv/'):
            return path
    return None


def toolkit_module(header):
    """True for a toolkit module's header (<juce_gui_basics/...>)."""
    top = header.split('/', 1)[0]
    return top.startswith('juce_') and top not in JUCE_FOUNDATION


def judge_toolkit(rel):
    """None when the file may include the toolkit's modules."""
    part, _ = owner(rel)
    if part == TOOLKIT or (part and TOOLKIT in BELOW_ALL.get(part, set())):
        return None
    return "the toolkit's headers: only toolkit/ and the parts above it"


def judge(rel, header, root, angle=False):
    """None when the file may include the header, else why not."""
    goes_up = '..' in header.split('/')
    if header.startswith('kiv/') and not goes_up:
        return None
    fromroot = False
    if goes_up:
        outside = leaves_unit(rel, header, angle)
        if outside:
            return 'a ".." that leaves its part (to %s)' % outside
        paths = resolved(rel, header, angle)
        if paths[-1].startswith('include/kiv/') or (angle and paths[0].startswith('include/kiv/')):
            return None
        header = paths[0] if os.path.isfile(os.path.join(root, paths[0])) or len(paths) == 1 else paths[1]
        fromroot = True
    part, is_test = owner(rel)
    top = header.split('/', 1)[0]
    if top == 'tests':
        if not is_test:
            return 'test code'
        sub = header.split('/')[1] if header.count('/') >= 2 else ''
        own = rel.split('/')[1] if rel.startswith('tests/') else ''
        if sub in ('support', own) or (part and (sub == part or sub in BELOW_ALL[part])):
            return None
        return 'tests of a part that is not below'
    if top == 'externals' and rel.startswith(PLUGIN_USERS):
        return None
    # Plug-ins name the common code of the plug-ins by its folder.
    if header.startswith('externals/common/') and rel.startswith('externals/'):
        return None
    if top == 'frameworks' and rel.startswith(FRAMEWORK_USERS):
        return None
    if rel.startswith(FRAMEWORK):
        return None if header in HOUSE else 'only the exported interface and the house headers'
    if top not in BELOW:
        # Written from the including file's own folder (or resolved from it).
        if os.path.isfile(os.path.join(root, os.path.dirname(rel), header)):
            return None
        if fromroot and os.path.isfile(os.path.join(root, header)):
            return None
        return 'not a folder of the tree'
    if part is None:
        return 'only the exported interface'
    if top == part:
        return None
    if top not in BELOW_ALL[part]:
        return 'a later part'
    if header in HOUSE:
        return None
    if header in PUBLISHED.get(top, ()) and rel not in STRICT:
        return None
    if top in EDGES.get(part, set()) and rel not in STRICT:
        return None
    return 'inside of a part below: only include/kiv, the house headers and the published headers'


def sources(root):
    for top in sorted(os.listdir(root)):
        if top not in BELOW and top not in ('tests', 'bench', 'include', 'externals', 'frameworks'):
            continue
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_ENDINGS):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root).replace(os.sep, '/'), path


def check(root):
    faults = []
    files = 0
    includes = 0
    for rel, path in sources(root):
        files += 1
        with open(path, encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                for name, home in INTERNAL_NAMES.items():
                    if name in line and not rel.startswith(home) and not line.lstrip().startswith('//'):
                        who = owner(rel)[0] or 'this file'
                        faults.append('%s:%d: %s may not name %s (the insides of %s)' % (rel, number, who, name, home))
                m = INCLUDE.match(line)
                if not m:
                    continue
                bracket, header = m.groups()
                if bracket == '<' and toolkit_module(header):
                    includes += 1
                    why = judge_toolkit(rel)
                elif (bracket == '<' and header.split('/', 1)[0] not in set(BELOW) | {'kiv', 'tests'}
                      and '..' not in header.split('/')):
                    continue  # the system's and the libraries' own headers
                else:
                    includes += 1
                    why = judge(rel, header, root, bracket == '<')
                if why:
                    who = owner(rel)[0] or 'this file'
                    faults.append('%s:%d: %s may not include "%s" (%s)' % (rel, number, who, header, why))
    return faults, files, includes


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
    broken = table_faults()
    if broken:
        print('\n'.join(broken))
        return 2
    faults, files, includes = check(root)
    if faults:
        print('\n'.join(faults))
        return 1
    print('layers: %d files, %d includes within the walls' % (files, includes))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
