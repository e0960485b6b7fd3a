#!/usr/bin/env python3
"""End-to-end checks of the ambrix program against hostile peers and a careless user.

Each case runs the real program (native, or the Windows build under Wine)
against a small peer written here that stalls, trickles, replies early or
announces hostile names, or against files that change under it:

  - a file shrunk, grown or rewritten while it is sent is never reported sent;
  - 64 connections that send a header and then nothing do not keep a real
    sender out for more than a few seconds, and when they come from another
    address, one of them gives way at once;
  - connections reset before they are taken never restart the receiver;
  - a flood of discovery requests gets a few answers a second per address and
    some tens in all, while a real scanner still finds the receiver;
  - announced names and reply texts reach the terminal escaped, one line per
    item, long texts cut;
  - a receiver that replies early (a full disk) and closes: its reason is shown;
  - a receiver that takes one connection at a time and closes or resets the
    others: every file still arrives once, in the sender's order of lines;
  - a FIFO is refused as a source, and as the settings file, without waiting.

Runs only inside the private test network namespace of scripts/test.

    hostile_e2e.py [--xml REPORT] LABEL COMMAND...    (COMMAND runs ambrix)
"""
import glob
import hashlib
import math
import os
import pathlib
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from e2e_support import for_command, pace, scaled, stop_receiver, wait_or_kill, write_report
from few_slots_receiver import Receiver as FewSlotsReceiver, read_exact
from receive_e2e import DISCOVERY_PORT, REQUEST, discover, protocol_string

MIB = 1 << 20


# --- The wire format, as a peer writes and reads it -------------------------------

def announcement(ident: str, name: str, port: int) -> bytes:
    return b"AXD1\x01\x02" + protocol_string(ident) + protocol_string(name) + struct.pack(">H", port)


def reply(ok: bool, text: str) -> bytes:
    return bytes([1 if ok else 0]) + protocol_string(text)


def read_header(conn: socket.socket) -> str:
    magic = read_exact(conn, 5)
    assert magic == b"AMBX\x01", magic
    (length,) = struct.unpack(">H", read_exact(conn, 2))
    return read_exact(conn, length).decode("utf-8", "replace")


def read_body(conn: socket.socket) -> bool:
    """Reads chunks to the end marker and the digest; True when the digest matches."""
    digest = hashlib.sha256()
    while True:
        (length,) = struct.unpack(">I", read_exact(conn, 4))
        if length == 0:
            return read_exact(conn, 32) == digest.digest()
        digest.update(read_exact(conn, length))


def drain(conn: socket.socket) -> None:
    try:
        while conn.recv(1 << 20):
            pass
    except OSError:
        pass


class Peer:
    """A receiver on loopback whose connections `serve` handles, one thread each."""

    def __init__(self, serve):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.serve = serve
        self.errors = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            conn, _ = self.server.accept()
        except OSError:
            return
        with conn:
            conn.settimeout(60)
            try:
                self.serve(conn)
            except (OSError, EOFError, AssertionError) as error:
                self.errors.append(f"{type(error).__name__}: {error}")

    def close(self):
        self.server.close()
        self.thread.join(timeout=30)


# --- Running the program ------------------------------------------------------------

class Program:
    def __init__(self, command, work: pathlib.Path):
        self.command = command
        self.work = work
        self.wine = command[0] == "wine"

    def path(self, path: pathlib.Path) -> str:
        return for_command(self.command, path)

    def start(self, *arguments, output: pathlib.Path) -> subprocess.Popen:
        with open(output, "wb") as out:
            return subprocess.Popen(self.command + list(arguments), stdout=out, stderr=subprocess.STDOUT)

    def run(self, *arguments, timeout: float = 120):
        """Runs to the end; (exit code, output as text, seconds)."""
        output = self.work / "output.txt"
        started = time.monotonic()
        process = self.start(*arguments, output=output)
        code = wait_or_kill(process, timeout)
        # The Windows build ends its lines with CR LF, as a console program does.
        text = output.read_bytes().decode("utf-8", "replace").replace("\r\n", "\n")
        return code, text, time.monotonic() - started


def big_file(work: pathlib.Path, name: str, size: int) -> pathlib.Path:
    path = work / name
    block = os.urandom(MIB)
    with open(path, "wb") as out:
        for _ in range(size // MIB):
            out.write(block)
    return path


# --- The cases --------------------------------------------------------------------

def changed_while_sent(change):
    """A receiver that stops reading after 1 MiB; meanwhile the file changes."""

    def case(program: Program, work: pathlib.Path):
        source = big_file(work, f"{change}.bin", 48 * MIB)
        stalled = threading.Event()
        resume = threading.Event()

        def serve(conn):
            read_header(conn)
            read_exact(conn, MIB)
            stalled.set()
            resume.wait(60)
            try:
                ok = read_body(conn)
            except (EOFError, OSError):
                return  # the sender gave up: what it should do
            conn.sendall(reply(ok, f"{change}.bin") if ok else reply(False, "digest mismatch"))

        peer = Peer(serve)
        output = work / "output.txt"
        process = program.start("send", "--to", f"127.0.0.1:{peer.port}", program.path(source), output=output)
        failures = []
        try:
            if not stalled.wait(60):
                return ["the sender never reached the receiver"]
            time.sleep(scaled(0.5))  # the sender fills the socket buffers and blocks
            if change == "shrink":
                os.truncate(source, MIB)
            elif change == "grow":
                with open(source, "ab") as out:
                    out.write(os.urandom(MIB))
            else:  # same size, other bytes near the end
                before = os.stat(source)
                with open(source, "r+b") as out:
                    out.seek(40 * MIB)
                    out.write(os.urandom(64 * 1024))
                if change == "rewrite-keep-time":  # as copy and sync tools that keep times do
                    os.utime(source, ns=(before.st_atime_ns, before.st_mtime_ns))
            resume.set()
            code = process.wait(timeout=120)
            text = output.read_text(errors="replace")
            if code != 1 or "Sent and saved" in text or "changed while it was being sent" not in text:
                failures.append(f"exit {code}: {text.strip()[-400:]!r}")
        finally:
            resume.set()
            if process.poll() is None:
                process.kill()
                process.wait()
            peer.close()
        return failures

    return case


def early_reason(program: Program, work: pathlib.Path):
    """The receiver replies with its reason after the header and closes with data unread."""
    reason = "write (receive folder): No space left on device"

    def serve(conn):
        read_header(conn)
        read_exact(conn, 64 * 1024)
        conn.sendall(reply(False, reason))
        # Unread data makes the close a reset, as a receiver that gave up does.

    peer = Peer(serve)
    try:
        code, text, _ = program.run("send", "--to", f"127.0.0.1:{peer.port}",
                                    program.path(big_file(work, "large.bin", 64 * MIB)))
    finally:
        peer.close()
    if code != 1 or reason not in text:
        return [f"exit {code}: {text.strip()[-400:]!r}"]
    return []


class OneAtATimePeer:
    """A receiver on loopback that serves one connection at a time and, while
    it does, takes every other connection and closes it at once (or, with
    `refuse`, resets it), as a receiver with no slot left does."""

    def __init__(self, refuse: bool):
        self.server = socket.create_server(("127.0.0.1", 0), backlog=64)
        self.port = self.server.getsockname()[1]
        self.refuse = refuse
        self.saved = {}  # name -> SHA-256 of what arrived, in the order saved
        self.turned_away = 0
        self.errors = []
        self.busy = threading.Lock()
        self.workers = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            if not self.busy.acquire(blocking=False):
                self.turned_away += 1
                if self.refuse:
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.close()
                continue
            worker = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self.workers.append(worker)
            worker.start()

    def _serve(self, conn):
        try:
            with conn:
                conn.settimeout(60)
                name = read_header(conn)
                digest = hashlib.sha256()
                while True:
                    (length,) = struct.unpack(">I", read_exact(conn, 4))
                    if length == 0:
                        break
                    digest.update(read_exact(conn, length))
                if read_exact(conn, 32) != digest.digest():
                    conn.sendall(reply(False, "digest mismatch"))
                    return
                # A moment's work on the file: the next connections find it busy.
                time.sleep(0.05)
                if name in self.saved:
                    self.errors.append(f"{name} arrived twice")
                self.saved[name] = digest.hexdigest()
                conn.sendall(reply(True, name))
        except (OSError, EOFError, AssertionError) as error:
            self.errors.append(f"{type(error).__name__}: {error}")
        finally:
            self.busy.release()

    def close(self):
        self.server.shutdown(socket.SHUT_RDWR)  # wakes the accept
        self.server.close()
        self.thread.join(timeout=30)
        for worker in self.workers:
            worker.join(timeout=30)


def one_connection_at_a_time(refuse: bool):
    """A receiver that takes one connection at a time: every file still arrives
    once and whole, and the sender says all were confirmed."""

    def case(program: Program, work: pathlib.Path):
        digests = {}
        sources = []
        for i in range(10):
            data = os.urandom(4096 * (i + 1))
            source = work / f"one-{i}.bin"
            source.write_bytes(data)
            digests[source.name] = hashlib.sha256(data).hexdigest()
            sources.append(program.path(source))
        peer = OneAtATimePeer(refuse)
        try:
            code, output, seconds = program.run("send", "--to", f"127.0.0.1:{peer.port}", *sources, timeout=120)
        finally:
            peer.close()
        failures = [f"receiver: {error}" for error in peer.errors]
        print(f"one connection at a time ({'reset' if refuse else 'closed'}): {peer.turned_away} connections "
              f"turned away, {len(peer.saved)} files in {seconds:.1f} s")
        if code != 0 or "sent 10 of 10 files" not in output:
            failures.append(f"exit {code}: {output.strip()[-400:]!r}")
        if peer.saved != digests:
            failures.append(f"received {sorted(peer.saved)}, digests equal: "
                            f"{[n for n in digests if peer.saved.get(n) == digests[n]]}")
        saved = [line.split(": ", 1)[1].rsplit(" (", 1)[0] for line in output.splitlines()
                 if line.startswith("Sent and saved: ")]
        if saved != list(digests):
            failures.append(f"the lines of the files are not in their order: {saved}")
        if peer.turned_away == 0:
            failures.append("no connection was turned away: the case did not happen")
        return failures

    return case


def saves_without_reply(program: Program, work: pathlib.Path):
    """A receiver that saves each file and closes without replying: the sender
    cannot tell whether it was saved, so it never sends a file a second time
    by itself; each file is saved once and none is reported as sent."""
    digests = {}
    sources = []
    for i in range(10):
        data = os.urandom(4096 if i % 2 else 200 * 1024)
        source = work / f"unreplied-{i}.bin"
        source.write_bytes(data)
        digests[hashlib.sha256(data).hexdigest()] = source.name
        sources.append(program.path(source))
    inbox = work / "unreplied-inbox"
    inbox.mkdir()
    peer = FewSlotsReceiver(inbox, slots=64, reset=False, reply=False)
    server = socket.create_server(("127.0.0.1", 0), backlog=64)
    thread = threading.Thread(target=peer.run, args=(server,), daemon=True)
    thread.start()
    try:
        code, output, seconds = program.run("send", "--to", f"127.0.0.1:{server.getsockname()[1]}", *sources,
                                            timeout=120)
    finally:
        server.shutdown(socket.SHUT_RDWR)  # wakes the accept
        server.close()
        thread.join(timeout=30)
    print(f"saves without reply: {peer.summary()} in {seconds:.1f} s, exit {code}")
    failures = [f"receiver: {error}" for error in peer.errors if "stream ended" not in error]
    twice = [digests.get(d, d) for d, count in peer.digests.items() if count > 1]
    if twice:
        failures.append(f"saved twice: {twice}")
    if set(peer.digests) != set(digests):
        failures.append(f"saved {len(peer.digests)} of {len(digests)} files")
    if code == 0 or "Sent and saved" in output:
        failures.append(f"a file without a reply was taken as sent: exit {code}: {output.strip()[-400:]!r}")
    return failures


def hostile_replies(program: Program, work: pathlib.Path):
    """Reply texts with escape sequences, a forged line, and 65,535 characters."""
    texts = [(True, "\x1b[2J\x1b[Hsaved.txt\nSent and saved: forged.txt (1 B)"),
             (False, "\x1b]0;owned\x07" + "\x1b[31m" * 13000)]
    failures = []
    source = work / "small.txt"
    source.write_bytes(b"small")
    for ok, text in texts:
        def serve(conn, ok=ok, text=text):
            read_header(conn)
            read_body(conn)
            conn.sendall(reply(ok, text))

        peer = Peer(serve)
        try:
            code, output, seconds = program.run("send", "--to", f"127.0.0.1:{peer.port}", program.path(source))
        finally:
            peer.close()
        if not output:
            failures.append(f"no output at all (exit {code} after {seconds:.1f} s; the peer: {peer.errors})")
        lines = output.splitlines()
        if any(c in output for c in "\x1b\x07\r"):
            failures.append(f"raw control characters reached the terminal: {output[:200]!r}")
        if any(line.startswith("Sent and saved: forged") for line in lines):
            failures.append("a reply forged a line of its own")
        if max(map(len, lines), default=0) > 400:
            failures.append(f"a line of {max(map(len, lines))} characters")
        if "\\x1b" not in output:
            failures.append(f"the escaped text is missing: {output[:300]!r}")
        if code != (0 if ok else 1):
            failures.append(f"exit {code} for a {'positive' if ok else 'negative'} reply")
    return failures


def hostile_names(program: Program, work: pathlib.Path):
    """Announced names that would clear the screen, forge a receiver line, reverse the text."""
    names = ["\x1b]0;owned\x07Evil\x1b[2J", "Phone\nFake 198.51.100.9:1 via x", "abc\u202egpj.exe", "Plain"]
    packets = [announcement(f"hostile-{i}", name, 40000 + i) for i, name in enumerate(names)]
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    udp.bind(("0.0.0.0", DISCOVERY_PORT))
    udp.settimeout(0.2)
    stop = threading.Event()

    def answer():
        while not stop.is_set():
            try:
                packet, sender = udp.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            if packet == REQUEST:
                for announced in packets:
                    udp.sendto(announced, sender)

    thread = threading.Thread(target=answer, daemon=True)
    thread.start()
    try:
        code, output, _ = program.run("discover", "--seconds", str(math.ceil(scaled(3))))
    finally:
        stop.set()
        thread.join(timeout=10)
        udp.close()
    failures = []
    if any(c in output for c in "\x1b\x07\r\u202e"):
        failures.append(f"raw control or format characters reached the terminal: {output!r}")
    if code != 0:
        failures.append(f"exit {code}")
    # One line per device (a device heard on two adapters has two): every
    # line names one of the IDs, and every ID is listed.
    listed = [line for line in output.splitlines() if "hostile-" in line]
    ids = {f"hostile-{i}" for i in range(len(names))}
    seen = {i for i in ids if any(i + '"' in line for line in listed)}
    if seen != ids:
        failures.append(f"devices listed: {sorted(seen)} of {sorted(ids)}: {output!r}")
    strays = [line for line in output.splitlines() if line and "hostile-" not in line and "ambrix:" not in line]
    if strays:
        failures.append(f"lines that belong to no device: {strays!r}")
    for escaped in ("\\x1b]0;owned\\aEvil\\x1b[2J", "Phone\\nFake", "abc\\u202egpj.exe"):
        if escaped not in output:
            failures.append(f"{escaped!r} missing: {output!r}")
    return failures


def start_receiver(program: Program, work: pathlib.Path):
    """`ambrix receive` into work/inbox as "Hostile E2E"; (process, inbox, its output file)."""
    inbox = work / "inbox"
    inbox.mkdir()
    log = work / "receiver.txt"
    receiver = program.start("receive", "--folder", program.path(inbox), "--name", "Hostile E2E",
                             "--id", "hostile-e2e", output=log)
    return receiver, inbox, log


def send_past_held_slots(program: Program, work: pathlib.Path, port: int, inbox: pathlib.Path,
                         failures: list) -> float:
    """A real file sent while every slot is held: the seconds it took (0 when
    it did not get through, which is added to `failures`)."""
    source = work / "real.txt"
    source.write_bytes(b"a real file")
    code, output, seconds = program.run("send", "--to", f"127.0.0.1:{port}", program.path(source), timeout=60)
    if code != 0 or "Sent and saved" not in output:
        failures.append(f"the real sender was kept out: exit {code}: {output.strip()[-300:]!r}")
        seconds = 0.0
    if not (inbox / "real.txt").exists():
        failures.append(f"nothing saved: {sorted(p.name for p in inbox.iterdir())}")
    return seconds


def slow_loris(program: Program, work: pathlib.Path):
    """64 connections that send a header and then nothing; a real sender still gets through."""
    receiver, inbox, _ = start_receiver(program, work)
    holders = []
    failures = []
    try:
        _, _, port = discover(time.time() + 60)
        for i in range(64):
            conn = socket.create_connection(("127.0.0.1", port), timeout=30)
            conn.sendall(b"AMBX\x01" + protocol_string(f"loris-{i}.bin"))
            holders.append(conn)
        time.sleep(scaled(0.5))  # every slot is taken now
        seconds = send_past_held_slots(program, work, port, inbox, failures)
        print(f"slow-loris: the real file was confirmed after {seconds:.1f} s with 64 connections held")
        if seconds > scaled(15):
            failures.append(f"the real sender waited {seconds:.1f} s (at most {scaled(15):.0f} s at this pace)")
    finally:
        for conn in holders:
            conn.close()
        stop_receiver(receiver, program.command, failures)
    return failures


def slots_held_from_another_address(program: Program, work: pathlib.Path):
    """64 connections from another address (127.0.0.2) that send a header and
    then nothing: a real sender does not wait for them to go quiet, one of
    them gives way at once."""
    receiver, inbox, _ = start_receiver(program, work)
    holders = []
    failures = []
    try:
        _, _, port = discover(time.time() + 60)
        alone = work / "alone.txt"
        alone.write_bytes(b"a send with every slot free")
        code, output, baseline = program.run("send", "--to", f"127.0.0.1:{port}", program.path(alone), timeout=60)
        if code != 0:
            return [f"a send with every slot free: exit {code}: {output.strip()[-300:]!r}"]
        for i in range(64):
            conn = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=("127.0.0.2", 0))
            conn.sendall(b"AMBX\x01" + protocol_string(f"held-{i}.bin"))
            holders.append(conn)
        time.sleep(0.5)  # every slot is taken now
        seconds = send_past_held_slots(program, work, port, inbox, failures)
        print(f"slots held from another address: the real file was confirmed after {seconds:.1f} s "
              f"(a send with every slot free: {baseline:.1f} s)")
        if seconds > baseline + 3:  # a quiet connection gives way only after 5 s
            failures.append(f"the real sender waited {seconds:.1f} s against {baseline:.1f} s")
    finally:
        for conn in holders:
            conn.close()
        stop_receiver(receiver, program.command, failures)
    return failures


def resets_before_accept(program: Program, work: pathlib.Path):
    """Connections reset before the receiver takes them never restart it: its
    port stays, and a real sender gets through afterwards."""
    receiver, inbox, log = start_receiver(program, work)
    failures = []
    try:
        _, _, port = discover(time.time() + 60)
        for _ in range(200):
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as conn:
                # A zero linger makes the close a reset.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.connect(("127.0.0.1", port))
        time.sleep(scaled(1.0))
        _, _, again = discover(time.time() + 30)
        if again != port:
            failures.append(f"the port changed from {port} to {again}")
        source = work / "after.txt"
        source.write_bytes(b"after the resets")
        code, output, _ = program.run("send", "--to", f"127.0.0.1:{port}", program.path(source), timeout=60)
        if code != 0 or not (inbox / "after.txt").exists():
            failures.append(f"a send after the resets: exit {code}: {output.strip()[-300:]!r}")
        shown = log.read_bytes().decode("utf-8", "replace")
        if "interrupted" in shown:
            failures.append(f"the receiver restarted: {shown.strip()[-300:]!r}")
    finally:
        stop_receiver(receiver, program.command, failures)
    return failures


def flood_answers(sources: int, seconds: float = None, datagrams: int = None, rate: int = None) -> int:
    """Requests round `sources` addresses (127.1.x.y when more than one), at
    `rate` a second or as fast as they go, for `seconds` or until `datagrams`
    were sent; the answers that came back."""
    sockets = []
    for i in range(sources):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1" if sources == 1 else f"127.1.{i // 250}.{i % 250 + 1}", 0))
        udp.setblocking(False)
        sockets.append(udp)
    answers = 0

    def drain():
        nonlocal answers
        for udp in sockets:
            while True:
                try:
                    udp.recvfrom(2048)
                    answers += 1
                except BlockingIOError:
                    break

    started = time.monotonic()
    end = started + seconds if seconds is not None else None
    n = 0
    while (n < datagrams) if datagrams is not None else (time.monotonic() < end):
        try:
            sockets[n % sources].sendto(REQUEST, ("127.0.0.1", DISCOVERY_PORT))
        except BlockingIOError:
            pass
        n += 1
        if n % 200 == 0:
            drain()
            if rate:
                time.sleep(max(0.0, started + n / rate - time.monotonic()))
    time.sleep(scaled(1.0))  # the last answers on their way
    drain()
    for udp in sockets:
        udp.close()
    return answers


def discovery_flood(program: Program, work: pathlib.Path):
    """Requests from one address, then from 3,000, 10,000 a second (five
    thousand times a scanner's rate; at full speed Wine's own socket layer
    drops most datagrams, a scanner's with them): each source gets a few
    answers a second and all sources together some tens; `ambrix discover`
    still finds the receiver meanwhile."""
    receiver, _, _ = start_receiver(program, work)
    failures = []
    try:
        discover(time.time() + 60)
        time.sleep(scaled(2.5))  # the budget of that first answer is whole again
        for sources, most in ((1, lambda t: 4 + 2 * t + 2), (3000, lambda t: 10 + 10 * t + 2)):
            # The flood lasts longer on a busy machine, and the scanner with it.
            listening = math.ceil(scaled(4))
            seconds = listening + 1.0
            counted = {}
            flooding = threading.Thread(
                target=lambda: counted.update(answers=flood_answers(sources, seconds, rate=10_000)))
            flooding.start()
            time.sleep(0.5)
            code, output, _ = program.run("discover", "--seconds", str(listening))
            flooding.join()
            answers = counted.get("answers", -1)
            print(f"discovery flood from {sources} source(s): {answers} answers in {seconds:.0f} s")
            if answers > most(seconds) or answers < 1:
                failures.append(f"{sources} source(s): {answers} answers in {seconds} s")
            if code != 0 or "Hostile E2E" not in output:
                failures.append(f"discover during a flood from {sources} source(s): exit {code}: {output!r}")
            time.sleep(scaled(2.5))
    finally:
        stop_receiver(receiver, program.command, failures)
    return failures


def fifo_source(program: Program, work: pathlib.Path):
    fifo = work / "pipe"
    os.mkfifo(fifo)
    peer = Peer(lambda conn: drain(conn))
    try:
        code, output, seconds = program.run("send", "--to", f"127.0.0.1:{peer.port}", program.path(fifo), timeout=60)
    finally:
        peer.close()
    if code != 1 or "Only regular files can be sent" not in output:
        return [f"exit {code} after {seconds:.1f} s: {output.strip()[-300:]!r}"]
    return []


def settings_file(program: Program) -> pathlib.Path:
    if program.wine:
        prefix = os.environ.get("WINEPREFIX", str(pathlib.Path.home() / ".wine"))
        found = glob.glob(f"{prefix}/drive_c/users/*/AppData/Roaming/Ambrix/config.json")
        if not found:
            raise AssertionError(f"no settings file under {prefix}")
        return pathlib.Path(found[0])
    base = os.environ.get("XDG_CONFIG_HOME") or str(pathlib.Path.home() / ".config")
    return pathlib.Path(base) / "Ambrix" / "config.json"


def fifo_settings(program: Program, work: pathlib.Path):
    program.run("discover", "--seconds", "1")  # makes sure the settings exist
    settings = settings_file(program)
    kept = work / "config.json.kept"
    shutil.copy2(settings, kept)
    settings.unlink()
    os.mkfifo(settings)
    try:
        code, output, seconds = program.run("discover", "--seconds", "1", timeout=60)
    finally:
        settings.unlink()
        shutil.copy2(kept, settings)
    if code != 1 or "cannot be read" not in output:
        return [f"exit {code} after {seconds:.1f} s: {output.strip()[-300:]!r}"]
    return []


CASES = [
    ("file shrunk while sent", changed_while_sent("shrink")),
    ("file grown while sent", changed_while_sent("grow")),
    ("file rewritten while sent", changed_while_sent("rewrite")),
    ("file rewritten in place, its time set back", changed_while_sent("rewrite-keep-time")),
    ("64 slow-loris connections", slow_loris),
    ("every slot held from another address", slots_held_from_another_address),
    ("connections reset before they are taken", resets_before_accept),
    ("a flood of discovery requests", discovery_flood),
    ("hostile reply texts", hostile_replies),
    ("hostile announced names", hostile_names),
    ("receiver's early reason", early_reason),
    ("a receiver that closes every connection but one", one_connection_at_a_time(refuse=False)),
    ("a receiver that resets every connection but one", one_connection_at_a_time(refuse=True)),
    ("a receiver that saves and closes without a reply", saves_without_reply),
    ("FIFO as a source", fifo_source),
    ("FIFO as the settings file", fifo_settings),
]


def main() -> int:
    arguments = sys.argv[1:]
    report = None
    if arguments[0] == "--xml":
        report, arguments = arguments[1], arguments[2:]
    label, command = arguments[0], arguments[1:]
    pace()  # measured before the cases load the machine themselves
    results = []
    for name, case in CASES:
        work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-hostile-"))
        try:
            failures = case(Program(command, work), work)
        except Exception as error:  # one case's fault must not hide the others
            failures = [f"{type(error).__name__}: {error}"]
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print(f"{label}: {name}: {'ok' if not failures else 'FAILED'}")
        for failure in failures:
            print(f"    {failure}")
        results.append((name, failures))
    if report:
        write_report(report, "HostileEndToEnd", label, results)
    return 1 if any(failures for _, failures in results) else 0


if __name__ == "__main__":
    sys.exit(main())
