"""``report``: one self-contained HTML page of the sessions in a data folder."""

import argparse
from pathlib import Path

from ..cli.arguments import add_casinos_option, check_file_name, check_folder, load_casinos
from ..cli.errors import Failure, UsageError
from ..cli.output import brief, shown, write_beside_answer
from ..cli.parser import add_command
from ..readings.amounts import counted, money
from ..files import DEFAULT_DATA

DEFAULT_PAGE = "report.html"
#: Sessions the odds engine plays for the prediction beside the profits.
PREDICTION_SESSIONS = 200_000


def register(commands):
    parser = add_command(
        commands, "report", run, json_output=True,
        help="one HTML page of the sessions played into a data folder",
        description="Reads the records of a data folder and writes one self-contained HTML "
                    "page (pictures embedded, nothing fetched from a network): the sessions "
                    "played, wins and losses with a 95% interval, the total and per-session "
                    "profit, the bankroll across sessions, the distribution of session "
                    "profits beside what the odds engine predicts for the most played "
                    "setting, and the table of sessions.")
    parser.add_argument("--data-dir", default=DEFAULT_DATA, metavar="DIR",
                        help=f"the data folder that play wrote (default ./{DEFAULT_DATA})")
    parser.add_argument("--output", type=Path, metavar="FILE",
                        help=f"the page to write (default DIR/{DEFAULT_PAGE})")
    parser.add_argument("--no-engine", dest="engine", action="store_false",
                        help="leave out the odds engine's prediction")
    add_casinos_option(parser)
    return parser


def predictor(casinos):
    """The odds engine's answer for a setting of the records, on the table's live
    rules as play plays them."""
    from ..engine_runs.calls import Rules, engine, engine_call

    def predict(setting, played):
        from ..drawing.report_page import Prediction

        casino, table, currency, base_unit, balance, goal, max_loss, percentage = setting
        args = argparse.Namespace(casino=casino, table=table, currency=currency, live=True,
                                  percentage=percentage)
        try:
            rules = Rules(args, casinos)
        except UsageError:
            return None          # a table the casino list no longer holds
        odds = engine()
        try:
            answer = engine_call(lambda: odds.session_odds(
                odds.Setting(base_unit=base_unit, balance=balance, goal=goal,
                             max_loss=max_loss, **rules.fields),
                sessions=PREDICTION_SESSIONS, seed=0))
        except UsageError:
            return None          # a setting the engine cannot play: the page goes without
        if not answer.final_balance:
            return None
        start = round(balance, 2)
        return Prediction(setting=setting, sessions=played, success=answer.success,
                          success_low=answer.success_low, success_high=answer.success_high,
                          exact=bool(answer.exact), engine_sessions=answer.sessions,
                          expected_profit=answer.expected_profit,
                          profits=[(round(b - start, 2), p) for b, p in answer.final_balance])
    return predict


def run(args, output):
    from ..files.records import RecordFileError, check_records
    from ..drawing.report_page import (RecordsUnreadable, left_out_text, page, read_records,
                                       skipped_text, summarise, unfinished_text)

    folder = Path(args.data_dir)
    records = folder / "records"
    try:
        played = (records / "sessions-detail.csv").is_file()
    except OSError as error:     # a name too long for the system, for one
        raise UsageError(f"--data-dir {brief(folder)}: {error.strerror or error}") from None
    if not played:
        raise UsageError(f"--data-dir {brief(folder)} holds no sessions: play writes them "
                         f"there (graded-progression play --data-dir {brief(folder)})")
    target = args.output if args.output is not None else folder / DEFAULT_PAGE
    if target.suffix.lower() not in (".html", ".htm"):
        raise UsageError(f"--output {shown(target)}: the page is written as HTML: give a name "
                         "that ends in .html")
    check_file_name(target, "--output")
    if target.is_dir():
        raise UsageError(f"--output {shown(target)} is a folder: name the page's file")
    check_folder(target.parent, "--output")
    casinos = load_casinos(args.casinos) if args.engine else None
    try:
        check_records(folder)
        sessions, skipped = read_records(records)
    except (RecordFileError, RecordsUnreadable) as error:
        raise UsageError(f"--data-dir {brief(folder)}: {error}") from None
    except OSError as error:
        raise Failure(f"cannot read the records in {brief(folder)}: "
                      f"{error.strerror or error}") from None
    if not sessions:
        raise UsageError(f"--data-dir {brief(folder)} holds no sessions yet")
    output.note("Setting the odds engine's prediction beside the sessions ...")
    summary = summarise(sessions, predictor(casinos) if args.engine else None, skipped)
    text = page(summary, folder_name=shown(folder))
    unwritten = write_beside_answer([(target, text.encode("utf-8"))])
    currency = summary.currency
    interval = summary.win_interval
    others = "".join(f", {n} {result.lower()}" for result, n in sorted(summary.other.items()))
    output.line(f"Report of {counted(summary.played, 'session')}: "
                f"{summary.won} won, {summary.lost} lost{others}; total profit "
                f"{money(summary.total_profit, currency)}, "
                f"{money(summary.per_session, currency)} a session")
    if summary.unfinished:
        finished = len(summary.finished)
        output.line(f"Judged: {finished} of {summary.played} sessions, those that ended by "
                    f"their own rules; {unfinished_text(summary)}, counted apart: neither "
                    "won nor lost")
    if summary.left_out:
        output.line(f"Not counted: {left_out_text(summary)}, played in another currency "
                    f"than {currency}")
    if skipped:
        output.line(f"Left out: {counted(len(skipped), 'row')} that the record files do not "
                    f"pair or hold whole: {skipped_text(summary)}")
    if unwritten is None:
        output.line(f"Page: {shown(target)}")
    prediction = summary.prediction
    output.emit({
        "sessions": summary.played, "won": summary.won, "lost": summary.lost,
        "other": dict(summary.other), "currency": currency,
        "left_out": dict(summary.left_out),
        "finished": len(summary.finished), "unfinished": dict(summary.unfinished),
        "skipped": summary.skipped,
        "win_interval_percent": ([round(100 * x, 1) for x in interval] if interval
                                 else None),
        "total_profit": summary.total_profit, "profit_per_session": summary.per_session,
        "engine_success": prediction.success if prediction else None,
        "page": str(target.resolve()) if unwritten is None else None})
    if unwritten is not None:
        raise unwritten
    return 0
