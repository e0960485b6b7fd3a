#!/usr/bin/env python3
"""A receiver that takes only a few connections at a time, as a phone with few
slots may: while SLOTS connections are being served it accepts every further
one and closes it at once (or, with --reset, resets it). It speaks the
transfer format, checks each file's SHA-256, saves it under a name that
replaces nothing and replies with that name; with --no-reply it saves the
file and closes without replying.

Prints "TCP PORT" once it listens, and at the end (on SIGINT or SIGTERM) a
line "served N, turned away M, saved twice K" on standard output. Runs only
inside a private test network namespace.

    few_slots_receiver.py --folder DIR [--slots N] [--reset] [--no-reply] [--address IP]
"""
import argparse
import hashlib
import pathlib
import signal
import socket
import struct
import sys
import threading


def read_exact(conn: socket.socket, size: int) -> bytes:
    data = bytearray()
    while len(data) < size:
        piece = conn.recv(min(size - len(data), 1 << 20))
        if not piece:
            raise EOFError("stream ended")
        data += piece
    return bytes(data)


def protocol_string(text: str) -> bytes:
    data = text.encode("utf-8")
    return struct.pack(">H", len(data)) + data


class Receiver:
    def __init__(self, folder: pathlib.Path, slots: int, reset: bool, reply: bool):
        self.folder = folder
        self.slots = threading.BoundedSemaphore(slots)
        self.reset = reset
        self.reply = reply
        self.lock = threading.Lock()
        self.served = 0
        self.turned_away = 0
        self.digests = {}  # digest -> times saved
        self.errors = []

    def turn_away(self, conn: socket.socket) -> None:
        with self.lock:
            self.turned_away += 1
        if self.reset:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()

    def unique_path(self, name: str) -> pathlib.Path:
        stem, dot, suffix = name.rpartition(".")
        if not dot:
            stem, suffix = name, ""
        path = self.folder / name
        n = 1
        while path.exists():
            path = self.folder / (f"{stem} ({n}).{suffix}" if dot else f"{stem} ({n})")
            n += 1
        return path

    def serve(self, conn: socket.socket) -> None:
        try:
            with conn:
                conn.settimeout(60)
                assert read_exact(conn, 5) == b"AMBX\x01"
                (length,) = struct.unpack(">H", read_exact(conn, 2))
                name = read_exact(conn, length).decode("utf-8", "replace").replace("/", "_") or "file"
                digest = hashlib.sha256()
                data = bytearray()
                while True:
                    (length,) = struct.unpack(">I", read_exact(conn, 4))
                    if length == 0:
                        break
                    piece = read_exact(conn, length)
                    digest.update(piece)
                    data += piece
                if read_exact(conn, 32) != digest.digest():
                    conn.sendall(b"\x00" + protocol_string("digest mismatch"))
                    return
                with self.lock:
                    path = self.unique_path(name)
                    path.write_bytes(data)
                    self.served += 1
                    key = digest.hexdigest()
                    self.digests[key] = self.digests.get(key, 0) + 1
                if self.reply:
                    conn.sendall(b"\x01" + protocol_string(path.name))
        except (OSError, EOFError, AssertionError) as error:
            with self.lock:
                self.errors.append(f"{type(error).__name__}: {error}")
        finally:
            self.slots.release()

    def run(self, server: socket.socket) -> None:
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            if not self.slots.acquire(blocking=False):
                self.turn_away(conn)
                continue
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def summary(self) -> str:
        with self.lock:
            twice = sum(1 for count in self.digests.values() if count > 1)
            return f"served {self.served}, turned away {self.turned_away}, saved twice {twice}"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--slots", type=int, default=4)
    parser.add_argument("--reset", action="store_true")
    parser.add_argument("--no-reply", action="store_true")
    parser.add_argument("--address", default="0.0.0.0")
    options = parser.parse_args()
    receiver = Receiver(pathlib.Path(options.folder), options.slots, options.reset, not options.no_reply)
    server = socket.create_server((options.address, 0), backlog=128)
    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=receiver.run, args=(server,), daemon=True).start()
    print(f"TCP {server.getsockname()[1]}", flush=True)
    stop.wait()
    server.shutdown(socket.SHUT_RDWR)  # wakes the accept
    server.close()
    print(receiver.summary(), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
