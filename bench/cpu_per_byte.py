#!/usr/bin/env python3
"""CPU seconds per GiB at each end of a transfer, next to SHA-256 alone.

Both ends hash every byte, so neither can cost less CPU than SHA-256 itself.
Each run sends one file (1 GiB by default) by `ambrix send` to `ambrix receive`
over loopback and takes the CPU time (user + system) of each process from the
kernel: the sender's from its own rusage, the receiver's as the growth of its
/proc/PID/stat times over the run. In the same run, `openssl speed` hashes
64 KiB blocks and its own rusage gives SHA-256's CPU seconds per GiB. The
figures are ratios within each run, so the noise of a shared machine falls on
both sides alike; min / median / max over the runs.

The end-to-end rate is the file's size over the sender's wall time, as a
fraction of SHA-256's speed on one core.

Must run inside a private network namespace with loopback up (scripts/bench).
The source and the received file live in /dev/shm, so the disk does not set
the pace. Right before each send, twice the file's size of memory is touched
and freed: on a virtual machine whose host takes back the guest's free pages,
the receiver's first write into each fresh page otherwise waits for the host,
and its figure grows with how long memory lay free (seen here: from 1.3 to
4 CPU s/GiB, all of it in the copy into the file's pages).

    cpu_per_byte.py [--runs N] [--mib M] AMBRIX
"""
import argparse
import os
import pathlib
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from e2e_support import stop_receiver, wait_for_text  # noqa: E402

GIB = 1 << 30
TICKS = os.sysconf("SC_CLK_TCK")


def process_cpu(pid: int) -> float:
    """User + system seconds of a running process so far."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def child_cpu(command) -> tuple[float, float, str]:
    """Runs `command` to its end: CPU seconds (user + system), wall seconds, output."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = process.stdout.read().decode(errors="replace")
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} failed ({process.returncode}): {output.strip()[-300:]}")
    return usage.ru_utime + usage.ru_stime, wall, output


def sha256_cpu_per_gib(seconds: int = 3) -> tuple[float, float]:
    """SHA-256 alone: CPU seconds per GiB and MB/s on one core, from openssl."""
    cpu, wall, output = child_cpu(["openssl", "speed", "-evp", "sha256", "-bytes", "65536", "-seconds", str(seconds)])
    match = re.search(r"(\d+) sha256's in ([\d.]+)s", output)
    if not match:
        raise RuntimeError(f"unexpected openssl output: {output[-300:]}")
    hashed = int(match.group(1)) * 65536
    return cpu / (hashed / GIB), hashed / float(match.group(2)) / 1e6


def warm_up_memory(size: int) -> None:
    """Makes `size` bytes of free memory the guest's own again (see above)."""
    block = bytearray(size)
    for at in range(0, size, 4096):
        block[at] = 1
    del block


def spread(values) -> str:
    return f"{min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("ambrix")
    args = parser.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-cpu-", dir="/dev/shm"))
    try:
        source = work / "source.bin"
        with open(source, "wb") as out:
            for _ in range(args.mib):
                out.write(os.urandom(1 << 20))
        size_gib = source.stat().st_size / GIB
        inbox = work / "inbox"
        inbox.mkdir()
        log = work / "receiver.log"
        receive = [args.ambrix, "receive", "--folder", str(inbox), "--name", "Bench"]
        receiver = subprocess.Popen(receive, stdout=open(log, "w"), stderr=subprocess.STDOUT)
        try:
            wait_for_text(log, re.compile(r"TCP \d+"), 10)
            port = re.search(r"TCP (\d+)", log.read_text()).group(1)
            rows = []
            for run in range(args.runs):
                sha_cpu, sha_rate = sha256_cpu_per_gib()
                warm_up_memory(2 * source.stat().st_size)
                before = process_cpu(receiver.pid)
                send_cpu, wall, _ = child_cpu([args.ambrix, "send", "--to", f"127.0.0.1:{port}", str(source)])
                # The receiver confirms before the sender ends; its last
                # bookkeeping lands within a few ticks.
                time.sleep(0.2)
                receive_cpu = process_cpu(receiver.pid) - before
                for received in inbox.iterdir():
                    received.unlink()
                row = {
                    "sha": sha_cpu,
                    "sender": send_cpu / size_gib,
                    "receiver": receive_cpu / size_gib,
                    "end_to_end": source.stat().st_size / wall / 1e6 / sha_rate,
                }
                rows.append(row)
                print(f"run {run + 1}: sha256 {row['sha']:.3f} s/GiB, sender {row['sender']:.3f} s/GiB "
                      f"({row['sender'] / row['sha']:.2f}x), receiver {row['receiver']:.3f} s/GiB "
                      f"({row['receiver'] / row['sha']:.2f}x), end to end {row['end_to_end']:.2f} of sha256 speed",
                      flush=True)
        finally:
            stop_receiver(receiver, receive, [])
        print(f"min / median / max of {len(rows)} runs, {args.mib} MiB over loopback:")
        print(f"  sha256 alone:        {spread([r['sha'] for r in rows])} CPU s/GiB")
        print(f"  sender:              {spread([r['sender'] for r in rows])} CPU s/GiB, "
              f"ratio {spread([r['sender'] / r['sha'] for r in rows])}")
        print(f"  receiver:            {spread([r['receiver'] for r in rows])} CPU s/GiB, "
              f"ratio {spread([r['receiver'] / r['sha'] for r in rows])}")
        print(f"  end to end:          {spread([r['end_to_end'] for r in rows])} of sha256 speed")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
