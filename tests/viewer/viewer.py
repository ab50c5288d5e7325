#!/usr/bin/python3
"""Opens waveforms in GTKWave itself and returns what it shows, as data.

GTKWave runs on an Xvfb display of its own, scripted by gtkwave.tcl
through `gtkwave -S`: for each waveform (VCD or FST) and its optional save
file it reads back the facility list, every facility's changes through
gtkwave::signalChangeList, the traces the save file put on display and the
time span of the first view. One GTKWave process reads a whole batch, each
waveform in a tab of its own; a waveform that stops GTKWave is retried
alone so that the failure names it, and the rest of the batch goes on in a
new process.

What GTKWave 3.3.118 gives, as observed (with every trace set to binary;
see gtkwave.tcl for why):

- gtkwave::getFacName: facility names sorted; how a VCD's names become
  facility names is in naming.py.
- gtkwave::getFacVtype: the VCD type (wire, reg, integer, real, string).
- gtkwave::signalChangeList NAME: a flat list "time value time value ...".
  A scalar's value is its letter (0 1 x z u w l h -, lower case); a vector
  or integer is "0b" and all its bits, most significant first, VCD's short
  vectors extended to the width (with 0 after a leading 0 or 1, else with
  the leading letter); a real is "0b" and the number as C's "%.16g" writes
  it (nan, inf, -inf); a string is "0b" and its text, escapes undone, cut
  at its first NUL byte, its bytes read as UTF-8 where they are UTF-8 and
  one character each elsewhere. Times are in the unit of
  gtkwave::getTimeDimension (one letter: p for ps); a VCD timescale of 10
  or 100 multiplies them. A facility without a value at the start has a
  first change "-1 x", and every list ends with changes at
  9223372036854775806 and 9223372036854775807 that hold no value of the
  file: the ends of GTKWave's own history.
- signalChangeList with no name reads the first highlighted trace; given
  a name, it finds the wrong facility when a scope's name holds a '['
  (every usa[0].r and usa[1].r read as the first). So the script reads
  each facility from a trace highlighted alone.
- A value of more than 1021 bytes ("0b" and 1022 bits, or a string as
  long) overflows a buffer in signalChangeList and GTKWave aborts.
- gtkwave::addSignalsFromList LIST: adds a trace per name, parsing the
  name: it overwrites a '[' of the string it is given with a NUL; 1-bit
  facilities named q[7], q[6], q[4] are added as one vector trace q[7:4]
  (its bits in declaration order), whichever of them is named; an
  integer named m[0] (from m[0][2]) is added as a trace of one bit.
- gtkwave::getTraceNameFromIndex I: the trace's name, its scopes cut to
  the rc variable hier_max_level (0: none cut).
- gtkwave::getDisplayedSignals: the full names of the displayed traces,
  each followed by a blank.
- gtkwave::getWindowStartTime, gtkwave::getWindowEndTime: the first view.
- gtkwave::loadFile FILE: a waveform opens in a new tab that becomes the
  current one (gtkwave::getNumTabs counts them, gtkwave::setTabActive N
  changes tab); a file GTKWave cannot read leaves it on the tab it was
  on; a save file (.gtkw) is read into the current tab.
- Menu items are commands: gtkwave::/Edit/Highlight_All,
  gtkwave::/Edit/UnHighlight_All, gtkwave::/Edit/Data_Format/Binary (on
  the highlighted traces), gtkwave::/File/Quit.

Used as a command, it prints the view of one waveform as JSON:
    viewer.py WAVE [SAVE]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, 'gtkwave.tcl')

# The two changes GTKWave puts at the end of every history.
HISTORY_END = 2**63 - 2

# The longest value, in bytes, signalChangeList returns: with one more,
# GTKWave overflows a buffer of 1024 bytes ("0b", the value, a NUL) and
# aborts. Facilities whose values may be longer are not read.
LONGEST_VALUE = 1021


class ViewerError(Exception):
    pass


class View:
    """What GTKWave shows of one waveform."""

    def __init__(self, wave, save):
        self.wave = wave
        self.save = save
        self.dumpfile = ''
        self.min_time = self.max_time = 0
        self.unit = ''
        self.window = (0, 0)
        self.displayed = []     # full names of the displayed traces
        self.names = []         # every facility name GTKWave lists, in its order
        self.facilities = {}    # name -> VCD type
        self.changes = {}       # name -> [(time, text)]
        self.unreadable = {}    # name -> why its changes could not be read
        self.skipped = set()    # names whose changes were not read, as asked
        self.traces = {}        # name -> the trace its changes were read from
        self.error = ''         # not empty: GTKWave could not show it

    def as_dict(self):
        return {'wave': self.wave, 'save': self.save, 'dumpfile': self.dumpfile, 'error': self.error,
                'time': [self.min_time, self.max_time, self.unit], 'window': list(self.window),
                'displayed': self.displayed, 'names': self.names, 'facilities': self.facilities, 'skipped': sorted(self.skipped),
                'unreadable': self.unreadable,
                'changes': {k: [list(c) for c in v] for k, v in self.changes.items()}}


def _unescape(s):
    out = []
    i = 0
    while i < len(s):
        c = s[i]
        if c == '\\' and i + 1 < len(s):
            out.append({'n': '\n', 'r': '\r'}.get(s[i + 1], s[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def _read_records(path, jobs):
    """The views of the jobs the output file holds complete, by index."""
    views = {}
    try:
        with open(path, encoding='utf-8', errors='surrogateescape', newline='\n') as f:
            lines = f.read().split('\n')
    except FileNotFoundError:
        return views
    view = None
    current = None
    k = 0
    while k < len(lines):
        line = lines[k]
        k += 1
        tag, _, rest = line.partition(' ')
        if tag == 'J':
            i = int(rest)
            view = View(*jobs[i][:2])
            view.index = i
        elif view is None:
            continue
        elif tag == 'N':
            view.dumpfile = _unescape(rest)
        elif tag == 'T':
            lo, hi, unit = (rest.split(' ') + ['', '', ''])[:3]
            view.min_time, view.max_time, view.unit = int(lo), int(hi), unit
        elif tag == 'W':
            a, b = rest.split(' ')
            view.window = (int(a), int(b))
        elif tag == 'D':
            view.displayed = [n for n in _unescape(rest).split(' ') if n]
        elif tag == 'F':
            vtype, _, name = rest.partition(' ')
            name = _unescape(name)
            view.names.append(name)
            view.facilities.setdefault(name, vtype)
        elif tag == 'K':
            view.skipped.add(_unescape(rest))
        elif tag == 'A':
            count, _, name = rest.partition(' ')
            view.unreadable[_unescape(name)] = f'adding it to the display made {count} traces'
        elif tag == 'S':
            # Of facilities listed under one name, the first is kept.
            name = _unescape(rest)
            current = [] if name in view.changes else view.changes.setdefault(name, [])
        elif tag == 'R':
            if current is view.changes.get(name):
                view.traces[name] = _unescape(rest)
        elif tag == 'L':
            n = int(rest)
            pairs = lines[k:k + 2 * n]
            k += 2 * n
            current.extend((int(t), _unescape(v) if '\\' in v else v) for t, v in zip(pairs[0::2], pairs[1::2]))
        elif tag == 'X':
            view.error = _unescape(rest)
        elif tag == 'E':
            views[view.index] = view
            view = None
    return views


class _Display:
    """An Xvfb server on a display number it chose itself."""

    def __init__(self):
        xvfb = shutil.which('Xvfb')
        if not xvfb:
            raise ViewerError('Xvfb is missing: install the Debian package xvfb (make deps)')
        r, w = os.pipe()
        self.proc = subprocess.Popen([xvfb, '-displayfd', str(w), '-nolisten', 'tcp', '-screen', '0', '1280x1024x24'],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b''
        with os.fdopen(r, 'rb') as f:
            while not number.endswith(b'\n'):
                b = f.read(1)
                if not b:
                    break
                number += b
        if not number.strip().isdigit():
            self.close()
            raise ViewerError('Xvfb did not start')
        self.name = ':' + number.decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def _run_batch(jobs, indexes, display, work, timeout):
    """Runs GTKWave on the jobs of indexes; the views it completed, and the
    tail of GTKWave's output."""
    gtkwave = shutil.which('gtkwave')
    if not gtkwave:
        raise ViewerError('gtkwave is missing: install the Debian package gtkwave (make deps)')
    out = os.path.join(work, 'out')
    listing = os.path.join(work, 'jobs')
    with open(listing, 'w', encoding='utf-8') as f:
        for i in indexes:
            wave, save, skip = jobs[i]
            f.write(f'job\t{i}\t{wave}\t{save or ""}\n')
            for name in sorted(skip):
                f.write(f'skip\t{name}\n')
    if os.path.exists(out):
        os.remove(out)
    first_wave, first_save, _ = jobs[indexes[0]]
    cmd = [gtkwave, '-S', SCRIPT, first_wave] + ([first_save] if first_save else [])
    # A home of its own: no user's .gtkwaverc changes what GTKWave shows.
    # Trace names are asked in full, as facility names are.
    with open(os.path.join(work, '.gtkwaverc'), 'w') as f:
        f.write('hier_max_level 0\n')
    env = dict(os.environ, DISPLAY=display, HOME=work, SONDRAK_VIEWER_OUT=out, SONDRAK_VIEWER_JOBS=listing)
    log_path = os.path.join(work, 'log')
    with open(log_path, 'wb') as log:
        proc = subprocess.Popen(cmd, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
        try:
            proc.wait(timeout)
            ended = f'exit status {proc.returncode}'
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            ended = f'killed after {timeout} s'
    with open(log_path, 'rb') as f:
        text = f.read().decode(errors='replace')
    tail = ' | '.join(l.strip() for l in text.splitlines() if l.strip() and 'GTKWave Analyzer' not in l)[-400:]
    return _read_records(out, jobs), f'{ended}: {tail}'


# Waveforms larger than this are opened in a GTKWave of their own.
BIG_WAVE = 4 << 20


def show(jobs, timeout=120):
    """Opens each (wave, save or None[, facilities not to read]) in GTKWave;
    returns one View each, in order. A waveform GTKWave cannot show has a
    View whose error says why."""
    jobs = [(os.path.abspath(j[0]), os.path.abspath(j[1]) if j[1] else None, set(j[2]) if len(j) > 2 else set())
            for j in jobs]
    views = [None] * len(jobs)
    if not jobs:
        return views
    work = tempfile.mkdtemp(prefix='sondrak-viewer-')
    display = None
    try:
        display = _Display()
        # GTKWave slows down by orders of magnitude reading values from a
        # large waveform among many open tabs: each large one gets a
        # process of its own, the small ones share one.
        big = {i for i, j in enumerate(jobs) if os.path.isfile(j[0]) and os.path.getsize(j[0]) > BIG_WAVE}
        small = [i for i in range(len(jobs)) if i not in big]
        groups = ([small] if small else []) + [[i] for i in sorted(big)]
        for group in groups:
            _show_group(jobs, group, views, display, work, timeout)
    finally:
        if display:
            display.close()
        shutil.rmtree(work, ignore_errors=True)
    return views


def _show_group(jobs, group, views, display, work, timeout):
    """Opens the jobs of group in one GTKWave, and again those it did not show."""
    pending = list(group)
    while pending:
        done, why = _run_batch(jobs, pending, display.name, work, timeout)
        for i, v in done.items():
            views[i] = v
        missing = [i for i in pending if i not in done]
        if missing and missing[0] == pending[0]:
            # The first of the batch stopped GTKWave: it is the one at fault.
            v = View(*jobs[missing[0]][:2])
            v.error = 'GTKWave stopped: ' + why
            views[missing[0]] = v
            missing = missing[1:]
        # A waveform GTKWave did not load from the script is opened again
        # first on the command line, where GTKWave stops and says why.
        # Each round settles the first of the batch, so this ends.
        again = [i for i in done if done[i].error == 'not loaded']
        pending = sorted(missing + again)


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write('usage: viewer.py WAVE [SAVE]\n')
        return 2
    try:
        [view] = show([(argv[1], argv[2] if len(argv) == 3 else None)])
    except ViewerError as e:
        sys.stderr.write(f'viewer: {e}\n')
        return 1
    json.dump(view.as_dict(), sys.stdout, indent=1)
    sys.stdout.write('\n')
    return 1 if view.error else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
