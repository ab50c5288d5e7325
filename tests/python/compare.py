"""Checks that a Waveform holds, signal by signal, what wdb2vcd writes."""

import math

import numpy as np


def letters(value, width):
    if isinstance(value, int):
        return format(value & ((1 << width) - 1), "0%db" % width)
    return value


def as_vcd(var, value):
    """A module value in the form Vcd.value_text gives."""
    kind = var.kind
    if kind in ("bits", "number", "logic"):
        if isinstance(value, int):
            # A signed number reads as two's complement, anything else as unsigned.
            lo = -(1 << (var.width - 1)) if var.is_signed else 0
            assert lo <= value < lo + (1 << var.width), (var.full_name, value)
        return letters(value, var.width)
    if kind == "integer":
        assert -(1 << 31) <= value < 1 << 31
        return letters(value, 32)
    if kind == "real":
        return value
    return value.encode("latin-1")


def same_real(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


def assert_same(wave, vcd):
    """Every variable of wave has the name, kind and changes of its $var."""
    variables = wave.vars()
    assert [v.full_name for v in variables] == vcd.order
    signals = wave.load_signals(variables)
    for var, sig in zip(variables, signals):
        name = var.full_name
        vtype, width, rng = vcd.vars[name]
        expect_type = {"bits": "wire", "logic": "wire", "number": "integer", "integer": "integer",
                       "real": "real", "string": "string", "enum": "string"}[var.kind]
        assert vtype == expect_type, name
        if var.kind not in ("string", "enum"):
            assert width == var.width, name
        assert rng == ("[%d:%d]" % var.range if var.range else ""), name
        changes = vcd.changes[name]
        assert sig.times.tolist() == [t for t, _ in changes], name
        got = sig.all_changes()
        assert len(sig) == len(changes) == len(got), name
        for i, (t, value) in enumerate(got):
            want = vcd.value_text(name, i)
            have = as_vcd(var, value)
            if var.kind == "real":
                assert same_real(have, want), (name, t, have, want)
            else:
                assert have == want, (name, t, have, want)
        check_arrays(var, sig, got)


def check_arrays(var, sig, changes):
    """The arrays hold what the changes say, typed as promised."""
    values = sig.values
    if var.kind in ("bits", "number", "logic"):
        assert sig.letters() == [letters(v, var.width) for _, v in changes]
    if not sig.is_numeric:
        assert isinstance(values, list) and len(values) == len(changes)
        if var.kind in ("bits", "number", "logic"):
            assert var.width > 64 and values == sig.letters()
        return
    assert values.shape == (len(changes),)
    # A value that is no number (x, z, u...) is masked, and only such a one.
    text = [var.kind in ("bits", "number", "logic") and isinstance(v, str) for _, v in changes]
    assert np.ma.getmaskarray(values).tolist() == text
    if var.kind == "real":
        assert values.dtype == "float64"
        assert all(same_real(a, b) for a, b in zip(values.tolist(), [v for _, v in changes]))
    elif var.kind == "enum":
        assert values.dtype == "int64"
        assert [var.literals[p] if p < len(var.literals) else "" for p in values.tolist()] == [v for _, v in changes]
    else:
        assert values.dtype == ("int64" if var.kind == "integer" or var.is_signed else "uint64")
        assert np.ma.getdata(values).tolist() == [0 if t else v for (_, v), t in zip(changes, text)]
    assert not np.ma.getdata(values).flags.writeable
