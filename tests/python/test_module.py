"""The module against the demo, the writer-made goldens and the real ones,
each read back from wdb2vcd's export of the same database."""

import errno
import os
import shutil
import subprocess
import sys
import threading

import numpy as np
import pytest

import sondrak
from compare import assert_same
from conftest import DEMO, GOLDEN, ROOT, export

WRITER = sorted(p for p in (GOLDEN / "writer").glob("*.wdb"))
REAL = sorted((GOLDEN / "real").glob("*.wdb"))


def test_demo_hierarchy(demo):
    assert demo.time_unit == "ps" and demo.timescale == (1, "ps")
    assert [s.full_name for s in demo.top_scopes()] == ["tb"]
    tb = demo.scope("tb")
    assert (tb.kind, tb.unit, tb.parent) == ("design", "entity", None)
    assert [s.name for s in tb.scopes()] == ["cfg", "dut"]
    assert demo.scope("tb.cfg").kind == "record"
    assert demo.scope("tb.dut").parent == tb
    assert [v.name for v in demo.scope("tb.cfg").vars()] == ["enable", "limit", "gain"]
    kinds = {v.full_name: v.kind for v in demo.vars()}
    assert kinds["tb.clk"] == "logic" and kinds["tb.state"] == "enum" and kinds["tb.temp"] == "real"
    assert kinds["tb.samples(1)"] == "integer" and kinds["tb.dut.count"] == "bits"
    count = demo.var("tb.dut.count")
    assert (count.width, count.range, count.scope) == (8, (7, 0), demo.scope("tb.dut"))
    assert demo.var("tb.state").literals == ["idle", "load", "count", "done"]
    assert demo.var("tb.clk").is_scalar and demo.var("tb.temp").literals is None
    # Handles of one entry are equal and hash alike, and differ from the rest.
    assert demo.var("tb.clk") == demo.vars()[0] and len({*demo.vars(), *demo.vars()}) == len(demo.vars())
    assert demo.var("tb.clk") != "tb.clk" and demo.var("tb.clk") != sondrak.Waveform(str(DEMO)).var("tb.clk")
    with pytest.raises(KeyError):
        demo.var("tb.nope")
    with pytest.raises(KeyError):
        demo.scope("tb.clk")


def test_demo_values(demo):
    state, count, samples, temp = demo.load_signals(["tb.state", "tb.dut.count", "tb.samples(1)", demo.var("tb.temp")])
    assert state.times.tolist() == [0, 10000, 20000, 50000]
    assert state.values.tolist() == [0, 1, 2, 3]
    assert state.value_at("55ns") == "done" and state.value_at(19999) == "load"
    # The counter starts undefined: that value is masked in the array, and
    # reads as its letters.
    assert count.values.mask.tolist() == [True, False, False, False, False]
    assert count.values.compressed().tolist() == [0, 1, 2, 3] and count.letters()[:2] == ["xxxxxxxx", "00000000"]
    assert count.value_at(0) == "xxxxxxxx" and count.value_at("40ns") == 3
    assert count.value_at_idx(-1) == 3 and count.all_changes()[1] == (10000, 0)
    assert samples.values.dtype == np.int64 and samples.values.tolist() == [0, -4]
    assert temp.values.dtype == np.float64 and temp.value_at("30ns") == 25.125
    assert demo.time("1.2ns") == 1200 and demo.time(7) == 7
    with pytest.raises(IndexError):
        count.value_at_idx(len(count))
    with pytest.raises(ValueError):
        count.value_at("soon")
    with pytest.raises(ValueError):
        count.value_at(-1)


def test_signal_outlives_waveform():
    sig = sondrak.Waveform(str(DEMO)).get_signal("tb.temp")
    values = sig.values
    del sig
    assert values.tolist() == [25.0, 25.125, 26.5]


def test_loaded_once_and_shared(demo):
    a = demo.get_signal("tb.clk")
    b, c = demo.load_signals(["tb.clk", "tb.clk"])
    assert a.times.tolist() == b.times.tolist() == c.times.tolist()
    assert np.shares_memory(a.times, b.times)


@pytest.mark.parametrize("path", [DEMO] + WRITER + REAL, ids=lambda p: p.name)
def test_same_as_vcd(path):
    # Files the exports refuse are the error tests' business.
    if path.with_suffix(".err").exists() and export_fails(path):
        pytest.skip("wdb2vcd refuses it")
    wave = sondrak.Waveform(str(path))
    vcd = export(path)
    if vcd.timescale:
        assert vcd.timescale.lstrip("0123456789") == wave.timescale[1]
    assert_same(wave, vcd)


def export_fails(path):
    from conftest import WDB2VCD

    return subprocess.run([WDB2VCD, "--no-date", str(path)], capture_output=True).returncode != 0


@pytest.mark.parametrize(
    "path, begin, end, scopes",
    [
        (DEMO, "15ns", "35ns", None),
        (DEMO, 20000, None, ["tb.cfg", "tb.dut"]),
        (DEMO, None, 9999, ["tb.dut"]),
        (DEMO, "12.5ns", "12.5ns", None),
        (GOLDEN / "real" / "mit-morteza-fifo-tb.wdb", "100ns", "1us", None),
    ],
)
def test_windows_and_scopes(path, begin, end, scopes):
    args = []
    if begin is not None:
        args.append("--begin=%s" % begin)
    if end is not None:
        args.append("--end=%s" % end)
    for s in scopes or []:
        args.append("--scope=" + s)
    wave = sondrak.Waveform(str(path), begin=begin, end=end, scopes=scopes)
    assert_same(wave, export(path, *args))


def test_window_checks(demo):
    with pytest.raises(ValueError):
        sondrak.Waveform(str(DEMO), begin="2ns", end="1ns")
    with pytest.raises(ValueError):
        sondrak.Waveform(str(DEMO), begin="99999999999999999999999ns")
    with pytest.raises(TypeError):
        sondrak.Waveform(str(DEMO), begin=1.5)
    wave = sondrak.Waveform(str(DEMO), begin="1.0001ns", end="2.5ns")
    assert (wave.begin, wave.end) == (1001, 2500)


def test_unclosed():
    path = GOLDEN / "real" / "ccby-balbi-shift-unclosed.wdb"
    wave = sondrak.Waveform(str(path))
    assert wave.unclosed and wave.vars()
    assert_same(wave, export(path))


def test_cut_short(tmp_path):
    # A copy taken while the simulator still wrote holds no page: nothing
    # to read, and the Waveform says where the file ends.
    wave = sondrak.Waveform(str(GOLDEN / "real" / "ccby-balbi-fir-truncated.wdb"))
    assert wave.cut_short == "cut short at 24247 bytes (arena record 5 at 0x5eb7 runs past the file)"
    assert wave.vars() == []
    # A closed database cut in its last pages: the waveform up to where the
    # arena whose pages end first ends, as the export writes it.
    cut = tmp_path / "rx-cut.wdb"
    cut.write_bytes((GOLDEN / "real" / "mit-morteza-rx-tb.wdb").read_bytes()[:1700000])
    wave = sondrak.Waveform(str(cut))
    assert wave.cut_short.startswith("cut short at 1700000 bytes (")
    assert wave.vars() and wave.end == 0
    assert_same(wave, export(cut))
    assert sondrak.Waveform(str(DEMO)).cut_short is None


def garble_page(data):
    """Garbles the deflate stream of the last page."""
    start = max(i for i in range(len(data) - 1) if data[i : i + 2] in (b"\x78\x9c", b"\x78\x01", b"\x78\xda"))
    data[start + 2 : start + 40] = b"\xff" * 38


def damaged(tmp_path, name, edit):
    data = bytearray(DEMO.read_bytes())
    edit(data)
    p = tmp_path / name
    p.write_bytes(bytes(data))
    return p


@pytest.mark.parametrize(
    "name, edit, exc",
    [
        ("empty.wdb", lambda d: d.clear(), sondrak.NotDatabaseError),
        ("text.wdb", lambda d: d.__setitem__(slice(None), b"not a waveform\n" * 100), sondrak.NotDatabaseError),
        ("cut.wdb", lambda d: d.__delitem__(slice(len(d) // 2, None)), sondrak.CutShortError),
        ("page.wdb", garble_page, sondrak.DamagedError),
    ],
)
def test_format_errors(tmp_path, name, edit, exc):
    path = damaged(tmp_path, name, edit) if edit else GOLDEN / "real" / name
    with pytest.raises(exc) as e:
        wave = sondrak.Waveform(str(path))
        wave.load_signals(wave.vars())
    assert isinstance(e.value, sondrak.FormatError)
    # The message is the reader's, as wdb2vcd prints it.
    from conftest import WDB2VCD

    out = subprocess.run([WDB2VCD, str(path)], capture_output=True)
    assert out.stderr.decode().strip() == "wdb2vcd: " + str(e.value)


@pytest.mark.parametrize(
    "path, exc, code",
    [
        ("/nonexistent/x.wdb", FileNotFoundError, errno.ENOENT),
        (str(GOLDEN), IsADirectoryError, errno.EISDIR),
    ],
)
def test_os_errors(path, exc, code):
    with pytest.raises(exc) as e:
        sondrak.Waveform(path)
    assert e.value.errno == code and path in e.value.strerror


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_permission(tmp_path):
    p = tmp_path / "locked.wdb"
    shutil.copy(DEMO, p)
    p.chmod(0)
    with pytest.raises(PermissionError):
        sondrak.Waveform(str(p))


def test_to_vcd_is_the_export(tmp_path):
    from conftest import WDB2VCD

    wave = sondrak.Waveform(str(DEMO), scopes=["tb.dut"])
    for kwargs, args in [
        ({}, ["--scope=tb.dut"]),
        ({"begin": "10ns", "end": 40000, "scopes": ["tb"]}, ["--begin=10ns", "--end=40000", "--scope=tb"]),
    ]:
        out = tmp_path / "a.vcd"
        wave.to_vcd(str(out), gtkw=str(tmp_path / "a.gtkw"), **kwargs)
        ref = tmp_path / "b.vcd"
        subprocess.run([WDB2VCD, "--no-date", "-o", str(ref), "--gtkw=" + str(tmp_path / "b.gtkw"), *args, str(DEMO)],
                       check=True)
        assert out.read_bytes() == ref.read_bytes()
        assert (tmp_path / "a.gtkw").read_text().replace("a.vcd", "b.vcd") == (tmp_path / "b.gtkw").read_text()
    with pytest.raises(FileNotFoundError):
        wave.to_vcd(str(tmp_path / "no" / "x.vcd"))
    assert not list((tmp_path).glob("no*"))


def test_to_fst_is_the_export(tmp_path):
    from conftest import WDB2FST

    wave = sondrak.Waveform(str(DEMO))
    for kwargs, args in [({}, []), ({"begin": "10ns", "scopes": ["tb.dut"]}, ["--begin=10ns", "--scope=tb.dut"])]:
        out = tmp_path / "a.fst"
        wave.to_fst(str(out), gtkw=str(tmp_path / "a.gtkw"), **kwargs)
        ref = tmp_path / "b.fst"
        subprocess.run([WDB2FST, "--no-date", "-o", str(ref), "--gtkw=" + str(tmp_path / "b.gtkw"), *args, str(DEMO)],
                       check=True)
        assert out.read_bytes() == ref.read_bytes()
        assert (tmp_path / "a.gtkw").read_text().replace("a.fst", "b.fst") == (tmp_path / "b.gtkw").read_text()
    with pytest.raises(FileNotFoundError):
        wave.to_fst(str(tmp_path / "no" / "x.fst"))
    assert not list((tmp_path).glob("no*"))


def test_threads():
    # Loads from several threads at once on one Waveform wait for each
    # other and each gets every signal whole.
    path = GOLDEN / "real" / "mit-morteza-rx-tb.wdb"
    wave = sondrak.Waveform(str(path))
    ref = [s.times.tolist() for s in sondrak.Waveform(str(path)).load_signals([v.full_name for v in wave.vars()])]
    names = [v.full_name for v in wave.vars()]
    results = {}

    def load(k):
        # Each thread asks for the variables in another order.
        order = names[k:] + names[:k]
        got = {s.var.full_name: s.times.tolist() for s in wave.load_signals(order)}
        results[k] = [got[n] for n in names]

    threads = [threading.Thread(target=load, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(results[k] == ref for k in range(4))


def test_example():
    out = subprocess.run([sys.executable, str(ROOT / "examples" / "check_demo.py"), str(DEMO)], capture_output=True,
                         text=True)
    assert out.returncode == 0, out.stderr
    assert "reached done at 50 ns" in out.stdout
