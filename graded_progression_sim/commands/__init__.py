"""The commands of the graded-progression tool, one module each.

A command module defines ``register(commands)``, which adds its subparser
with ``common.add_command`` (that sets the function to run and the shared
``--json``/``--quiet`` options where the command asks for them), and the run
function, which takes the parsed arguments and an ``Output``. To add a command,
write its module here and name it in ``cli.COMMANDS``.

Shared pieces live in ``common``: amounts and their checks, table choice, the
one-line usage error (exit 2), plain failures (exit 1), the JSON and quiet
output, the progress bar and the guarded writing of files.
"""
