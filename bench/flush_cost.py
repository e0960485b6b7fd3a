#!/usr/bin/env python3
"""What making every received file durable costs: two builds of `ambrix`, one
that flushes each file and its folder entry before it acknowledges (NEW) and
one that does not (OLD), receive the same workloads in turns:

  one file of 1 GiB, and 1000 files of 4 KiB,

each into a folder on the disk and into a folder in memory (/dev/shm). The
sender is NEW's `ambrix send --to 127.0.0.1:PORT`, timed as a whole process;
the sources live in /dev/shm. Prints min / median / max seconds per build and
the ratio of the medians (NEW / OLD).

Must run inside a private network namespace with loopback up (as scripts/bench
does); nothing leaves it.

    flush_cost.py [--runs N] [--disk-folder DIR] OLD_AMBRIX NEW_AMBRIX
"""
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from receive_e2e import discover  # noqa: E402
from e2e_support import stop_receiver  # noqa: E402


def make_sources(root: pathlib.Path):
    big = root / "big"
    big.mkdir()
    with open(big / "one-gib.bin", "wb") as out:
        block = os.urandom(1 << 20)
        for _ in range(1024):
            out.write(block)
    small = root / "small"
    small.mkdir()
    for i in range(1000):
        (small / f"file-{i:04}.bin").write_bytes(os.urandom(4096))
    return {"1 GiB": [str(big / "one-gib.bin")],
            "1000 x 4 KiB": sorted(str(p) for p in small.iterdir())}


def timed_receive(receiver_binary: str, sender_binary: str, folder: pathlib.Path, files, env) -> float:
    folder.mkdir(parents=True, exist_ok=True)
    receiver = subprocess.Popen([receiver_binary, "receive", "--folder", str(folder), "--name", "Bench",
                                 "--id", "flush-bench"], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, env=env)
    try:
        _, _, port = discover(time.time() + 30)
        start = time.perf_counter()
        subprocess.run([sender_binary, "send", "--to", f"127.0.0.1:{port}", *files], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        return time.perf_counter() - start
    finally:
        stop_receiver(receiver, [receiver_binary], [])
        shutil.rmtree(folder, ignore_errors=True)


def main() -> int:
    arguments = sys.argv[1:]
    runs, disk_root = 3, pathlib.Path("/var/tmp")
    while arguments and arguments[0].startswith("--"):
        if arguments[0] == "--runs":
            runs, arguments = int(arguments[1]), arguments[2:]
        elif arguments[0] == "--disk-folder":
            disk_root, arguments = pathlib.Path(arguments[1]), arguments[2:]
        else:
            raise SystemExit(__doc__)
    if len(arguments) != 2:
        raise SystemExit(__doc__)
    builds = {"OLD": arguments[0], "NEW": arguments[1]}
    sources = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-flush-src-", dir="/dev/shm"))
    settings = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-flush-cfg-"))
    env = dict(os.environ, XDG_CONFIG_HOME=str(settings))
    try:
        workloads = make_sources(sources)
        places = {"disk": disk_root, "memory": pathlib.Path("/dev/shm")}
        for workload, files in workloads.items():
            for place, root in places.items():
                times = {name: [] for name in builds}
                for run in range(runs):
                    order = list(builds.items()) if run % 2 == 0 else list(reversed(builds.items()))
                    for name, binary in order:
                        folder = root / f"ambrix-flush-{name}-{os.getpid()}"
                        times[name].append(timed_receive(binary, builds["NEW"], folder, files, env))
                line = [f"{workload} into {place}:"]
                for name in builds:
                    t = times[name]
                    line.append(f"{name} {min(t):.2f} / {statistics.median(t):.2f} / {max(t):.2f} s")
                line.append(f"NEW/OLD {statistics.median(times['NEW']) / statistics.median(times['OLD']):.2f}")
                print("  ".join(line), flush=True)
    finally:
        shutil.rmtree(sources, ignore_errors=True)
        shutil.rmtree(settings, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
