#!/usr/bin/env python3
"""Which sign tells a sender that the receiver did not take its stream, when
the stream is small enough to be written whole before the receiver closes.

A client writes one whole transfer stream (FILE bytes of data) and waits for
the reply, many times, against two receivers: one that accepts and closes at
once (as one without a free slot does) and one that reads the whole stream
and closes without replying (it may have saved the file). For each try it
notes what ended the wait: a reset; or the end of data with bytes still
unacknowledged by the receiver's system (SIOCOUTQ above 0); or the end of
data with every byte acknowledged. The sender takes the first two as "not
taken" and the last as "unconfirmed", so the first receiver must never show
the last, and the second must only show the last. After an end of data it
also notes whether a reset followed within two round trips, the sign the
sender watches for where the system does not tell the bytes unacknowledged
(Wine, older Windows).

Over loopback by default; with --link SHAPED_LINK over bench/shaped_link
between two namespaces (2.5 ms each way). Must run inside a private network
namespace.

    close_signals.py [--tries N] [--link SHAPED_LINK] [--sizes 0,4096,60000]
"""
import argparse
import fcntl
import hashlib
import pathlib
import socket
import struct
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))

SIOCOUTQ = termios.TIOCOUTQ  # the same request on Linux


def stream(size: int) -> bytes:
    data = bytes(size)
    name = "probe.bin".encode()
    body = b"".join(struct.pack(">I", len(data[i:i + 65536])) + data[i:i + 65536] for i in range(0, size, 65536))
    return b"AMBX\x01" + struct.pack(">H", len(name)) + name + body + b"\x00\x00\x00\x00" + hashlib.sha256(data).digest()


def reset_follows(conn: socket.socket, round_trip: float) -> bool:
    """Whether a send of no bytes meets a reset within two round trips (20 to
    500 ms), as the sender watches where the system does not tell the bytes
    unacknowledged."""
    until = time.monotonic() + min(max(2 * round_trip, 0.02), 0.5)
    while True:
        try:
            conn.send(b"")
        except (ConnectionResetError, BrokenPipeError):
            return True
        if time.monotonic() >= until:
            return False
        time.sleep(0.005)


def one_try(address: str, port: int, payload: bytes) -> str:
    started = time.monotonic()
    with socket.create_connection((address, port), timeout=10) as conn:
        round_trip = time.monotonic() - started
        try:
            conn.sendall(payload)
            got = conn.recv(1)
        except (ConnectionResetError, BrokenPipeError):
            return "reset"
        if got:
            return "reply"
        unacknowledged = struct.unpack("i", fcntl.ioctl(conn.fileno(), SIOCOUTQ, b"\0\0\0\0"))[0]
        followed = "a reset followed" if reset_follows(conn, round_trip) else "no reset followed"
        return f"closed, {'bytes unacknowledged' if unacknowledged > 0 else 'all acknowledged'}, {followed}"


SERVER = r'''
import socket, struct, sys, threading
def read_exact(c, n):
    d = b""
    while len(d) < n:
        p = c.recv(n - len(d))
        if not p: raise EOFError
        d += p
    return d
def reads_all(c):
    try:
        read_exact(c, 5); (n,) = struct.unpack(">H", read_exact(c, 2)); read_exact(c, n)
        while True:
            (n,) = struct.unpack(">I", read_exact(c, 4))
            if n == 0: break
            read_exact(c, n)
        read_exact(c, 32)
    except (OSError, EOFError):
        pass
    c.close()
def serve(server, whole):
    while True:
        c, _ = server.accept()
        if whole: threading.Thread(target=reads_all, args=(c,), daemon=True).start()
        else: c.close()
at_once = socket.create_server((sys.argv[1], 0), backlog=128)
whole = socket.create_server((sys.argv[1], 0), backlog=128)
print(at_once.getsockname()[1], whole.getsockname()[1], flush=True)
threading.Thread(target=serve, args=(at_once, False), daemon=True).start()
serve(whole, True)
'''


def measure(run_server, client_address: str, tries: int, sizes) -> None:
    server = run_server([sys.executable, "-c", SERVER])
    try:
        at_once, whole = (int(p) for p in server.stdout.readline().split())
        for size in sizes:
            payload = stream(size)
            for what, port in (("closes at once", at_once), ("reads all, closes without reply", whole)):
                counts = {}
                for _ in range(tries):
                    outcome = one_try(client_address, port, payload)
                    counts[outcome] = counts.get(outcome, 0) + 1
                shown = ", ".join(f"{name}: {count}" for name, count in sorted(counts.items()))
                print(f"  {size:>6} bytes, receiver {what:<32} {shown}", flush=True)
    finally:
        server.kill()
        server.wait()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--tries", type=int, default=200)
    parser.add_argument("--link")
    parser.add_argument("--sizes", default="0,4096,60000")
    options = parser.parse_args()
    sizes = [int(s) for s in options.sizes.split(",")]
    if not options.link:
        print(f"loopback, {options.tries} tries each:")
        measure(lambda command: subprocess.Popen(command + ["127.0.0.1"], stdout=subprocess.PIPE, text=True),
                "127.0.0.1", options.tries, sizes)
        return 0
    from hosts import HostPair, ShapedLink
    with HostPair(tag="c", shaped=ShapedLink(options.link)) as hosts:
        print(f"over the shaped link (2.5 ms each way), {options.tries} tries each:")
        # The client runs here, in host B's namespace, through a helper.
        helper = hosts.b.popen([sys.executable, str(pathlib.Path(__file__).resolve()), "--tries", str(options.tries), "--sizes", options.sizes,
                                "--client-of", hosts.a.address, "--server-in", str(hosts.namespace_pid(hosts.a))])
        return helper.wait()


if __name__ == "__main__":
    if "--client-of" in sys.argv:
        # Inside host B: start the receivers in host A's namespace, measure from here.
        arguments = sys.argv[1:]
        address = arguments[arguments.index("--client-of") + 1]
        pid = arguments[arguments.index("--server-in") + 1]
        tries = int(arguments[arguments.index("--tries") + 1])
        sizes = [int(s) for s in arguments[arguments.index("--sizes") + 1].split(",")]
        measure(lambda command: subprocess.Popen(["nsenter", "-t", pid, "-n"] + command + ["0.0.0.0"],
                                                 stdout=subprocess.PIPE, text=True), address, tries, sizes)
        sys.exit(0)
    sys.exit(main())
