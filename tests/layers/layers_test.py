#!/usr/bin/env python3
"""The layers check itself, over small fixture trees: a tree within the walls
passes, and each kind of breach fails naming the file, the line and the
header."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'layers.py')

# A tree that keeps every rule: own headers, the kernel's edge to the
# platform, house headers, the application's edges, test helpers, headers
# beside the including file.
CLEAN = {
    'include/kiv/atom.h': '#include "kiv/types.h"\n',
    'platform/oslog.h': '#include <cstdio>\n',
    'kernel/base/atom.cpp': '#include "kernel/base/atom_internal.h"\n#include "platform/oslog.h"\n'
                            '#include "kiv/atom.h"\n#include "names.inc"\n',
    'kernel/base/names.inc': '',
    'kernel/object/classbuild.h': 'namespace classbuild_detail {}\nmethod m = classbuild_detail::to_method(f);\n',
    'patcher/patcher.cpp': '#include "patcher/patcher_internal.h"\n#include "kernel/host.h"\n'
                           '#include "kernel/object/classbuild.h"\n#include <kiv/object.h>\n',
    'app/shell.cpp': '#include "patcher/patcher_internal.h"\n',
    'app/main.cpp': '#include "kernel/host.h"\n#include "kiv/post.h"\n',
    'tests/kernel/base/atom_test.cpp': '#include "kernel/base/atom_internal.h"\n#include "tests/support/objects.h"\n',
    'tests/patcher/patcher_test.cpp': '#include "tests/kernel/data/dictionary_testutil.h"\n',
    'tests/fuzz/json_fuzz.cpp': '#include "tests/fuzz/fuzz_support.h"\n#include "kernel/data/json_internal.h"\n',
    'tests/fuzz/app/prefs_fuzz.cpp': '#include "tests/fuzz/fuzz_support.h"\n#include "app/prefs_internal.h"\n',
    'externals/common/aq.h': '#include "kiv/types.h"\n',
    'externals/common/aq.cpp': '#include "aq.h"\n#include "kiv/sysmem.h"\n',
    'tests/externals/aq_test.cpp': '#include "externals/common/aq.h"\n',
    'bench/sampconv_bench.cpp': '#include "externals/common/aq.h"\n',
    # The toolkit's modules above the objects, the foundation ones anywhere.
    'toolkit/audio.h': '',
    'toolkit/audio.cpp': '#include <juce_audio_devices/juce_audio_devices.h>\n#include "toolkit/audio.h"\n'
                         '#include "kernel/host.h"\n',
    'app/window.cpp': '#include <juce_gui_basics/juce_gui_basics.h>\n#include "toolkit/audio.h"\n',
    'kernel/data/midi.cpp': '#include <juce_audio_basics/juce_audio_basics.h>\n#include <juce_core/juce_core.h>\n',
    'tests/toolkit/audio_test.cpp': '#include <juce_audio_devices/juce_audio_devices.h>\n',
    # A ".." that stays inside the file's own part or folder.
    'bench/peer.h': '',
    'bench/patcher/doc_bench.cpp': '#include "../peer.h"\n',
    'kernel/base/names_two.cpp': '#include "../base/names.inc"\n',
    'externals/tapeloom/tape.h': '#include "externals/common/aq.h"\n',
    # What a part publishes, the parts above it include; the shell its own
    # edges; the exported headers by any road that stays among them.
    'graphics/draw/jgraphics_internal.h': '',
    'graphics/draw/jpath_internal.h': '',
    'ui/view/view.cpp': '#include "graphics/draw/jgraphics_internal.h"\n#include "plugins/classhooks.h"\n'
                        '#include "kiv/../kiv/atom.h"\n#include <kiv/atom.h>\n',
    'shell/menus/jmenu.cpp': '#include "graphics/draw/jpath_internal.h"\n#include "patcher/patcher_internal.h"\n',
    # A view calls the shell's services (menus, commands, dialogs, the
    # desktop, preferences, the calls the parts above answer) and the
    # look's pieces through what the shell and graphics publish and the
    # exported headers, nothing of the program.
    'ui/canvas/canvas.cpp': '#include "shell/shell.h"\n#include "shell/menus/jmenu.h"\n#include "shell/menus/jmenubar.h"\n'
                            '#include "shell/menus/keycommands.h"\n#include "shell/menus/kivmenumodel.h"\n'
                            '#include "shell/dialogs/filedialogs.h"\n#include "shell/desktop/desktop.h"\n'
                            '#include "shell/files/recent.h"\n#include "shell/desktop/kivapplication.h"\n'
                            '#include "graphics/menu/popupmenu.h"\n#include "graphics/menu/kivcaretcomponent.h"\n'
                            '#include "graphics/menu/dummybutton.h"\n#include "shell/dialogs/dialogwindows.h"\n'
                            '#include "shell/files/dropload.h"\n#include "kiv/jmenu.h"\n#include "kiv/jdialog.h"\n'
                            '#include "kiv/preferences.h"\n#include "kiv/desktop.h"\n'
                            'void canvas_keys() {\n'
                            '    jmenu_command_setstate(gensym("traceenable"), 1);\n'
                            '    jmenu_popup(jmenu_lookup(gensym("patchercontext")), nullptr, 0, 0, nullptr);\n'
                            '    sysmenu_update();\n'
                            '    interface_keycommand_enabled(cmd, gensym("box"));\n'
                            '    jcommandgroup_contains(gensym("edit"), gensym("cut"));\n'
                            '    dialog_setkey(fileformat_fourcc("mopn"));\n'
                            '    preferences_getlong(gensym("wiggletime"));\n'
                            '    OptionKeyDown();\n'
                            '    kivworkspace_inside_restore(kivworkspace_getglobal(), nullptr);\n'
                            '    trace_enable(!g_kiv_trace);\n'
                            '    magnifier_toggle();\n'
                            '    KivApplication::addPrivateFonts();\n'
                            '    DarkStylePopupMenu menu(11, nullptr);\n'
                            '    jpopupmenu_popup_aboverect(popup, screen, 0);\n'
                            '    jmenu_clearcommands(menu, cmd);\n'
                            '    jmenu_enumerate_path_ext(menu, cmd, path, 2, filter, nullptr, 0, table, 0, nullptr);\n'
                            '    jmenu_invalidate(menu, view);\n'
                            '    jmenu_processitem(menu, chosen, window);\n'
                            '    jmenu_cleartargetwind(window);\n'
                            '    jpopupmenu_makefromjmenu(menu, nullptr, nullptr);\n'
                            '    interface_gettopnonfloatingwindow();\n'
                            '    preferences_addclient(client);\n'
                            '    preferences_class();\n'
                            '    preferences_getsystemfontname_style(1, 1);\n'
                            '    preferences_savenow();\n'
                            '    simpleprefs_watcher_qfn();\n'
                            '    jucefontpanel_initclass();\n'
                            '    NativeDialogWindow::showModalDialog({}, &content, nullptr, white, 0, 0, 0);\n'
                            '    KivCaretComponent caret(editor);\n'
                            '    DummyButton button("DummyToolbarMissingItemsButton");\n'
                            '    dropload(name, path);\n'
                            '    kiv_showbrowserwindow(gensym("pman"), nullptr, 0, nullptr);\n'
                            '    kiv_showtour(gensym("kiv_startuptour.kivtour"));\n'
                            '    jclue_show();\n'
                            '}\n',
}

# Each breach: the file added to the clean tree, its text, and the line the
# check must print.
BREACHES = [
    ('kernel/object/object.cpp', '#include "kiv/object.h"\n#include "patcher/x.h"\n',
     'kernel/object/object.cpp:2: kernel may not include "patcher/x.h" (a later part)'),
    ('plugins/loader.cpp', '#include "patcher/patcher_internal.h"\n',
     'plugins/loader.cpp:1: plugins may not include "patcher/patcher_internal.h" (a later part)'),
    ('patcher/box.cpp', '#include "kernel/object/object_internal.h"\n',
     'patcher/box.cpp:1: patcher may not include "kernel/object/object_internal.h"'),
    ('plugins/bundle.cpp', '#include "platform/process.h"\n',
     'plugins/bundle.cpp:1: plugins may not include "platform/process.h"'),
    ('app/main.cpp', '#include "kernel/object/coreinit.h"\n',
     'app/main.cpp:1: app may not include "kernel/object/coreinit.h"'),
    ('tests/kernel/base/symbol_test.cpp', '#include "tests/patcher/fixtures.h"\n',
     'tests/kernel/base/symbol_test.cpp:1: kernel may not include "tests/patcher/fixtures.h"'),
    ('kernel/base/symbol.cpp', '#include "tests/support/objects.h"\n',
     'kernel/base/symbol.cpp:1: kernel may not include "tests/support/objects.h" (test code)'),
    ('include/kiv/object.h', '#include "kernel/object/object_internal.h"\n',
     'include/kiv/object.h:1: this file may not include "kernel/object/object_internal.h"'),
    ('kernel/media/sndfile.cpp', '#include "externals/common/aq.h"\n',
     'kernel/media/sndfile.cpp:1: kernel may not include "externals/common/aq.h" (not a folder of the tree)'),
    ('externals/common/g711.cpp', '#include "kernel/base/kiv_assert.h"\n',
     'externals/common/g711.cpp:1: this file may not include "kernel/base/kiv_assert.h" (only the exported interface)'),
    ('tests/fuzz/prefs_fuzz.cpp', '#include "app/prefs_internal.h"\n',
     'tests/fuzz/prefs_fuzz.cpp:1: kernel may not include "app/prefs_internal.h" (a later part)'),
    ('kernel/base/post.cpp', '#include "nowhere.h"\n',
     'kernel/base/post.cpp:1: kernel may not include "nowhere.h" (not a folder of the tree)'),
    # Going up out of the part, from the file's folder or from an include
    # root, reaches a later part whatever the folder names say.
    ('kernel/object/object.cpp', '#include "../../patcher/x.h"\n',
     'kernel/object/object.cpp:1: kernel may not include "../../patcher/x.h" (a ".." that leaves its part (to '
     'patcher/x.h))'),
    ('kernel/object/object.cpp', '#include "kernel/../patcher/x.h"\n',
     'kernel/object/object.cpp:1: kernel may not include "kernel/../patcher/x.h" (a ".." that leaves its part (to '
     'patcher/x.h))'),
    ('externals/tapeloom/tape.h', '#include "../common/aq.h"\n',
     'externals/tapeloom/tape.h:1: this file may not include "../common/aq.h" (a ".." that leaves its part (to '
     'externals/common/aq.h))'),
    # Through the exported headers' root or an angle include, as far up as
    # it goes.
    ('kernel/object/object.cpp', '#include "kiv/../../patcher/x.h"\n',
     'kernel/object/object.cpp:1: kernel may not include "kiv/../../patcher/x.h" (a ".." that leaves its part (to '
     'patcher/x.h))'),
    ('kernel/object/object.cpp', '#include <../patcher/x.h>\n',
     'kernel/object/object.cpp:1: kernel may not include "../patcher/x.h" (a ".." that leaves its part (to '
     'patcher/x.h))'),
    ('ui/view/view.cpp', '#include <kiv/../../patcher/x.h>\n',
     'ui/view/view.cpp:1: ui may not include "kiv/../../patcher/x.h" (a ".." that leaves its part (to patcher/x.h))'),
    # A header its part does not publish.
    ('ui/view/view.cpp', '#include "graphics/draw/jpath_internal.h"\n',
     'ui/view/view.cpp:1: ui may not include "graphics/draw/jpath_internal.h" (inside of a part below: only '
     'include/kiv, the house headers and the published headers)'),
    ('ui/view/view.cpp', '#include "shell/menus/jmenu_internal.h"\n',
     'ui/view/view.cpp:1: ui may not include "shell/menus/jmenu_internal.h" (inside of a part below'),
    # The program is above the views: a view never reaches into it for a
    # shell service.
    ('ui/canvas/canvas.cpp', '#include "shell/shell.h"\n#include "app/appfunctions.h"\n',
     'ui/canvas/canvas.cpp:2: ui may not include "app/appfunctions.h" (a later part)'),
    # The class builder's insides, named outside kernel/object/.
    ('patcher/patcher.cpp', '#include "kernel/object/classbuild.h"\nmethod m = classbuild_detail::to_method(f);\n',
     'patcher/patcher.cpp:2: patcher may not name classbuild_detail:: (the insides of kernel/object/)'),
    # The toolkit's headers below the toolkit.
    ('kernel/media/audio.cpp', '#include <juce_audio_devices/juce_audio_devices.h>\n',
     'kernel/media/audio.cpp:1: kernel may not include "juce_audio_devices/juce_audio_devices.h" (the toolkit\'s '
     'headers: only toolkit/ and the parts above it)'),
    ('objects/keys.cpp', '#include <juce_gui_basics/juce_gui_basics.h>\n',
     'objects/keys.cpp:1: objects may not include "juce_gui_basics/juce_gui_basics.h" (the toolkit\'s headers: only '
     'toolkit/ and the parts above it)'),
    ('kernel/media/audio.cpp', '#include "toolkit/audio.h"\n',
     'kernel/media/audio.cpp:1: kernel may not include "toolkit/audio.h" (a later part)'),
    ('tests/support/paced.cpp', '#include <juce_audio_devices/juce_audio_devices.h>\n',
     'tests/support/paced.cpp:1: kernel may not include "juce_audio_devices/juce_audio_devices.h" (the toolkit\'s '
     'headers: only toolkit/ and the parts above it)'),
]


def run_on(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class LayersTest(unittest.TestCase):
    def test_a_tree_within_the_walls_passes(self):
        code, out = run_on(CLEAN)
        self.assertEqual(code, 0, out)

    def test_each_breach_fails_naming_file_line_and_header(self):
        for rel, text, expected in BREACHES:
            with self.subTest(rel=rel):
                code, out = run_on({**CLEAN, rel: text})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertEqual(len(out.strip().splitlines()), 1, out)


if __name__ == '__main__':
    unittest.main()
