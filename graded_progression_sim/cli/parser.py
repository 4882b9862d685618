"""The command line's parser: argparse's, whose own errors are a ``UsageError``,
and ``add_command``, a command's subparser with the shared options."""

import argparse

from .errors import UsageError


class ArgumentParser(argparse.ArgumentParser):
    """argparse's parser, with its errors raised as ``UsageError``."""

    def error(self, message):
        raise UsageError(message, self.prog)


def add_command(commands, name, run, *, help, description, json_output=False, epilog=None):
    """Adds the subparser of one command; ``run(args, output)`` does its work."""
    parser = commands.add_parser(name, help=help, description=description, epilog=epilog,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.set_defaults(run=run, command_parser=parser)
    if json_output:
        parser.add_argument("--json", action="store_true",
                            help="print the results as one JSON object")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress display or notes on standard error")
    return parser

