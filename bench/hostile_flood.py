#!/usr/bin/env python3
"""Floods from many addresses of one subnet against `ambrix receive`: does a
real scanner still find the receiver, and does a real one-file send still get
through? A reference build and this build in turns, in the same run.

Three hosts, each a network namespace of its own, on one bridge in
198.51.100.0/24: the receiver (.1), a real scanner and sender (.2), and a
flood host holding 150 addresses (.100 to .249).

  1. Discovery: the flood host sends 5000 requests a second from its 150
     addresses; meanwhile `ambrix discover --seconds 3` on the real host must
     list the receiver. Per trial: found or not, the receiver's CPU (user +
     system, % of one core) while the scan runs; per flood: the answers it
     got, in all and to its busiest address, per second.
  2. Slots: under each attack, from one address and from 150, a real
     `ambrix send` of one 64 KiB file: confirmed or not, and in how many
     seconds (killed after 10 s). The attacks: a header and then nothing,
     20 connections a second; a bad header, 100 a second (the attacker reads
     the failure reply and keeps the connection open); one byte every 4 s;
     1.2 KiB/s; the drips open 20 connections a second each. The attack runs
     4 s before the first send and goes on through all the trials.

Must run inside a private network namespace (scripts/bench runs it so):

    hostile_flood.py [--trials N] [--only discovery|slots] --reference AMBRIX -- AMBRIX
"""
import json
import os
import pathlib
import selectors
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from hosts import Host, HostPair  # noqa: E402
from discovery_flood import cpu_seconds, descendants  # noqa: E402

SUBNET = "198.51.100"
RECEIVER_IP = f"{SUBNET}.1"
REAL_IP = f"{SUBNET}.2"
FLOOD_IPS = [f"{SUBNET}.{100 + i}" for i in range(150)]
DISCOVERY_PORT = 39471
REQUEST = b"AXD1\x01\x01"
FLOOD_RATE = 5000
SCAN_SECONDS = 3
SEND_WITHIN = 2.0
SEND_KILL = 10.0
WARM_UP = 4.0
ATTACKS = [  # label, kind, connections a second
    ("header, then nothing, 20/s", "stall", 20),
    ("bad header, 100/s", "bad", 100),
    ("one byte every 4 s, 20/s", "drip-byte", 20),
    ("1.2 KiB/s, 20/s", "drip-rate", 20),
]
OPEN_AT_MOST = 800  # connections one attack worker keeps open


# --- Workers: run inside a host by the main program ---------------------------------

def probe_worker(target: str) -> int:
    """Prints the TCP port the receiver announces."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.settimeout(0.3)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            udp.sendto(REQUEST, (target, DISCOVERY_PORT))
            try:
                packet, _ = udp.recvfrom(2048)
            except socket.timeout:
                continue
            print(struct.unpack(">H", packet[-2:])[0], flush=True)
            return 0
    return 1


def flood_worker(target: str, rate: int) -> int:
    """Requests from every flood address in turn at `rate` a second until
    SIGTERM; then prints the answers counted, as JSON."""
    sockets = []
    for address in FLOOD_IPS:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((address, 0))
        udp.setblocking(False)
        sockets.append(udp)
    answers = [0] * len(sockets)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    started = time.monotonic()
    sent = 0
    print("flooding", flush=True)
    while not stop:
        due = int((time.monotonic() - started) * rate)
        while sent < due:
            try:
                sockets[sent % len(sockets)].sendto(REQUEST, (target, DISCOVERY_PORT))
            except (BlockingIOError, OSError):
                pass
            sent += 1
        for i, udp in enumerate(sockets):
            while True:
                try:
                    udp.recvfrom(2048)
                    answers[i] += 1
                except (BlockingIOError, OSError):
                    break
        time.sleep(0.005)
    seconds = time.monotonic() - started
    print(json.dumps({"seconds": seconds, "sent": sent, "answers": sum(answers), "busiest": max(answers)}),
          flush=True)
    return 0


def attack_worker(kind: str, per_second: int, addresses: int, target: str, port: int) -> int:
    """Opens `per_second` connections a second, from `addresses` flood
    addresses in turn, each doing `kind`, and keeps them open until the
    receiver closes them; runs until SIGTERM."""
    sources = FLOOD_IPS[:addresses]
    selector = selectors.DefaultSelector()
    open_ = {}  # socket -> its state
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    started = time.monotonic()
    opened = 0
    next_drip_check = started

    def close(conn):
        selector.unregister(conn)
        del open_[conn]
        conn.close()

    def opening(n: int) -> bytes:
        name = f"attack-{n}.bin".encode()
        header = b"AMBX\x01" + struct.pack(">H", len(name)) + name
        if kind == "bad":
            return b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
        if kind == "stall":
            return header
        return header + struct.pack(">I", 65536)

    print("attacking", flush=True)
    while not stop:
        now = time.monotonic()
        while opened < int((now - started) * per_second) and len(open_) < OPEN_AT_MOST:
            conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            conn.setblocking(False)
            conn.bind((sources[opened % len(sources)], 0))
            conn.connect_ex((target, port))
            open_[conn] = {"n": opened, "connected": False, "next": 0.0, "payload": 0}
            selector.register(conn, selectors.EVENT_WRITE)
            opened += 1
        if len(open_) >= OPEN_AT_MOST:
            opened = int((now - started) * per_second)  # no backlog of openings
        for key, _ in selector.select(timeout=0.01):
            conn = key.fileobj
            state = open_[conn]
            if not state["connected"]:
                if conn.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    close(conn)
                    continue
                state["connected"] = True
                try:
                    conn.send(opening(state["n"]))
                except OSError:
                    close(conn)
                    continue
                state["next"] = now + (4.0 if kind == "drip-byte" else 1.0)
                selector.modify(conn, selectors.EVENT_READ)
                continue
            try:
                data = conn.recv(4096)
            except OSError:
                data = b""
            if not data:
                close(conn)
        if kind.startswith("drip") and now >= next_drip_check:
            next_drip_check = now + 0.05
            for conn, state in list(open_.items()):
                if not state["connected"] or now < state["next"]:
                    continue
                size = 1 if kind == "drip-byte" else 1229
                piece = min(size, 65536 - state["payload"])
                data = b"x" * piece
                state["payload"] += piece
                if state["payload"] == 65536:
                    data += struct.pack(">I", 65536)
                    state["payload"] = 0
                try:
                    conn.send(data)
                except OSError:
                    close(conn)
                    continue
                state["next"] += 4.0 if kind == "drip-byte" else 1.0
    print(json.dumps({"opened": opened}), flush=True)
    return 0


# --- The hosts ------------------------------------------------------------------------

class Bridged:
    """The three hosts on one bridge, made inside the namespace this runs in."""

    def __init__(self):
        self.receiver = Host("Receiver", RECEIVER_IP)
        self.real = Host("Real", REAL_IP)
        self.flood = Host("Flood", FLOOD_IPS[0])
        try:
            subprocess.run(["ip", "link", "add", "hfbr", "type", "bridge"], check=True)
            subprocess.run(["ip", "link", "set", "hfbr", "up"], check=True)
            for tag, host in (("r", self.receiver), ("s", self.real), ("f", self.flood)):
                outside, inside = f"hf{tag}0", f"hf{tag}1"
                subprocess.run(["ip", "link", "add", outside, "type", "veth", "peer", "name", inside], check=True)
                subprocess.run(["ip", "link", "set", inside, "netns", HostPair.namespace_pid(host)], check=True)
                subprocess.run(["ip", "link", "set", outside, "master", "hfbr", "up"], check=True)
                host.ip("link", "set", "lo", "up")
                addresses = FLOOD_IPS if host is self.flood else [host.address]
                for address in addresses:
                    host.ip("addr", "add", f"{address}/24", "dev", inside)
                host.ip("link", "set", inside, "up")
        except Exception:
            self.close()
            raise

    def close(self):
        for host in (self.receiver, self.real, self.flood):
            host.close()
        subprocess.run(["ip", "link", "del", "hfbr"], stderr=subprocess.DEVNULL)


def worker(host: Host, *arguments: str) -> subprocess.Popen:
    process = host.popen([sys.executable, __file__, "--worker", *arguments], stdout=subprocess.PIPE, text=True)
    process.stdout.readline()  # it has begun
    return process


def stop_worker(process: subprocess.Popen) -> dict:
    process.terminate()
    out, _ = process.communicate(timeout=30)
    lines = out.strip().splitlines()
    return json.loads(lines[-1]) if lines else {}


def receiver_cpu(receiver: "Receiver") -> float:
    return cpu_seconds(descendants(receiver.process.pid))


class Receiver:
    """`ambrix receive` on the receiver host, its port found from the real host."""

    def __init__(self, hosts: Bridged, ambrix: str):
        self.inbox = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-hostile-flood-"))
        self.process = hosts.receiver.popen([ambrix, "receive", "--folder", str(self.inbox), "--name", "Flood Bench",
                                             "--id", "flood-bench"], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
        probe = hosts.real.run([sys.executable, __file__, "--worker", "probe", RECEIVER_IP], capture_output=True,
                               text=True, timeout=90)
        if probe.returncode != 0:
            self.close()
            raise RuntimeError("the receiver never answered")
        self.port = int(probe.stdout)

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        subprocess.run(["rm", "-rf", str(self.inbox)])


# --- The measurements -----------------------------------------------------------------

def discovery_trial(hosts: Bridged, ambrix: str):
    """(found, receiver CPU %, answers a second in all, to the busiest address)."""
    receiver = Receiver(hosts, ambrix)
    try:
        time.sleep(2.5)  # the probe's answers are earned back
        flood = worker(hosts.flood, "flood", RECEIVER_IP, str(FLOOD_RATE))
        time.sleep(2.0)  # the flood has spent what it can
        before, started = receiver_cpu(receiver), time.monotonic()
        scan = hosts.real.run([ambrix, "discover", "--seconds", str(SCAN_SECONDS)], capture_output=True, text=True,
                              timeout=60)
        cpu = (receiver_cpu(receiver) - before) / (time.monotonic() - started) * 100
        counted = stop_worker(flood)
        found = scan.returncode == 0 and "flood-bench" in scan.stdout
        seconds = counted.get("seconds", 1)
        return found, cpu, counted.get("answers", 0) / seconds, counted.get("busiest", 0) / seconds
    finally:
        receiver.close()


def send_trial(hosts: Bridged, ambrix: str, port: int, source: pathlib.Path):
    """(confirmed, seconds) of one `ambrix send`, killed after SEND_KILL."""
    started = time.monotonic()
    process = hosts.real.popen([ambrix, "send", "--to", f"{RECEIVER_IP}:{port}", str(source)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        out, _ = process.communicate(timeout=SEND_KILL)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return False, SEND_KILL
    return process.returncode == 0 and "Sent and saved" in out, time.monotonic() - started


def slot_block(hosts: Bridged, ambrix: str, kind: str, per_second: int, addresses: int, trials: int,
               source: pathlib.Path):
    """The sends of one attack against one build: [(confirmed, seconds)]."""
    receiver = Receiver(hosts, ambrix)
    try:
        attack = worker(hosts.flood, "attack", kind, str(per_second), str(addresses), RECEIVER_IP, str(receiver.port))
        time.sleep(WARM_UP)
        results = []
        for _ in range(trials):
            results.append(send_trial(hosts, ambrix, receiver.port, source))
            time.sleep(0.3)
        stop_worker(attack)
        return results
    finally:
        receiver.close()


def spread(values, digits=2) -> str:
    if not values:
        return "-"
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def main() -> int:
    arguments = sys.argv[1:]
    if arguments[:1] == ["--worker"]:
        kind, rest = arguments[1], arguments[2:]
        if kind == "probe":
            return probe_worker(rest[0])
        if kind == "flood":
            return flood_worker(rest[0], int(rest[1]))
        return attack_worker(rest[0], int(rest[1]), int(rest[2]), rest[3], int(rest[4]))
    trials, only = 10, None
    while arguments[0].startswith("--") and arguments[0] != "--reference":
        if arguments[0] == "--trials":
            trials, arguments = int(arguments[1]), arguments[2:]
        elif arguments[0] == "--only":
            only, arguments = arguments[1], arguments[2:]
    end = arguments.index("--")
    programs = [("reference", arguments[1]), ("this build", arguments[end + 1])]
    hosts = Bridged()
    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-hostile-flood-src-"))
    source = work / "real.bin"
    source.write_bytes(os.urandom(64 * 1024))
    try:
        if only in (None, "discovery"):
            found = {label: [] for label, _ in programs}
            cpu = {label: [] for label, _ in programs}
            rates = {label: ([], []) for label, _ in programs}
            for _ in range(trials):
                for label, ambrix in programs:
                    hit, percent, in_all, busiest = discovery_trial(hosts, ambrix)
                    found[label].append(hit)
                    cpu[label].append(percent)
                    rates[label][0].append(in_all)
                    rates[label][1].append(busiest)
            print(f"== discovery: {FLOOD_RATE} requests/s from {len(FLOOD_IPS)} addresses of the subnet; "
                  f"`ambrix discover --seconds {SCAN_SECONDS}` on a third host; {trials} trials "
                  f"(min / median / max)", flush=True)
            for label, _ in programs:
                print(f"{label:>11}: found {sum(found[label])}/{trials}; receiver CPU % of a core "
                      f"{spread(cpu[label], 1)}; answers/s to the flood in all {spread(rates[label][0], 0)}, "
                      f"to its busiest address {spread(rates[label][1], 2)}", flush=True)
        if only in (None, "slots"):
            print(f"== one 64 KiB file by `ambrix send` from a third host under attack, {trials} sends each: "
                  f"confirmed within {SEND_WITHIN:.0f} s; seconds min / median / max (a failed send counts "
                  f"its time, {SEND_KILL:.0f} s when killed)", flush=True)
            for label_attack, kind, per_second in ATTACKS:
                for addresses in (1, len(FLOOD_IPS)):
                    line = []
                    for label, ambrix in programs:
                        results = slot_block(hosts, ambrix, kind, per_second, addresses, trials, source)
                        within = sum(1 for ok, seconds in results if ok and seconds <= SEND_WITHIN)
                        line.append(f"{label} {within}/{trials} ({spread([s for _, s in results])})")
                    print(f"  {label_attack}, from {addresses} address{'es' if addresses > 1 else ''}: "
                          + "; ".join(line), flush=True)
    finally:
        hosts.close()
        subprocess.run(["rm", "-rf", str(work)])
    return 0


if __name__ == "__main__":
    sys.exit(main())
