"""``install-ui``: a copy of the host page with the strategy's inputs installed."""

import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from ..shared_constants import OPTION_FIELD
from ..cli.arguments import check_folder
from ..cli.errors import Failure, UsageError, one_line
from ..cli.output import shown, write_together
from ..cli.parser import add_command
from ..shared_constants import STRATEGY

HOST_PAGE = Path(__file__).resolve().parent.parent / "host_page"
PAGE_FILES = ("index.html", "scripts.js")

#: The page's ids that a full installation puts into index.html exactly once.
INSTALLED_IDS = ("graded_progression_container", "graded_progression_prog_container",
                 OPTION_FIELD, "graded_progression_prog_input")

# The installer edits the web files in the folder that sys._MEIPASS names, once
# per process: a fresh interpreter runs it.
INSTALLER = "import sys; sys._MEIPASS = sys.argv[1]; import Add_strategy_Graded_Progression"


def register(commands):
    parser = add_command(
        commands, "install-ui", run,
        help="copy the host page and install the strategy's inputs into it",
        description="Copies the stand-in host page (index.html, scripts.js, styles.css) to "
                    "FOLDER and runs the strategy's installer on the copy. Nothing is written "
                    "to FOLDER unless the installation succeeds.")
    parser.add_argument("folder", metavar="FOLDER", help="where to put the page")
    parser.add_argument("--force", action="store_true",
                        help="replace a page that is already there with a fresh copy")
    return parser


def missing_parts(folder):
    page = (folder / "index.html").read_text(encoding="utf-8")
    script = (folder / "scripts.js").read_text(encoding="utf-8")
    missing = [name for name in INSTALLED_IDS if page.count(f'id="{name}"') != 1]
    if f'value="{STRATEGY}"' not in page:
        missing.append("the strategy selector entry")
    missing += [needed for needed in ("toggleGradedProgressionOptions();", "function setRequired")
                if needed not in script]
    return missing


def run(args, output):
    folder = check_folder(args.folder, "FOLDER")
    existing = [name for name in PAGE_FILES if (folder / name).exists()]
    if existing and not args.force:
        raise UsageError(f"{shown(folder)} already holds {' and '.join(existing)}: use --force "
                         "to replace the page there with a fresh copy of the host page")
    if not HOST_PAGE.is_dir():
        raise Failure(f"the stand-in host page is missing from {HOST_PAGE}")
    with tempfile.TemporaryDirectory(prefix="graded-progression-page-") as staging:
        staged = Path(staging) / "page"
        shutil.copytree(HOST_PAGE, staged, ignore=shutil.ignore_patterns("__pycache__"))
        completed = subprocess.run([sys.executable, "-c", INSTALLER, str(staged)],
                                   capture_output=True, text=True)
        for line in completed.stdout.splitlines():
            output.line(f"installer: {line}")
        if completed.returncode != 0:
            detail = completed.stderr.strip().splitlines()
            raise Failure(one_line("the installer failed: "
                                   + (detail[-1] if detail else "no message")))
        missing = missing_parts(staged)
        if missing:
            raise Failure("the installation is incomplete: missing " + ", ".join(missing))
        try:
            write_together([(folder / path.name, path.read_bytes())
                            for path in sorted(staged.iterdir()) if path.is_file()])
        except OSError as error:
            raise Failure(f"cannot write the page into {shown(folder)}: "
                          f"{error.strerror or error}") from None
    output.line(f"Copied the host page to {shown(folder)} and installed {STRATEGY} into "
                f"{shown(folder / 'index.html')} and {shown(folder / 'scripts.js')}")
    output.line(f"Open {(folder / 'index.html').as_uri()} in a browser and pick {STRATEGY}.")
    return 0
