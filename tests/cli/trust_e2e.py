#!/usr/bin/env python3
"""End-to-end check of whom `ambrix receive` takes files from, between two hosts:
host A receives with --from ask or trusted, host B sends to it.

  - asked with no terminal: B's file is declined, B is told so, nothing is saved;
  - asked on a terminal (a pseudo-terminal here): nothing exists in the folder
    before the answer; "y" lets the file in;
  - trusted with --trust: B sends unasked;
  - trusted by hardware address in the settings while B has another address:
    B sends unasked; a device trusted at B's address with another hardware
    address does not pass its trust on to B;
  - the reserve of free space, on a 64 MiB tmpfs as the receive folder (the
    script runs itself in a mount namespace of its own for it): a file is
    refused before anything is written when the volume is within the
    reserve, stopped when its data would cross it, and the receiver goes on.

Runs only inside the private test network namespace of scripts/test.

    trust_e2e.py [--xml REPORT] LABEL RECEIVER_COMMAND -- SENDER_COMMAND
"""
import json
import os
import pathlib
import pty
import re
import subprocess
import sys

from e2e_support import finish, stop_receiver, two_host_arguments, wait_for_text, work_folders
from hosts import HostPair

DECLINED = "The receiver declined the files."
IDENTITY = {"instance_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "device_id": "000042",
            "device_name": "Trust E2E", "language": "en"}


class Run:
    def __init__(self, hosts, receiver_command, sender_command, work, inbox, outbox):
        self.hosts, self.receiver_command, self.sender_command = hosts, receiver_command, sender_command
        self.work, self.inbox, self.outbox = work, inbox, outbox
        self.count = 0

    def settings(self, trusted):
        folder = pathlib.Path(self.hosts.a.config_home, "Ambrix")
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "config.json").write_text(json.dumps(dict(IDENTITY, trusted_devices=trusted)))

    def start(self, arguments, stdin=subprocess.DEVNULL):
        """A's receiver with `arguments`: the process, its log and its fallback port."""
        self.count += 1
        log_path = self.work / f"receiver-{self.count}.log"
        with open(log_path, "w") as log:
            receiver = self.hosts.a.popen(self.receiver_command + ["receive", "--folder", str(self.inbox)] + arguments,
                                          stdout=log, stderr=subprocess.STDOUT, stdin=stdin)
        wait_for_text(log_path, re.compile(r"fallback TCP \d+"), 30)
        port = re.search(r"fallback TCP (\d+)", log_path.read_text()).group(1)
        return receiver, log_path, port

    def send(self, port, name, background=False):
        """Sends outbox/NAME (300 kB of random bytes unless it exists)."""
        if not (self.outbox / name).exists():
            (self.outbox / name).write_bytes(os.urandom(300_000))
        data = (self.outbox / name).read_bytes()
        log_path = self.work / f"send-{name}.log"
        command = self.sender_command + ["send", "--to", f"{self.hosts.a.address}:{port}", str(self.outbox / name)]
        log = open(log_path, "w")
        process = self.hosts.b.popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        if background:
            return process, log_path, data
        code = process.wait(timeout=120)
        return code, log_path.read_text(errors="replace"), data

    def saved(self):
        return sorted(p.name for p in self.inbox.iterdir())


def declined_without_a_terminal(run, failures):
    receiver, log, port = run.start(["--from", "ask"])
    try:
        code, output, _ = run.send(port, "secret.bin")
        if code == 0 or DECLINED not in output:
            failures.append(f"no terminal: exit {code}: {output.strip()[-300:]!r}")
        if run.saved():
            failures.append(f"no terminal: saved {run.saved()}")
        if "Declined" not in log.read_text(errors="replace"):
            failures.append("no terminal: the receiver's lines do not say it declined")
    finally:
        stop_receiver(receiver, run.receiver_command, failures)


def asked_on_a_terminal(run, failures):
    master, slave = pty.openpty()
    receiver, log, port = run.start(["--from", "ask"], stdin=slave)
    os.close(slave)
    try:
        sender, sender_log, data = run.send(port, "photo.bin", background=True)
        wait_for_text(log, "wants to send", 30)
        if run.saved():
            failures.append(f"terminal: files before the answer: {run.saved()}")
        os.write(master, b"y\n")
        code = sender.wait(timeout=60)
        if code != 0:
            failures.append(f"terminal: exit {code}: {sender_log.read_text(errors='replace').strip()[-300:]!r}")
        if run.saved() != ["photo.bin"] or (run.inbox / "photo.bin").read_bytes() != data:
            failures.append(f"terminal: saved {run.saved()}")
    finally:
        stop_receiver(receiver, run.receiver_command, failures)
        os.close(master)
        for path in run.inbox.iterdir():
            path.unlink()


def sends_unasked(run, failures, what, arguments, name):
    receiver, log, port = run.start(arguments)
    try:
        code, output, data = run.send(port, name)
        if code != 0 or run.saved() != [name] or (run.inbox / name).read_bytes() != data:
            failures.append(f"{what}: exit {code}, saved {run.saved()}: {output.strip()[-300:]!r}")
        if "wants to send" in log.read_text(errors="replace"):
            failures.append(f"{what}: asked")
    finally:
        stop_receiver(receiver, run.receiver_command, failures)
        for path in run.inbox.iterdir():
            path.unlink()


def declined_at_once(run, failures, what, arguments, name):
    receiver, _, port = run.start(arguments)
    try:
        code, output, _ = run.send(port, name)
        if code == 0 or DECLINED not in output or run.saved():
            failures.append(f"{what}: exit {code}, saved {run.saved()}: {output.strip()[-300:]!r}")
    finally:
        stop_receiver(receiver, run.receiver_command, failures)


DISK_FULL = "The receiver\u2019s disk is almost full."
MIB = 1 << 20


def keeps_the_reserve(run, failures):
    """The inbox is a 64 MiB tmpfs: a reserve of 3.2 MiB."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(run.inbox)], check=True)
    try:
        filler = run.inbox / ".filler"
        filler.write_bytes(b"\0" * (61 * MIB))
        receiver, _, port = run.start([])
        try:
            code, output, _ = run.send(port, "refused.bin")
            if code == 0 or DISK_FULL not in output or run.saved() != [".filler"]:
                failures.append(f"within the reserve: exit {code}, {run.saved()}: {output.strip()[-300:]!r}")
            filler.write_bytes(b"\0" * (40 * MIB))
            big = run.outbox / "big.bin"
            big.write_bytes(os.urandom(30 * MIB))
            code, output, _ = run.send(port, "big.bin")
            if code == 0 or DISK_FULL not in output or run.saved() != [".filler"]:
                failures.append(f"crossing the reserve: exit {code}, {run.saved()}: {output.strip()[-300:]!r}")
            filler.unlink()
            code, output, _ = run.send(port, "fits.bin")
            if code != 0 or run.saved() != ["fits.bin"]:
                failures.append(f"after the refusals: exit {code}, {run.saved()}: {output.strip()[-300:]!r}")
        finally:
            stop_receiver(receiver, run.receiver_command, failures)
    finally:
        subprocess.run(["umount", str(run.inbox)], check=False)


def main() -> int:
    # A mount namespace of its own, for the tmpfs; the hosts' namespaces are
    # network ones only, so their programs see it too.
    if os.environ.get("AMBRIX_TRUST_E2E_MOUNTS") != "1":
        environment = dict(os.environ, AMBRIX_TRUST_E2E_MOUNTS="1")
        return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv,
                              env=environment).returncode
    options, label, receiver_command, sender_command = two_host_arguments(sys.argv[1:], ("--xml",))
    work, inbox, outbox = work_folders("ambrix-trust-e2e-")
    failures = []
    with HostPair(tag="t") as hosts:
        run = Run(hosts, receiver_command, sender_command, work, inbox, outbox)
        try:
            run.settings([])
            declined_without_a_terminal(run, failures)
            asked_on_a_terminal(run, failures)
            sends_unasked(run, failures, "--trust", ["--from", "trusted", "--trust", hosts.b.address], "trusted.bin")
            declined_at_once(run, failures, "trusted only", ["--from", "trusted"], "stranger.bin")

            link = hosts.b.run(["ip", "-o", "link", "show", "tb0"], capture_output=True, text=True,
                               check=True).stdout
            hardware = re.search(r"link/ether ([0-9a-f:]{17})", link).group(1)
            run.settings([{"address": "198.51.100.99", "hardware_address": hardware, "name": "Phone"}])
            sends_unasked(run, failures, "hardware address at a new address", ["--from", "trusted"], "moved.bin")
            run.settings([{"address": hosts.b.address, "hardware_address": "02:00:5e:00:00:01", "name": "Phone"}])
            declined_at_once(run, failures, "another device at the trusted address", ["--from", "trusted"],
                             "impostor.bin")
            keeps_the_reserve(run, failures)
        except Exception as error:
            failures.append(f"{type(error).__name__}: {error}")
    return finish(options["--xml"], "TrustEndToEnd", label, failures)


if __name__ == "__main__":
    sys.exit(main())
