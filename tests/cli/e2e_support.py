"""Pieces the end-to-end checks of the ambrix program share."""
import hashlib
import os
import pathlib
import resource
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from xml.sax.saxutils import quoteattr


# --- Deadlines that follow the machine's pace ----------------------------------------

# A machine busier than this is not waited for any longer: the check fails.
MOST_PACE = 10.0
_pace = None


def _reference_work() -> tuple:
    """Work like the checks' own, the same each time: starting a few processes
    and hashing some megabytes. (wall seconds, CPU seconds it used)."""
    def cpu_seconds():
        own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
        return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime

    wall, cpu = time.monotonic(), cpu_seconds()
    for _ in range(3):
        subprocess.run([sys.executable, "-c", "pass"], check=True)
    data = bytes(8 << 20)
    for _ in range(4):
        hashlib.sha256(data).digest()
    return time.monotonic() - wall, cpu_seconds() - cpu


def pace() -> float:
    """How many times longer than on an idle machine things take now (1 to
    MOST_PACE): measured once, at the first call, as the wall time of the
    reference work over the CPU time it used, median of three. On an idle
    machine the two are equal; on a busy one the work waits for a processor.
    AMBRIX_TEST_PACE gives the figure instead."""
    global _pace
    if _pace is None:
        given = os.environ.get("AMBRIX_TEST_PACE")
        if given:
            _pace = float(given)
        else:
            ratios = []
            for _ in range(3):
                wall, cpu = _reference_work()
                ratios.append(wall / cpu if cpu > 0 else 1.0)
            _pace = statistics.median(ratios)
        _pace = min(max(_pace, 1.0), MOST_PACE)
        print(f"pace of the machine: {_pace:.2f} (waits and deadlines of the checks are stretched by it)", flush=True)
    return _pace


def scaled(seconds: float) -> float:
    """A wait or deadline of `seconds` on an idle machine, stretched by pace()."""
    return seconds * pace()


def for_command(command, path: pathlib.Path) -> str:
    """The path as the program run by `command` sees it: Wine maps the Unix root to drive Z:."""
    return "Z:" + str(path).replace("/", "\\") if command[0] == "wine" else str(path)


def two_host_arguments(arguments, option_names):
    """Reads "[OPTION VALUE]... LABEL [OPTION VALUE]... RECEIVER_COMMAND -- SENDER_COMMAND"
    with the given value options (each None unless given): (options, label, receiver, sender)."""
    options = dict.fromkeys(option_names)
    label = None
    while label is None or arguments[0] in options:
        if arguments[0] in options:
            options[arguments[0]], arguments = arguments[1], arguments[2:]
        else:
            label, arguments = arguments[0], arguments[1:]
    split = arguments.index("--")
    return options, label, arguments[:split], arguments[split + 1:]


def prefixed_host_arguments(arguments, names, usage: str) -> dict:
    """The arguments of a check on one Wine host: the options --xml (optional)
    and --prefix-a (required) anywhere, then exactly the positional `names`
    in order; exits with `usage` otherwise. Returns the options with each
    positional under its name."""
    options = {"--xml": None, "--prefix-a": None}
    positional = []
    while arguments:
        if arguments[0] in options and len(arguments) > 1:
            options[arguments[0]], arguments = arguments[1], arguments[2:]
        else:
            positional.append(arguments[0])
            arguments = arguments[1:]
    if len(positional) != len(names) or not options["--prefix-a"]:
        sys.exit(usage)
    options.update(zip(names, positional))
    return options


def work_folders(prefix: str):
    """A fresh work folder with an empty "in" and "out" folder in it: (work, inbox, outbox)."""
    work = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    inbox, outbox = work / "in", work / "out"
    inbox.mkdir()
    outbox.mkdir()
    return work, inbox, outbox


def wait_for_free_udp_port(port: int, seconds: float) -> float:
    """Waits until UDP `port` can be bound, as a new receiver will bind it: a
    receiver of an earlier check may still be winding down (Wine's server lets
    go of a killed process's sockets in its own time). Waits at most `seconds`
    stretched by pace(); returns the seconds it waited; raises when the port
    stays taken, naming its holders."""
    seconds = scaled(seconds)
    start = time.monotonic()
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            try:
                probe.bind(("0.0.0.0", port))
                return time.monotonic() - start
            except OSError:
                pass
        if time.monotonic() - start > seconds:
            holders = subprocess.run(["ss", "-uanp", f"sport = :{port}"], capture_output=True, text=True).stdout
            raise AssertionError(f"UDP port {port} still taken after {seconds:.0f} s:\n{holders}")
        time.sleep(0.05)


def stop_receiver(receiver: subprocess.Popen, command, failures, check_exit_code: bool = False) -> None:
    """Stops `ambrix receive` cleanly (Wine cannot pass Ctrl+C on, so there it is killed)."""
    if command[0] == "wine":
        receiver.kill()
    else:
        receiver.send_signal(signal.SIGINT)
    limit = scaled(10)
    try:
        code = receiver.wait(timeout=limit)
        if check_exit_code and command[0] != "wine" and code != 0:
            failures.append(f"exit code {code}")
    except subprocess.TimeoutExpired:
        receiver.kill()
        failures.append(f"receiver did not stop within {limit:.0f} s")


def finish(report, suite: str, label: str, failures) -> int:
    """Prints the outcome, writes it as a one-test JUnit report when asked, returns the exit code."""
    for failure in failures:
        print(f"FAILED {label}: {failure}")
    print(f"{label}: {'ok' if not failures else 'failed'}")
    if report:
        failure = f"<failure message={quoteattr('; '.join(failures))}/>" if failures else ""
        with open(report, "w") as out:
            out.write(f'<testsuites tests="1" failures="{1 if failures else 0}" disabled="0" errors="0">'
                      f'<testsuite name="{suite}"><testcase classname="{suite}" name="{label}">'
                      f"{failure}</testcase></testsuite></testsuites>\n")
    return 1 if failures else 0


def write_report(report: str, suite: str, label: str, results) -> None:
    """Writes a JUnit report of several named cases: `results` holds (name, failures) pairs."""
    failed = sum(1 for _, failures in results if failures)
    with open(report, "w") as out:
        out.write(f'<testsuites tests="{len(results)}" failures="{failed}" disabled="0" errors="0">'
                  f'<testsuite name="{suite}">')
        for name, failures in results:
            body = f"<failure message={quoteattr('; '.join(failures))}/>" if failures else ""
            out.write(f"<testcase classname={quoteattr(suite + '.' + label)} name={quoteattr(name)}>{body}</testcase>")
        out.write("</testsuite></testsuites>\n")


def wait_or_kill(process: subprocess.Popen, timeout: float):
    """The process's exit code, or "timeout" after killing it when it runs longer."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return "timeout"


def wait_for_text(path: pathlib.Path, wanted, seconds: float) -> float:
    """Waits until the file holds `wanted` (a text or a compiled pattern), at
    most `seconds` stretched by pace(); returns the monotonic time at which it
    was first seen. Polls every 5 ms."""
    seconds = scaled(seconds)
    deadline = time.monotonic() + seconds
    while True:
        now = time.monotonic()
        text = path.read_text(errors="replace") if path.exists() else ""
        if (wanted.search(text) if hasattr(wanted, "search") else wanted in text):
            return now
        if now > deadline:
            raise TimeoutError(f"{path.name} did not show {getattr(wanted, 'pattern', wanted)!r} within {seconds:.0f} s: "
                               f"{text.strip()[-300:]!r}")
        time.sleep(0.005)
