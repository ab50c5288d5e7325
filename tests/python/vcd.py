"""A small VCD reader for the tests: each variable's changes, by full name,
as the export wrote them."""

import re


def _unescape(s):
    out = bytearray()
    i = 0
    simple = {"a": 7, "b": 8, "f": 12, "n": 10, "r": 13, "t": 9, "v": 11, "'": 39, '"': 34, "\\": 92, "?": 63}
    while i < len(s):
        c = s[i]
        if c != "\\":
            out += c.encode("latin-1")
            i += 1
        elif s[i + 1] in simple:
            out.append(simple[s[i + 1]])
            i += 2
        else:
            out.append(int(s[i + 1 : i + 4], 8))
            i += 4
    return bytes(out)


class Vcd:
    def __init__(self, text):
        self.timescale = None
        self.vars = {}  # full name -> (type, width, range text)
        self.changes = {}  # full name -> [(time, value text)]
        self.order = []  # full names in the order declared
        ids = {}
        scopes = []
        lines = iter(text.splitlines())
        for line in lines:
            if line.startswith("$timescale"):
                self.timescale = line.split()[1]
            elif line.startswith("$scope"):
                scopes.append(line.split()[2])
            elif line.startswith("$upscope"):
                scopes.pop()
            elif line.startswith("$var"):
                f = line.split()
                rng = f[5] if len(f) > 6 and f[5].startswith("[") else ""
                name = ".".join(scopes + [f[4]])
                self.vars[name] = (f[1], int(f[2]), rng)
                self.order.append(name)
                ids[f[3]] = name
                self.changes[name] = []
            elif line.startswith("$enddefinitions"):
                break
        time = None
        for line in lines:
            if not line or line.startswith("$"):
                continue
            c = line[0]
            if c == "#":
                time = int(line[1:])
            elif c in "brs":
                value, ident = line[1:].rsplit(" ", 1)
                self.changes[ids[ident]].append((time, c + value))
            else:
                self.changes[ids[line[1:]]].append((time, c))

    def value_text(self, name, i):
        """Change i's value as the module gives it: letters, an int, a float
        or the bytes of a string."""
        kind = self.vars[name][0]
        v = self.changes[name][i][1]
        if v[0] == "r":
            return float(v[1:])
        if v[0] == "s":
            return _unescape(v[1:])
        return v[1:] if v[0] == "b" else v
