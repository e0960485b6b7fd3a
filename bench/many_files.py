#!/usr/bin/env python3
"""Sending many files from host B to host A, against the bare network.

Workloads: 1000 files of 4 KiB and 100 files of 1 MiB, each sent
  (a) by `ambrix send --to IP:PORT FILE...`, the whole process timed;
  (b) by the batch manager with real senders, driven as the window drives it
      (manager_bench), from Start until the last file is confirmed;
  (c) as bare TCP exchanges, one per file, one after another
      (exchange_baseline): the floor that (a) and (b) are held against;
and one file of 100 MiB by (a), the single-file rate that 100 x 1 MiB is held
against. Every figure is min / median / max of several runs, the methods taking
turns within each run so that noise from other work on the machine falls on
all of them alike. `ambrix receive` on host A saves into /dev/shm, so that the
disk does not set the pace; the sources live there too.

Must run inside a private network namespace (scripts/bench); the hosts are
namespaces of their own joined by a veth link.

    many_files.py [--runs N] [--read-list] BUILD_DIR

--read-list makes manager_bench also read the rows and the status line on every
tick, as the window's refresh does.
"""
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from e2e_support import stop_receiver, wait_for_text  # noqa: E402
from hosts import HostPair  # noqa: E402

KIB, MIB = 1024, 1024 * 1024
# (label, file count, file size); the last one is sent by (a) only.
MANY = [("1000 x 4 KiB", 1000, 4 * KIB), ("100 x 1 MiB", 100, MIB)]
SINGLE = ("1 x 100 MiB", 1, 100 * MIB)
# A run that takes longer than this is stuck, not slow.
RUN_TIMEOUT = 300
ELAPSED = re.compile(r" in ([0-9.]+) s ")


class RunFailed(Exception):
    pass


def make_files(folder: pathlib.Path, count: int, size: int) -> list[str]:
    folder.mkdir()
    paths = []
    for i in range(count):
        path = folder / f"file-{i:04d}.bin"
        path.write_bytes(os.urandom(size))
        paths.append(str(path))
    return paths


def check_received(folder: pathlib.Path, count: int, size: int, what: str) -> None:
    """Every file arrived whole; then the folder is emptied for the next run."""
    files = list(folder.iterdir())
    sizes = [f.stat().st_size for f in files]
    for f in files:
        f.unlink()
    if len(files) != count or any(s != size for s in sizes):
        raise RunFailed(f"{what}: {len(files)} files received ({sum(sizes)} bytes), expected {count} of {size} bytes")


def run_timed(hosts, command: list[str], what: str) -> tuple[float, str]:
    """Runs the command on host B; the wall time of the whole process and its output."""
    start = time.monotonic()
    result = hosts.b.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                         text=True, timeout=RUN_TIMEOUT)
    elapsed = time.monotonic() - start
    if result.returncode != 0:
        raise RunFailed(f"{what}: exit code {result.returncode}: {result.stdout.strip()[-600:]}")
    return elapsed, result.stdout


def reported_elapsed(output: str, what: str) -> float:
    found = ELAPSED.search(output)
    if not found:
        raise RunFailed(f"{what}: no elapsed time in {output.strip()[-300:]!r}")
    return float(found.group(1))


def start_server(hosts, command: list[str], log: pathlib.Path) -> tuple[subprocess.Popen, int]:
    with open(log, "w") as out:
        process = hosts.a.popen(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        wait_for_text(log, re.compile(r"TCP \d+"), 30)
    except TimeoutError:
        process.kill()
        raise
    return process, int(re.search(r"TCP (\d+)", log.read_text()).group(1))


def spread(values: list[float]) -> str:
    return f"{min(values):8.1f} {statistics.median(values):8.1f} {max(values):8.1f}"


def main() -> int:
    arguments = sys.argv[1:]
    runs, read_list = 5, False
    while arguments and arguments[0].startswith("--"):
        if arguments[0] == "--runs":
            runs, arguments = int(arguments[1]), arguments[2:]
        elif arguments[0] == "--read-list":
            read_list, arguments = True, arguments[1:]
        else:
            print(f"many_files.py: unknown option {arguments[0]}", file=sys.stderr)
            return 2
    if len(arguments) != 1 or runs < 1:
        print("usage: many_files.py [--runs N] [--read-list] BUILD_DIR", file=sys.stderr)
        return 2
    build = pathlib.Path(arguments[0]).resolve()
    ambrix = str(build / "src" / "cli" / "ambrix")
    manager_bench = str(build / "bench" / "manager_bench")
    baseline = str(build / "bench" / "exchange_baseline")

    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-many-files-", dir="/dev/shm"))
    receiver = server = None
    try:
        sources = {label: make_files(work / f"source-{i}", count, size)
                   for i, (label, count, size) in enumerate(MANY + [SINGLE])}
        received = work / "received"
        received.mkdir()
        with HostPair(tag="m") as hosts:
            receiver, receiver_port = start_server(
                hosts, [ambrix, "receive", "--folder", str(received), "--name", "Bench"], work / "receiver.log")
            server, server_port = start_server(hosts, [baseline, "server"], work / "baseline.log")
            to_receiver = f"{hosts.a.address}:{receiver_port}"
            to_server = f"{hosts.a.address}:{server_port}"

            seconds = {}  # (label, method) -> elapsed seconds of each run
            for label, count, size in MANY:
                paths = sources[label]
                for run in range(runs):
                    what = f"{label}, run {run + 1}"
                    elapsed, _ = run_timed(hosts, [ambrix, "send", "--to", to_receiver, *paths], f"(a) {what}")
                    check_received(received, count, size, f"(a) {what}")
                    seconds.setdefault((label, "a"), []).append(elapsed)

                    command = [manager_bench, *(["--read-list"] if read_list else []), "--to", to_receiver, *paths]
                    _, output = run_timed(hosts, command, f"(b) {what}")
                    check_received(received, count, size, f"(b) {what}")
                    seconds.setdefault((label, "b"), []).append(reported_elapsed(output, f"(b) {what}"))

                    _, output = run_timed(hosts, [baseline, "client", to_server, *paths], f"(c) {what}")
                    seconds.setdefault((label, "c"), []).append(reported_elapsed(output, f"(c) {what}"))
            label, count, size = SINGLE
            for run in range(runs):
                what = f"{label}, run {run + 1}"
                elapsed, _ = run_timed(hosts, [ambrix, "send", "--to", to_receiver, *sources[label]], f"(a) {what}")
                check_received(received, count, size, f"(a) {what}")
                seconds.setdefault((label, "a"), []).append(elapsed)

            stop_receiver(receiver, [ambrix], [])
            receiver = None
            server.kill()
            server.wait()
            server = None
    except (RunFailed, TimeoutError, subprocess.TimeoutExpired) as failure:
        print(f"many_files.py: {failure}", file=sys.stderr)
        return 1
    finally:
        for process in (receiver, server):
            if process is not None:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)

    names = {"a": "(a) ambrix send", "b": "(b) batch manager" + (" + list" if read_list else ""),
             "c": "(c) bare TCP"}
    rates = {}  # (label, method) -> files per second of each run
    print(f"B -> A over a veth link, {runs} runs each; min / median / max")
    for label, count, size in MANY + [SINGLE]:
        print(f"{label}:")
        for method in "abc":
            if (label, method) not in seconds:
                continue
            times = seconds[(label, method)]
            rates[(label, method)] = [count / t for t in times]
            print(f"  {names[method]:<26} files/s {spread(rates[(label, method)])}"
                  f"   MB/s {spread([count * size / 1e6 / t for t in times])}")
    median = {key: statistics.median(values) for key, values in rates.items()}
    print("ratios of medians:")
    for label, count, size in MANY:
        print(f"  {label}: (a)/(c) {median[(label, 'a')] / median[(label, 'c')]:.2f}"
              f"   (b)/(a) {median[(label, 'b')] / median[(label, 'a')]:.2f}")
    (many_label, _, many_size), (single_label, _, single_size) = MANY[1], SINGLE
    bytes_per_second = median[(many_label, "a")] * many_size / (median[(single_label, "a")] * single_size)
    print(f"  (a) {many_label} MB/s against {single_label}: {bytes_per_second:.2f}")
    print("targets: (a)/(c) >= 0.3 for 1000 x 4 KiB; (b)/(a) >= 0.8; 100 x 1 MiB >= 0.5 of 1 x 100 MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
