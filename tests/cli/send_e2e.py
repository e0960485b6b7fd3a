#!/usr/bin/env python3
"""End-to-end check of `ambrix discover` and `ambrix send` against `ambrix receive`
on two hosts: host A receives, host B discovers A and sends to it.

Each host is a network namespace of its own, joined to the other by one veth
link (hosts.py). The receiver and the sender may each be the native build or
the Windows build under Wine (each Wine host with a prefix of its own), so the
two builds are checked against each other too. Runs only inside the private
test network namespace of scripts/test.

    send_e2e.py [--xml REPORT] LABEL [--prefix-a DIR] [--prefix-b DIR] RECEIVER_COMMAND -- SENDER_COMMAND

Also prints how long after the receiver was switched on the sender's scanner
first listed it.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

from e2e_support import (finish, for_command, stop_receiver, two_host_arguments, wait_for_text,
                         work_folders)
from hosts import HostPair

SIZES = {"empty.bin": 0, "one.bin": 1, "chunk.bin": 65536, "chunk-and-one.bin": 65537, "large.bin": 100 << 20}
NAME = "Box E2E"


def measure_appearance(hosts, receiver_command, sender_command, inbox, work, failures):
    """Starts B's scanner, then A's receiver; returns the receiver process and the
    seconds from the receiver's first ready line to its first listing on B."""
    watch_log = work / "watch.log"
    with open(watch_log, "w") as out:
        watcher = hosts.b.popen(sender_command + ["discover", "--watch", "--seconds", "60"], stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    receiver = None
    try:
        wait_for_text(watch_log, "scanning", 60)
        log = open(work / "receiver.log", "w")
        receiver = hosts.a.popen(receiver_command + ["receive", "--folder", for_command(receiver_command, inbox),
                                                     "--name", NAME],
                                 stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        ready = wait_for_text(work / "receiver.log", re.compile(r"TCP \d"), 60)
        seen = wait_for_text(watch_log, NAME, 30)
        return receiver, seen - ready
    except Exception as error:
        failures.append(f"first appearance: {error}")
        return receiver, None
    finally:
        watcher.kill()
        watcher.wait()


def check_own_receiver_ignored(hosts, sender_command, work, failures):
    """B scanning with A's settings is A's own installation: A's receiver is not listed."""
    environment = hosts.b.environment()
    environment["XDG_CONFIG_HOME"] = hosts.a.config_home
    with open(work / "discover-own.log", "w") as out:
        subprocess.run(hosts.b.enter() + sender_command + ["discover", "--seconds", "4"], env=environment,
                       stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=60)
    listed = (work / "discover-own.log").read_text(errors="replace")
    if NAME in listed or "no receiver answered" not in listed:
        failures.append(f"discover with the receiver's own settings listed it: {listed.strip()!r}")


def main() -> int:
    options, label, receiver_command, sender_command = two_host_arguments(
        sys.argv[1:], ("--xml", "--prefix-a", "--prefix-b"))
    work, inbox, outbox = work_folders("ambrix-send-e2e-")
    digests = {}
    for name, size in SIZES.items():
        data = os.urandom(size)
        (outbox / name).write_bytes(data)
        digests[name] = hashlib.sha256(data).hexdigest()

    failures = []
    receiver = None
    with HostPair(options["--prefix-a"], options["--prefix-b"]) as hosts:
        try:
            receiver, appearance = measure_appearance(hosts, receiver_command, sender_command, inbox, work, failures)
            if appearance is not None:
                print(f"{label}: receiver first listed on the other host {appearance:.3f} s after it was on")
            # Output goes to files: Wine's helper processes may keep a pipe open.
            with open(work / "discover.log", "w") as discover_log:
                hosts.b.run(sender_command + ["discover", "--seconds", "4"], stdout=discover_log,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=60)
            listed = (work / "discover.log").read_text(errors="replace")
            if f"{NAME}  {hosts.a.address}:" not in listed or f"({hosts.b.address})" not in listed:
                failures.append(f"discover did not list the receiver on the link: {listed.strip()!r}")
            if receiver_command[0] != "wine" and sender_command[0] != "wine":
                check_own_receiver_ignored(hosts, sender_command, work, failures)
            files = [for_command(sender_command, outbox / name) for name in SIZES]
            with open(work / "sender.log", "w") as sender_log:
                sent = hosts.b.run(sender_command + ["send", "--to", NAME] + files, stdout=sender_log,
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
            if receiver is not None:
                stop_receiver(receiver, receiver_command, failures)
    # The files of a passed run (200 MiB) go; a failed run's stay for a look.
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return finish(options["--xml"], "SendEndToEnd", label, failures)


if __name__ == "__main__":
    sys.exit(main())
