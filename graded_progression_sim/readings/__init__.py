"""How the tool's answers read: amounts, the engine's verdicts, and messages."""


def one_line(text):
    """A message folded onto one line, whatever its parts held."""
    return " ".join(str(text).split())
