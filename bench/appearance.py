#!/usr/bin/env python3
"""How soon a receiver that is switched on shows up in a scanner on another host.

Host B runs `ambrix discover --watch`; once it scans, host A starts `ambrix
receive`. The time from the receiver's first ready line to B's first listing of
it is taken over several runs, each starting the receiver at a random moment of
the scan cycle. Must run inside a private network namespace
(scripts/bench); the hosts are namespaces of their own joined by a veth link.

    appearance.py [--runs N] [--prefix-a DIR] [--prefix-b DIR] RECEIVER_COMMAND -- SCANNER_COMMAND
"""
import pathlib
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from e2e_support import for_command, stop_receiver, wait_for_text  # noqa: E402
from hosts import HostPair  # noqa: E402


def one_run(hosts, receiver_command, scanner_command, work: pathlib.Path) -> float:
    watch_log, receiver_log = work / "watch.log", work / "receiver.log"
    with open(watch_log, "w") as out:
        watcher = hosts.b.popen(scanner_command + ["discover", "--watch", "--seconds", "60"], stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    receiver = None
    try:
        wait_for_text(watch_log, "scanning", 60)
        # Receivers come on at any moment of the scanner's 3-second cycle.
        time.sleep(random.uniform(0, 3))
        with open(receiver_log, "w") as out:
            receiver = hosts.a.popen(receiver_command + ["receive", "--folder", for_command(receiver_command, work),
                                                         "--name", "Appearance"],
                                     stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        ready = wait_for_text(receiver_log, re.compile(r"TCP \d"), 60)
        return wait_for_text(watch_log, "Appearance", 30) - ready
    finally:
        watcher.kill()
        watcher.wait()
        if receiver is not None:
            stop_receiver(receiver, receiver_command, [])


def main() -> int:
    arguments = sys.argv[1:]
    options = {"--runs": "10", "--prefix-a": None, "--prefix-b": None}
    while arguments[0] in options:
        options[arguments[0]], arguments = arguments[1], arguments[2:]
    split = arguments.index("--")
    receiver_command, scanner_command = arguments[:split], arguments[split + 1:]
    times = []
    with HostPair(options["--prefix-a"], options["--prefix-b"], tag="p") as hosts:
        for _ in range(int(options["--runs"])):
            with tempfile.TemporaryDirectory(prefix="ambrix-appearance-") as work:
                times.append(one_run(hosts, receiver_command, scanner_command, pathlib.Path(work)))
    print(f"runs: {' '.join(f'{t:.2f}' for t in times)} s")
    print(f"min {min(times):.2f} s  median {statistics.median(times):.2f} s  max {max(times):.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
