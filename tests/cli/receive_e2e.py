#!/usr/bin/env python3
"""End-to-end check of `ambrix receive` against an independent sender.

Starts the receiver (native, or the Windows build under Wine), finds it with a
discovery request on loopback, sends files in the transfer format written here
from scratch, and checks the replies and the saved files. Runs only inside the
private test network namespace that scripts/test makes.

    receive_e2e.py [--xml REPORT] NAME [--naming-log] COMMAND...    (COMMAND runs `ambrix receive`)

With --xml, the outcome is also written as a one-test JUnit report, so that the
test runner counts it with the unit tests. With --naming-log, COMMAND is the
Windows test build that logs its named streams and renames (Wine keeps no
streams): every saved file must have had the mark of another computer while
it still had its partial name.
"""
import hashlib
import json
import os
import pathlib
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

from e2e_support import finish, for_command, scaled, stop_receiver, wait_for_free_udp_port

DISCOVERY_PORT = 39471
REQUEST = b"AXD1\x01\x01"


def protocol_string(text: str) -> bytes:
    # Modified UTF-8 for the names used here (no U+0000, nothing above U+FFFF).
    data = text.encode("utf-8")
    return struct.pack(">H", len(data)) + data


def read_exact(conn: socket.socket, size: int) -> bytes:
    data = b""
    while len(data) < size:
        piece = conn.recv(size - len(data))
        if not piece:
            raise EOFError("stream ended")
        data += piece
    return data


def discover(deadline: float):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.settimeout(0.3)
        while time.time() < deadline:
            udp.sendto(REQUEST, ("127.0.0.1", DISCOVERY_PORT))
            try:
                packet, _ = udp.recvfrom(2048)
            except socket.timeout:
                continue
            assert packet[:6] == b"AXD1\x01\x02", packet
            rest = packet[6:]
            id_length = struct.unpack(">H", rest[:2])[0]
            ident = rest[2:2 + id_length].decode()
            rest = rest[2 + id_length:]
            name_length = struct.unpack(">H", rest[:2])[0]
            name = rest[2:2 + name_length].decode()
            (port,) = struct.unpack(">H", rest[2 + name_length:])
            return ident, name, port
    raise AssertionError("no announcement")


def send(port: int, name: str, data: bytes, corrupt: bool = False):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as conn:
        stream = b"AMBX\x01" + protocol_string(name)
        for start in range(0, len(data), 65536):
            chunk = data[start:start + 65536]
            stream += struct.pack(">I", len(chunk)) + chunk
        digest = bytearray(hashlib.sha256(data).digest())
        if corrupt:
            digest[0] ^= 1
        conn.sendall(stream + b"\x00\x00\x00\x00" + bytes(digest))
        status = read_exact(conn, 1)[0]
        length = struct.unpack(">H", read_exact(conn, 2))[0]
        return status, read_exact(conn, length).decode()


def main() -> int:
    arguments = sys.argv[1:]
    report = None
    if arguments[0] == "--xml":
        report, arguments = arguments[1], arguments[2:]
    label, command = arguments[0], arguments[1:]
    naming_log = None
    if command[0] == "--naming-log":
        command = command[1:]
        naming_log = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-naming-")) / "naming.jsonl"
    folder = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-e2e-"))
    native_folder = for_command(command, folder)
    log = open(folder.parent / f"{folder.name}.log", "w")
    environment = dict(os.environ)
    try:
        waited = wait_for_free_udp_port(DISCOVERY_PORT, 60)
    except AssertionError as error:
        return finish(report, "ReceiveEndToEnd", label, [str(error)])
    if waited > 1:
        print(f"{label}: the discovery port was free only {waited:.1f} s after the previous check")
    if naming_log:
        environment["AMBRIX_NAMING_LOG"] = for_command(command, naming_log)
    receiver = subprocess.Popen(command + ["receive", "--folder", str(native_folder), "--name", "E2E PC",
                                           "--id", "e2e-id"], stdout=log, stderr=subprocess.STDOUT, env=environment)
    failures = []
    try:
        ident, name, port = discover(time.time() + 30)
        if (ident, name) != ("e2e-id", "E2E PC"):
            failures.append(f"announcement {ident!r} {name!r}")
        # A symbolic link that points nowhere at a name: the name is taken, the link stays.
        os.symlink("/nonexistent/ambrix-target", folder / "linked.bin")
        cases = [("linked.bin", b"not through the link"),
                 ("empty.bin", b""), ("one.bin", b"x"), ("chunk.bin", os.urandom(65536)),
                 ("chunk.bin", os.urandom(65537)), ("CON.txt", b"device name"),
                 ("Payroll.URL", b"[InternetShortcut]\r\nURL=file://203.0.113.9/share\r\n"),
                 ("setup.exe", b"MZ program")]
        expected = {"linked.bin": "linked (1).bin",
                    "empty.bin": "empty.bin", "one.bin": "one.bin", "chunk.bin": None, "CON.txt": "file_CON.txt",
                    "Payroll.URL": "Payroll.URL.txt", "setup.exe": "setup.exe"}
        saved = []
        for sent_name, data in cases:
            status, reply = send(port, sent_name, data)
            if status != 1:
                failures.append(f"{sent_name}: status {status} {reply}")
                continue
            if expected.get(sent_name) and reply != expected[sent_name]:
                failures.append(f"{sent_name}: saved as {reply!r}")
            saved.append((reply, data))
        if [r for r, _ in saved if r.startswith("chunk")] != ["chunk.bin", "chunk (1).bin"]:
            failures.append(f"numbering: {[r for r, _ in saved]}")
        deadline = time.time() + scaled(10)
        for reply, data in saved:
            path = folder / reply
            while not path.exists() and time.time() < deadline:
                time.sleep(0.05)
            if not path.exists() or path.read_bytes() != data:
                failures.append(f"{reply}: content differs")
        status, reply = send(port, "bad.bin", b"payload", corrupt=True)
        # The partial file is deleted right after the reply is written.
        deadline = time.time() + scaled(10)
        while (folder / "bad.bin").exists() and time.time() < deadline:
            time.sleep(0.05)
        if status != 0 or (folder / "bad.bin").exists():
            failures.append(f"corrupt digest: status {status} {reply!r}")
        if not (folder / "linked.bin").is_symlink() or os.readlink(folder / "linked.bin") != "/nonexistent/ambrix-target":
            failures.append("the dangling link at linked.bin was replaced")
        # A system without named streams (Linux, Wine) gets no "x:Zone.Identifier" file either.
        streams = [p.name for p in folder.iterdir() if "Zone.Identifier" in p.name]
        if streams:
            failures.append(f"literal stream files: {streams}")
        if naming_log:
            check_marks(naming_log, [reply for reply, _ in saved], failures)
    except Exception as error:  # report, then stop the receiver
        failures.append(f"{type(error).__name__}: {error}")
    finally:
        stop_receiver(receiver, command, failures, check_exit_code=True)
    if naming_log:
        return finish(report, "ReceiveEndToEnd", label, failures)
    killed_mid_transfer(command, folder, native_folder, log, failures)
    disk_fills_up(command, log, failures)
    log.close()
    return finish(report, "ReceiveEndToEnd", label, failures)


ZONE_MARK = "[ZoneTransfer]\r\nZoneId=3\r\n"


def check_marks(naming_log: pathlib.Path, saved_names, failures) -> None:
    """Each saved file got the Internet zone's mark on its partial name, before the rename that gave it its name."""
    events = [json.loads(line) for line in naming_log.read_text(encoding="utf-8").splitlines() if line.strip()]
    marked = set()
    named = {}
    for event in events:
        if event["kind"] == "stream" and event["target"] == "Zone.Identifier" and event["bytes"] == ZONE_MARK:
            marked.add(event["path"])
        elif event["kind"] == "rename":
            final = event["target"].split("\\")[-1]
            named[final] = event["path"] in marked
    for name in saved_names:
        if name not in named:
            failures.append(f"{name}: no rename to its name was logged")
        elif not named[name]:
            failures.append(f"{name}: named before it had its mark")


def killed_mid_transfer(command, folder: pathlib.Path, native_folder: str, log, failures) -> None:
    """A receiver killed (SIGKILL) in the middle of a file leaves nothing under the file's name."""
    before = set(p.name for p in folder.iterdir())
    try:
        wait_for_free_udp_port(DISCOVERY_PORT, 60)
    except AssertionError as error:
        failures.append(f"killed mid-transfer: {error}")
        return
    receiver = subprocess.Popen(command + ["receive", "--folder", native_folder, "--name", "E2E PC",
                                           "--id", "e2e-id"], stdout=log, stderr=subprocess.STDOUT)
    try:
        _, _, port = discover(time.time() + 30)
        with socket.create_connection(("127.0.0.1", port), timeout=30) as conn:
            conn.sendall(b"AMBX\x01" + protocol_string("killed.bin"))
            for _ in range(16):  # 1 MiB of a file that never ends
                conn.sendall(struct.pack(">I", 65536) + os.urandom(65536))
            time.sleep(scaled(0.5))
            receiver.send_signal(signal.SIGKILL)
            receiver.wait(timeout=scaled(10))
        left = set(p.name for p in folder.iterdir()) - before
        # The unnamed file of Linux leaves nothing; a partial name may stay.
        if any(not name.endswith(".partial") for name in left):
            failures.append(f"killed mid-transfer, left: {sorted(left)}")
        if command[0] != "wine" and left:
            failures.append(f"killed mid-transfer, the native receiver left: {sorted(left)}")
    except Exception as error:
        failures.append(f"killed mid-transfer: {type(error).__name__}: {error}")
    finally:
        if receiver.poll() is None:
            receiver.kill()
            receiver.wait(timeout=10)


def disk_fills_up(command, log, failures) -> None:
    """A receive folder whose file system fills up: the sender gets a failure and nothing stays.

    The folder is a 256 KiB tmpfs mounted in a mount namespace of the
    receiver's own (root only; the native build only, as Wine's drives are the
    host's folders anyway)."""
    if command[0] == "wine" or os.geteuid() != 0 or shutil.which("unshare") is None:
        print("disk-full check skipped: needs root and the native build")
        return
    mount_point = tempfile.mkdtemp(prefix="ambrix-full-")
    script = f'mount -t tmpfs -o size=256k ambrix-full "{mount_point}" && exec "$@"'
    receiver = subprocess.Popen(["unshare", "--mount", "sh", "-c", script, "sh"] + command +
                                ["receive", "--folder", mount_point, "--name", "E2E PC", "--id", "e2e-id"],
                                stdout=log, stderr=subprocess.STDOUT)
    try:
        _, _, port = discover(time.time() + 30)
        status, reply = send(port, "large.bin", os.urandom(1 << 20))
        if status != 0 or "disk is almost full" not in reply:
            failures.append(f"disk full: status {status}, reply {reply!r}")
        if mount_point in reply:
            failures.append(f"disk full: the reply names the folder: {reply!r}")
        # The receiver's own view of its folder, through its mount namespace.
        left = os.listdir(f"/proc/{receiver.pid}/root{mount_point}")
        if left:
            failures.append(f"disk full: left {sorted(left)}")
    except Exception as error:
        failures.append(f"disk full: {type(error).__name__}: {error}")
    finally:
        stop_receiver(receiver, command, failures)
        os.rmdir(mount_point)


if __name__ == "__main__":
    sys.exit(main())
