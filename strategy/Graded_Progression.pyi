"""Graded Progression betting strategy for the roulette host."""

from types import ModuleType
from typing import Any

Wheel_Pilot: ModuleType
time: ModuleType
datetime: type
os: ModuleType
Chance_Sheet: ModuleType
Curve_View: ModuleType
math: ModuleType
json: ModuleType
random: ModuleType

Amount = int | float

def read_data_from_file(file_path: str, /) -> Any: ...
def process_graded_progression(data: Any, /) -> tuple[Any, Any]: ...
def round_number(number: Amount, casino: Any, table: Any, currency: Any, direction: str) -> Amount: ...
def Graded_Progression_Strategy(
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: Amount,
    initial_balance: Amount,
    goal: Amount,
    max_loss: Amount,
    number: int | float | list[Any],
    to_addr: str,
    version: Any,
    liveStats: Any,
) -> None: ...
def Graded_Progression_Simulator(base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount) -> str: ...
def Graded_Progression_Percentage(base_unit: Amount, initial_balance: Amount, goal: Amount, max_loss: Amount) -> float: ...
def Graded_Progression_Optimal_Base_Unit(
    casino: Any, table: Any, currency: Any, initial_balance: Amount, goal: Amount, max_loss: Amount
) -> tuple[Amount, float]: ...
