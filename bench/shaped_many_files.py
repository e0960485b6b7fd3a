#!/usr/bin/env python3
"""Many files over a link like Wi-Fi: one file in flight against several.

Host B sends to `ambrix receive` on host A over a shaped link (bench/shaped_link:
2.5 ms each way, 300 Mbit/s, by default), so that every file's round trips
cost what they cost on Wi-Fi. Workloads: 1000 files of 4 KiB and 100 files
of 1 MiB (with --ten-thousand also 10,000 files of 4 KiB), each sent
  (a1) by `ambrix send --in-flight 1`: each file after the one before it is confirmed;
  (a)  by `ambrix send`: as many in flight as the link holds;
  (a8) by `ambrix send --in-flight 8`: eight in flight, as before they adapted;
  (a64) by `ambrix send --in-flight 64`: always the receiver's 64 slots;
  (b1) by the batch manager with real senders (manager_bench --in-flight 1);
  (b)  by the batch manager as the window drives it (manager_bench);
  (r)  with --reference, by another build's `ambrix send`, side by side
       with (a): the ratio (a) / (r) is the gain of this build;
and one file of 100 MiB by `ambrix send`, the link's own rate for one file.
The methods take turns within each run, so that noise from other work on the
machine falls on all of them alike; ratios are taken within each run and
shown as min / median / max.

Must run inside a private network namespace (scripts/bench runs it so).

--methods picks some of them (such as "a,r"); 10,000 files one at a time
would take minutes a run.

    shaped_many_files.py [--runs N] [--delay-ms MS] [--mbit RATE] [--reference AMBRIX]
                         [--ten-thousand] [--methods a1,a,a8,a64,b1,b,r] BUILD_DIR
"""
import argparse
import pathlib
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from e2e_support import stop_receiver  # noqa: E402
from hosts import HostPair, ShapedLink  # noqa: E402
from many_files import (MIB, KIB, RunFailed, check_received, make_files, reported_elapsed, run_timed,  # noqa: E402
                        start_server)

MANY = [("1000 x 4 KiB", 1000, 4 * KIB), ("100 x 1 MiB", 100, MIB)]
TEN_THOUSAND = ("10000 x 4 KiB", 10000, 4 * KIB)
SINGLE = ("1 x 100 MiB", 1, 100 * MIB)
NAMES = {"a1": "(a1) ambrix send, 1 in flight", "a": "(a)  ambrix send", "a8": "(a8) ambrix send, 8 in flight",
         "a64": "(a64) ambrix send, 64 in flight",
         "b1": "(b1) manager, 1 in flight", "b": "(b)  manager", "r": "(r)  reference ambrix send"}


def spread(values) -> str:
    return f"{min(values):8.2f} {statistics.median(values):8.2f} {max(values):8.2f}"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--delay-ms", type=float, default=2.5)
    parser.add_argument("--mbit", type=float, default=300)
    parser.add_argument("--reference")
    parser.add_argument("--ten-thousand", action="store_true")
    parser.add_argument("--methods", default="a1,a,a8,b1,b,r")  # and a64
    parser.add_argument("build")
    options = parser.parse_args()
    many = MANY + ([TEN_THOUSAND] if options.ten_thousand else [])
    chosen = options.methods.split(",")
    build = pathlib.Path(options.build).resolve()
    ambrix = str(build / "src" / "cli" / "ambrix")
    manager_bench = str(build / "bench" / "manager_bench")
    link = ShapedLink(str(build / "bench" / "shaped_link"), options.delay_ms, options.mbit)

    commands = {"a1": lambda to, paths: [ambrix, "send", "--in-flight", "1", "--to", to, *paths],
                "a": lambda to, paths: [ambrix, "send", "--to", to, *paths],
                "a8": lambda to, paths: [ambrix, "send", "--in-flight", "8", "--to", to, *paths],
                "a64": lambda to, paths: [ambrix, "send", "--in-flight", "64", "--to", to, *paths],
                "b1": lambda to, paths: [manager_bench, "--in-flight", "1", "--to", to, *paths],
                "b": lambda to, paths: [manager_bench, "--to", to, *paths]}
    if options.reference:
        commands["r"] = lambda to, paths: [options.reference, "send", "--to", to, *paths]
    commands = {method: command for method, command in commands.items() if method in chosen}

    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-shaped-bench-", dir="/dev/shm"))
    receiver = None
    seconds = {}  # (label, method) -> seconds of each run
    try:
        sources = {label: make_files(work / f"source-{i}", count, size)
                   for i, (label, count, size) in enumerate(many + [SINGLE])}
        received = work / "received"
        received.mkdir()
        with HostPair(tag="q", shaped=link) as hosts:
            receiver, port = start_server(
                hosts, [ambrix, "receive", "--folder", str(received), "--name", "Bench"], work / "receiver.log")
            to = f"{hosts.a.address}:{port}"
            for run in range(options.runs):
                for label, count, size in many + [SINGLE]:
                    methods = ["a"] if (label, count, size) == SINGLE else list(commands)
                    if count > 1000:  # beyond the window's list, which the manager keeps
                        methods = [m for m in methods if not m.startswith("b")]
                    for method in methods:
                        what = f"({method}) {label}, run {run + 1}"
                        _, output = run_timed(hosts, commands[method](to, sources[label]), what)
                        check_received(received, count, size, what)
                        seconds.setdefault((label, method), []).append(reported_elapsed(output, what))
                print(f"run {run + 1} of {options.runs} done", flush=True)
            stop_receiver(receiver, [ambrix], [])
            receiver = None
    except (RunFailed, TimeoutError) as failure:
        print(f"shaped_many_files.py: {failure}", file=sys.stderr)
        return 1
    finally:
        if receiver is not None:
            receiver.kill()
            receiver.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"B -> A over a shaped link ({options.delay_ms} ms each way, {options.mbit:g} Mbit/s), "
          f"{options.runs} runs; min / median / max")
    for label, count, size in many + [SINGLE]:
        print(f"{label}:")
        for method in NAMES:
            if (label, method) not in seconds:
                continue
            times = seconds[(label, method)]
            print(f"  {NAMES[method]:<32} files/s {spread([count / t for t in times])}"
                  f"   MiB/s {spread([count * size / MIB / t for t in times])}")
    print("ratios within each run:")
    small, large = MANY[0][0], MANY[1][0]
    for method, one in (("a", "a1"), ("a8", "a1"), ("b", "b1")):
        if (small, method) in seconds and (small, one) in seconds:
            ratios = [t1 / t for t, t1 in zip(seconds[(small, method)], seconds[(small, one)])]
            print(f"  {small}: ({method}) / ({one}) files/s {spread(ratios)}")
    single = [SINGLE[2] / t for t in seconds[(SINGLE[0], "a")]]
    for method in ("a", "a8", "b", "a1", "r"):
        if (large, method) not in seconds:
            continue
        rates = [100 * MIB / t for t in seconds[(large, method)]]
        print(f"  {large}: ({method}) bytes/s against one 100 MiB file "
              f"{spread([r / s for r, s in zip(rates, single)])}" + ("   target >= 0.9" if method == "a" else ""))
    for label, _, _ in many:
        for method, other in (("a", "r"), ("a", "a8"), ("a", "a64"), ("a1", "r")):
            if (label, method) in seconds and (label, other) in seconds:
                ratios = [to / t for t, to in zip(seconds[(label, method)], seconds[(label, other)])]
                print(f"  {label}: ({method}) / ({other}) files/s {spread(ratios)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
