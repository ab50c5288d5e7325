#!/usr/bin/python3
"""Exports databases with wdb2fst and judges each FST by what GTKWave shows.

For every database (the demo, every writer-made and every real golden):
wdb2vcd writes the VCD, wdb2fst the FST and its save file (--gtkw), and
GTKWave opens both (viewer.py). The FST must show what the VCD shows:

- every facility of the VCD, under the same name; an enumeration, which
  the VCD carries as a string, is in the FST a vector of its position's
  bits, and GTKWave names it with their range (state[2:0]);
- the same changes at the same times, each facility read in binary;
- an enumeration's changes, read as GTKWave shows them by default (through
  the literal table the FST attaches), spell the literals the VCD writes;
- every trace of the save file on display.

A database that wdb2vcd refuses must be refused by wdb2fst with the same
status. Prints one line per difference and exits 1 when there is one.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_exports  # noqa: E402
import vcd as vcdlib  # noqa: E402
import viewer  # noqa: E402

ENUM_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fst_enums.tcl')


def visible(changes):
    """The changes of the file as a viewer shows them: GTKWave's own ends of
    history left out, -0 as 0 (GTKWave's VCD reader sees no change from one
    to the other, its FST reader does), and only changes of the value."""
    return check_exports.settle([(t, '0b0' if v == '0b-0' else v) for t, v in changes
                                 if 0 <= t < viewer.HISTORY_END])


def enum_changes(fst, names, timeout):
    """The changes of each facility of names as GTKWave shows them by default."""
    work = tempfile.mkdtemp(prefix='sondrak-fst-enums-')
    display = viewer._Display()
    try:
        out, listing = os.path.join(work, 'out'), os.path.join(work, 'names')
        with open(listing, 'w', encoding='utf-8') as f:
            f.write(''.join(n + '\n' for n in names))
        with open(os.path.join(work, '.gtkwaverc'), 'w') as f:
            f.write('hier_max_level 0\n')
        env = dict(os.environ, DISPLAY=display.name, HOME=work, SONDRAK_VIEWER_OUT=out, SONDRAK_ENUM_NAMES=listing)
        subprocess.run(['gtkwave', '-S', ENUM_SCRIPT, fst], cwd=work, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
        got = {}
        if os.path.exists(out):
            with open(out, encoding='utf-8', errors='surrogateescape') as f:
                lines = f.read().split('\n')
            k = 0
            while k < len(lines):
                if lines[k].startswith('S '):
                    name = lines[k][2:]
                    n = int(lines[k + 1][2:])
                    vals = lines[k + 2:k + 2 + 2 * n]
                    got[name] = [(int(vals[i]), vals[i + 1]) for i in range(0, len(vals), 2)]
                    k += 2 + 2 * n
                else:
                    k += 1
        return got
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)


def compare(vview, fview, save, fst, timeout):
    if fview.error:
        return [f'GTKWave could not show the FST: {fview.error}']
    lines = []
    vnames, fnames = set(vview.facilities), set(fview.facilities)
    enums = {}  # FST facility -> VCD facility
    for n in sorted(fnames - vnames):
        base = re.sub(r'\[\d+:0\]$', '', n)
        if base in vnames and vview.facilities[base] == 'string':
            enums[n] = base
    lines += [f'no facility {n} in the FST' for n in sorted(vnames - fnames - set(enums.values()))]
    lines += [f'the FST shows {n}, which the VCD does not' for n in sorted(fnames - vnames - set(enums))]
    if (vview.min_time, vview.max_time, vview.unit) != (fview.min_time, fview.max_time, fview.unit):
        lines.append(f'time span {vview.min_time}..{vview.max_time} {vview.unit} in the VCD, '
                     f'{fview.min_time}..{fview.max_time} {fview.unit} in the FST')
    for n in sorted(vnames & fnames):
        if n in vview.skipped or n in fview.skipped or n in vview.unreadable:
            continue
        if n in fview.unreadable:
            lines.append(f'the changes of {n} do not read from the FST: {fview.unreadable[n]}')
            continue
        a, b = visible(vview.changes.get(n, [])), visible(fview.changes.get(n, []))
        if a != b:
            k = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            lines.append(f'values of {n}: change {k} is {a[k] if k < len(a) else "nothing"} in the VCD, '
                         f'{b[k] if k < len(b) else "nothing"} in the FST')
    if enums:
        shown = enum_changes(fst, sorted(enums), timeout)
        for n, base in sorted(enums.items()):
            a, b = visible(vview.changes.get(base, [])), visible(shown.get(n, []))
            if a != b:
                lines.append(f'the literals of {n}: {a[:4]} in the VCD, {b[:4]} in the FST')
    displayed = set(fview.displayed)
    lines += [f'save file trace {t} not displayed' for t in check_exports.gtkw_traces(save) if t not in displayed]
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--wdb2vcd', required=True)
    ap.add_argument('--wdb2fst', required=True)
    ap.add_argument('--root', required=True, help='the source tree; paths are relative to it')
    ap.add_argument('--timeout', type=float, default=300)
    ap.add_argument('db', nargs='*', help='databases (default: the demo and every golden database)')
    args = ap.parse_args()
    start = time.monotonic()
    root = os.path.abspath(args.root)
    dbs = args.db or check_exports.databases(root)
    work = tempfile.mkdtemp(prefix='sondrak-fst-exports-')
    failed, jobs, pairs = {}, [], []
    try:
        for db in dbs:
            path = os.path.join(root, db)
            base = os.path.join(work, db.replace('/', '--')[:-len('.wdb')])
            vcd, fst, save = base + '.vcd', base + '.fst', base + '.gtkw'
            rv = subprocess.run([args.wdb2vcd, '--no-date', '-o', vcd, path], capture_output=True)
            rf = subprocess.run([args.wdb2fst, '--no-date', '--gtkw', save, '-o', fst, path], capture_output=True)
            if rv.returncode != rf.returncode:
                failed[db] = [f'wdb2vcd exit status {rv.returncode}, wdb2fst {rf.returncode}: {rf.stderr.decode()}']
                continue
            if rv.returncode != 0:
                continue
            with open(vcd, 'rb') as f:
                v = vcdlib.parse(f.read())
            if not v.vars:
                continue  # GTKWave opens no waveform without variables
            skip = {n for var, n in zip(v.vars, check_exports.naming.gtkwave_names(v.vars))
                    if check_exports.longest(v, var) > viewer.LONGEST_VALUE}
            jobs += [(vcd, None, skip), (fst, save, skip)]
            pairs.append((db, fst, save))
        views = viewer.show(jobs, timeout=args.timeout)
        for k, (db, fst, save) in enumerate(pairs):
            diff = compare(views[2 * k], views[2 * k + 1], save, fst, args.timeout)
            if diff:
                failed[db] = diff
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for db, lines in failed.items():
        print(f'{db}: {len(lines)} differences')
        for line in lines[:10]:
            print('  ' + line)
    print(f'{len(dbs)} databases, {len(pairs)} FST exports opened in GTKWave, {time.monotonic() - start:.1f} s')
    print(f'{len(pairs) - len([d for d in failed if any(d == p[0] for p in pairs)])} passed, {len(failed)} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
