"""Waveforms of Vivado xsim databases (.wdb): scopes, variables and their
changes as NumPy arrays."""

from typing import Iterable, Literal, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

# A time: an int of database steps, or a number with a unit ("2.5us").
Time = Union[int, str]
# A value of one change: an int (bits up to 64 of only 0 and 1, integer), a
# float (real), or a str (bits with other letters or wider than 64, text, an
# enumeration's literal).
Value = Union[int, float, str]

VarKind = Literal["bits", "number", "logic", "integer", "real", "string", "enum"]

class FormatError(Exception):
    """The file is not a database the reader can read."""

class NotDatabaseError(FormatError):
    """The bytes are not a waveform database."""

class CutShortError(FormatError):
    """The database ends before the places it names."""

class DamagedError(FormatError):
    """The database's bytes do not fit the reader's model of it."""

class UnsupportedError(FormatError):
    """A version or construct the reader does not read."""

class NoMemoryError(FormatError, MemoryError):
    """Memory ran out while reading the database."""

class Scope:
    @property
    def name(self) -> str: ...
    @property
    def full_name(self) -> str: ...
    @property
    def kind(self) -> Literal["design", "record", "struct"]: ...
    @property
    def unit(self) -> Optional[str]:
        """What the design scope is an instance of (module, entity, process...)."""
    @property
    def parent(self) -> Optional[Scope]: ...
    def scopes(self) -> list[Scope]: ...
    def vars(self) -> list[Var]: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Var:
    @property
    def name(self) -> str: ...
    @property
    def full_name(self) -> str: ...
    @property
    def kind(self) -> VarKind: ...
    @property
    def width(self) -> int:
        """Letters for bits, number and logic; 32 for integer, 64 for real, 1 else."""
    @property
    def is_scalar(self) -> bool: ...
    @property
    def is_signed(self) -> bool:
        """A number read as two's complement (Verilog integer, int, byte)."""
    @property
    def range(self) -> Optional[tuple[int, int]]:
        """The declared (msb, lsb) of a vector."""
    @property
    def literals(self) -> Optional[list[str]]:
        """An enumeration's literals, by position."""
    @property
    def scope(self) -> Scope: ...
    @property
    def index(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

class Signal:
    @property
    def var(self) -> Var: ...
    @property
    def times(self) -> npt.NDArray[np.int64]:
        """The time of each change, in database steps (Waveform.timescale)."""
    @property
    def values(self) -> Union[npt.NDArray[np.uint64], npt.NDArray[np.int64], npt.NDArray[np.float64], list[str]]:
        """Each change's value, read-only: uint64 for bits of up to 64
        (int64 when signed), int64 for integers and enumeration positions,
        float64 for reals; a numpy.ma.MaskedArray whose masked values are
        those with other letters than 0 and 1 (x, z, u...); a list of str
        for strings and bits wider than 64."""
    def letters(self) -> Optional[list[str]]:
        """Each value of bits, number or logic as its letters."""
    @property
    def is_numeric(self) -> bool: ...
    def __len__(self) -> int: ...
    def value_at(self, time: Time) -> Optional[Value]:
        """The value in force at time; None before the first change."""
    def value_at_time(self, time: Time) -> Optional[Value]: ...
    def value_at_idx(self, index: int) -> Value: ...
    def all_changes(self) -> list[tuple[int, Value]]: ...

class Waveform:
    def __init__(
        self,
        path: str,
        *,
        begin: Optional[Time] = None,
        end: Optional[Time] = None,
        scopes: Optional[Sequence[str]] = None,
    ) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def time_unit(self) -> str:
        """One database step, as the file names it: ps, 100ps."""
    @property
    def timescale(self) -> tuple[int, str]:
        """One database step as (1, 10 or 100, unit)."""
    @property
    def begin(self) -> int: ...
    @property
    def end(self) -> Optional[int]: ...
    @property
    def unclosed(self) -> bool:
        """The simulation was never closed; the waveform ends where its pages do."""
    @property
    def cut_short(self) -> Optional[str]:
        """Where the file ends, when it was cut short (a copy taken while the
        simulator still wrote); the waveform then ends where the pages it
        holds do. None for a whole file."""
    @property
    def omitted(self) -> list[tuple[str, str]]:
        """The objects left out, each with its path and why."""
    def top_scopes(self) -> list[Scope]: ...
    def scopes(self) -> list[Scope]: ...
    def vars(self) -> list[Var]: ...
    def var(self, full_name: str) -> Var: ...
    def scope(self, full_name: str) -> Scope: ...
    def time(self, time: Time) -> int:
        """A time in database steps, rounded down to a step."""
    def get_signal(self, var: Union[Var, str]) -> Signal: ...
    def get_signal_from_path(self, full_name: str) -> Signal: ...
    def load_signals(self, vars: Iterable[Union[Var, str]]) -> list[Signal]:
        """The signals of vars, loaded in one pass over the pages."""
    def to_vcd(
        self,
        path: str,
        *,
        begin: Optional[Time] = None,
        end: Optional[Time] = None,
        scopes: Optional[Sequence[str]] = None,
        gtkw: Optional[str] = None,
        date: bool = False,
    ) -> None: ...
    def to_fst(
        self,
        path: str,
        *,
        begin: Optional[Time] = None,
        end: Optional[Time] = None,
        scopes: Optional[Sequence[str]] = None,
        gtkw: Optional[str] = None,
        date: bool = False,
    ) -> None: ...
