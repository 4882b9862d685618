"""Runs the examples of README.md and docs/*.md and says where their shown
output is not what the commands print now.

    .venv/bin/python tools/check_doc_examples.py [PAGE ...] [--pictures]

An example is a fenced block whose first line starts with "$ ". Each "$ " line
is a command (a line ending in a backslash goes on in the next one), the lines
after it up to the next command are its shown output. The commands of one
page run in order in one temporary folder, as a reader would type them there:
`graded-progression` is this checkout's .venv/bin/graded-progression,
`python3.12` the 3.12 interpreter, and `tools/...` or `benchmarks/...` name the
checkout's files. Commands that are not the tool's, or need a cluster or a
long time, are listed as skipped.

The shown lines are compared with the command's standard output and error
together: a "..." line stands for any number of lines, the other lines must
come as shown, one after another, from the output's first line to its last
unless a "..." says otherwise. A shown "[exit N]" line is the command's exit
status. Wall-clock values (session keys, dates, durations, the sized time of
a refused request) and the temporary folder's name are not compared.

With --pictures, a PNG that an example wrote under the name of a picture in
docs/ is copied over that picture.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
import python312  # noqa: E402  (beside this script)

# The 3.12 the tools' own start-up finds (on the PATH, under pyenv, or by the
# Windows launcher), not .venv's own interpreter: the examples set up .venv.
PYTHON312 = os.environ.get("PYTHON312") or python312.find()
TIMEOUT = 600  # seconds a command may take
SHOWN_FOLDER = "/tmp/docs"  # how the temporary folder is written in shown output

# (pattern of a command, why it is not run)
SKIPPED = [
    (r"^dask ", "starts a Dask cluster"),
    (r"--scheduler tcp://127\.0\.0\.1:8837", "needs the Dask cluster started above"),
    (r"^cmp cluster_map", "compares the cluster's map"),
    (r"--pace ", "plays in real time until Ctrl-C"),
    (r"^python3? benchmarks/", "a benchmark: its timings differ from run to run"),
    (r"^(cat|head .*) graded-progression-data/records/",
     "shows records of sessions played in the order the text gives, one stopped by Ctrl-C"),
]
RUN = re.compile(r"^(graded-progression|python3\.12 tools/play\.py|cat|head)\b")

# Values that depend on when or where a command ran, each masked the same way.
WALL_CLOCK = [
    (re.compile(r"\d{8}-\d{6}-[0-9a-f]{16}"), "<key>"),
    (re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"), "<time>"),
    (re.compile(r"\d\d/\d\d/\d{4}"), "<date>"),
    (re.compile(r"\b\d+:\d\d:\d\d\b"), "<duration>"),
    (re.compile(r"about \d+(\.\d+)? (seconds?|minutes?|hours?)"), "about <time>"),
]


def masked(line):
    for pattern, mask in WALL_CLOCK:
        line = pattern.sub(mask, line)
    return line.rstrip()


def examples(page):
    """The page's examples: for each, its line number and its commands as
    (command, shown lines)."""
    lines = page.read_text(encoding="utf-8").splitlines()
    found, i = [], 0
    while i < len(lines):
        if lines[i].strip().startswith("```") and i + 1 < len(lines) and lines[i + 1].startswith("$ "):
            start, commands, i = i + 2, [], i + 1
            while not lines[i].strip().startswith("```"):
                if lines[i].startswith("$ "):
                    command = lines[i][2:]
                    while command.endswith("\\"):
                        i += 1
                        command = command[:-1] + lines[i].strip()
                    commands.append((command, []))
                else:
                    commands[-1][1].append(lines[i])
                i += 1
            found.append((start, commands))
        i += 1
    return found


def skip_reason(command):
    for pattern, reason in SKIPPED:
        if re.search(pattern, command):
            return reason
    if not RUN.match(command):
        return "not the tool"
    return None


def run(command, shown, folder, bin_dir):
    """The command's output lines, as they are compared with the shown ones."""
    words = shlex.split(command, comments=True)
    if words[0] == "cat" and len(words) == 2 and not (folder / words[1]).exists():
        # A file the example's reader writes first: its shown text is its content.
        (folder / words[1]).write_text("\n".join(shown) + "\n", encoding="utf-8")
    command = re.sub(r"(?<![\w/])(tools|benchmarks)/", lambda m: f"{ROOT}/{m.group(1)}/", command)
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}", COLUMNS="80")
    try:
        done = subprocess.run(["bash", "-c", command], cwd=folder, env=env, text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    output = done.stdout.replace(str(folder), SHOWN_FOLDER).splitlines()
    if any(re.fullmatch(r"\[exit \d+\]", line) for line in shown):
        output.append(f"[exit {done.returncode}]")
    return output


def differences(shown, output):
    """What of the shown lines the output does not give, in words."""
    shown = [masked(line) for line in shown]
    output = [masked(line) for line in output]
    segments = [[]]
    for line in shown:
        if line.strip() == "...":
            segments.append([])
        else:
            segments[-1].append(line)
    found, at = [], 0
    for number, segment in enumerate(segments):
        anchored = number == 0  # no "..." before the first segment
        starts = [at] if anchored else range(at, len(output) - len(segment) + 1)
        start = next((s for s in starts if output[s:s + len(segment)] == segment), None)
        if start is not None:
            at = start + len(segment)
            continue
        missing = []
        for line in segment:
            where = next((k for k in range(at, len(output)) if output[k] == line), None)
            if where is None:
                missing.append(line)
            else:
                at = where + 1
        found += [f"not in the output: {line}" for line in missing]
        if not missing:
            found.append(f"not as shown (lines between or before): {segment[0]}")
    if not (shown and shown[-1].strip() == "...") and at < len(output):
        found.append(f"the output goes on: {output[at]}")
    return found


def check(page, bin_dir, pictures):
    problems, skipped = 0, []
    with tempfile.TemporaryDirectory(prefix="doc-examples-") as name:
        folder = Path(name)
        for line_number, commands in examples(page):
            for command, shown in commands:
                where = f"{page.relative_to(ROOT)}:{line_number}"
                reason = skip_reason(command)
                if reason:
                    skipped.append(f"{where}: $ {command}  ({reason})")
                    continue
                output = run(command, shown, folder, bin_dir)
                found = ([f"took more than {TIMEOUT} s"] if output is None
                         else differences(shown, output))
                if found:
                    problems += 1
                    print(f"{where}: $ {command}")
                    for text in found:
                        print(f"    {text}")
                    if output is not None:
                        print("  it printed:")
                        print("\n".join("    | " + text for text in output))
        if pictures:
            for picture in folder.rglob("*.png"):
                target = ROOT / "docs" / picture.name
                if target.exists():
                    shutil.copyfile(picture, target)
                    print(f"redrew docs/{picture.name}")
    return problems, skipped


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pages", nargs="*", type=Path, help="the pages (default README.md and docs/*.md)")
    parser.add_argument("--pictures", action="store_true", help="copy the pictures the examples draw into docs/")
    args = parser.parse_args()
    if not PYTHON312:
        sys.exit("check_doc_examples: no Python 3.12 found (set PYTHON312 to one)")
    pages = [p.resolve() for p in args.pages] or [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    # Installs the sources into .venv first when they changed, so that the
    # examples run what the checkout holds and no example shows the install.
    subprocess.run([PYTHON312, ROOT / "tools" / "play.py", "--help"], stdout=subprocess.DEVNULL, check=True)
    with tempfile.TemporaryDirectory(prefix="doc-examples-bin-") as bin_dir:
        os.symlink(ROOT / ".venv" / "bin" / "graded-progression", Path(bin_dir) / "graded-progression")
        os.symlink(PYTHON312, Path(bin_dir) / "python3.12")
        problems, skipped = 0, []
        for page in pages:
            found, skips = check(page, bin_dir, args.pictures)
            problems += found
            skipped += skips
    print("skipped:")
    print("\n".join("  " + text for text in skipped))
    print(f"{problems} example command(s) differ from their shown output")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
