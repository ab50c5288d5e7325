#!/usr/bin/python3
"""Exports databases with wdb2vcd and judges each export by what viewers show.

For every database: wdb2vcd writes the VCD and a save file (--gtkw); GTKWave
opens both (viewer.py), and the check asks

- gtkwave: is GTKWave's facility list exactly the list of our $var lines,
  spelled as GTKWave spells them (naming.py), with no two variables under
  one name ($DUP)? Does every facility carry our values at our times? Is
  every trace of the save file displayed? Does the first view show the
  whole run?
- wellen: under wellen's naming (Surfer's), is an array scope doubled, or
  are two variables shown under one full name?

and prints, per file and check, what differs. With --expect-fail LIST, the
run passes when the checks that fail are exactly those LIST names, one
"path check" a line (path relative to --root); without it, when none fails.

Values are compared in one normal form, since GTKWave writes them in its
own: each form below loses nothing a GTKWave user could see.
- Bits: lower case (VCD reads X and x alike; GTKWave writes lower case);
  our short vectors extended to the declared width as VCD extends them (0
  after a leading 0 or 1, else the leading letter), GTKWave's as they are,
  so a GTKWave value of the wrong width is a difference.
- Reals: ours as C's "%.16g" writes the number, as GTKWave writes it and
  shows it (so 0.30000000000000004 is 0.3, and the largest double is
  1.797693134862316e+308); nan without a sign; -0 as 0, since GTKWave sees
  no change from one to the other.
- Strings: our escapes undone, cut at the first NUL byte (GTKWave keeps
  a C string), and the bytes read as Tcl reads GTKWave's: UTF-8 where they
  are UTF-8, else one character per byte.
- Times: ours times the timescale's 1, 10 or 100, as GTKWave counts them;
  GTKWave's "-1 x" (no value yet) and the two changes past the end of its
  history left out.
- On both sides, of several changes at one time the last counts, and a
  change to the value already held is none: neither is visible.

A facility's values are those of the trace GTKWave adds for its name, as a
save file naming it would show it; where that is not the facility (an
integer named m[0] is added as one bit), its values differ. Bits that
GTKWave joins into one vector when added by name (q[7], q[6]), and values
too long for signalChangeList, are noted and not compared.
"""

import argparse
import codecs
import glob
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import naming  # noqa: E402
import vcd as vcdlib  # noqa: E402
import viewer  # noqa: E402

CHECKS = ('gtkwave', 'wellen')

codecs.register_error('sondrak-latin1', lambda e: (e.object[e.start:e.start + 1].decode('latin-1'), e.start + 1))


def _bits(text, size):
    text = text.lower()
    if len(text) < size:
        fill = '0' if text[:1] in ('0', '1', '') else text[0]
        text = fill * (size - len(text)) + text
    return text


def _real(text):
    """Our real as GTKWave writes it: C's "%.16g" (Python's is the same)."""
    try:
        x = float(text)
    except ValueError:
        return text
    if math.isnan(x):
        return 'nan'
    # GTKWave keeps no change between 0 and -0: they compare equal.
    return '0' if x == 0 else '%.16g' % x


def longest(vcd, var):
    """The longest value of var in bytes, as GTKWave would return it."""
    if var.vtype not in ('string', 'real'):
        return var.size
    n = 0
    for _, kind, raw in vcd.changes[var.ident]:
        if kind == 's':
            n = max(n, len(vcdlib.unescape(raw).split(b'\0')[0]))
    return n


def ours(vcd, var):
    """Our changes of var in the normal form."""
    out = []
    for t, kind, raw in vcd.changes[var.ident]:
        if kind == 'r':
            v = 'r' + _real(raw.decode('latin-1'))
        elif kind == 's':
            v = 's' + vcdlib.unescape(raw).split(b'\0')[0].decode('utf-8', errors='sondrak-latin1')
        else:
            v = 'b' + _bits(raw.decode('latin-1'), var.size)
        out.append((t * vcd.multiplier, v))
    return settle(out)


def theirs(view, name):
    """GTKWave's changes of the facility name in the normal form."""
    vtype = view.facilities[name]
    out = []
    for t, text in view.changes.get(name, []):
        if t < 0 or t >= viewer.HISTORY_END:
            continue
        if len(text) > 1 and text.startswith('0b'):
            text = text[2:]
        elif vtype in ('real', 'string'):
            text = '?' + text  # not the form observed: a difference
        if vtype == 'real':
            v = 'r' + {'-nan': 'nan', '-0': '0'}.get(text, text)
        elif vtype == 'string':
            v = 's' + text
        else:
            v = 'b' + text.lower()
        out.append((t, v))
    return settle(out)


def settle(changes):
    """Changes as a viewer shows them: of several at one time the last, and
    none that keeps the value."""
    out = []
    for t, v in changes:
        if out and out[-1][0] == t:
            out.pop()
        if out and out[-1][1] == v:
            continue
        out.append((t, v))
    return out


def gtkw_traces(path):
    """The traces a save file asks to display, in order. Lines that are no
    trace: [directive], @flags, *zoom, -comment, ^filter, #group; an alias
    line "+{alias} name" shows name."""
    out = []
    with open(path, encoding='utf-8', errors='surrogateescape') as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in '[@*-^#':
                continue
            if line.startswith('+{') and '} ' in line:
                line = line.split('} ', 1)[1]
            out.append(line)
    return out


def _shown(text, most=60):
    return text if len(text) <= most else text[:most] + '...'


def compare(vcd, view, save):
    """What GTKWave shows differently from our VCD, one line each, and
    notes on what could not be compared."""
    if view.error:
        return [f'GTKWave could not show it: {view.error}'], []
    if view.dumpfile != view.wave:
        return [f'GTKWave holds {view.dumpfile}, not {view.wave}'], []
    notes = []
    names = naming.gtkwave_names(vcd.vars)
    groups = {}
    for var, name in zip(vcd.vars, names):
        groups.setdefault(name.split('.', 1)[1] if name.startswith('$DUP') else name, []).append(var)
    shared = [(n, vs) for n, vs in groups.items() if len(vs) > 1]
    dups = [n for n in view.facilities if n.startswith('$DUP')]
    lines = [f'{len(vs)} variables share the name {n} (GTKWave shows $DUP0.{n}...): '
             + ', '.join(naming._few(v.declared() for v in vs)) for n, vs in shared]
    if dups and not shared:
        lines.append(f'{len(dups)} $DUP facilities: ' + ', '.join(naming._few(dups)))
    listed = {}
    for n in view.names:
        listed[n] = listed.get(n, 0) + 1
    lines += [f'GTKWave lists {k} facilities named {n}' for n, k in listed.items() if k > 1]
    expected, got = set(names), set(view.facilities)
    lines += [f'no facility {n} in GTKWave' for n in sorted(expected - got)]
    lines += [f'GTKWave shows {n}, which no variable should give' for n in sorted(got - expected)]

    unit = {'s': ' '}.get(vcd.unit, vcd.unit[:1])
    if view.unit.strip() != unit.strip():
        lines.append(f'time unit {vcd.unit}, GTKWave counts in {view.unit}s')
    if view.max_time != vcd.end * vcd.multiplier:
        lines.append(f'the waveform ends at {vcd.end * vcd.multiplier}, GTKWave ends it at {view.max_time}')

    for var, name in zip(vcd.vars, names):
        if name not in got:
            continue
        if name in view.skipped:
            notes.append(f'the changes of {name} were not read: values over {viewer.LONGEST_VALUE} bytes '
                         'overflow signalChangeList')
            continue
        trace = view.traces.get(name, name)
        if trace != name:
            # Bits named q[7], q[6]: GTKWave adds the vector it makes of them.
            notes.append(f'the changes of {name} were not compared: GTKWave adds it by that name as the trace {trace}')
            continue
        if name in view.unreadable:
            lines.append(f'the changes of {name} ({var.declared()}) do not read: {view.unreadable[name]}')
            continue
        vtype = view.facilities[name]
        if vtype != var.vtype:
            lines.append(f'{name} ({var.declared()}) is {vtype} in GTKWave, {var.vtype} here')
            continue
        a, b = ours(vcd, var), theirs(view, name)
        if a == b:
            continue
        k = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
        at = lambda cs: f'{cs[k][0]} {_shown(cs[k][1][1:])}' if k < len(cs) else 'nothing'
        lines.append(f'values of {name} ({var.declared()}): change {k} is {at(a)} here, {at(b)} in GTKWave '
                     f'({len(a)} changes here, {len(b)} in GTKWave)')

    if save:
        # The first view shows the whole run, and not much more of nothing.
        first = min((t for cs in vcd.changes.values() for t, _, _ in cs), default=0) * vcd.multiplier
        last = vcd.end * vcd.multiplier
        start, end = view.window
        if start > first or end < last or (last > first and end - start > 4 * (last - first)):
            lines.append(f'the first view shows {start} to {end}, the run is {first} to {last}')
        shown = set(view.displayed)
        traces = gtkw_traces(save)
        lines += [f'save file trace {t} not displayed' for t in traces if t not in shown]
    return lines, notes


def databases(root):
    """The databases the check covers: the demo, every writer-made golden,
    every real golden, as paths relative to root."""
    out = ['examples/demo.wdb']
    for d in ('tests/golden/writer', 'tests/golden/real'):
        out += sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, d, '*.wdb')))
    return out


def read_list(path):
    listed = set()
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 2 or parts[1] not in CHECKS:
                raise SystemExit(f'{path}:{n}: not "PATH CHECK" with CHECK one of {", ".join(CHECKS)}')
            listed.add((parts[0], parts[1]))
    return listed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--wdb2vcd', required=True, help='the wdb2vcd to export with')
    ap.add_argument('--root', required=True, help='the source tree; paths are relative to it')
    ap.add_argument('--expect-fail', help='file naming the checks that fail today, "PATH CHECK" a line')
    ap.add_argument('--keep', help='keep the exports in this folder')
    ap.add_argument('--most', type=int, default=10, help='differences printed per file and check (0: all)')
    ap.add_argument('--timeout', type=float, default=300, help='seconds a GTKWave process may take')
    ap.add_argument('db', nargs='*', help='databases (default: the demo and every golden database)')
    args = ap.parse_args()
    start = time.monotonic()
    root = os.path.abspath(args.root)
    dbs = args.db or databases(root)
    work = args.keep or tempfile.mkdtemp(prefix='sondrak-exports-')
    os.makedirs(work, exist_ok=True)

    failed = {}     # (path, check) -> lines
    notes = []
    jobs, parsed = [], []
    for db in dbs:
        path = os.path.join(root, db)
        base = os.path.join(work, db.replace('/', '--')[:-len('.wdb')] if db.endswith('.wdb') else db.replace('/', '--'))
        out, save = base + '.vcd', base + '.gtkw'
        r = subprocess.run([args.wdb2vcd, '--no-date', '--gtkw', save, '-o', out, path], capture_output=True)
        err = r.stderr.decode(errors='replace').strip()
        if r.returncode != 0:
            if r.returncode == 1 and os.path.exists(path[:-4] + '.err'):
                notes.append(f'{db}: not exported, as its .err golden says: {err}')
            else:
                failed[(db, 'gtkwave')] = [f'wdb2vcd exit status {r.returncode}: {err}']
            continue
        try:
            with open(out, 'rb') as f:
                v = vcdlib.parse(f.read())
        except vcdlib.VcdError as e:
            failed[(db, 'gtkwave')] = [f'our VCD does not read: {e}']
            continue
        if not v.vars:
            # GTKWave refuses a VCD without variables.
            notes.append(f'{db}: declares no variable; wdb2vcd says: {err}')
            continue
        wl = naming.wellen_findings(v.vars)
        if wl:
            failed[(db, 'wellen')] = wl
        skip = {name for var, name in zip(v.vars, naming.gtkwave_names(v.vars))
                if longest(v, var) > viewer.LONGEST_VALUE}
        jobs.append((out, save, skip))
        parsed.append((db, v))

    try:
        views = viewer.show(jobs, timeout=args.timeout)
    except viewer.ViewerError as e:
        print(f'viewer: {e}')
        return 1
    for (db, v), view, (_, save, _) in zip(parsed, views, jobs):
        diff, more = compare(v, view, save)
        notes += [f'{db}: {line}' for line in more]
        if diff:
            failed[(db, 'gtkwave')] = diff
    if not args.keep:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)

    for line in notes:
        print(line)
    for db in dbs:
        for check in CHECKS:
            lines = failed.get((db, check))
            if not lines:
                continue
            print(f'{db}: {check}: {len(lines)} differences')
            shown = lines if args.most <= 0 else lines[:args.most]
            for line in shown:
                print('  ' + line)
            if len(shown) < len(lines):
                print(f'  ... {len(lines) - len(shown)} more (--most 0 shows them)')
    print(f'{len(dbs)} databases, {len(jobs)} exports opened in GTKWave, {time.monotonic() - start:.1f} s')

    listed = read_list(args.expect_fail) if args.expect_fail else set()
    lines = verdict(set(failed), listed, args.expect_fail)
    for line in lines:
        print(line)
    if any(line.startswith('FAIL') for line in lines):
        return 1
    return 0


def verdict(failed, listed, list_name):
    """The lines that end a run: the run fails (a line starts with FAIL) when
    a check fails that is not listed or a listed one passes."""
    out = [f'FAIL: {db} {check} fails and is not listed in the known failures' for db, check in sorted(failed - listed)]
    out += [f'FAIL: {db} {check} passes now: take it off {list_name}' for db, check in sorted(listed - failed)]
    if not out and listed:
        out.append(f'the {len(listed)} known failures fail as listed, and nothing else does')
    return out


if __name__ == '__main__':
    sys.exit(main())
