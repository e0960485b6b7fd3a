#!/usr/bin/env python3
"""300 files through the program's real window under Wine, over a link like Wi-Fi.

Host A runs `ambrix receive` (native); host B runs the window program under
Wine on an Xvfb screen of its own, started with 300 files of 4 KiB on its
command line, and window_driver.exe selects A in its receivers list, as a
user would. Measured: the time from that selection until A's folder holds all
300 files intact. The hosts are joined by the shaped link of
bench/shaped_link (2.5 ms each way, 300 Mbit/s, by default). With
--reference, another build of the window program (the one before files went
several at a time) takes turns with PROGRAM in every run.

Must run inside a private network namespace (scripts/bench runs it so).

    window_shaped.py [--runs N] [--files N] [--reference PROGRAM] [--veth] --prefix DIR --link SHAPED_LINK
                     AMBRIX PROGRAM DRIVER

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
RECEIVER_ROW = rf"^{NAME_A}  ·  198\.51\.100\.10  —  via "


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--reference")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--link", required=True)
    parser.add_argument("--veth", action="store_true", help="a plain veth link instead, for what Wine itself allows")
    parser.add_argument("--delay-ms", type=float, default=2.5)
    parser.add_argument("--mbit", type=float, default=300)
    parser.add_argument("ambrix")
    parser.add_argument("program")
    parser.add_argument("driver")
    options = parser.parse_args()
    programs = {"new": options.program}
    if options.reference:
        programs["reference"] = options.reference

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

    def holds_all() -> bool:
        present = {p.name for p in inbox.iterdir()}
        return all(name in present for name in digests) and all(
            hashlib.sha256((inbox / name).read_bytes()).hexdigest() == digest for name, digest in digests.items())

    seconds = {name: [] for name in programs}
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
                        desktop.drive("wait-window", 90, "wait-row", QUEUE_LIST, re.escape(files[-1]), 120)
                        selected = float(desktop.drive("select-row", DEVICES_LIST, RECEIVER_ROW, 90, "now")[-1])
                        wait_until(holds_all, 300, f"A did not hold all {options.files} files", every=0.02)
                        seconds[name].append(time.time() - selected)
                        print(f"run {run + 1}, {name}: {seconds[name][-1]:.2f} s", flush=True)
                        desktop.drive("wait-text", SEND_STATUS, rf"Saved by receiver: {options.files} files?\.", 60,
                                      "close", "wait-gone", 30)
                        desktop.wait_for_exit(30)
                        for p in inbox.iterdir():
                            p.unlink()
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
    for name, values in seconds.items():
        rates = [options.files / s for s in values]
        print(f"  {name:<10} s {min(values):7.2f} {statistics.median(values):7.2f} {max(values):7.2f}"
              f"   files/s {min(rates):7.1f} {statistics.median(rates):7.1f} {max(rates):7.1f}")
    if "reference" in seconds:
        ratios = [r / n for n, r in zip(seconds["new"], seconds["reference"])]
        print(f"  new / reference files/s within each run: {min(ratios):.2f} {statistics.median(ratios):.2f} "
              f"{max(ratios):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
