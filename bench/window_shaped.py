#!/usr/bin/env python3
"""300 files through the program's real window under Wine, over a link like Wi-Fi.

Host A runs `ambrix receive` (native); host B runs the window program under
Wine on an Xvfb screen of its own, started with 300 files of 4 KiB on its
command line, and window_driver.exe selects A in its receivers list, as a
user would, once --settle seconds (2 by default) have passed since the file
rows showed: a batch starts no sooner than 1.5 s after its last file was
added, and a quick driver would otherwise measure that wait. Measured: the
time from just before that selection until the last of the 300 files took its
name in A's folder (its status change time), every file checked intact; and
the spread from the first file's arrival to the last, the pace once files
flow. The hosts are joined by the shaped link of bench/shaped_link (2.5 ms
each way, 300 Mbit/s, by default). With --reference (which may be given more
than once), other builds of the window program take turns with PROGRAM in
every run.

Must run inside a private network namespace (scripts/bench runs it so).

    window_shaped.py [--runs N] [--files N] [--reference PROGRAM] [--veth] [--settle S] --prefix DIR
                     --link SHAPED_LINK AMBRIX PROGRAM DRIVER

--veth joins the hosts by a plain veth link instead (no delay): what Wine
itself allows.
"""
import argparse
import hashlib
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "tests" / "cli"))
sys.path.insert(0, str(here.parent / "tests" / "app" / "e2e"))
from e2e_support import for_command, stop_receiver, wait_for_text  # noqa: E402
from hosts import HostPair, ShapedLink  # noqa: E402
from window_e2e import DEVICES_LIST, QUEUE_LIST, SEND_STATUS, Desktop, StepFailed, wait_until  # noqa: E402

NAME_A = "Bench A"
RECEIVER_ROW = rf"^{NAME_A}( #\d{{6}})?$"  # the number shows where names are alike


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--reference", action="append", default=[],
                        help="another build of the window program; may be repeated")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--link", required=True)
    parser.add_argument("--veth", action="store_true", help="a plain veth link instead, for what Wine itself allows")
    parser.add_argument("--delay-ms", type=float, default=2.5)
    parser.add_argument("--mbit", type=float, default=300)
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds between the file rows showing and the selection")
    parser.add_argument("ambrix")
    parser.add_argument("program")
    parser.add_argument("driver")
    options = parser.parse_args()
    programs = {"new": options.program}
    for i, reference in enumerate(options.reference):
        programs["reference" if i == 0 else f"reference{i + 1}"] = reference

    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-window-bench-"))
    inbox, outbox = work / "inbox", work / "outbox"
    inbox.mkdir()
    outbox.mkdir()
    digests = {}
    for i in range(options.files):
        data = os.urandom(4096)
        (outbox / f"many-{i:03}.bin").write_bytes(data)
        digests[f"many-{i:03}.bin"] = hashlib.sha256(data).hexdigest()
    files = [for_command(["wine"], outbox / name) for name in digests]
    last_name = list(digests)[-1]

    # The receiver remembers the names it gave, so a later turn's files come
    # numbered ("many-000 (1).bin"): each file is known by its contents, which
    # are read once it has its full size.
    seen = {}
    wanted = set(digests.values())

    def holds_all() -> bool:
        for p in inbox.iterdir():
            if p.name not in seen and p.stat().st_size == 4096:
                digest = hashlib.sha256(p.read_bytes()).hexdigest()
                if digest in wanted:
                    seen[p.name] = digest
        return len(set(seen.values())) == len(wanted)

    seconds = {name: [] for name in programs}
    spreads = {name: [] for name in programs}
    receiver = desktop = None
    link = None if options.veth else ShapedLink(options.link, options.delay_ms, options.mbit)
    try:
        with HostPair(prefix_b=options.prefix, tag="v", shaped=link) as hosts:
            try:
                log = open(work / "receiver.log", "w")
                receiver = hosts.a.popen([options.ambrix, "receive", "--folder", str(inbox), "--name", NAME_A],
                                         stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
                log.close()
                wait_for_text(work / "receiver.log", re.compile(r"TCP \d+"), 60)
                desktop = Desktop(hosts.b, "B", options.driver, work)
                for run in range(options.runs):
                    for name, program in programs.items():
                        desktop.start(program, ["--send"] + files)
                        # A row names its file (today) or its whole path (older builds).
                        desktop.drive("wait-window", 90, "wait-row", QUEUE_LIST, re.escape(last_name), 120,
                                      "wait-row", DEVICES_LIST, RECEIVER_ROW, 90)
                        time.sleep(options.settle)
                        selected = float(desktop.drive("now", "select-row", DEVICES_LIST, RECEIVER_ROW, 90)[0])
                        wait_until(holds_all, 300, f"A did not hold all {options.files} files", every=0.02)
                        arrived = sorted((inbox / saved).stat().st_ctime for saved in seen)
                        seconds[name].append(arrived[-1] - selected)
                        spreads[name].append(arrived[-1] - arrived[0])
                        print(f"run {run + 1}, {name}: {seconds[name][-1]:.3f} s, first to last file "
                              f"{spreads[name][-1]:.3f} s", flush=True)
                        desktop.drive("wait-text", SEND_STATUS, rf"Saved by receiver: {options.files} file", 60,
                                      "close", "wait-gone", 30)
                        desktop.wait_for_exit(30)
                        for p in inbox.iterdir():
                            p.unlink()
                        seen.clear()
            finally:
                if desktop:
                    desktop.stop_program()
                if receiver is not None:
                    stop_receiver(receiver, [options.ambrix], [])
    except StepFailed as failure:
        print(f"window_shaped.py: {failure}", file=sys.stderr)
        return 1
    finally:
        if desktop:
            desktop.close_screen()
        shutil.rmtree(work, ignore_errors=True)

    how = "a veth link" if options.veth else f"a shaped link ({options.delay_ms} ms each way, {options.mbit:g} Mbit/s)"
    print(f"{options.files} files of 4 KiB through the window under Wine, B -> A over {how}; from the selection "
          f"until A holds them all; {options.runs} runs, min / median / max")

    def three(values: list[float], digits: int) -> str:
        return " ".join(f"{v:{digits + 5}.{digits}f}" for v in (min(values), statistics.median(values), max(values)))

    for name, values in seconds.items():
        print(f"  {name:<11} s {three(values, 3)}   files/s {three([options.files / s for s in values], 1)}"
              f"   first to last file s {three(spreads[name], 3)}")
    for name in programs:
        if name == "new":
            continue
        ratios = [r / n for n, r in zip(seconds["new"], seconds[name])]
        print(f"  new / {name} files/s within each run: {three(ratios, 2)}")
        ratios = [r / n for n, r in zip(spreads["new"], spreads[name])]
        print(f"  new / {name} pace (first to last file) within each run: {three(ratios, 2)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
