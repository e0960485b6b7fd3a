#!/usr/bin/env python3
"""End-to-end check of `ambrix discover` and `ambrix send` against `ambrix receive`.

The receiver and the sender may each be the native build or the Windows build
under Wine, so the two builds are checked against each other too. Runs only
inside the private test network namespace of scripts/test, whose veth adapters
carry the discovery broadcasts.

    send_e2e.py [--xml REPORT] LABEL RECEIVER_COMMAND -- SENDER_COMMAND
"""
import hashlib
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

from e2e_support import finish, for_command, stop_receiver

SIZES = {"empty.bin": 0, "one.bin": 1, "chunk.bin": 65536, "chunk-and-one.bin": 65537, "large.bin": 100 << 20}


def main() -> int:
    arguments = sys.argv[1:]
    report = None
    if arguments[0] == "--xml":
        report, arguments = arguments[1], arguments[2:]
    label = arguments[0]
    split = arguments.index("--")
    receiver_command, sender_command = arguments[1:split], arguments[split + 1:]

    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-send-e2e-"))
    inbox, outbox = work / "in", work / "out"
    inbox.mkdir()
    outbox.mkdir()
    digests = {}
    for name, size in SIZES.items():
        data = os.urandom(size)
        (outbox / name).write_bytes(data)
        digests[name] = hashlib.sha256(data).hexdigest()

    failures = []
    log = open(work / "receiver.log", "w")
    receiver = subprocess.Popen(receiver_command + ["receive", "--folder", for_command(receiver_command, inbox),
                                                    "--name", "Box E2E", "--id", "send-e2e"],
                                stdout=log, stderr=subprocess.STDOUT)
    try:
        # Output goes to files: Wine's helper processes may keep a pipe open.
        with open(work / "discover.log", "w") as discover_log:
            subprocess.run(sender_command + ["discover", "--seconds", "4"], stdout=discover_log,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=60)
        listed = (work / "discover.log").read_text(errors="replace")
        if "Box E2E" not in listed:
            failures.append(f"discover did not list the receiver: {listed.strip()!r}")
        files = [for_command(sender_command, outbox / name) for name in SIZES]
        with open(work / "sender.log", "w") as sender_log:
            sent = subprocess.run(sender_command + ["send", "--to", "Box E2E"] + files, stdout=sender_log,
                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=300)
        output = (work / "sender.log").read_text(errors="replace")
        if sent.returncode != 0:
            failures.append(f"send exited with {sent.returncode}: {output.strip()[-400:]!r}")
        saved = re.findall(r"Sent and saved: (.+) \(", output)
        if saved != list(SIZES):
            failures.append(f"saved names {saved}")
        for name, digest in digests.items():
            path = inbox / name
            if not path.exists() or hashlib.sha256(path.read_bytes()).hexdigest() != digest:
                failures.append(f"{name}: missing or different")
    except Exception as error:
        failures.append(f"{type(error).__name__}: {error}")
    finally:
        stop_receiver(receiver, receiver_command, failures)
        log.close()
    return finish(report, "SendEndToEnd", label, failures)


if __name__ == "__main__":
    sys.exit(main())
