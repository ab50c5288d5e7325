"""The module's line of `make bench`: every signal of a database loaded as
arrays in one call, as a script that checks a whole run would.

    python3 load_signals.py DB.wdb

It runs from the benchmark's build directory, where the module lies in
../python; it prints the changes it holds and the bytes of their arrays.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

import numpy as np  # noqa: E402

import sondrak  # noqa: E402

wave = sondrak.Waveform(sys.argv[1])
signals = wave.load_signals(wave.vars())
changes = sum(len(s) for s in signals)
held = 0
for s in signals:
    held += s.times.nbytes
    if s.is_numeric:
        v = s.values
        held += v.nbytes + (v.mask.nbytes if isinstance(v, np.ma.MaskedArray) else 0)
text = sum(not s.is_numeric for s in signals)
print("signals %d changes %d bytes %d text %d" % (len(signals), changes, held, text))
