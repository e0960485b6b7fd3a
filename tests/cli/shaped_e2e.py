#!/usr/bin/env python3
"""Many files over a link like Wi-Fi: host B sends to `ambrix receive` on host A
through a shaped link (2.5 ms each way, 300 Mbit/s; tests/cli/hosts.py,
bench/shaped_link.cpp), so that several files are in flight at once and end
in an order of their own.

Sent: 300 files of 4 KiB, 8 of 1 MiB, an empty one and two files of one name
from two folders, once by `ambrix send` and, when MANAGER_BENCH is given, once
by the batch manager with real senders (bench/manager_bench, the window's
way), and then once more by `ambrix send` to a receiver that takes 4
connections at a time and closes the others at once (few_slots_receiver.py
on host A). Each time every file must be confirmed, the receiver's folder must hold
exactly as many files, each with its source's SHA-256 (the two of one name
under two names, each matching the source its confirmation names), and the
sender's lines must come in the order of the files.

Runs only inside the private test network namespace of scripts/test.

    shaped_e2e.py [--xml REPORT] LABEL --link SHAPED_LINK [--manager MANAGER_BENCH] [--prefix-a DIR]
                  [--prefix-b DIR] RECEIVER_COMMAND -- SENDER_COMMAND
"""
import hashlib
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

from e2e_support import (for_command, stop_receiver, two_host_arguments, wait_for_text, work_folders,
                         write_report)
from hosts import HostPair, ShapedLink

KIB, MIB = 1024, 1024 * 1024


def make_sources(outbox: pathlib.Path) -> dict:
    """The files to send, in order, with their digests."""
    sizes = [(f"small-{i:03}.bin", 4 * KIB) for i in range(300)]
    sizes += [(f"large-{i}.bin", MIB) for i in range(8)]
    sizes += [("empty.bin", 0), ("one/same.bin", 3000), ("two/same.bin", 5000)]
    digests = {}
    for name, size in sizes:
        path = outbox / name
        path.parent.mkdir(parents=True, exist_ok=True)
        data = os.urandom(size)
        path.write_bytes(data)
        digests[path] = hashlib.sha256(data).hexdigest()
    return digests


def check_inbox(inbox: pathlib.Path, digests: dict, saved_names: list, failures: list, what: str) -> None:
    """The folder holds one file per source, each saved under the name its
    confirmation gave, with the source's digest; then it is emptied."""
    held = {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in inbox.iterdir()}
    for p in inbox.iterdir():
        p.unlink()
    if len(held) != len(digests):
        failures.append(f"{what}: {len(held)} files received of {len(digests)}")
    if saved_names:
        if len(saved_names) != len(digests):
            failures.append(f"{what}: {len(saved_names)} confirmations of {len(digests)} files")
            return
        for (source, digest), name in zip(digests.items(), saved_names):
            if held.get(name) != digest:
                failures.append(f"{what}: {source.name} saved as {name!r} is missing or different")
    else:
        if sorted(held.values()) != sorted(digests.values()):
            failures.append(f"{what}: the received files differ from the sources")
    if len({name for name in held if name.startswith("same")}) != 2:
        failures.append(f"{what}: the two files of one name did not get two names: {sorted(held)}")


def send_and_check(hosts, sender_command, to: str, digests: dict, inbox: pathlib.Path, work: pathlib.Path,
                   what: str) -> list:
    """`ambrix send` of every source to `to`: all confirmed, each line in the
    files' order, the folder holding each file once."""
    failures = []
    files = [for_command(sender_command, path) for path in digests]
    started = time.monotonic()
    with open(work / "sender.log", "w") as out:
        sent = hosts.b.run(sender_command + ["send", "--to", to] + files, stdout=out,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=300)
    seconds = time.monotonic() - started
    output = (work / "sender.log").read_bytes().decode("utf-8", "replace").replace("\r\n", "\n")
    print(f"{what}, {len(digests)} files in {seconds:.2f} s")
    if sent.returncode != 0 or f"sent {len(digests)} of {len(digests)} files" not in output:
        failures.append(f"send exited with {sent.returncode}: {output.strip()[-400:]!r}")
    saved = re.findall(r"^Sent and saved: (.+) \([^()]*\)$", output, re.MULTILINE)
    check_inbox(inbox, digests, saved, failures, what)
    return failures


def few_slots(hosts, sender_command, digests: dict, inbox: pathlib.Path, work: pathlib.Path, label: str) -> list:
    failures = []
    log_path = work / "few-slots.log"
    with open(log_path, "w") as log:
        peer = hosts.a.popen([sys.executable, str(pathlib.Path(__file__).with_name("few_slots_receiver.py")),
                              "--folder", str(inbox), "--slots", "4"],
                             stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        wait_for_text(log_path, re.compile(r"TCP \d+"), 30)
        port = re.search(r"TCP (\d+)", log_path.read_text()).group(1)
        failures += send_and_check(hosts, sender_command, f"{hosts.a.address}:{port}", digests, inbox, work,
                                   f"{label}: ambrix send to a receiver with 4 slots")
    finally:
        peer.send_signal(signal.SIGINT)
        try:
            peer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            peer.kill()
    summary = log_path.read_text().strip().splitlines()[-1:]
    print(f"{label}: receiver with 4 slots: {summary}")
    if not summary or "saved twice 0" not in summary[0]:
        failures.append(f"the receiver with 4 slots: {summary}")
    return failures


def main() -> int:
    options, label, receiver_command, sender_command = two_host_arguments(
        sys.argv[1:], ("--xml", "--link", "--manager", "--prefix-a", "--prefix-b"))
    work, inbox, outbox = work_folders("ambrix-shaped-e2e-")
    digests = make_sources(outbox)
    results = []
    receiver = None
    failures = []
    try:
        with HostPair(options["--prefix-a"], options["--prefix-b"], tag="z",
                      shaped=ShapedLink(options["--link"])) as hosts:
            try:
                log = open(work / "receiver.log", "w")
                folder = for_command(receiver_command, inbox)
                receiver = hosts.a.popen(receiver_command + ["receive", "--folder", folder, "--name", "Shaped E2E"],
                                         stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
                log.close()
                wait_for_text(work / "receiver.log", re.compile(r"TCP \d+"), 60)
                port = re.search(r"TCP (\d+)", (work / "receiver.log").read_text()).group(1)
                to = f"{hosts.a.address}:{port}"

                results.append(("ambrix send", send_and_check(hosts, sender_command, to, digests, inbox, work,
                                                              f"{label}: ambrix send")))

                if options["--manager"]:
                    manager_failures = []
                    with open(work / "manager.log", "w") as out:
                        done = hosts.b.run([options["--manager"], "--to", to] + [str(p) for p in digests],
                                           stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                           timeout=300)
                    output = (work / "manager.log").read_text(errors="replace")
                    print(f"{label}: batch manager: {output.strip()[-200:]}")
                    if done.returncode != 0 or f"confirmed {len(digests)} files" not in output:
                        manager_failures.append(f"exit {done.returncode}: {output.strip()[-400:]!r}")
                    check_inbox(inbox, digests, [], manager_failures, "batch manager")
                    results.append(("batch manager", manager_failures))
            finally:
                if receiver is not None:
                    stop_receiver(receiver, receiver_command, failures)
            # A receiver that takes 4 connections at a time and closes the
            # others at once: the sender backs off, and every file still
            # arrives once.
            results.append(("a receiver with 4 slots", few_slots(hosts, sender_command, digests, inbox, work, label)))
    except Exception as error:
        failures.append(f"{type(error).__name__}: {error}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        results.append(("hosts and receiver", failures))
    for name, case_failures in results:
        for failure in case_failures:
            print(f"FAILED {label}: {name}: {failure}")
    ok = results and not any(case_failures for _, case_failures in results)
    print(f"{label}: {'ok' if ok else 'failed'}")
    if options["--xml"]:
        write_report(options["--xml"], "ShapedLinkEndToEnd", label, results or [("setting up", ["nothing ran"])])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
