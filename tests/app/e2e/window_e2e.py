#!/usr/bin/env python3
"""End-to-end scenario through the program's real window, on two hosts.

Host A receives: its folder field is set to a fresh folder and applied, then
receiving is switched on. Host B is started with four files on its command
line, finds A in its receivers list, and selecting A sends the files as one
batch; they must arrive in A's folder unchanged. B is then closed and started
again with 200 small files, and the time from selecting A until A holds all of
them intact is printed. Then B starts again with one large file, whose
progress its send status and progress bar show with no row selected; while A
is receiving it, A switches receiving off, so B's batch stops: B shows the
failure in one message box, in plain words, keeps the file as a stopped row,
and after A switches receiving on again, B retries the batch
towards A and the file arrives whole. Last, B adds a file through its
open-file dialog, and both windows close, each after its close question.

Each host is a network namespace of its own (tests/cli/hosts.py), with its own
Wine prefix (one Windows logon: its wineserver runs inside the host) and its
own Xvfb screen; the program and window_driver.exe, which works the window as
a user would, share both. Runs only inside the private test network namespace
of scripts/test.

    window_e2e.py [--xml REPORT] [--shots DIR] [--big-mib N] LABEL --prefix-a DIR --prefix-b DIR PROGRAM DRIVER

Screenshots of both windows go to DIR (default: beside the report) as
window-e2e-*.png.
"""
import hashlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "cli"))
from e2e_support import finish, for_command, pace, scaled  # noqa: E402
from hosts import HostPair  # noqa: E402

SMALL_FILES = {"empty.bin": 0, "one.bin": 1, "chunk-and-one.bin": 65537, "five-mib.bin": 5 << 20}
# The many-files run: B is started with these and sends them in one batch.
MANY_FILES = [f"many-{n:03}.bin" for n in range(200)]
MANY_SIZE = 4096
BIG_FILE = "big.bin"
NAME_A = "Box A"

# Control ids ("#N" would be the N-th child in creation order).
NAME_EDIT = "2001"
RECEIVE_BUTTON = "2002"
DEVICES_LIST = "2005"
SEND_BUTTON = "2006"
FOLDER_EDIT = "2009"
APPLY_BUTTON = "2011"
QUEUE_LIST = "2012"
ADD_BUTTON = "2013"
SEND_STATUS = "2018"
SEND_PROGRESS = "2031"
RECEIVE_STATUS = "2023"
RECEIVE_PROGRESS = "2024"
FOLDER_NOTE = "2025"
SCAN_STATUS = "2026"

# The file-name field of the open-file dialog (cmb13).
FILE_NAME_FIELD = "1148"

# A's receive line once it listens on its adapter: how phones find it.
READY_A = rf'^Phones can find this PC as "{NAME_A} #\d{{6}}" at 198\.51\.100\.10$'

# A's row: its name (with its address after it only where names or adapters
# repeat, which they do not here).
RECEIVER_ROW = rf"^{NAME_A} #\d{{6}}$"


# What a plain message never shows: a system function before its failure.
TECHNICAL = re.compile(r"\b(wsa\w*|recv|send|connect|stat|open|write|read|dial tcp4 \S+|listen \w+ \S+): ")


class StepFailed(Exception):
    pass


class Desktop:
    """One host's screen and Windows logon: an Xvfb display started inside the
    host, the host's Wine prefix, the program and the driver that works its window."""

    def __init__(self, host, name: str, driver: str, work: pathlib.Path):
        self.host, self.name, self.driver, self.work = host, name, driver, work
        self.program = None
        self.calls = 0
        display_file = work / f"display-{name}"
        # A session of its own, so the whole of xvfb-run (Xvfb, the shell, the
        # sleep) ends with one signal to its process group.
        with open(work / f"xvfb-{name}.log", "w") as log:
            self.xvfb = host.popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", "-c",
                                    f'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > "{display_file}.tmp" && '
                                    f'mv "{display_file}.tmp" "{display_file}" && exec sleep infinity'],
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        deadline = time.monotonic() + scaled(30)
        while not display_file.exists():
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                raise StepFailed(f"host {name}: Xvfb did not start (see xvfb-{name}.log)")
            time.sleep(0.05)
        display, xauthority = display_file.read_text().split("\n")[:2]
        extra = {"DISPLAY": display, "XAUTHORITY": xauthority, "WINEDEBUG": "-all",
                 "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        # Every command of this host (its wineserver included) sees this screen.
        base = host.environment
        host.environment = lambda: {**base(), **extra}

    def start(self, program: str, arguments: list[str]) -> None:
        log = open(self.work / f"program-{self.name}.log", "a")
        self.program = self.host.popen(["wine", program] + arguments, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT)
        log.close()

    def wait_for_exit(self, seconds: float) -> int:
        seconds = scaled(seconds)
        try:
            return self.program.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise StepFailed(f"host {self.name}: the program did not end within {seconds:.0f} s") from None

    def drive(self, *words, seconds: float = 1800) -> list:
        """Runs the driver with these commands; returns their results, or raises
        StepFailed with the first failing command's error."""
        self.calls += 1
        output = self.work / f"driver-{self.name}-{self.calls}.jsonl"
        words = [str(word) for word in words]
        with open(self.work / f"driver-{self.name}.log", "a") as log:
            done = self.host.run(["wine", self.driver, for_command(["wine"], output)] + words,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=seconds)
        lines = [json.loads(line) for line in output.read_text(encoding="utf-8").splitlines()] \
            if output.exists() else []
        for line in lines:
            if not line["ok"]:
                raise StepFailed(f"host {self.name}: {' '.join(line['command'])}: {line['error']}{self._ended()}")
        if done.returncode != 0 or len(lines) == 0:
            raise StepFailed(f"host {self.name}: the driver ended with {done.returncode} after {len(lines)} "
                             f"command(s): {' '.join(words)}{self._ended()}")
        return [line["result"] for line in lines]

    def _ended(self) -> str:
        """A note for a failure report when the program is no longer running."""
        if self.program is None or self.program.poll() is None:
            return ""
        return f" (the program has ended with exit code {self.program.returncode})"

    def shot(self, target: pathlib.Path) -> None:
        bitmap = self.work / f"{target.stem}.bmp"
        self.drive("shot", for_command(["wine"], bitmap), seconds=60)
        subprocess.run(["convert-im6.q16", str(bitmap), str(target)], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop_program(self) -> None:
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
            self.program.wait()

    def close_screen(self) -> None:
        try:
            os.killpg(self.xvfb.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.xvfb.wait(timeout=scaled(10))
        except subprocess.TimeoutExpired:
            os.killpg(self.xvfb.pid, signal.SIGKILL)
            self.xvfb.wait()


def sha256(path: pathlib.Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        while chunk := data.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def check_received(inbox: pathlib.Path, digests: dict) -> None:
    for name, digest in digests.items():
        path = inbox / name
        if not path.exists():
            raise StepFailed(f"{name} is not in A's folder; it holds {sorted(p.name for p in inbox.iterdir())}")
        if sha256(path) != digest:
            raise StepFailed(f"{name} arrived with another SHA-256")


def wait_until(condition, seconds: float, what: str, every: float = 0.1) -> None:
    """Waits until `condition()` holds, at most `seconds` stretched by the machine's pace."""
    seconds = scaled(seconds)
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise StepFailed(f"{what} within {seconds:.0f} s")
        time.sleep(every)


def write_receiving_settings(prefix: pathlib.Path) -> None:
    """A's settings before its first start: files from everyone, also on the
    networks Wine calls public (all of them); the program completes the rest."""
    users = [p for p in (prefix / "drive_c" / "users").iterdir() if (p / "AppData" / "Roaming").is_dir()]
    if not users:
        raise RuntimeError(f"no user profile in {prefix}")
    folder = users[0] / "AppData" / "Roaming" / "Ambrix"
    folder.mkdir(parents=True, exist_ok=True)
    settings = {"receive_from": "everyone", "receive_on_public_networks": True}
    (folder / "config.json").write_text(json.dumps(settings), encoding="utf-8")


class Scenario:
    def __init__(self, options, hosts, work: pathlib.Path, shots: pathlib.Path):
        self.options, self.hosts, self.work, self.shots = options, hosts, work, shots
        write_receiving_settings(pathlib.Path(options["--prefix-a"]))
        self.inbox = work / "inbox"
        self.outbox = work / "outbox"
        self.inbox.mkdir()
        self.outbox.mkdir()
        self.digests = {}
        self.many_digests = {}
        self.many_seconds = None
        for name, size in SMALL_FILES.items():
            data = os.urandom(size)
            (self.outbox / name).write_bytes(data)
            self.digests[name] = hashlib.sha256(data).hexdigest()
        # Zeros, sparse on disk: only its length matters, so that receiving it
        # takes long enough to be switched off in the middle.
        big = self.outbox / BIG_FILE
        with open(big, "wb") as out:
            out.truncate(options["--big-mib"] << 20)
        self.big_digest = sha256(big)
        for name in MANY_FILES:
            data = os.urandom(MANY_SIZE)
            (self.outbox / name).write_bytes(data)
            self.many_digests[name] = hashlib.sha256(data).hexdigest()
        self.a = Desktop(hosts.a, "A", options["driver"], work)
        try:
            self.b = Desktop(hosts.b, "B", options["driver"], work)
        except Exception:
            self.a.close_screen()
            raise
        self.step = "start"

    def files_for_b(self, names) -> list[str]:
        return [for_command(["wine"], self.outbox / name) for name in names]

    def run(self) -> None:
        program = self.options["program"]
        self.step = "A starts and shows its window"
        self.a.start(program, [])
        self.a.drive("wait-window", 90, "wait-text", RECEIVE_STATUS, "^Receiving is off$", 30)

        self.step = "B starts with four files on its command line"
        self.b.start(program, ["--send"] + self.files_for_b(SMALL_FILES))
        rows = self.b.drive("wait-window", 90, "wait-row", QUEUE_LIST, "five-mib", 30, "lines", QUEUE_LIST)[-1]
        expected = [f"{name} · Unassigned" for name in SMALL_FILES]
        if rows != expected:
            raise StepFailed(f"B's list shows {rows}, expected {expected}")

        self.step = "A applies its folder"
        folder = for_command(["wine"], self.inbox)
        self.a.drive("settext", NAME_EDIT, NAME_A,
                     "settext", FOLDER_EDIT, folder, "wait-text", FOLDER_NOTE, "not applied yet", 10,
                     "click", APPLY_BUTTON, "wait-text", FOLDER_NOTE, r"^Folder applied and saved\.", 30)

        self.step = "A switches receiving on"
        self.a.drive("click", RECEIVE_BUTTON, "wait-text", RECEIVE_STATUS, READY_A, 60,
                     "wait-text", RECEIVE_BUTTON, "^S&top receiving$", 10)

        self.step = "B lists A and sends the four files to it"
        self.b.drive("select-row", DEVICES_LIST, RECEIVER_ROW, 90,
                     "wait-text", SEND_STATUS, r"Saved by receiver: 4 files\.", 300)
        rows = self.b.drive("lines", QUEUE_LIST)[0]
        if rows:
            raise StepFailed(f"B's list still holds {rows} after the batch finished")
        check_received(self.inbox, self.digests)
        self.a.drive("wait-text", RECEIVE_PROGRESS, "^Received: ", 30)
        self.a.shot(self.shots / "window-e2e-A-received.png")
        self.b.shot(self.shots / "window-e2e-B-sent.png")

        self.step = "B closes with an empty list and starts again with 200 small files"
        self.restart_b(program, MANY_FILES)
        self.b.drive("wait-window", 90, "wait-row", QUEUE_LIST, re.escape(MANY_FILES[-1]), 60)

        self.step = "B sends the 200 files to A; the time from the selection until A holds them all"
        selected_at = float(self.b.drive("select-row", DEVICES_LIST, RECEIVER_ROW, 90, "now")[-1])
        wait_until(lambda: self.holds_intact(self.many_digests), 120, "A did not hold all 200 files intact",
                   every=0.02)
        self.many_seconds = time.time() - selected_at
        print(f"200 files of {MANY_SIZE} B delivered {self.many_seconds:.2f} s after the receiver was selected")
        self.b.drive("wait-text", SEND_STATUS, r"Saved by receiver: 200 files\.", 60)
        extra = sorted(p.name for p in self.inbox.iterdir()
                       if p.name not in self.digests and p.name not in self.many_digests)
        if extra:
            raise StepFailed(f"A's folder holds more files: {extra}")
        for name in MANY_FILES:
            (self.inbox / name).unlink()

        self.step = "B closes with an empty list and starts again with a large file"
        self.restart_b(program, [BIG_FILE])
        self.b.drive("wait-window", 90, "wait-row", QUEUE_LIST, rf"^{BIG_FILE} · Unassigned$", 30)

        self.step = "B sends the large file and shows its progress without a row selected"
        self.b.drive("select-row", DEVICES_LIST, RECEIVER_ROW, 90)
        bar = self.b.drive("wait-text", SEND_STATUS,
                           r"^Batches sending: 1\. Files sent: 0 of 1 \(.* of 1\.0 GiB\)\.\n", 120,
                           "wait-progress", SEND_PROGRESS, 120)[-1]
        if bar["range"] != 1000 or not 0 < bar["position"] <= 1000:
            raise StepFailed(f"the progress bar stands at {bar}")

        self.step = "A switches receiving off in the middle of the large file"
        self.a.drive("wait-text", RECEIVE_PROGRESS, rf"^Receiving “{BIG_FILE}”: ", 120, "click", RECEIVE_BUTTON,
                     "wait-text", RECEIVE_STATUS, "^Receiving is off$", 30)

        self.step = "B's batch stops and B says so in one message box"
        box = self.b.drive("wait-box", rf"Stopped on “{BIG_FILE}” after 0 saved\.", 120)[0]
        if not box["text"].startswith(f"Receiver: {NAME_A} #"):
            raise StepFailed(f"the box does not name the receiver: {box['text']!r}")
        if box["caption"] != "File sharing with Corvenna":
            raise StepFailed(f"the box's caption is {box['caption']!r}")
        print(f"B's stop box: {box['text']!r}")
        if TECHNICAL.search(box["text"]):
            raise StepFailed(f"the box names a system function: {box['text']!r}")
        self.b.drive("answer-box", "OK")
        self.b.drive("wait-row", QUEUE_LIST, rf"^{BIG_FILE} · Stopped · to {NAME_A} #\d{{6}}$", 30)
        # Nothing else asks: a second box would mean the failure was shown twice.
        time.sleep(scaled(2))
        boxes = self.b.drive("boxes")[0]
        if boxes:
            raise StepFailed(f"B shows more boxes after the first: {boxes}")
        wait_until(lambda: not any(self.inbox.glob("big*")), 30, "the partial large file was not removed from A's folder")
        self.b.shot(self.shots / "window-e2e-B-stopped.png")

        self.step = "A drops out of B's receivers list, and B's choice of it with it"
        # Until then B would offer A's old entry, whose port no longer listens.
        self.b.drive("wait-text", SCAN_STATUS, "· found: 0$", 60, "wait-disabled", SEND_BUTTON, 10)

        self.step = "A switches receiving on again; B retries the stopped batch towards A"
        self.a.drive("click", RECEIVE_BUTTON, "wait-text", RECEIVE_STATUS, READY_A, 60)
        self.b.drive("select-row", QUEUE_LIST, rf"^{BIG_FILE} · Stopped · to ", 30,
                     "select-row", DEVICES_LIST, RECEIVER_ROW, 90,
                     "wait-text", SEND_BUTTON, "^Retr&y sending$", 10, "wait-enabled", SEND_BUTTON, 10)
        rows = self.b.drive("lines", QUEUE_LIST)[0]
        if len(rows) != 1 or not rows[0].startswith(f"{BIG_FILE} · Stopped · to "):
            raise StepFailed(f"choosing the receiver with the stopped row selected changed the list: {rows}")
        self.b.drive("click", SEND_BUTTON, "wait-text", SEND_STATUS, r"Saved by receiver: 1 file\.", 600)
        check_received(self.inbox, {**self.digests, BIG_FILE: self.big_digest})
        extra = sorted(p.name for p in self.inbox.iterdir() if p.name not in self.digests and p.name != BIG_FILE)
        if extra:
            raise StepFailed(f"A's folder holds more files: {extra}")
        self.a.shot(self.shots / "window-e2e-A-final.png")
        self.b.shot(self.shots / "window-e2e-B-final.png")

        self.step = "B adds a file through the open-file dialog"
        again = self.files_for_b(["one.bin"])[0]
        self.b.drive("click", ADD_BUTTON, "wait-box", "^Choose files to send$", 60,
                     "box-settext", FILE_NAME_FIELD, again, "answer-box", "OK",
                     "wait-row", QUEUE_LIST, r"^one\.bin · Unassigned( — .*)?$", 30)

        self.step = "both windows close"
        # The list still holds the added file: B asks first.
        self.b.drive("close", "wait-box", r"^The list still holds 1 file\.", 30, "answer-box", "YES",
                     "wait-gone", 30)
        self.a.drive("close")
        # Closing while receiving asks first.
        self.a.drive("wait-box", r"Close anyway\?", 30, "answer-box", "YES", "wait-gone", 30)
        for desktop in (self.a, self.b):
            code = desktop.wait_for_exit(30)
            if code != 0:
                raise StepFailed(f"{desktop.name} ended with exit code {code}")

    def restart_b(self, program: str, names: list[str]) -> None:
        self.b.drive("close", "wait-gone", 30)
        code = self.b.wait_for_exit(30)
        if code != 0:
            raise StepFailed(f"B ended with exit code {code}")
        self.b.start(program, ["--send"] + self.files_for_b(names))

    def holds_intact(self, digests: dict) -> bool:
        """Whether A's folder holds every one of these files with its content
        (a file still being written does not count yet)."""
        present = {p.name for p in self.inbox.iterdir()}
        if not all(name in present for name in digests):
            return False
        return all(sha256(self.inbox / name) == digest for name, digest in digests.items())

    def diagnose(self) -> None:
        """Leaves what each window showed when the scenario failed."""
        for desktop in (self.a, self.b):
            if desktop.program is None or desktop.program.poll() is not None:
                continue
            try:
                state = desktop.drive("dump", "boxes", seconds=60)
                (self.shots / f"window-e2e-{desktop.name}-failure.json").write_text(
                    json.dumps(state, ensure_ascii=False, indent=1))
                desktop.shot(self.shots / f"window-e2e-{desktop.name}-failure.png")
            except Exception as error:  # the report names the first failure; this one is secondary
                print(f"host {desktop.name}: no diagnosis: {error}")

    def stop_programs(self) -> None:
        self.a.stop_program()
        self.b.stop_program()

    def close_screens(self) -> None:
        self.a.close_screen()
        self.b.close_screen()


def run_one_host(options: dict, work: pathlib.Path, tag: str, suite: str, make_scenario, logs: str) -> int:
    """Runs a scenario on host A alone (a window under Wine on its own
    screen): `make_scenario(hosts)` builds it, its run() drives it and its
    stop() ends its programs, whatever happened; the screen closes last.
    The failures go to the report as `suite`; `logs` says what stays in
    `work` after a failure."""
    label = options["label"]
    failures = []
    scenario = None
    started = time.monotonic()
    try:
        with HostPair(options["--prefix-a"], None, tag=tag) as hosts:
            try:
                scenario = make_scenario(hosts)
                scenario.run()
            except Exception as error:
                what = str(error) if isinstance(error, StepFailed) else f"{type(error).__name__}: {error}"
                failures.append(f"{scenario.step if scenario else 'setting up'}: {what}")
            finally:
                if scenario:
                    scenario.stop()
    except Exception as error:
        failures.append(f"hosts: {type(error).__name__}: {error}")
    finally:
        if scenario:
            scenario.a.close_screen()
    print(f"{label}: {time.monotonic() - started:.1f} s")
    if failures:
        print(f"{label}: {logs} in {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return finish(options["--xml"], suite, label, failures)


def parse(arguments):
    options = {"--xml": None, "--shots": None, "--prefix-a": None, "--prefix-b": None, "--big-mib": "1024"}
    positional = []
    while arguments:
        if arguments[0] in options:
            options[arguments[0]], arguments = arguments[1], arguments[2:]
        else:
            positional.append(arguments[0])
            arguments = arguments[1:]
    if len(positional) != 3 or not options["--prefix-a"] or not options["--prefix-b"]:
        sys.exit(__doc__)
    options["label"], options["program"], options["driver"] = positional
    options["--big-mib"] = int(options["--big-mib"])
    return options


def main() -> int:
    options = parse(sys.argv[1:])
    label = options["label"]
    pace()  # measured before the programs load the machine
    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-window-e2e-"))
    shots = pathlib.Path(options["--shots"] or (pathlib.Path(options["--xml"]).parent if options["--xml"] else work))
    shots.mkdir(parents=True, exist_ok=True)
    failures = []
    scenario = None
    started = time.monotonic()
    try:
        with HostPair(options["--prefix-a"], options["--prefix-b"], tag="w") as hosts:
            try:
                scenario = Scenario(options, hosts, work, shots)
                scenario.run()
            except Exception as error:
                what = str(error) if isinstance(error, StepFailed) else f"{type(error).__name__}: {error}"
                failures.append(f"{scenario.step if scenario else 'setting up'}: {what}")
                if scenario:
                    scenario.diagnose()
            finally:
                if scenario:
                    scenario.stop_programs()
        # The screens go last: the hosts' wineservers have ended by now.
    except Exception as error:
        failures.append(f"hosts: {type(error).__name__}: {error}")
    finally:
        if scenario:
            scenario.close_screens()
    print(f"{label}: {time.monotonic() - started:.1f} s")
    if failures:
        # The logs stay for a look; the large files do not.
        for large in list(work.glob(f"*/{BIG_FILE.split('.')[0]}*")):
            large.unlink(missing_ok=True)
        print(f"{label}: driver and program logs in {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return finish(options["--xml"], "WindowEndToEnd", label, failures)


if __name__ == "__main__":
    sys.exit(main())
