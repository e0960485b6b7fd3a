#!/usr/bin/env python3
"""Two processes, one instance: the real program under Wine hands its files
to the instance that runs already.

    handoff_e2e.py [--xml REPORT] LABEL PROGRAM PROBE

PROGRAM is "File sharing with Corvenna.exe", PROBE is handoff_probe.exe, which
looks at the program's window from outside (see its header). Needs a display
(run under xvfb-run) and a Wine prefix of its own in WINEPREFIX, whose
wineserver this script starts and ends; runs only inside a private network
namespace, since the program starts discovery.

Checks, in order:
- a launch with --send and two files (one with a blank and a non-ASCII
  letter) while the first instance shows its window: exits 0 at once, without
  a window or message of its own; the files appear in the first instance's
  queue list within a second; that window comes in front of another one;
- a launch without files brings the minimised window back to the front;
- a launch while the running instance holds the mutex but has no window yet
  (the probe plays that instance and makes its window 1.5 s late): it keeps
  trying and delivers once the window exists;
- two launches at almost the same moment: one shows the window with the file,
  the other exits 0.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "cli"))
from e2e_support import finish, pace, scaled  # noqa: E402

ANSWER_RECORDED = 0x41585941
# Launch to exit of a launch that hands over (Wine start included), on an
# idle machine: the checks stretch it by the machine's pace.
QUICK_EXIT_SECONDS = 10
# Exit of the launch that hands over until its files are in the list, likewise.
LIST_SECONDS = 1.0


def probe_millis(seconds: float) -> str:
    """A wait of the probe's, in its milliseconds, stretched by the machine's pace."""
    return str(round(scaled(seconds) * 1000))


def windows_path(path: pathlib.Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


class Run:
    """The programs of one check, their logs in the work folder."""

    def __init__(self, program: str, probe: str, work: pathlib.Path):
        self.program, self.probe_exe, self.work = program, probe, work
        self.env = dict(os.environ, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.count = 0
        self.running = []

    def log(self, name: str):
        self.count += 1
        return open(self.work / f"{self.count:02d}-{name}.log", "w")

    def start(self, name: str, command, cwd: pathlib.Path | None = None):
        # Wine's helpers may keep a pipe open: output goes to files only.
        with self.log(name) as log:
            process = subprocess.Popen(["wine"] + command, cwd=cwd or self.work, env=self.env, stdout=log,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.running.append(process)
        return process

    def launch(self, name: str, arguments, cwd: pathlib.Path | None = None):
        """Runs the program to its end; returns its exit code and how long it ran."""
        started = time.time()
        process = self.start(name, [self.program] + arguments, cwd)
        try:
            code = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            raise AssertionError(f"{name}: still running after 60 s (a message box?)")
        return code, time.time() - started

    def result_file(self, name: str) -> pathlib.Path:
        self.count += 1
        return self.work / f"{self.count:02d}-{name}.txt"

    def probe_start(self, name: str, arguments):
        return self.start(f"probe-{name}", [self.probe_exe] + arguments)

    def probe(self, name: str, command: str, arguments, timeout: float = 60):
        """Runs the probe to its end; returns its exit code and findings."""
        result = self.result_file(name)
        process = self.probe_start(name, [command, windows_path(result)] + arguments)
        code = process.wait(timeout=timeout)
        return code, read_result(result)

    def stop_all(self):
        for process in self.running:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=scaled(10))


def read_result(path: pathlib.Path):
    """The probe's "key=value" lines as a dict of lists."""
    found = {}
    if path.exists():
        for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
            key, _, value = line.partition("=")
            found.setdefault(key, []).append(value)
    return found


def first(found, key, default=""):
    return found.get(key, [default])[0]


def wait_for_file(path: pathlib.Path, seconds: float):
    deadline = time.monotonic() + seconds
    while not path.exists():
        if time.monotonic() > deadline:
            raise AssertionError(f"{path.name} did not appear within {seconds} s")
        time.sleep(0.01)


def expect(failures, condition: bool, text: str):
    if not condition:
        failures.append(text)


def check_window_state(failures, what: str, found, suffix: str = ""):
    expect(failures, first(found, "foreground" + suffix) == "1", f"{what}: the window is not in front")
    expect(failures, first(found, "iconic" + suffix) == "0", f"{what}: the window is minimised")
    expect(failures, first(found, "visible" + suffix) == "1", f"{what}: the window is hidden")
    expect(failures, first(found, "windows") == "1", f"{what}: {first(found, 'windows')} program windows")
    expect(failures, first(found, "dialogs") == "0", f"{what}: {first(found, 'dialogs')} message boxes")


def forward_to_running_window(run: Run, files, failures):
    what = "hand-off to the running window"
    # Another window in front, which the hand-off must put behind.
    covered = run.result_file("cover")
    run.probe_start("cover", ["cover", windows_path(covered), "30000"])
    wait_for_file(covered, 30)
    ready, result = run.result_file("watch-ready"), run.result_file("watch")
    wanted = [windows_path(files["a"]), windows_path(files["c"])]
    watcher = run.probe_start("watch", ["watch", windows_path(result), windows_path(ready), probe_millis(20)] + wanted)
    wait_for_file(ready, 30)
    code, took = run.launch("second-send", ["--send"] + wanted)
    exited = time.time()
    expect(failures, code == 0, f"{what}: exit code {code}")
    expect(failures, took < scaled(QUICK_EXIT_SECONDS), f"{what}: the second launch took {took:.1f} s")
    watcher.wait(timeout=60)
    found = read_result(result)
    if "found_at" not in found:
        failures.append(f"{what}: files not listed: {found}")
        return
    late = float(first(found, "found_at")) - exited
    expect(failures, late <= scaled(LIST_SECONDS),
           f"{what}: listed {late:.2f} s after the second launch ended (at most {scaled(LIST_SECONDS):.2f} s "
           f"at this pace)")
    check_window_state(failures, what, found)
    print(f"{what}: the second launch ran {took:.2f} s; listed {late:+.2f} s after its end")


def relative_path_from_another_folder(run: Run, files, failures):
    """A second launch in another folder names a file relative to that folder;
    the running window, whose current folder holds a file of the same name,
    must list the one the user meant."""
    what = "relative path from another folder"
    ready, result = run.result_file("relative-ready"), run.result_file("relative")
    wanted = windows_path(files["docs"])
    watcher = run.probe_start("relative", ["watch", windows_path(result), windows_path(ready), probe_millis(20), wanted])
    wait_for_file(ready, 30)
    code, _ = run.launch("second-relative", ["--send", files["docs"].name], cwd=files["docs"].parent)
    expect(failures, code == 0, f"{what}: exit code {code}")
    watcher.wait(timeout=60)
    found = read_result(result)
    expect(failures, "found_at" in found, f"{what}: {wanted} not listed: {found}")


def empty_launch_restores_the_window(run: Run, files, failures):
    what = "launch without files"
    code, found = run.probe("minimize", "minimize", [])
    expect(failures, code == 0 and first(found, "iconic") == "1", f"{what}: could not minimise: {found}")
    code, took = run.launch("second-empty", [])
    expect(failures, code == 0, f"{what}: exit code {code}")
    expect(failures, took < scaled(QUICK_EXIT_SECONDS), f"{what}: took {took:.1f} s")
    ready = run.result_file("state-ready")
    code, found = run.probe("state", "watch", [windows_path(ready), probe_millis(10), windows_path(files["a"])])
    expect(failures, code == 0, f"{what}: {found}")
    check_window_state(failures, what, found, "_later")


def forward_to_a_starting_instance(run: Run, files, failures):
    what = "hand-off to an instance still starting"
    ready, result = run.result_file("hold-ready"), run.result_file("hold")
    holder = run.probe_start("hold", ["hold", windows_path(result), windows_path(ready), probe_millis(1.5), "30000"])
    wait_for_file(ready, 30)
    launched = time.time()
    code, took = run.launch("second-early", ["--send", windows_path(files["late"])])
    expect(failures, code == 0, f"{what}: exit code {code}")
    holder.wait(timeout=60)
    found = read_result(result)
    if "window_at" not in found or "received_at" not in found:
        failures.append(f"{what}: {found}")
        return
    window_at, received_at = float(first(found, "window_at")), float(first(found, "received_at"))
    expect(failures, launched < window_at, f"{what}: the window existed before the launch")
    expect(failures, received_at >= window_at, f"{what}: received before the window existed")
    expect(failures, found.get("answer") == [str(ANSWER_RECORDED)], f"{what}: answers {found.get('answer')}")
    expect(failures, found.get("path") == [windows_path(files["late"])], f"{what}: paths {found.get('path')}")
    expect(failures, first(found, "focus") == "1", f"{what}: no focus request")
    print(f"{what}: launched {window_at - launched:.2f} s before the window existed, "
          f"delivered {received_at - window_at:.2f} s after it")


def two_launches_at_once(run: Run, files, failures):
    what = "two launches at once"
    plain = run.start("race-plain", [run.program])
    sending = run.start("race-send", [run.program, "--send", windows_path(files["race"])])
    ready = run.result_file("race-ready")
    code, found = run.probe("race", "watch", [windows_path(ready), "60000", windows_path(files["race"])], timeout=90)
    expect(failures, code == 0, f"{what}: the file was not listed: {found}")
    if code == 0:
        check_window_state(failures, what, found, "_later")
    deadline = time.monotonic() + 30
    while plain.poll() is None and sending.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    ended = [(name, process.poll()) for name, process in (("plain", plain), ("sending", sending))
             if process.poll() is not None]
    expect(failures, len(ended) == 1 and ended[0][1] == 0, f"{what}: ended {ended}")
    print(f"{what}: {ended[0][0] if ended else 'none'} handed over")


def main() -> int:
    arguments = sys.argv[1:]
    report = None
    if arguments and arguments[0] == "--xml":
        report, arguments = arguments[1], arguments[2:]
    label, program, probe = arguments
    pace()  # measured before the program loads the machine
    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-handoff-"))
    files = {"a": work / "a.txt", "c": work / "c d ü.txt", "late": work / "late.txt", "race": work / "race.txt",
             # The running window's current folder is `work`: a file there
             # with the name that the relative launch gives is the wrong one.
             "docs": work / "docs" / "report.txt", "decoy": work / "report.txt"}
    (work / "docs").mkdir()
    for path in files.values():
        path.write_bytes(b"x")
    run = Run(program, probe, work)
    failures = []
    subprocess.run(["wineserver", "-p"], env=run.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    try:
        first_instance = run.start("first", [program])
        code, found = run.probe("first-window", "wait-window", ["60000"], timeout=90)
        if code != 0:
            raise AssertionError(f"the first instance shows no window: {found}")
        forward_to_running_window(run, files, failures)
        relative_path_from_another_folder(run, files, failures)
        empty_launch_restores_the_window(run, files, failures)
        expect(failures, first_instance.poll() is None, "the first instance ended")
        first_instance.kill()
        first_instance.wait(timeout=scaled(10))
        forward_to_a_starting_instance(run, files, failures)
        two_launches_at_once(run, files, failures)
    except Exception as error:  # report, then clean up
        failures.append(f"{type(error).__name__}: {error}")
    finally:
        run.stop_all()
        subprocess.run(["wineserver", "-k"], env=run.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    if failures:
        print(f"logs and probe results: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return finish(report, "HandoffEndToEnd", label, failures)


if __name__ == "__main__":
    sys.exit(main())
