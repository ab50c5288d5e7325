"""A small reader of the VCD files wdb2vcd writes: declarations and changes.

It reads what the checks need and no more: scopes, each $var with its type,
size, reference and optional range, the timescale, and each variable's
changes as (time, kind, text), where kind is the letter of the value's form
(b vector, r real, s string, v a scalar's letter). Whatever it does not
understand ends the reading with VcdError naming the line, so that a
malformed export is a finding and not a silent gap.
"""

import re


class VcdError(Exception):
    pass


class Var:
    """One $var line, in declaration order."""

    def __init__(self, index, scopes, vtype, size, ident, ref, rng):
        self.index = index      # position among the $var lines
        self.scopes = scopes    # tuple of scope names, outermost first
        self.vtype = vtype      # wire, reg, integer, real, string, ...
        self.size = size        # the declared width
        self.ident = ident
        self.ref = ref          # the reference as written, x or x[0]
        self.rng = rng          # the range token after it, [7:0], or ''

    def declared(self):
        """The variable as the VCD spells it, for messages."""
        path = '.'.join(self.scopes + (self.ref,))
        return f'{path} {self.rng}' if self.rng else path


class Vcd:
    def __init__(self):
        self.unit = ''        # s, ms, us, ns, ps, fs
        self.multiplier = 1   # 1, 10 or 100
        self.vars = []
        self.changes = {}     # identifier -> [(time, kind, text)]
        self.end = 0          # the last time stamp


_TIMESCALE = re.compile(r'^(1|10|100)\s*(s|ms|us|ns|ps|fs)$')


def parse(data):
    """Reads a VCD from bytes."""
    vcd = Vcd()
    scopes = []
    tokens = data.split()
    n = len(tokens)
    i = 0

    def upto_end(i):
        j = i
        while j < n and tokens[j] != b'$end':
            j += 1
        if j == n:
            raise VcdError(f'{tokens[i - 1].decode(errors="replace")} without $end')
        return j

    # Declarations.
    while True:
        if i == n:
            raise VcdError('no $enddefinitions')
        tok = tokens[i]
        i += 1
        if tok == b'$scope':
            j = upto_end(i)
            if j - i != 2:
                raise VcdError('$scope is not "$scope kind name $end"')
            scopes.append(tokens[i + 1].decode('latin-1'))
            i = j + 1
        elif tok == b'$upscope':
            if not scopes:
                raise VcdError('$upscope outside every scope')
            scopes.pop()
            i = upto_end(i) + 1
        elif tok == b'$var':
            j = upto_end(i)
            f = [t.decode('latin-1') for t in tokens[i:j]]
            if len(f) not in (4, 5) or not f[1].isdigit():
                raise VcdError('$var is not "$var type size id reference [range] $end": ' + ' '.join(f))
            vcd.vars.append(Var(len(vcd.vars), tuple(scopes), f[0], int(f[1]), f[2], f[3],
                                f[4] if len(f) == 5 else ''))
            vcd.changes.setdefault(f[2], [])
            i = j + 1
        elif tok == b'$timescale':
            j = upto_end(i)
            text = b''.join(tokens[i:j]).decode('latin-1')
            m = _TIMESCALE.match(text)
            if not m:
                raise VcdError(f'timescale {text!r}')
            vcd.multiplier, vcd.unit = int(m.group(1)), m.group(2)
            i = j + 1
        elif tok == b'$enddefinitions':
            i = upto_end(i) + 1
            break
        elif tok.startswith(b'$'):
            i = upto_end(i) + 1
        else:
            raise VcdError(f'{tok.decode(errors="replace")} among the declarations')
    if scopes:
        raise VcdError('a $scope is not closed')

    # Changes.
    now = 0
    changes = vcd.changes
    while i < n:
        tok = tokens[i]
        i += 1
        c = tok[:1]
        if c == b'#':
            t = int(tok[1:])
            if t < now:
                raise VcdError(f'time goes back at {tok.decode()}')
            now = t
            vcd.end = t
        elif c in (b'b', b'B', b'r', b'R', b's', b'S'):
            if i == n:
                raise VcdError(f'{tok.decode(errors="replace")} without an identifier')
            ident = tokens[i].decode('latin-1')
            i += 1
            if ident not in changes:
                raise VcdError(f'value for the unknown identifier {ident}')
            changes[ident].append((now, c.lower().decode(), tok[1:]))
        elif c == b'$':
            if tok == b'$comment':
                i = upto_end(i) + 1
            elif tok not in (b'$dumpvars', b'$dumpall', b'$dumpon', b'$dumpoff', b'$end'):
                raise VcdError(f'{tok.decode(errors="replace")} among the changes')
        elif c in b'01xzXZuUwWlLhH-':
            ident = tok[1:].decode('latin-1')
            if ident not in changes:
                raise VcdError(f'value for the unknown identifier {ident}')
            changes[ident].append((now, 'v', tok[:1]))
        else:
            raise VcdError(f'unknown token {tok.decode(errors="replace")}')
    return vcd


_ESCAPES = {ord('a'): 7, ord('b'): 8, ord('f'): 12, ord('n'): 10, ord('r'): 13, ord('t'): 9, ord('v'): 11}


def unescape(s):
    """The bytes of a string value as GTKWave reads its escapes."""
    out = bytearray()
    i, n = 0, len(s)
    while i < n:
        c = s[i]
        i += 1
        if c != 0x5C or i == n:
            out.append(c)
            continue
        c = s[i]
        i += 1
        if c in _ESCAPES:
            out.append(_ESCAPES[c])
        elif 0x30 <= c <= 0x37 and i + 2 <= n and all(0x30 <= d <= 0x37 for d in s[i:i + 2]):
            out.append(((c - 0x30) * 64 + (s[i] - 0x30) * 8 + (s[i + 1] - 0x30)) & 0xFF)
            i += 2
        elif c in (0x78, 0x58) and i + 2 <= n and all(chr(d) in '0123456789abcdefABCDEF' for d in s[i:i + 2]):
            out.append(int(s[i:i + 2], 16))
            i += 2
        else:
            out.append(c)
    return bytes(out)
