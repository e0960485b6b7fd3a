#!/usr/bin/env python3
"""End-to-end checks of what the programs say about themselves and how scripts
read them: versions, usage texts, exit codes and `ambrix discover --json`.

    usage_e2e.py [--xml REPORT] LABEL [--prefix-a DIR] [--prefix-b DIR] COMMAND...

COMMAND runs ambrix: the native build, or the Windows build under Wine.
  - `--version` prints "ambrix X.Y.Z", X.Y.Z being the version of the
    top-level CMakeLists.txt;
  - `help`, `--help`, `-h`, `help COMMAND` and `COMMAND --help` print the usage
    on standard output and exit 0; usage errors print the problem and the usage
    on standard error and exit 2;
  - `send` exits 3 when no receiver matches --to, 1 when no file was confirmed
    and 4 when some were; a file named "--version" is sent after "--" and as
    "./--version";
  - `discover --json`, with and without --watch, against announcements with
    hostile names and IDs: one JSON object per line, ASCII only, no member or
    line forged;
  - on two hosts (hosts.py), `discover --json` on host B lists `ambrix
    receive` of host A with its address, port, adapter and B's own address on
    the link; --watch adds the seconds. A Windows host needs a Wine prefix of
    its own: --prefix-a and --prefix-b, as for send_e2e.py.

    usage_e2e.py [--xml REPORT] LABEL --window PROGRAM PROBE

PROGRAM is "File sharing with Corvenna.exe", PROBE is usage_probe.exe. Needs a
display (run under xvfb-run) and a Wine prefix of its own in WINEPREFIX, whose
wineserver this script starts and ends.
  - the version resource holds X.Y.Z.0 in its numbers and strings;
  - `--version` with standard output redirected to a file writes
    "File sharing with Corvenna X.Y.Z" there and exits 0 by itself at once;
  - `--version` without standard output shows that text in a message box with
    the product caption, while no window of the program exists; it exits 0
    once the box is closed;
  - while an instance runs, `--version` still answers by itself, and
    `--send --version` is handed to the running instance like any file;
  - `--uninstall-cleanup` (what the uninstaller runs) ends at once with exit
    code 0, silently and without any window, alone and beside a running
    instance, which it leaves alone;
  - `--allow-firewall` (what an administrator runs to let phones through
    the firewall) ends at once without any window, silently: 2 with an
    argument it does not know, and under Wine, whose firewall cannot be
    changed, 1; beside a running instance it hands nothing over.

Runs only inside the private test network namespace of scripts/test.
"""
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import for_command, scaled, stop_receiver, wait_for_text, wait_or_kill, write_report
from hostile_e2e import Peer, announcement, read_body, read_header, reply
from hosts import HostPair
from receive_e2e import DISCOVERY_PORT, REQUEST

ROOT = pathlib.Path(__file__).resolve().parents[2]
PRODUCT = "File sharing with Corvenna"
JSON_MEMBERS = ["id", "name", "address", "port", "interface", "interface_index", "local_address"]
EXIT_CODES = {0: "success", 1: "failure", 2: "usage error", 3: "send found no receiver", 4: "send had some files"}


def project_version() -> str:
    """X.Y.Z of project(... VERSION X.Y.Z ...) in the top-level CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(Ambrix VERSION (\d+\.\d+\.\d+)\b", text, re.MULTILINE)
    if not found:
        raise AssertionError("no project(Ambrix VERSION ...) line in CMakeLists.txt")
    return found.group(1)


class Program:
    """ambrix, run to its end with its standard output and error in files of
    their own (Wine's helper processes may keep a pipe open)."""

    def __init__(self, command, work: pathlib.Path, env: dict):
        self.command = command
        self.work = work
        self.env = env
        self.runs = 0

    def path(self, path: pathlib.Path) -> str:
        return for_command(self.command, path)

    def run(self, *arguments, timeout: float = 120, cwd: pathlib.Path | None = None):
        """(exit code, standard output, standard error, seconds); texts with LF line ends."""
        self.runs += 1
        out, err = self.work / f"run-{self.runs}.out", self.work / f"run-{self.runs}.err"
        started = time.monotonic()
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            process = subprocess.Popen(self.command + list(arguments), stdout=stdout, stderr=stderr,
                                       stdin=subprocess.DEVNULL, env=self.env, cwd=cwd or self.work)
        code = wait_or_kill(process, timeout)
        seconds = time.monotonic() - started

        def text(path):
            return path.read_bytes().decode("utf-8", "replace").replace("\r\n", "\n")

        return code, text(out), text(err), seconds


def describe(arguments) -> str:
    return " ".join(arguments) if arguments else "(no arguments)"


# --- ambrix -------------------------------------------------------------------------

def version(program: Program, work: pathlib.Path):
    code, out, err, _ = program.run("--version")
    wanted = f"ambrix {project_version()}\n"
    if (code, out, err) != (0, wanted, ""):
        return [f"--version: exit {code}, output {out!r}, errors {err!r}; wanted {wanted!r}"]
    return []


def help_texts(program: Program, work: pathlib.Path):
    """Each form of asking for help: the usage on standard output, exit 0."""
    failures = []
    cases = [(["help"], "usage: ambrix COMMAND"), (["--help"], "usage: ambrix COMMAND"),
             (["-h"], "usage: ambrix COMMAND"), (["help", "send"], "usage: ambrix send "),
             (["receive", "--help"], "usage: ambrix receive "), (["discover", "--help"], "usage: ambrix discover "),
             (["send", "--help"], "usage: ambrix send "), (["send", "--to", "Box", "a.txt", "-h"], "usage: ambrix send ")]
    for arguments, head in cases:
        code, out, err, _ = program.run(*arguments)
        if code != 0 or not out.startswith(head) or err:
            failures.append(f"{describe(arguments)}: exit {code}, output {out[:80]!r}, errors {err[:200]!r}")
    code, out, _, _ = program.run("--help")
    table = [line for line in out.splitlines() if re.match(r"  \d  \S", line)]
    listed = {int(line.split()[0]): line for line in table}
    for number, meaning in EXIT_CODES.items():
        if meaning not in listed.get(number, ""):
            failures.append(f"the exit code table lacks {number} ({meaning}): {table!r}")
    return failures


def usage_errors(program: Program, work: pathlib.Path):
    """The problem, then the usage, on standard error; nothing on standard output; exit 2."""
    failures = []
    cases = [([], "no command given", "usage: ambrix COMMAND"),
             (["bogus"], 'unknown command "bogus"', "usage: ambrix COMMAND"),
             (["--version", "x"], "--version takes no arguments", "usage: ambrix COMMAND"),
             (["receive", "extra"], 'unexpected argument "extra"', "usage: ambrix receive"),
             (["discover", "--seconds", "0"], "--seconds takes a whole number", "usage: ambrix discover"),
             (["discover", "--json=1"], "--json takes no value", "usage: ambrix discover"),
             (["send"], "no file given", "usage: ambrix send"),
             (["send", "--bogus", "a.txt"], 'unknown option "--bogus"', "usage: ambrix send")]
    for arguments, problem, usage in cases:
        code, out, err, _ = program.run(*arguments)
        if code != 2 or out or not err.startswith(f"ambrix: {problem}") or usage not in err:
            failures.append(f"{describe(arguments)}: exit {code}, output {out[:80]!r}, errors {err[:200]!r}")
    return failures


def accepting_peer(names):
    """A receiver on loopback that takes one file, confirms it and notes its name."""

    def serve(conn):
        names.append(read_header(conn))
        ok = read_body(conn)
        conn.sendall(reply(ok, names[-1]))

    return Peer(serve)


def send_file_named_like_an_option(program: Program, work: pathlib.Path):
    (work / "--version").write_bytes(b"a file, not an option")
    failures = []
    for arguments in (["--", "--version"], ["./--version"]):
        names = []
        peer = accepting_peer(names)
        try:
            code, out, err, _ = program.run("send", "--to", f"127.0.0.1:{peer.port}", *arguments, cwd=work)
        finally:
            peer.close()
        if code != 0 or names != ["--version"]:
            failures.append(f"send {describe(arguments)}: exit {code}, received {names}, output {out[-300:]!r} "
                            f"{err[-300:]!r}")
    return failures


def free_port() -> int:
    """A loopback port that nothing listens on: connections to it are refused."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def send_exit_codes(program: Program, work: pathlib.Path):
    failures = []
    present, missing = work / "present.txt", work / "missing.txt"
    present.write_bytes(b"present")
    names = []
    peer = accepting_peer(names)
    try:
        code, out, err, _ = program.run("send", "--to", f"127.0.0.1:{peer.port}", program.path(present),
                                        program.path(missing))
    finally:
        peer.close()
    if code != 4 or "sent 1 of 2 files" not in out:
        failures.append(f"one file of two confirmed: exit {code}, output {out[-300:]!r} {err[-300:]!r}")
    code, out, err, _ = program.run("send", "--to", f"127.0.0.1:{free_port()}", program.path(present))
    if code != 1 or "sent 0 of 1 files" not in out:
        failures.append(f"no file confirmed: exit {code}, output {out[-300:]!r} {err[-300:]!r}")
    code, out, err, seconds = program.run("send", "--to", "No such receiver", program.path(present))
    if code != 3 or 'no receiver matches "No such receiver"' not in err:
        failures.append(f"no receiver: exit {code} after {seconds:.1f} s, {out[-300:]!r} {err[-300:]!r}")
    return failures


class HostileAnnouncer:
    """Answers every discovery request on this host with the given announcements."""

    def __init__(self, packets):
        self.packets = packets
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.udp.bind(("0.0.0.0", DISCOVERY_PORT))
        self.udp.settimeout(0.2)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        while not self.stop.is_set():
            try:
                packet, sender = self.udp.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            if packet == REQUEST:
                for announced in self.packets:
                    self.udp.sendto(announced, sender)

    def close(self):
        self.stop.set()
        self.thread.join(timeout=scaled(10))
        self.udp.close()


def json_lines(out: str, members, failures, what: str):
    """Each line of `out` as an object with exactly `members`; a failure for any other line."""
    objects = []
    for line in out.splitlines():
        if any(ord(c) < 0x20 or ord(c) >= 0x7f for c in line):
            failures.append(f"{what}: a byte outside printable ASCII in {line!r}")
        try:
            value = json.loads(line)
        except ValueError:
            failures.append(f"{what}: not JSON: {line!r}")
            continue
        if not isinstance(value, dict) or sorted(value) != sorted(members):
            failures.append(f"{what}: members {sorted(value) if isinstance(value, dict) else value!r}")
            continue
        objects.append(value)
    return objects


def discover_json_hostile_announcements(program: Program, work: pathlib.Path):
    """IDs and names that try to end the object or the line, forge members or
    move the cursor: each stays the value of its own member."""
    # (ID, name, the name as listed: what cannot be shown is escaped)
    devices = [('x","port":1,"id":"forged', 'Box"}\n{"id":"forged","name":"x"}',
                'Box"}\\n{"id":"forged","name":"x"}'),
               ("line\nbreak\r\n", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\a\\x1b[2J"),
               ("rtl\u202eexe", "abc\u202egpj.exe", "abc\\u202egpj.exe"),
               ("plain-id", "Телефон", "Телефон")]
    announcer = HostileAnnouncer([announcement(ident, name, 40000 + i)
                                  for i, (ident, name, _) in enumerate(devices)])
    failures = []
    try:
        for watch in (False, True):
            arguments = ["discover", "--json", "--seconds", "3"] + (["--watch"] if watch else [])
            what = describe(arguments)
            code, out, err, _ = program.run(*arguments)
            if code != 0:
                failures.append(f"{what}: exit {code}: {err[-300:]!r}")
            members = JSON_MEMBERS + (["seconds"] if watch else [])
            objects = json_lines(out, members, failures, what)
            listed = {(o["id"], o["name"]) for o in objects}
            wanted = {(ident, shown) for ident, _, shown in devices}
            if listed != wanted:
                failures.append(f"{what}: listed {sorted(listed)}, wanted {sorted(wanted)}")
            for o in objects:
                # Heard on loopback or on a test adapter: the address is one of this host's.
                if o["port"] not in range(40000, 40000 + len(devices)) or \
                        not re.fullmatch(r"\d+\.\d+\.\d+\.\d+", str(o["address"])):
                    failures.append(f"{what}: {o}")
                if watch and not (isinstance(o["seconds"], (int, float)) and 0 <= o["seconds"] <= 4):
                    failures.append(f"{what}: seconds {o['seconds']!r}")
    finally:
        announcer.close()
    return failures


def discover_json_between_hosts(command, work: pathlib.Path, prefixes):
    """Host B lists the receiver of host A, with the link's adapter and addresses."""
    failures = []
    inbox = work / "in"
    inbox.mkdir()
    name, ident = "Box JSON", "usage-e2e-id"
    with HostPair(*prefixes, tag="u") as hosts:
        receiver = None
        try:
            with open(work / "receiver.log", "w") as log:
                receiver = hosts.a.popen(command + ["receive", "--folder", for_command(command, inbox), "--name", name,
                                                    "--id", ident],
                                         stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            wait_for_text(work / "receiver.log", re.compile(r"TCP \d"), 60)
            for watch in (False, True):
                arguments = ["discover", "--json", "--seconds", "4"] + (["--watch"] if watch else [])
                what = f"host B: {describe(arguments)}"
                out_path, err_path = work / f"discover-{watch}.out", work / f"discover-{watch}.err"
                with open(out_path, "wb") as out, open(err_path, "wb") as err:
                    done = hosts.b.run(command + arguments, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                       timeout=120)
                out = out_path.read_bytes().decode("utf-8", "replace").replace("\r\n", "\n")
                if done.returncode != 0:
                    failures.append(f"{what}: exit {done.returncode}: {err_path.read_text(errors='replace')!r}")
                members = JSON_MEMBERS + (["seconds"] if watch else [])
                objects = json_lines(out, members, failures, what)
                if len(objects) != 1:
                    failures.append(f"{what}: {len(objects)} receivers listed: {out!r}")
                    continue
                found = objects[0]
                wanted = {"id": ident, "name": name, "address": hosts.a.address, "local_address": hosts.b.address}
                if {key: found[key] for key in wanted} != wanted:
                    failures.append(f"{what}: {found}")
                if not (isinstance(found["port"], int) and 1 <= found["port"] <= 65535):
                    failures.append(f"{what}: port {found['port']!r}")
                if not (isinstance(found["interface"], str) and found["interface"]):
                    failures.append(f"{what}: interface {found['interface']!r}")
                if not (isinstance(found["interface_index"], int) and found["interface_index"] > 0):
                    failures.append(f"{what}: interface_index {found['interface_index']!r}")
                if watch and not (isinstance(found["seconds"], (int, float)) and 0 <= found["seconds"] <= 4):
                    failures.append(f"{what}: seconds {found['seconds']!r}")
        finally:
            if receiver is not None:
                stop_receiver(receiver, command, failures)
    return failures


def cli_cases(command, prefixes):
    def on_hosts(program, work):
        return discover_json_between_hosts(command, work, prefixes)

    return [("--version", version), ("help on standard output", help_texts), ("usage errors", usage_errors),
            ("exit codes of send", send_exit_codes),
            ("a file named --version", send_file_named_like_an_option),
            ("discover --json, hostile announcements", discover_json_hostile_announcements),
            ("discover --json between two hosts", on_hosts)]


# --- The window program -------------------------------------------------------------

def windows_path(path: pathlib.Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


class Window:
    """The window program and the probe under Wine, their logs in `work`."""

    def __init__(self, program: str, probe: str, work: pathlib.Path):
        self.program, self.probe_exe, self.work = program, probe, work
        self.env = dict(os.environ, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.count = 0

    def file(self, name: str) -> pathlib.Path:
        self.count += 1
        return self.work / f"{self.count:02d}-{name}"

    def start(self, name: str, arguments, output: bool = True) -> subprocess.Popen:
        """Starts the program. With `output` false it has no standard output or
        error at all, as when Explorer starts it."""
        log = self.file(f"{name}.out")
        with open(log, "wb") as out:
            streams = {"stdout": out, "stderr": subprocess.STDOUT}
            if not output:
                # Wine gives the program the Unix descriptors it finds; closed ones give none.
                streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
                command = ["sh", "-c", 'exec "$@" >&- 2>&-', "sh", "wine", self.program] + arguments
            else:
                command = ["wine", self.program] + arguments
            process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, cwd=self.work, **streams)
        process.log = log
        return process

    def probe(self, name: str, arguments, timeout: float = 90):
        """Runs the probe; (exit code, its findings as a dict)."""
        result = self.file(f"{name}.txt")
        with open(self.file(f"{name}.log"), "wb") as log:
            code = subprocess.run(["wine", self.probe_exe, arguments[0], windows_path(result)] + arguments[1:],
                                  env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        found = {}
        if result.exists():
            for line in result.read_text(encoding="utf-8", errors="replace").splitlines():
                key, _, value = line.partition("=")
                found[key] = value
        return code, found


def wait(process: subprocess.Popen, seconds: float):
    """The exit code, or None (the process is killed) when it runs longer than
    `seconds` stretched by the machine's pace."""
    code = wait_or_kill(process, scaled(seconds))
    return None if code == "timeout" else code


# Launch to exit of `--version` with its output redirected, Wine's start included.
QUICK_EXIT_SECONDS = 15


def window_version_resource(window: Window):
    wanted = project_version() + ".0"
    code, found = window.probe("resource", ["version-resource", windows_path(pathlib.Path(window.program))])
    values = {key: found.get(key) for key in ("file", "product", "FileVersion", "ProductVersion")}
    if code != 0 or set(values.values()) != {wanted}:
        return [f"version resource: {values}, wanted {wanted} everywhere"]
    return []


def window_version_on_redirected_output(window: Window, what: str = "--version, output redirected"):
    process = window.start("version-redirected", ["--version"])
    started = time.monotonic()
    code = wait(process, QUICK_EXIT_SECONDS)
    out = process.log.read_bytes()
    wanted = f"{PRODUCT} {project_version()}\r\n".encode()
    if code != 0 or out != wanted:
        return [f"{what}: exit {code} after {time.monotonic() - started:.1f} s, output {out!r}, wanted {wanted!r}"]
    return []


def window_version_in_a_box(window: Window):
    process = window.start("version-box", ["--version"], output=False)
    failures = []
    try:
        code, found = window.probe("box", ["version-box", "60000"])
        text = f"{PRODUCT} {project_version()}"
        if code != 0 or found.get("caption") != PRODUCT or text not in found.get("text", ""):
            failures.append(f"--version without output: no box with {text!r}: {found}")
        if found.get("windows") != "0":
            failures.append(f"--version without output: {found.get('windows')} program windows beside the box")
        exit_code = wait(process, 30)
        if exit_code != 0:
            failures.append(f"--version without output: exit {exit_code} once the box was closed")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return failures


def window_version_beside_a_running_instance(window: Window):
    """--version is not handed to the running instance; a file named --version is."""
    failures = []
    first = window.start("first", [])
    try:
        code, found = window.probe("first-window", ["wait-window", "60000"])
        if code != 0:
            return [f"the first instance shows no window: {found}"]
        failures += window_version_on_redirected_output(window, "--version while an instance runs")
        # A launch that hands its paths over ends at once and silently.
        handed = window.start("send-named-version", ["--send", "--version"])
        code = wait(handed, QUICK_EXIT_SECONDS)
        out = handed.log.read_bytes()
        if code != 0 or out:
            failures.append(f"--send --version: exit {code}, output {out!r}; wanted a silent hand-off")
        if first.poll() is not None:
            failures.append(f"the first instance ended with {first.returncode}")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    return failures


def beside_a_running_instance(window: Window, name: str, arguments: list, wanted: int) -> list:
    """`arguments` started while a first instance shows its window: exit code
    `wanted` at once, silent, no second window, and the first one still runs."""
    failures = []
    first = window.start(name + "-first", [])
    try:
        code, found = window.probe(name + "-first-window", ["wait-window", "60000"])
        if code != 0:
            return [f"the first instance shows no window: {found}"]
        process = window.start(name + "-beside", arguments)
        code = wait(process, QUICK_EXIT_SECONDS)
        out = process.log.read_bytes()
        if code != wanted or out:
            failures.append(f"{arguments[0]} beside a running instance: exit {code}, output {out!r}")
        _, found = window.probe(name + "-beside-windows", ["wait-window", "0"])
        if found.get("windows") != "1" or first.poll() is not None:
            failures.append(f"beside it: {found.get('windows')} program windows, first instance ended: "
                            f"{first.poll()}")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    return failures


def window_uninstall_cleanup(window: Window):
    """--uninstall-cleanup, as the uninstaller runs it (no standard output) and
    beside a running instance: ends by itself at once with exit code 0, silent
    and without a window or box, and hands nothing to the running instance."""
    failures = []
    process = window.start("cleanup-alone", ["--uninstall-cleanup"], output=False)
    code = wait(process, QUICK_EXIT_SECONDS)
    if code != 0:
        failures.append(f"--uninstall-cleanup alone: exit {code}; wanted 0 at once, with no box")
    _, found = window.probe("cleanup-alone-windows", ["wait-window", "0"])
    if found.get("windows") != "0":
        failures.append(f"--uninstall-cleanup alone left {found.get('windows')} program windows")
    return failures + beside_a_running_instance(window, "cleanup", ["--uninstall-cleanup"], 0)


def window_allow_firewall(window: Window):
    """--allow-firewall: its arguments, its exit code, and nothing else started."""
    failures = []
    for name, arguments, wanted in (("firewall-bad", ["--allow-firewall", "--private"], 2),
                                    ("firewall-wine", ["--allow-firewall"], 1),
                                    ("firewall-public", ["--allow-firewall", "--public"], 1)):
        process = window.start(name, arguments, output=False)
        code = wait(process, QUICK_EXIT_SECONDS)
        if code != wanted:
            failures.append(f"{' '.join(arguments)}: exit {code}; wanted {wanted} at once")
        _, found = window.probe(name + "-windows", ["wait-window", "0"])
        if found.get("windows") != "0":
            failures.append(f"{' '.join(arguments)} left {found.get('windows')} program windows")
    return failures + beside_a_running_instance(window, "firewall", ["--allow-firewall", "x.txt"], 2)


def window_cases(program: str, probe: str):
    def run(check):
        return lambda _, work: check(Window(program, probe, work))

    return [("version resource", run(window_version_resource)),
            ("--version on redirected output", run(window_version_on_redirected_output)),
            ("--version in a message box", run(window_version_in_a_box)),
            ("--version beside a running instance", run(window_version_beside_a_running_instance)),
            ("--uninstall-cleanup alone and beside a running instance", run(window_uninstall_cleanup)),
            ("--allow-firewall alone and beside a running instance", run(window_allow_firewall))]


# --- Running the cases --------------------------------------------------------------

def parse(arguments):
    options = {"--xml": None, "--prefix-a": None, "--prefix-b": None, "--window": None}
    label = None
    while arguments and (label is None or arguments[0] in options):
        if arguments[0] == "--window":
            options["--window"], arguments = arguments[1:3], arguments[3:]
        elif arguments[0] in options:
            options[arguments[0]], arguments = arguments[1], arguments[2:]
        else:
            label, arguments = arguments[0], arguments[1:]
    return options, label, arguments


def main() -> int:
    options, label, command = parse(sys.argv[1:])
    top = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-usage-e2e-"))
    env = dict(os.environ)
    if options["--window"]:
        program, probe = options["--window"]
        cases = window_cases(program, probe)
        # Output to /dev/null, never a pipe: Wine's helper processes keep pipes open.
        subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
    else:
        cases = cli_cases(command, (options["--prefix-a"], options["--prefix-b"]))
        if command[0] != "wine":
            # Settings of this run's own (a Windows build keeps them in its prefix).
            env["XDG_CONFIG_HOME"] = str(top / "config")
    results = []
    try:
        for name, case in cases:
            work = top / re.sub(r"\W+", "-", name).strip("-")
            work.mkdir()
            try:
                failures = case(Program(command, work, env), work)
            except Exception as error:  # one case's fault must not hide the others
                failures = [f"{type(error).__name__}: {error}"]
            print(f"{label}: {name}: {'ok' if not failures else 'FAILED'}")
            for failure in failures:
                print(f"    {failure}")
            results.append((name, failures))
    finally:
        if options["--window"]:
            subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
    failed = any(failures for _, failures in results)
    if failed:
        print(f"{label}: outputs and logs in {top}")
    else:
        shutil.rmtree(top, ignore_errors=True)
    if options["--xml"]:
        write_report(options["--xml"], "UsageEndToEnd", label, results)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
