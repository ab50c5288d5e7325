"""How two viewers name the variables of a VCD.

GTKWave 3.3.118 (Debian's gtkwave 3.3.118-0.1~deb12u1), as observed by
loading VCD files with `gtkwave -S` and reading gtkwave::getFacName back
(test_viewer.py loads a file of all the cases below into GTKWave and checks
these rules against what it reports):

- A facility's name is its scopes and its leaf name joined by '.'. Scope
  names are taken verbatim, even with '.' or '[' in them.
- The range token after the reference is glued to it: `x [7:0]` and
  `x[7:0]` are read alike, and so are `o[2] [1:0]` and `o[2][1:0]`.
- The last `[...]` of the glued name is read as the variable's range;
  everything before it is the stem. `[n]` is read as `[n:n]`. Indexes
  that are not numbers are not modelled here (GTKWave reads `g[x]` of 1
  bit as `g[0]` but `v[x:y]` of 4 bits as `v[0:1]`); wdb2vcd writes none.
- integer, real and string variables drop that last `[...]`: `x[0]`,
  `x[1]` and `x[3:0]` are all `x`, and `m[1][2]` is `m[1]`.
- wire and reg variables (width w) spell the range again:
  - no range, or a single index below 0: nothing when w is 1, else
    `[w-1:0]` (`v` of 8 bits is `v[7:0]`);
  - a single index n (`[n]` or `[n:n]`): `[n]` when w is 1; `[w-1:0]`
    when n is 0; `[n:n]` otherwise (`x [3:3]` of 1 bit is `x[3]`, `b[1]`
    of 2 bits is `b[1:1]`);
  - a range wider than w shrinks to `[w-1:0]`, or `[0:w-1]` when it
    counts up (`[7:0]` of 1 bit is `[0]`, `[0:7]` of 3 bits `[0:2]`); a
    range as wide as w or narrower stays as written.
- A stem holding a '.' gets a '\\' in front: `a.b` is `\\a.b`.
- Names that come out equal are told apart by declaration order: the first
  keeps the name, the next ones become `$DUP0.name`, `$DUP1.name`, ... (a
  counter per name). What a $DUP facility shows is not the variable's
  value: an integer shows one bit, and two scalars of one name both show a
  two-bit vector made of both.
- A name with ']' inside it (`q]`) is a parse error that ends the load.

wellen (the library inside Surfer), from its documented behaviour: a
trailing `[...]` is a bit index only when its width equals the variable's
size (1 for `[i]`, hi-lo+1 for `[hi:lo]`); otherwise every trailing `[...]`
becomes an array scope, and a `[...]` inside a name splits it there too.
So `x[0]` of 32 bits in `$scope module x` shows as `x.x.[0]`.
"""

import re

_RANGE = re.compile(r'^(-?\d+)(?::(-?\d+))?$')
# GTKWave reads the parts of a range as C's atoi does.
_ATOI = re.compile(r'^\s*([+-]?\d+)')

_DROPPING = {'integer', 'real', 'string'}


def _atoi(s):
    m = _ATOI.match(s)
    return int(m.group(1)) if m else 0


def _split_last(name):
    """stem, (msi, lsi) for a name ending in `[...]`, else name, None."""
    if not name.endswith(']'):
        return name, None
    k = name.rfind('[')
    if k < 0:
        return name, None
    inside = name[k + 1:-1]
    hi, colon, lo = inside.partition(':')
    msi = _atoi(hi)
    return name[:k], (msi, _atoi(lo) if colon else msi)


def gtkwave_leaf(vtype, size, ref, rng):
    """The leaf name GTKWave gives a variable, before $DUP."""
    stem, r = _split_last(ref + rng)
    if vtype in _DROPPING:
        suffix = ''
    elif r is None or (r[0] == r[1] and r[0] < 0):
        suffix = '' if size <= 1 else f'[{size - 1}:0]'
    elif r[0] == r[1]:
        n = r[0]
        suffix = f'[{n}]' if size <= 1 else f'[{size - 1}:0]' if n == 0 else f'[{n}:{n}]'
    else:
        msi, lsi = r
        if abs(msi - lsi) + 1 > size:
            msi, lsi = (size - 1, 0) if msi > lsi else (0, size - 1)
        suffix = f'[{msi}]' if msi == lsi else f'[{msi}:{lsi}]'
    if '.' in stem and not stem.startswith('\\'):
        stem = '\\' + stem
    return stem + suffix


def gtkwave_names(vars):
    """The facility name of each variable, in the order given, $DUP included."""
    seen = {}
    out = []
    for v in vars:
        full = '.'.join(v.scopes + (gtkwave_leaf(v.vtype, v.size, v.ref, v.rng),))
        k = seen.get(full, 0)
        seen[full] = k + 1
        out.append(full if k == 0 else f'$DUP{k - 1}.{full}')
    return out


def _width(group):
    """The width a `[...]` group names, or None when it is no range."""
    m = _RANGE.match(group[1:-1])
    if not m:
        return None
    hi = int(m.group(1))
    lo = int(m.group(2)) if m.group(2) is not None else hi
    return abs(hi - lo) + 1


def _bits(group):
    """A bit index in one form whatever its spelling: [3] and [3:3] alike."""
    m = _RANGE.match(group[1:-1])
    hi = int(m.group(1))
    lo = int(m.group(2)) if m.group(2) is not None else hi
    return f'[{hi}]' if hi == lo else f'[{hi}:{lo}]'


def wellen_path(size, ref, rng):
    """The path below its scopes under which wellen shows a variable, and
    its bit index ('' for none): `x[0]` of 32 bits is (['x', '[0]'], '')."""
    parts = re.split(r'(?=\[)', ref + rng)
    parts = [p for p in parts if p]
    bits = ''
    last = parts[-1]
    if len(parts) > 1 and last.startswith('[') and last.endswith(']') and _width(last) == size:
        bits = _bits(last)
        parts = parts[:-1]
    return parts, bits


def wellen_findings(vars):
    """What wellen's naming makes of the variables: array scopes that
    repeat their parent scope, and full names shown for more than one
    variable. Each finding is one line of text."""
    out = []
    shown = {}
    for v in vars:
        parts, bits = wellen_path(v.size, v.ref, v.rng)
        full = '.'.join(v.scopes + tuple(parts)) + bits
        if len(parts) > 1 and v.scopes and parts[0] == v.scopes[-1]:
            out.append(f'array scope doubled: {v.declared()} shows as {full}')
        shown.setdefault(full, []).append(v)
    for full, vs in shown.items():
        if len(vs) > 1:
            out.append(f'{len(vs)} variables shown as {full}: ' + ', '.join(_few(v.declared() for v in vs)))
    return out


def _few(items, most=4):
    items = list(items)
    if len(items) <= most:
        return items
    return items[:most] + [f'... {len(items) - most} more']
