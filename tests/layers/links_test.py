#!/usr/bin/env python3
"""The link check itself, over fixture libraries built here: a part that
calls down passes, one that calls up (plainly or through a weak reference)
fails naming the part, the name and where it is defined, and names no part
defines (the system's) pass; a service object that forwards to a lower
part's function of its own name fails, one serving its own part passes.

Usage: links_test.py CC AR"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'links.py')
CC, AR = 'cc', 'ar'

SOURCES = {
    # The floor: its own name and the C library's.
    'low': '#include <string.h>\nint low_len(const char *s) { return (int)strlen(s); }\n',
    # Calls down.
    'high': 'int low_len(const char *s);\nint high_len(void) { return low_len("kiv"); }\n',
    # Calls up: the breach.
    'upward': 'int high_len(void);\nint upward(void) { return high_len(); }\n',
    # Reaches up through a weak reference, as a stale stand-in once did.
    'weakly': 'int high_len(void) __attribute__((weak));\n'
              'int weakly(void) { return high_len ? high_len() : 0; }\n',
}

# Service objects (C++): an operation that calls the function of its own
# name, which a part below defines, is a forwarder standing in for that
# part; one that calls its own part's function is that part's service.
SERVICE = ('extern "C" int low_len(const char *s);\n'
           'struct service { virtual int %s(const char *s) = 0; };\n'
           'namespace { struct answers final : service {\n'
           '    int %s(const char *s) override { return ::%s(s); } } s_answers; }\n'
           'service *the_service() { return &s_answers; }\n')
SOURCES.update({
    'forwarder.cpp': SERVICE % ('low_len', 'low_len', 'low_len'),
    # The argument-list form stands for its name.
    'low_va': 'int low_len_va(const char *s) { return s ? 1 : 0; }\n',
    'forwarder_va.cpp': 'extern "C" int low_len_va(const char *s);\n' + SERVICE % ('low_len', 'low_len', 'low_len_va'),
    'ownservice.cpp': 'extern "C" int own_len(const char *s) { return s ? 2 : 0; }\n'
                      + SERVICE % ('own_len', 'own_len', 'own_len'),
})


def build(root, name):
    source = os.path.join(root, name if name.endswith('.cpp') else name + '.c')
    with open(source, 'w') as f:
        f.write(SOURCES[name])
    stem = name.split('.')[0]
    obj = os.path.join(root, stem + '.o')
    archive = os.path.join(root, 'lib' + stem + '.a')
    subprocess.run([CC, '-c', source, '-o', obj], check=True)
    subprocess.run([AR, 'rcs', archive, obj], check=True)
    return archive


def run(parts):
    done = subprocess.run([sys.executable, SCRIPT] + ['%s=%s' % p for p in parts], capture_output=True, text=True)
    return done.returncode, done.stdout


class LinksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.lib = {name: build(cls.tmp.name, name) for name in SOURCES}

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_parts_that_call_down_pass(self):
        code, out = run([('kernel', self.lib['low']), ('patcher', self.lib['high'])])
        self.assertEqual(code, 0, out)

    def test_a_part_that_calls_up_fails_naming_it(self):
        cases = [
            ('upward', 'kernel needs high_len, defined only above in patcher'),
            ('weakly', 'kernel needs high_len, defined only above in patcher'),
        ]
        for caller, expected in cases:
            with self.subTest(caller=caller):
                code, out = run([('platform', self.lib['low']), ('kernel', self.lib[caller]),
                                 ('patcher', self.lib['high'])])
                self.assertEqual(code, 1, out)
                self.assertEqual(out.strip(), expected)

    def test_a_part_of_several_archives_defines_what_any_of_them_does(self):
        code, out = run([('kernel', self.lib['low']), ('toolkit', self.lib['upward'] + ',' + self.lib['high'])])
        self.assertEqual(code, 0, out)

    def test_a_part_that_forwards_a_lower_parts_name_fails_naming_it(self):
        cases = [
            ('forwarder.cpp', 'app forwards low_len in forwarder.o, defined below in kernel'),
            ('forwarder_va.cpp', 'app forwards low_len_va in forwarder_va.o, defined below in kernel'),
            ('ownservice.cpp', None),
        ]
        for service, expected in cases:
            with self.subTest(service=service):
                code, out = run([('kernel', self.lib['low'] + ',' + self.lib['low_va']),
                                 ('app', self.lib[service])])
                self.assertEqual(code, 1 if expected else 0, out)
                if expected:
                    self.assertEqual(out.strip(), expected)

    def test_an_unreadable_archive_is_an_error(self):
        code, out = run([('kernel', os.path.join(self.tmp.name, 'missing.a'))])
        self.assertEqual(code, 2, out)


if __name__ == '__main__':
    if len(sys.argv) >= 3:
        CC, AR = sys.argv[1], sys.argv[2]
        del sys.argv[1:3]
    unittest.main()
