import os
import pathlib
import subprocess

import pytest

import vcd as vcdmod

ROOT = pathlib.Path(os.environ.get("SONDRAK_ROOT", pathlib.Path(__file__).resolve().parents[2]))
WDB2VCD = os.environ.get("WDB2VCD", str(ROOT / "build" / "wdb2vcd"))
WDB2FST = os.environ.get("WDB2FST", str(ROOT / "build" / "wdb2fst"))
GOLDEN = ROOT / "tests" / "golden"
DEMO = ROOT / "examples" / "demo.wdb"


def export(path, *args):
    """wdb2vcd's VCD of path, read back."""
    out = subprocess.run([WDB2VCD, "--no-date", *args, str(path)], capture_output=True, check=True)
    return vcdmod.Vcd(out.stdout.decode("latin-1"))


@pytest.fixture
def demo():
    import sondrak

    return sondrak.Waveform(str(DEMO))
