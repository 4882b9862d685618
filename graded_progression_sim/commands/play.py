"""``play``: one live session of the strategy on a simulated casino table.

Everything the user gives is checked before the first spin. The session then
runs through the strategy module against the simulated host, which follows it
through the host's live graph (the strategy hands its curve to the graph as it
grows; ``--live-stats`` only decides whether a window shows it). When the
session has ended, its curve, picture, records and report e-mail are written
into the data folder together, or, if anything fails, not at all.
"""

from ..cli.arguments import load_casinos
from ..cli.parser import add_command
from ..cli.play_options import add_play_options, check
from ..host_runs.live_session import Play


def register(commands):
    parser = add_command(
        commands, "play", run, json_output=True,
        help="play one live session on a simulated table",
        description="Plays one live session of the strategy on a simulated table (a "
                    "single-zero wheel, or a double-zero one where the casino list says so) "
                    "and writes its balance curve (PNG and CSV), its session records (CSV) and "
                    "its report e-mail (an .eml file) into the data folder, all together once "
                    "the session has ended.")
    add_play_options(parser)
    return parser


def run(args, output):
    casinos = load_casinos(args.casinos)
    spec, form, folder, setting = check(args, casinos)
    return Play(args, output, casinos, spec, form, folder, setting).play()
