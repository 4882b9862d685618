"""What the tool shares with the extension modules, written once on the Python
side: the strategy's name, the option labels and form fields that the installer
writes into the host's page and the module reads back from the saved form, the
per-user folder and form file and the red numbers of the wheel. (The tool's
statistics are graded_progression_sim.stats.)

The modules' side of the same texts is strategy/helpers/form_texts.hpp."""

STRATEGY = "Graded Progression"

#: The option labels of the host page's bet selector by bet key, in the page's order.
BET_LABELS = {
    "red": f"{STRATEGY} on Red",
    "black": f"{STRATEGY} on Black",
    "low": f"{STRATEGY} on 1-18",
    "high": f"{STRATEGY} on 19-36",
    "even": f"{STRATEGY} on Even",
    "odd": f"{STRATEGY} on Odd",
}

#: The strategy's bet keys for the tool's bet choices, and the option labels
#: of the host page for them.
BET_KEYS = {"red": "red", "black": "black", "even": "even", "odd": "odd", "1-18": "low",
            "19-36": "high"}
BETS = {choice: BET_LABELS[key] for choice, key in BET_KEYS.items()}

#: The form's fields: the bet selector and the raise percentage.
OPTION_FIELD = "option_menu_graded_progression"
PERCENTAGE_FIELD = "graded_progression_prog"

#: The per-user folder under APPDATA and the form data file in it.
USER_FOLDER = "Tallyhouse_Roulette"
FORM_FILE = "form_data.txt"

RED = frozenset({1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36})
