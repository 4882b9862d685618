"""Importing the installer module: it adds the strategy to the host's page and
script, found in the frozen loader's unpack folder or beside the module file.
Every import runs in a fresh interpreter on a copy of the stand-in host page."""

import json
import os
import re
import stat

import pytest

import installer_support
from installer_support import HOST_PAGE, copy_module, copy_page, run_import, snapshot

# --- The four blocks, as they must stand in the files ------------------------------


def lines(*items):
    return "".join(item + "\n" for item in items)


S = " "  # a space that no editor will strip from a line's end

CODE1 = lines("", " " * 44 + '<option value="Graded Progression">Graded Progression</option>')

CODE2 = lines(
    "",
    " " * 36 + '<div id="graded_progression_container" class="hidden">',
    " " * 40 + '<select id="option_menu_graded_progression" name="option_menu_graded_progression" >',
    " " * 44 + '<option value="" disabled selected>Select a Graded Progression option:</option>',
    " " * 44 + '<option value="Graded Progression on Red">Graded Progression on Red</option>',
    " " * 44 + '<option value="Graded Progression on Black">Graded Progression on Black</option>',
    " " * 44 + '<option value="Graded Progression on 1-18">Graded Progression on 1-18</option>',
    " " * 44 + '<option value="Graded Progression on 19-36">Graded Progression on 19-36</option>',
    " " * 44 + '<option value="Graded Progression on Even">Graded Progression on Even</option>',
    " " * 44 + '<option value="Graded Progression on Odd">Graded Progression on Odd</option>',
    " " * 40 + "</select>",
    " " * 36 + "</div>",
    "",
    " " * 36 + '<div id="graded_progression_prog_container" class="hidden">',
    " " * 40 + '<div class="input-row">',
    " " * 44 + '<div class="input-row">',
    " " * 48 + '<input type="number" id="graded_progression_prog_input"'
               ' name="graded_progression_prog" placeholder="Increase after a loss (%)" min="1">',
    " " * 44 + "</div>",
    " " * 40 + "</div>" + S * 7,
)

CODE3 = lines("", "toggleGradedProgressionOptions();")

CODE4 = lines(
    "",
    "function toggleGradedProgressionOptions() {",
    "    var strategyDropdown = document.getElementById('option_menu_strategy');",
    "    var gradedprogressionProgContainer = document.getElementById("
    "'graded_progression_prog_container'); // Container for progression input",
    "    var gradedProgressionContainer = document.getElementById("
    "'graded_progression_container'); // Container for option dropdown",
    "",
    "    // Add event listener for the strategy dropdown",
    "    strategyDropdown.addEventListener('change', function () {",
    "        if (strategyDropdown.value === 'Graded Progression') {",
    "            gradedProgressionContainer.classList.remove('hidden');",
    "            gradedprogressionProgContainer.classList.remove('hidden');",
    "",
    "            // Set required attributes",
    "            setRequired(gradedProgressionContainer, true);",
    "            setRequired(gradedprogressionProgContainer, true);",
    "",
    "        } else {",
    "            // Hide Graded Progression options if not selected",
    "            gradedProgressionContainer.classList.add('hidden');",
    "            gradedprogressionProgContainer.classList.add('hidden');",
    "",
    "            // Set required attributes",
    "            setRequired(gradedProgressionContainer, false);",
    "            setRequired(gradedprogressionProgContainer, false);",
    "        }",
    "    });",
    "}" + S * 4,
    "",
    "// Function to set required attributes for inputs and selects",
    "function setRequired(element, isRequired) {",
    "    var inputs = element.querySelectorAll('select, input');",
    "    inputs.forEach(function (input) {",
    "        if (isRequired) {",
    "            input.setAttribute('required', 'required');",
    "        } else {",
    "            input.removeAttribute('required');",
)

# --- The host page's regions that the installation changes --------------------------

ANCHOR1 = '<option value="Silver Compass">Silver Compass</option>' + S
ANCHOR2 = (" " * 40 + '<input type="number" id="chaseYourLuckyNumber_center_input"'
           ' name="chaseYourLuckyNumber_center" placeholder="Your lucky number" min="1" max="36">')

SELECTOR_BEFORE = lines(" " * 44 + ANCHOR1, " " * 44 + '<option value="Squares">Squares</option>')
SELECTOR_AFTER = (" " * 44 + ANCHOR1 + CODE1
                  + lines(" " * 44 + '<option value="Squares">Squares</option>'))

INPUTS_BEFORE = lines(ANCHOR2, " " * 36 + "</div>", " " * 32 + "</div>")
# The host's closing line stands before the block and again after it, where it
# closes the progression container that the block leaves open.
INPUTS_AFTER = (lines(ANCHOR2, " " * 36 + "</div>") + CODE2
                + lines(" " * 36 + "</div>", " " * 32 + "</div>"))

CALL_BEFORE = lines("toggleSquaresOptions();", "toggleChaseYourLuckyNumberOptions();")
CALL_AFTER = ("toggleSquaresOptions();" + CODE3 + lines("toggleChaseYourLuckyNumberOptions();"))

CLOSERS = lines("        }", "    });", "}")
FUNCTIONS_BEFORE = lines('            chaseLuckyNumberInput.value = "";') + CLOSERS
# The three closing lines stand before the block and again after it.
FUNCTIONS_AFTER = (lines('            chaseLuckyNumberInput.value = "";') + CLOSERS + CODE4
                   + CLOSERS)

ORIGINAL_PAGE = (HOST_PAGE / "index.html").read_text()
ORIGINAL_SCRIPT = (HOST_PAGE / "scripts.js").read_text()


def _replace_once(text, before, after):
    assert text.count(before) == 1, f"the stand-in host file lacks {before!r}"
    return text.replace(before, after)


INSTALLED_PAGE = _replace_once(_replace_once(ORIGINAL_PAGE, SELECTOR_BEFORE, SELECTOR_AFTER),
                               INPUTS_BEFORE, INPUTS_AFTER)
INSTALLED_SCRIPT = _replace_once(_replace_once(ORIGINAL_SCRIPT, CALL_BEFORE, CALL_AFTER),
                                 FUNCTIONS_BEFORE, FUNCTIONS_AFTER)
STYLES = (HOST_PAGE / "styles.css").read_bytes()


def native(text):
    return text.replace("\n", os.linesep).encode()


def installed_files():
    return {"index.html": native(INSTALLED_PAGE), "scripts.js": native(INSTALLED_SCRIPT),
            "styles.css": STYLES}


def original_files():
    return {"index.html": (HOST_PAGE / "index.html").read_bytes(),
            "scripts.js": (HOST_PAGE / "scripts.js").read_bytes(), "styles.css": STYLES}


def not_found(path):
    return f"An error occurred: [Errno 2] No such file or directory: {str(path)!r}\n"


def assert_clean_run(result, expected_out=""):
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert result.stdout == expected_out


ATTRIBUTES = """
import json, os as os_module, sys as sys_module
import Add_strategy_Graded_Progression as m
names = ("add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
         "delete_blocks_from_html_file", "delete_blocks_from_js_file")
print(json.dumps({
    "texts": {n: getattr(m, n) for n in ("code1", "code2", "code3", "code4", "base_path",
                                         "file_path_html", "file_path_js")},
    "modules": [m.os is os_module, m.sys is sys_module],
    "operations": [callable(getattr(m, n)) for n in names],
    "file": m.__file__,
}))
"""


def attributes_of(result):
    *printed, last = result.stdout.splitlines(keepends=True)
    return "".join(printed), json.loads(last)


# --- Tests ---------------------------------------------------------------------------

def test_installs_into_the_unpack_folder(tmp_path):
    unpack = copy_page(tmp_path / "unpack")
    result = run_import(ATTRIBUTES, meipass=unpack)
    assert result.returncode == 0, result.stderr
    printed, attributes = attributes_of(result)
    assert printed == ""
    assert snapshot(unpack) == installed_files()
    assert attributes["texts"] == {
        "code1": CODE1, "code2": CODE2, "code3": CODE3, "code4": CODE4,
        "base_path": str(unpack),
        "file_path_html": os.path.join(str(unpack), "index.html"),
        "file_path_js": os.path.join(str(unpack), "scripts.js"),
    }
    assert attributes["modules"] == [True, True]
    assert attributes["operations"] == [True] * 5


def test_installs_beside_the_module_file_when_not_frozen(tmp_path):
    folder = copy_page(tmp_path / "app")
    module_file = copy_module(folder)
    result = run_import(ATTRIBUTES, sys_path_first=folder)
    assert result.returncode == 0, result.stderr
    printed, attributes = attributes_of(result)
    assert printed == ""
    assert attributes["file"] == str(module_file)
    assert attributes["texts"]["base_path"] == str(folder)
    assert snapshot(folder) == {**installed_files(), module_file.name: module_file.read_bytes()}


def test_unpack_folder_is_used_even_when_it_lacks_the_files(tmp_path):
    beside = copy_page(tmp_path / "app")
    module_file = copy_module(beside)
    unpack = tmp_path / "unpack"
    unpack.mkdir()
    result = run_import(sys_path_first=beside, meipass=unpack)
    assert_clean_run(result, 2 * not_found(unpack / "index.html")
                     + 2 * not_found(unpack / "scripts.js"))
    assert snapshot(beside) == {**original_files(), module_file.name: module_file.read_bytes()}
    assert os.listdir(unpack) == []


@pytest.mark.parametrize("missing, kept", [("index.html", "scripts.js"),
                                           ("scripts.js", "index.html")])
def test_a_missing_file_is_reported_twice_and_the_other_still_edited(tmp_path, missing, kept):
    unpack = copy_page(tmp_path / "unpack")
    (unpack / missing).unlink()
    result = run_import(meipass=unpack)
    assert_clean_run(result, 2 * not_found(unpack / missing))
    expected = installed_files()
    del expected[missing]
    assert snapshot(unpack) == expected


def test_a_missing_anchor_skips_only_its_step(tmp_path):
    unpack = copy_page(tmp_path / "unpack")
    # The selector entry without the space after its end tag.
    page = ORIGINAL_PAGE.replace(ANCHOR1, ANCHOR1.rstrip(" "))
    (unpack / "index.html").write_text(page)
    result = run_import(meipass=unpack)
    assert_clean_run(result, "Target line '" + ANCHOR1 + "' not found in file. Code not added.\n")
    assert snapshot(unpack) == {
        "index.html": native(_replace_once(page, INPUTS_BEFORE, INPUTS_AFTER)),
        "scripts.js": native(INSTALLED_SCRIPT), "styles.css": STYLES}


def test_a_second_import_leaves_the_installation_as_it_is(tmp_path):
    unpack = copy_page(tmp_path / "unpack")
    assert_clean_run(run_import(meipass=unpack))
    assert_clean_run(run_import(meipass=unpack))
    assert snapshot(unpack) == installed_files()
    installed = (unpack / "index.html").read_text()
    for element_id in ("graded_progression_container", "graded_progression_prog_container",
                       "option_menu_graded_progression", "graded_progression_prog_input"):
        assert installed.count(f'id="{element_id}"') == 1


def test_a_second_import_completes_a_partial_installation(tmp_path):
    unpack = copy_page(tmp_path / "unpack", files=("index.html", "styles.css"))
    run_import(meipass=unpack)
    copy_page(unpack, files=("scripts.js",))
    assert_clean_run(run_import(meipass=unpack))
    assert snapshot(unpack) == installed_files()


def test_initialisation_runs_the_script_once_per_process(tmp_path):
    unpack = copy_page(tmp_path / "unpack")
    source = f"""
    import importlib, os, shutil, sys
    import Add_strategy_Graded_Progression as first
    # Put the original files back: a second run of the script would edit them.
    for name in ("index.html", "scripts.js"):
        shutil.copyfile(os.path.join({str(HOST_PAGE)!r}, name), os.path.join({str(unpack)!r}, name))
    importlib.reload(first)
    import Add_strategy_Graded_Progression as again
    print(again is first)
    del sys.modules["Add_strategy_Graded_Progression"]
    try:
        import Add_strategy_Graded_Progression
    except RuntimeError as error:
        print(error)
    """
    result = run_import(source, meipass=unpack)
    assert_clean_run(result, "True\nModule 'Add_strategy_Graded_Progression' has already been "
                             "imported. Re-initialisation is not supported.\n")
    assert snapshot(unpack) == original_files()


needs_permissions = pytest.mark.skipif(not installer_support.can_drop_privileges(),
                                       reason="file permissions cannot be enforced here")


@needs_permissions
def test_a_read_only_folder_keeps_its_files(tmp_path):
    # Each rewrite makes its new file in the folder before it replaces the old one.
    unpack = copy_page(tmp_path / "unpack")
    unpack.chmod(0o555)
    try:
        result = run_import(meipass=unpack, unprivileged=True)
    finally:
        unpack.chmod(0o755)
    assert result.returncode == 0, result.stderr
    temporary = r"\[Errno 13\] Permission denied: '{}'\n"
    expected = "".join(
        "An error occurred: " + temporary.format(re.escape(str(unpack) + os.sep + "." + name)
                                                 + r"\.[0-9a-f]{16}\.tmp")
        for name in ("index.html", "index.html", "scripts.js", "scripts.js"))
    assert re.fullmatch(expected, result.stdout), result.stdout
    assert snapshot(unpack) == original_files()


@needs_permissions
def test_read_only_files_are_not_replaced(tmp_path):
    unpack = copy_page(tmp_path / "unpack")
    for name in ("index.html", "scripts.js"):
        (unpack / name).chmod(0o444)
    result = run_import(meipass=unpack, unprivileged=True)
    denied = "An error occurred: [Errno 13] Permission denied: {!r}\n"
    assert_clean_run(result, 2 * denied.format(str(unpack / "index.html"))
                     + 2 * denied.format(str(unpack / "scripts.js")))
    assert snapshot(unpack) == original_files()
    assert stat.S_IMODE((unpack / "index.html").stat().st_mode) == 0o444


def test_the_page_ships_with_the_tools_package():
    # A later tool copies these files and installs into the copy; the installed
    # module itself never has them beside it.
    assert sorted(p.name for p in HOST_PAGE.iterdir()) == sorted(installer_support.PAGE_FILES)
    module_folder = installer_support.built_module_file().parent
    assert not (module_folder / "index.html").exists()
