"""What a test bench checks on its waveform once the simulation is over:
did the state machine reach done, and what did the counter hold then?

    PYTHONPATH=build/python python3 examples/check_demo.py examples/demo.wdb
"""

import sys

import numpy as np

import sondrak

wave = sondrak.Waveform(sys.argv[1] if len(sys.argv) > 1 else "examples/demo.wdb")
state, count, clk = wave.load_signals(["tb.state", "tb.dut.count", "tb.clk"])

# An enumeration's values are the positions of its literals.
done = state.var.literals.index("done")
hits = np.flatnonzero(state.values == done)
if len(hits) == 0:
    sys.exit("the state machine never reached done")
at = int(state.times[hits[0]])
print("reached done at %g ns" % (at / 1000))

# The counter must have left its undefined reset value by then and count up.
value = count.value_at(at)
if not isinstance(value, int):
    sys.exit("count is %s when the state machine is done" % value)
print("count is %d then" % value)

# The clock toggles every 5 ns: its rising edges are where it becomes 1.
rising = clk.times[clk.values == 1]
periods = np.unique(np.diff(rising))
print("clock period %s ps" % ", ".join(str(p) for p in periods))
if len(periods) != 1:
    sys.exit("the clock's period varies")
