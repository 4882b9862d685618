"""The commands of the graded-progression tool, one module each, none of which
imports another.

A command module defines ``register(commands)``, which adds its subparser
with ``cli.parser.add_command`` (that sets the function to run and the shared
``--json``/``--quiet`` options where the command asks for them), and the run
function, which takes the parsed arguments and an ``Output``. To add a command,
write its module here and name it in ``cli.COMMANDS``.

What they share lives below them: ``cli`` (the parser, the shared arguments
and their checks, the output, the errors and the stop signals), ``host_runs``
(the strategy module run against the simulated casino), ``engine_runs`` (the
odds engine's calls and their sizing), ``map_runs``, ``readings``, ``files``
and ``drawing``.
"""
