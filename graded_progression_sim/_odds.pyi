# The native odds engine; graded_progression_sim.odds is its documented face.
# A setting is (base_unit, initial_balance, goal, max_loss, percentage, step,
# live_rounding, table_max, la_partage[, max_spins[, zeros]]); a session still
# going after max_spins spins (no limit when left out or None) ends as
# "spin_limit"; zeros is 1 (37 pockets, the default) or 2 (38, pocket 37 is 00;
# never with La Partage). The
# max_spins argument of simulate and rank, when given, is every setting's.
# `cancel` is None or a callable, called every few hundredths of a second while
# a run goes on: when it raises, the run stops with its exception (Ctrl-C
# stops it with KeyboardInterrupt).
from typing import Any, Callable, Sequence, Union

Setting = Union[tuple[float, float, float, float, float, float, bool, float, bool],
                tuple[float, float, float, float, float, float, bool, float, bool, int | None],
                tuple[float, float, float, float, float, float, bool, float, bool, int | None,
                      int]]
Cancel = Callable[[], object] | None

# A run of simulate paused part way (the "run" of its answer with "paused" true).
PausedRun = Any

BLOCK_SESSIONS: int
PILOT_SESSIONS: int
MAX_RUN_SESSIONS: int
DEFAULT_MAX_SPINS: int
AMOUNT_LIMIT: int
Z95: float

def simulate(setting: Setting, sessions: int, precision: float, seed: int, threads: int,
             limit: int, max_spins: int | None = ..., cancel: Cancel = ...,
             resume: PausedRun | None = ..., pause: int | None = ...) -> dict[str, Any]: ...
def goes_on(paused: PausedRun, setting: Setting, sessions: int, precision: float, seed: int,
            threads: int, limit: int, max_spins: int | None = ...) -> bool: ...
def terms(setting: Setting) -> dict[str, float]: ...
def plan_sessions(variance: float, precision: float, limit: int) -> int: ...
def exact(setting: Setting, budget: int, tolerance: float, max_sweeps: int,
          cancel: Cancel = ...) -> dict[str, Any]: ...
def check_budget(budget: int) -> int: ...
def chain_size_estimate(setting: Setting) -> float: ...
def compare(setting: Setting, play: str, budget: int, max_sweeps: int | None = ...,
            cancel: Cancel = ...) -> dict[str, Any]: ...
def rank(settings: Sequence[Setting], sessions: int, precision: float, seed: int, threads: int,
         limit: int, max_spins: int | None = ..., cancel: Cancel = ...) -> dict[str, Any]: ...
def difference(a: Setting, b: Setting, sessions: int, seed: int, threads: int,
               max_spins: int | None = ..., cancel: Cancel = ...) -> dict[str, Any]: ...
def kernel(name: str = ...) -> str: ...
def available_kernels() -> list[str]: ...
def play_pockets(setting: Setting, pockets: Sequence[int], then: int,
                 max_spins: int | None = ...) -> tuple[list[tuple[int, float, float, int, float]], str, float,
                                     float]: ...
def stream(seed: int, session: int, count: int, zeros: int = ...) -> list[int]: ...
def replay_host_estimates(settings: Sequence[Setting], internal_state: tuple[int, ...],
                          sessions: int, cancel: Cancel = ...) -> tuple[list[int],
                                                                    tuple[int, ...]]: ...
def base_unit_eligibility(base_unit: float, initial_balance: float, goal: float,
                          max_loss: float) -> str | None: ...
def stake_moves(balance: float, stake: float) -> bool: ...
