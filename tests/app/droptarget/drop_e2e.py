#!/usr/bin/env python3
"""Explorer's selection arrives whole and in order: the real program under
Wine as the Explorer menu entry's drop target.

    drop_e2e.py [--xml REPORT] LABEL PROGRAM CLIENT PROBE

PROGRAM is "File sharing with Corvenna.exe", CLIENT is drop_client.exe (plays
Explorer: creates the entry's COM object and drops a data object on it), PROBE
is handoff_probe.exe (reads the program's window from outside). Needs a
display (run under xvfb-run) and a Wine prefix of its own in WINEPREFIX, whose
wineserver this script starts and ends; runs only inside a private network
namespace, since the program starts discovery.

Checks, in order:
- the menu entry, added by the program's own code, names the drop target's
  class, whose local server is the program;
- with no instance running, one drop of 100 paths (in an order no sort gives)
  starts the program once, through COM: one window, whose list holds the 100
  files in the dropped order; the drop call returns at once;
- with that window running, a second drop of 100 other paths goes to it: still
  one window, the new rows after the first ones, in the dropped order, and the
  process COM started for the second drop ends.
"""
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "cli"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "handoff"))
from e2e_support import write_report  # noqa: E402
from handoff_e2e import first, read_result, windows_path  # noqa: E402

CLSID = "{0428CF11-4043-4BF2-AC98-D46811F7F606}"
FILES = 100
# Drop returns before the hand-off: well under a second on Windows; Wine's
# cross-process calls are slow, so a bound that still catches a hand-off inside it.
DROP_MILLIS = 5000


class Run:
    def __init__(self, program: str, client: str, probe: str, work: pathlib.Path):
        self.program, self.client, self.probe_exe, self.work = program, client, probe, work
        self.env = dict(os.environ, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.count = 0

    def result_file(self, name: str) -> pathlib.Path:
        self.count += 1
        return self.work / f"{self.count:02d}-{name}.txt"

    def tool(self, exe: str, name: str, command: str, arguments, timeout: float = 120):
        result = self.result_file(name)
        with open(self.work / f"{self.count:02d}-{name}.log", "w") as log:
            done = subprocess.run(["wine", exe, command, windows_path(result)] + arguments, env=self.env,
                                  stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=timeout)
        return done.returncode, read_result(result)

    def programs(self) -> list:
        """The program's processes (Wine shows them by their Windows name)."""
        listed = subprocess.run(["ps", "-eo", "pid=,args="], capture_output=True, text=True).stdout.splitlines()
        return [line.strip() for line in listed
                if line.split(None, 1)[1:] and line.split(None, 1)[1].startswith("Z:\\")
                and "File sharing with Corvenna.exe" in line]


def shuffled_files(folder: pathlib.Path, seed: int) -> list:
    folder.mkdir()
    names = [f"f{i:03d} ü.txt" for i in range(FILES)]
    random.Random(seed).shuffle(names)
    paths = [folder / name for name in names]
    for path in paths:
        path.write_bytes(b"x")
    return paths


def drop(run: Run, name: str, paths, failures) -> dict:
    listing = run.work / f"{name}-list.txt"
    listing.write_text("".join(windows_path(p) + "\n" for p in paths), encoding="utf-8")
    code, found = run.tool(run.client, name, "drop", [windows_path(listing)])
    if code != 0:
        failures.append(f"{name}: the drop failed: {found}")
    elif int(first(found, "drop_millis", "0")) > DROP_MILLIS:
        failures.append(f"{name}: Drop took {first(found, 'drop_millis')} ms")
    return found


def rows_in_order(run: Run, what: str, paths, before: int, failures):
    """Waits until the window lists every path; then checks one window, no box
    and the rows after `before` others, in the order of `paths`."""
    ready = run.result_file(f"{what}-ready")
    code, found = run.tool(run.probe_exe, what, "watch", [windows_path(ready), "60000"] +
                           [windows_path(p) for p in paths], timeout=120)
    if code != 0:
        failures.append(f"{what}: not every file was listed: {first(found, 'error')}, "
                        f"{len(found.get('line', []))} rows")
        return
    lines = found.get("line", [])
    if first(found, "windows") != "1":
        failures.append(f"{what}: {first(found, 'windows')} program windows")
    if first(found, "dialogs") != "0":
        failures.append(f"{what}: {first(found, 'dialogs')} message boxes")
    if len(lines) != before + len(paths):
        failures.append(f"{what}: {len(lines)} rows, expected {before + len(paths)}")
        return
    # A row names its file ("name · state"); the names of a drop differ.
    listed = [next((p for p in paths if line.startswith(f"{p.name} · ")), None) for line in lines[before:]]
    if listed != list(paths):
        wrong = next(i for i, (a, b) in enumerate(zip(listed, paths)) if a != b)
        failures.append(f"{what}: row {before + wrong} is {lines[before + wrong]!r}, expected {paths[wrong].name}")


def main() -> int:
    arguments = sys.argv[1:]
    report = None
    if arguments and arguments[0] == "--xml":
        report, arguments = arguments[1], arguments[2:]
    label, program, client, probe = arguments
    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-drop-"))
    run = Run(program, client, probe, work)
    results = []
    subprocess.run(["wineserver", "-p"], env=run.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    try:
        failures = []
        code, found = run.tool(client, "register", "register", [windows_path(pathlib.Path(program))])
        if code != 0 or first(found, "install") != "ok":
            failures.append(f"the entry was not added: {found}")
        if first(found, "clsid") != CLSID:
            failures.append(f"the entry's DropTarget class is {first(found, 'clsid')!r}")
        if first(found, "server") != f'"{windows_path(pathlib.Path(program))}" --drop-target':
            failures.append(f"the class's server is {first(found, 'server')!r}")
        results.append(("the menu entry names the drop target, the program serves it", failures))

        failures = []
        if not results[-1][1]:
            paths = shuffled_files(work / "first", 1)
            started = time.monotonic()
            found = drop(run, "first-drop", paths, failures)
            if not failures:
                rows_in_order(run, "first-rows", paths, 0, failures)
                print(f"{label}: first drop: Drop {first(found, 'drop_millis')} ms, 100 rows "
                      f"{time.monotonic() - started:.1f} s after the drop began")
        else:
            failures.append("not run: the entry was not added")
        results.append(("one drop of 100 paths starts one window with 100 rows in that order", failures))

        failures = []
        if not results[-1][1]:
            servers_before = len(run.programs())
            if servers_before != 1:
                failures.append(f"before the second drop: {run.programs()}, expected the window's process alone")
            paths = shuffled_files(work / "second", 2)
            drop(run, "second-drop", paths, failures)
            if not failures:
                rows_in_order(run, "second-rows", paths, FILES, failures)
            deadline = time.monotonic() + 30
            while len(run.programs()) > servers_before and time.monotonic() < deadline:
                time.sleep(0.2)
            if len(run.programs()) > servers_before:
                failures.append(f"the process COM started for the second drop still runs: {run.programs()}")
        else:
            failures.append("not run: the first drop failed")
        results.append(("a drop while the window runs joins it, in order, in one window", failures))
    finally:
        subprocess.run(["wineserver", "-k"], env=run.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    for name, failures in results:
        print(f"{label}: {name}: {'ok' if not failures else 'FAILED'}")
        for failure in failures:
            print(f"    {failure}")
    failed = any(failures for _, failures in results)
    if failed:
        print(f"{label}: logs in {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    if report:
        write_report(report, "DropTargetEndToEnd", label, results)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
