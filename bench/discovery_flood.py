#!/usr/bin/env python3
"""A flood of discovery requests against `ambrix receive`: the CPU it costs and
the answers that go out, next to a reference build in the same run.

Sends 30,000 requests to 127.0.0.1, once from one source address and once
from 3,000 (127.1.x.y), to each program in turn, several rounds; counts the
answers that come back and the receiver's CPU seconds (user + system of the
program, its Wine processes and the wineserver) while the flood lasts.
Must run inside a private network namespace:

    discovery_flood.py [--rounds N] [--reference COMMAND --] COMMAND...
"""
import os
import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from hostile_e2e import flood_answers  # noqa: E402
from receive_e2e import DISCOVERY_PORT, REQUEST  # noqa: E402

DATAGRAMS = 30_000


def descendants(pid: int):
    """The process and every process below it."""
    found, pending = [], [pid]
    while pending:
        current = pending.pop()
        found.append(current)
        try:
            children = pathlib.Path(f"/proc/{current}/task/{current}/children").read_text().split()
        except OSError:
            continue
        pending.extend(int(child) for child in children)
    return found


def cpu_seconds(pids) -> float:
    ticks = 0
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks += int(fields[11]) + int(fields[12])  # utime, stime
    return ticks / os.sysconf("SC_CLK_TCK")


def wineserver_pids():
    pids = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if (entry / "comm").read_text().strip() == "wineserver":
                    pids.append(int(entry.name))
            except OSError:
                pass
    return pids


def wait_for_answer(seconds: float) -> None:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.settimeout(0.3)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            udp.sendto(REQUEST, ("127.0.0.1", DISCOVERY_PORT))
            try:
                udp.recvfrom(2048)
                return
            except socket.timeout:
                continue
    raise RuntimeError("the receiver never answered")


def measure(command, sources: int):
    folder = tempfile.mkdtemp(prefix="ambrix-flood-")
    if command[0] == "wine":  # Wine maps the Unix root to drive Z:
        folder = "Z:" + folder.replace("/", "\\")
    receiver = subprocess.Popen(command + ["receive", "--folder", folder, "--name", "Flood"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_answer(60)
        time.sleep(1.0)
        watched = lambda: descendants(receiver.pid) + (wineserver_pids() if command[0] == "wine" else [])
        before = cpu_seconds(watched())
        answers = flood_answers(sources, datagrams=DATAGRAMS)
        after = cpu_seconds(watched())
        return after - before, answers
    finally:
        receiver.kill()
        receiver.wait()


def main() -> int:
    arguments = sys.argv[1:]
    rounds = 3
    if arguments[:1] == ["--rounds"]:
        rounds, arguments = int(arguments[1]), arguments[2:]
    programs = []
    if arguments[:1] == ["--reference"]:
        end = arguments.index("--")
        programs.append(("reference", arguments[1:end]))
        arguments = arguments[end + 1:]
    programs.append(("this build", arguments))
    for sources in (1, 3000):
        results = {label: ([], []) for label, _ in programs}
        for _ in range(rounds):
            for label, command in programs:
                cpu, answers = measure(command, sources)
                results[label][0].append(cpu)
                results[label][1].append(answers)
        print(f"== {DATAGRAMS} requests from {sources} source address{'es' if sources > 1 else ''}, {rounds} rounds")
        for label, (cpus, answers) in results.items():
            print(f"{label:>11}: CPU s min/median/max {min(cpus):.2f} / {statistics.median(cpus):.2f} / "
                  f"{max(cpus):.2f}; answers min/median/max {min(answers)} / {statistics.median(answers)} / "
                  f"{max(answers)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
