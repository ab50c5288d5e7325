"""The viewer checks themselves: the naming rules against GTKWave, the value
comparison against faults, the batch against waveforms GTKWave refuses.

GTKWave runs once, on a batch of small waveforms written here."""

import copy
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_exports  # noqa: E402
import naming  # noqa: E402
import vcd as vcdlib  # noqa: E402
import viewer  # noqa: E402

# (type, width, reference and range) of variables whose GTKWave names the
# rules must give: every branch of naming.gtkwave_leaf, and names that
# collide into $DUP.
NAMED = [(t, w, n) for t, ws in (('wire', (1, 2, 3, 8)), ('reg', (2,)), ('integer', (32,)), ('real', (64,)),
                                 ('string', (1,)))
         for w in ws
         for n in ('a[0]', 'b[1]', 'c[7]', 'd[1:0]', 'e[0:1]', 'f[7:0]', 'g [0]', 'h [2]', 'i [2:2]', 'j [1:0]',
                   'k [0:7]', 'l', 'm[2] [1:0]', 'n[3][4]', 'o [-1]', 'p [3:-4]', 'q [0:0]', 'r [9:2]', 's.t')]
NAMED += [('integer', 32, 'x[0]'), ('integer', 32, 'x[1]'), ('integer', 32, 'x[2]'), ('wire', 1, 'y'),
          ('wire', 1, 'y'), ('wire', 8, 'v(3) [7:0]'), ('integer', 32, 'p(0)')]


def names_vcd():
    out = ['$timescale 1ps $end', '$scope module top $end', '$scope module g[1] $end', '$scope module s.t $end']
    for i, (t, w, n) in enumerate(NAMED):
        out.append(f'$var {t} {w} n{i} {t[0]}{w}_{n} $end')
    out += ['$upscope $end'] * 3 + ['$enddefinitions $end', '#0']
    return '\n'.join(out) + '\n'


# Every kind of value, in the forms wdb2vcd writes and the ones VCD allows:
# short vectors, nine logic letters, reals GTKWave rounds, strings with
# escapes, NUL and bytes that are not UTF-8, a value that comes late, two
# values at one time, an alias, a scope whose name holds a '[', bits that
# GTKWave joins into one vector when they are added by name.
VALUES = r'''$timescale 10ps $end
$scope module top $end
$var wire 1 ! c $end
$var wire 1 ! c2 $end
$var wire 8 " v [7:0] $end
$var integer 32 # i $end
$var real 64 $ r $end
$var string 1 % s $end
$var wire 1 & late $end
$var wire 1100 ' wide [1099:0] $end
$var wire 1 * q[1] $end
$var wire 1 + q[0] $end
$scope module g[1] $end
$var wire 4 ( w [3:0] $end
$var real 64 ) r $end
$upscope $end
$upscope $end
$enddefinitions $end
#0
$dumpvars
0!
1*
0+
b1 "
b101 #
r0 $
sa\040b %
b0 '
bu1 (
r1.5 )
$end
#1
1!
bx1 "
b11111111111111111111111111111111 #
r-0 $
s\303\251 %
bw1 (
r2.5 )
#2
x!
bz "
r0.30000000000000004 $
s\377 %
b1010 (
#3
z!
b0z "
rnan $
sx\000y %
#4
u!
b1uwlh-01 "
rinf $
s %
#5
w!
r-inf $
s\n\t\\ %
1&
#6
l!
r5e-324 $
s\"\'\? %
#7
h!
r1.7976931348623157e308 $
#8
-!
1!
0!
r-1234.5678 $
#9
'''

SAVED_VCD = '''$timescale 1ns $end
$scope module top $end
$var wire 1 ! x [3:3] $end
$var wire 8 " y [7:0] $end
$upscope $end
$enddefinitions $end
#0
0!
b0 "
#1
'''


class GTKWave(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix='sondrak-viewer-test-')
        d = cls.dir

        def write(name, text):
            with open(os.path.join(d, name), 'w', encoding='latin-1') as f:
                f.write(text)
            return os.path.join(d, name)

        cls.names = write('names.vcd', names_vcd())
        cls.values = write('values.vcd', VALUES)
        cls.saved = write('saved.vcd', SAVED_VCD)
        cls.gtkw = write('saved.gtkw', f'[dumpfile] "{cls.saved}"\n@28\ntop.x[3:3]\ntop.y[7:0]\n-comment\ntop.x[3]\n')
        cls.broken = write('broken.vcd', SAVED_VCD.replace(' y [7:0]', ' y] [7:0]'))
        cls.missing = os.path.join(d, 'missing.vcd')
        with open(cls.values, 'rb') as f:
            cls.values_vcd = vcdlib.parse(f.read())
        # The missing and the broken waveform in the middle of the batch:
        # the others must be read all the same.
        cls.views = viewer.show([(cls.names, None), (cls.missing, None), (cls.values, None, {'top.wide[1099:0]'}),
                                 (cls.broken, None), (cls.saved, cls.gtkw)])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_names_are_gtkwave_names(self):
        view = self.views[0]
        self.assertEqual(view.error, '')
        with open(self.names, 'rb') as f:
            vars = vcdlib.parse(f.read()).vars
        expected = naming.gtkwave_names(vars)
        self.assertEqual(len(set(expected)), len(vars))
        self.assertEqual(sorted(view.names), sorted(expected))
        for var, name in zip(vars, expected):
            self.assertEqual(view.facilities[name], var.vtype, name)
        # A few spelled out, from the rules' own description.
        for name in ('top.g[1].s.t.w8_a[7:0]', 'top.g[1].s.t.w1_i[2]', 'top.g[1].s.t.w2_b[1:1]',
                     'top.g[1].s.t.w3_k[0:2]', 'top.g[1].s.t.i32_n[3]', 'top.g[1].s.t.\\w1_s.t',
                     '$DUP1.top.g[1].s.t.i32_x', '$DUP0.top.g[1].s.t.w1_y', 'top.g[1].s.t.w8_v(3)[7:0]'):
            self.assertIn(name, view.facilities)

    def test_values_read_back_as_written(self):
        view = self.views[2]
        self.assertEqual(view.error, '')
        self.assertEqual(check_exports.compare(self.values_vcd, view, None),
                         ([], ['the changes of top.wide[1099:0] were not read: values over 1021 bytes overflow '
                               'signalChangeList',
                               'the changes of top.q[1] were not compared: GTKWave adds it by that name as the trace '
                               'top.q[1:0]',
                               'the changes of top.q[0] were not compared: GTKWave adds it by that name as the trace '
                               'top.q[1:0]']))
        self.assertEqual(check_exports.theirs(view, 'top.late'), [(50, 'b1')])
        self.assertEqual(check_exports.theirs(view, 'top.g[1].w[3:0]'), [(0, 'buuu1'), (10, 'bwww1'), (20, 'b1010')])

    def test_differences_are_found(self):
        view = self.views[2]

        def changed(name, k, value=None, time=None):
            v = copy.deepcopy(view)
            t, old = v.changes[name][k]
            v.changes[name][k] = (t if time is None else time, old if value is None else value)
            return v

        def renamed(old, new, vtype=None):
            v = copy.deepcopy(view)
            v.facilities[new] = vtype or v.facilities.pop(old)
            v.changes[new] = v.changes.pop(old)
            return v

        def listed_twice(name):
            v = copy.deepcopy(view)
            v.names.append(name)
            return v

        faults = {
            'a bit': changed('top.v[7:0]', 1, value='0bxxxxxxx0'),
            'a short vector': changed('top.v[7:0]', 0, value='0b1'),
            'a time': changed('top.c', 2, time=25),
            'a scalar in a bracketed scope': changed('top.g[1].w[3:0]', 2, value='0b1011'),
            'the 16th digit of a real': changed('top.r', 1, value='0b0.3000000000000001'),
            'a string byte': changed('top.s', 2, value='0b\u00fe'),
            'an alias': changed('top.c2', 0, value='1'),
            'a missing facility': renamed('top.i', 'top.i[31:0]'),
            'a $DUP': renamed('top.late', '$DUP0.top.late'),
            'a type': renamed('top.i', 'top.i', vtype='wire'),
            'a name listed twice': listed_twice('top.c'),
        }
        for what, v in faults.items():
            lines, _ = check_exports.compare(self.values_vcd, v, None)
            self.assertTrue(lines, what)

    def test_save_file_traces_must_be_displayed(self):
        view = self.views[4]
        self.assertEqual(view.displayed, ['top.y[7:0]', 'top.x[3]'])
        with open(self.saved, 'rb') as f:
            lines, _ = check_exports.compare(vcdlib.parse(f.read()), view, self.gtkw)
        self.assertEqual(lines, ['save file trace top.x[3:3] not displayed'])

    def test_refused_waveforms_name_gtkwave_reason(self):
        self.assertIn('Error opening', self.views[1].error)
        self.assertIn("$VAR parse error encountered with 'top.y'", self.views[3].error)
        lines, _ = check_exports.compare(self.values_vcd, self.views[1], None)
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith('GTKWave could not show it: GTKWave stopped'))


class Wellen(unittest.TestCase):
    def test_paths(self):
        cases = [
            (32, 'x[0]', '', ['x', '[0]'], ''),
            (1, 'x[0]', '', ['x'], '[0]'),
            (1, 'x', '[3:3]', ['x'], '[3]'),
            (8, 'x', '[7:0]', ['x'], '[7:0]'),
            (8, 'x', '[0:7]', ['x'], '[0:7]'),
            (8, 'x', '[3:0]', ['x', '[3:0]'], ''),
            (6, 'count_reg[7]', '[5:0]', ['count_reg', '[7]'], '[5:0]'),
            (32, 'm[0][1]', '', ['m', '[0]', '[1]'], ''),
            (8, 'v(3)', '[7:0]', ['v(3)'], '[7:0]'),
            (32, 'p(0)', '', ['p(0)'], ''),
            (1, 'a[1]_b', '', ['a', '[1]_b'], ''),
        ]
        for size, ref, rng, parts, bits in cases:
            self.assertEqual(naming.wellen_path(size, ref, rng), (parts, bits), (size, ref, rng))

    def test_findings(self):
        def var(i, scopes, vtype, size, ref, rng=''):
            return vcdlib.Var(i, tuple(scopes), vtype, size, f'i{i}', ref, rng)

        doubled = [var(0, ['tb', 'x'], 'integer', 32, 'x[0]'), var(1, ['tb', 'x'], 'integer', 32, 'x[1]')]
        self.assertEqual(naming.wellen_findings(doubled),
                         ['array scope doubled: tb.x.x[0] shows as tb.x.x.[0]',
                          'array scope doubled: tb.x.x[1] shows as tb.x.x.[1]'])
        probes = [var(i, ['ila'], 'string', 1, 'probe_n_0_') for i in range(3)]
        self.assertEqual(naming.wellen_findings(probes),
                         ['3 variables shown as ila.probe_n_0_: ila.probe_n_0_, ila.probe_n_0_, ila.probe_n_0_'])
        # [3] and [3:3] are one bit, under one name.
        bits = [var(0, ['t'], 'wire', 1, 'q[3]'), var(1, ['t'], 'wire', 1, 'q', '[3:3]')]
        self.assertEqual(len(naming.wellen_findings(bits)), 1)
        fine = [var(0, ['tb', 'x'], 'integer', 32, 'x(0)'), var(1, ['tb', 'x'], 'integer', 32, 'x(1)'),
                var(2, ['tb'], 'wire', 1, 'q[0]'), var(3, ['tb'], 'wire', 1, 'q[1]'),
                var(4, ['tb'], 'wire', 8, 'v(3)', '[7:0]')]
        self.assertEqual(naming.wellen_findings(fine), [])


class Verdict(unittest.TestCase):
    def test_known_failures_must_be_exact(self):
        a, b, c = ('x.wdb', 'gtkwave'), ('x.wdb', 'wellen'), ('y.wdb', 'gtkwave')
        cases = [
            (set(), set(), False),
            ({a, b}, {a, b}, False),
            ({a, b}, {a}, True),       # a failure not listed
            ({a}, {a, b}, True),       # a listed check passes
            ({a}, {c}, True),
        ]
        for failed, listed, fails in cases:
            lines = check_exports.verdict(failed, listed, 'known-failures.txt')
            self.assertEqual(any(l.startswith('FAIL') for l in lines), fails, (failed, listed, lines))


if __name__ == '__main__':
    unittest.main()
