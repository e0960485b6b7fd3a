#!/usr/bin/env python3
"""Slow links and slow-loris senders against `ambrix receive`, on two hosts.

Host A receives; host B's side of the link is shaped with tc to 1 Mbit/s.
Measures:
  1. one real sender of an 8 MiB file over the slow link (longer than a minute,
     so the receiver's pace budget sees whole windows): never cut;
  2. eight real senders at once over the same link (about 16 KB/s each): never cut;
  3. 64 connections from B that send a header and then nothing, then a real
     sender: how long until its file is confirmed (several runs).
Must run inside a private network namespace (scripts/bench runs it so):

    slow_peers.py [--runs N] AMBRIX
"""
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from hosts import HostPair  # noqa: E402

RATE = "1mbit"
PORT_PROBE = r"""
import socket, struct, sys, time
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
    udp.settimeout(0.3)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        udp.sendto(b"AXD1\x01\x01", (sys.argv[1], 39471))
        try:
            packet, _ = udp.recvfrom(2048)
        except socket.timeout:
            continue
        print(struct.unpack(">H", packet[-2:])[0])
        break
"""
LORIS = r"""
import socket, struct, sys, time
holders = []
for i in range(int(sys.argv[3])):
    conn = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
    name = f"loris-{i}.bin".encode()
    conn.sendall(b"AMBX\x01" + struct.pack(">H", len(name)) + name)
    holders.append(conn)
print("held", flush=True)
time.sleep(float(sys.argv[4]))
"""


def send(hosts, ambrix, port, files):
    """Runs one `ambrix send` from B; (seconds, exit code, last output line)."""
    started = time.monotonic()
    done = hosts.b.run([ambrix, "send", "--to", f"{hosts.a.address}:{port}", *map(str, files)],
                       capture_output=True, text=True, timeout=900)
    last = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else done.stderr.strip()
    return time.monotonic() - started, done.returncode, last


def main() -> int:
    arguments = sys.argv[1:]
    runs = 3
    if arguments[0] == "--runs":
        runs, arguments = int(arguments[1]), arguments[2:]
    ambrix = arguments[0]
    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-slow-"))
    inbox = work / "inbox"
    inbox.mkdir()
    with HostPair(tag="s") as hosts:
        hosts.b.ip("link", "set", "sb0", "mtu", "1500")
        subprocess.run(hosts.b.enter() + ["tc", "qdisc", "add", "dev", "sb0", "root", "tbf", "rate", RATE,
                                          "burst", "32kbit", "latency", "400ms"], check=True)
        receiver = hosts.a.popen([ambrix, "receive", "--folder", str(inbox), "--name", "Slow A", "--id", "slow-a"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            port = int(hosts.b.run(["python3", "-c", PORT_PROBE, hosts.a.address], capture_output=True,
                                   text=True, check=True).stdout)
            big = work / "big.bin"
            big.write_bytes(bytes(range(256)) * (8 * 4096))
            seconds, code, last = send(hosts, ambrix, port, [big])
            print(f"one sender, 8 MiB at {RATE}: {seconds:.1f} s, exit {code}: {last}")

            smalls = []
            for i in range(8):
                path = work / f"part{i}.bin"
                path.write_bytes(bytes([i]) * (1 << 20))
                smalls.append(path)
            started = time.monotonic()
            senders = [hosts.b.popen([ambrix, "send", "--to", f"{hosts.a.address}:{port}", str(path)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                       for path in smalls]
            outcomes = [(s.wait(timeout=900), s.stdout.read().strip().splitlines()[-1]) for s in senders]
            confirmed = sum(1 for code, _ in outcomes if code == 0)
            print(f"eight senders at once, 1 MiB each at {RATE}: {confirmed} of 8 confirmed after "
                  f"{time.monotonic() - started:.1f} s; {[o for o in outcomes if o[0] != 0]}")

            waits = []
            small = work / "real.txt"
            small.write_bytes(b"a real file")
            for run in range(runs):
                loris = hosts.b.popen(["python3", "-c", LORIS, hosts.a.address, str(port), "64", "60"],
                                      stdout=subprocess.PIPE, text=True)
                loris.stdout.readline()  # "held": every slot is taken
                seconds, code, last = send(hosts, ambrix, port, [small])
                loris.kill()
                loris.wait()
                print(f"64 slow-loris connections, run {run + 1}: real file after {seconds:.1f} s, exit {code}")
                if code == 0:
                    waits.append(seconds)
                time.sleep(1)
            if waits:
                print(f"slow-loris: confirmed after min {min(waits):.1f} / median {statistics.median(waits):.1f} / "
                      f"max {max(waits):.1f} s over {len(waits)} of {runs} runs")
        finally:
            receiver.terminate()
            receiver.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
