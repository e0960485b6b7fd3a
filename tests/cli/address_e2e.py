#!/usr/bin/env python3
"""End-to-end check of receivers added by address, across two subnets.

Host B (the scanner and sender) sits in 198.51.100.0/24 beside receiver N;
receiver F sits in 203.0.113.0/24. Host R routes between the two subnets: it
forwards unicast and, like every router, passes no broadcast on. So:

- a plain `discover` on B lists N and not F (broadcasts stop at R);
- `discover --address F` lists F too, marked as added by address, and an
  added address nobody answers at is named on standard error while N and F
  are still listed in the first second;
- `send --address F --to F` delivers a file to F;
- an address in the settings file (as the window remembers it) is asked by a
  later run without --address, as after a restart.

The receivers are the native build; the scanner and sender is the command
given (the native build, or the Windows build under Wine with --prefix-b).
Runs only inside the private test network namespace of scripts/test.

    address_e2e.py [--xml REPORT] LABEL [--prefix-b DIR] -- SENDER_COMMAND... -- RECEIVER_COMMAND...
"""
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys

from e2e_support import finish, for_command, stop_receiver, wait_for_text, work_folders
from hosts import Host

NEAR, FAR = "Near E2E", "Far E2E"
B_ADDRESS, N_ADDRESS, R_NEAR = "198.51.100.10", "198.51.100.30", "198.51.100.1"
F_ADDRESS, R_FAR = "203.0.113.20", "203.0.113.1"
SILENT = "203.0.113.99"  # on F's subnet, but nobody has it
PREFIX = 24


def link(tag: str, one: Host, one_address: str, other: Host, other_address: str) -> None:
    """A veth link between two hosts, addressed on both ends."""
    end_one, end_other = f"{tag}a", f"{tag}b"
    subprocess.run(["ip", "link", "add", end_one, "type", "veth", "peer", "name", end_other], check=True)
    for host, end, address in ((one, end_one, one_address), (other, end_other, other_address)):
        subprocess.run(["ip", "link", "set", end, "netns", pathlib.PurePath(host.namespace).parts[2]], check=True)
        host.ip("addr", "add", f"{address}/{PREFIX}", "dev", end)
        host.ip("link", "set", end, "up")


def build_network(prefix_b, hosts: list):
    """Hosts B, N, F and the router R, wired and routed; each is added to
    `hosts` as soon as it exists, for the caller to close."""
    for name, address, prefix in (("B", B_ADDRESS, prefix_b), ("N", N_ADDRESS, None), ("F", F_ADDRESS, None),
                                  ("R", R_NEAR, None)):
        hosts.append(Host(name, address, prefix))
    b, n, f, r = hosts
    for host in hosts:
        host.ip("link", "set", "lo", "up")
    # B and N share one subnet through a bridge in R's namespace, whose
    # address there is R's near side.
    r.ip("link", "add", "near", "type", "bridge")
    r.ip("link", "set", "near", "up")
    r.ip("addr", "add", f"{R_NEAR}/{PREFIX}", "dev", "near")
    for tag, host, address in (("xb", b, B_ADDRESS), ("xn", n, N_ADDRESS)):
        subprocess.run(["ip", "link", "add", f"{tag}a", "type", "veth", "peer", "name", f"{tag}b"], check=True)
        subprocess.run(["ip", "link", "set", f"{tag}a", "netns", pathlib.PurePath(host.namespace).parts[2]],
                       check=True)
        subprocess.run(["ip", "link", "set", f"{tag}b", "netns", pathlib.PurePath(r.namespace).parts[2]],
                       check=True)
        host.ip("addr", "add", f"{address}/{PREFIX}", "dev", f"{tag}a")
        host.ip("link", "set", f"{tag}a", "up")
        r.ip("link", "set", f"{tag}b", "master", "near")
        r.ip("link", "set", f"{tag}b", "up")
    link("xf", f, F_ADDRESS, r, R_FAR)
    subprocess.run(r.enter() + ["sysctl", "-q", "-w", "net.ipv4.ip_forward=1"], check=True)
    for host, gateway in ((b, R_NEAR), (n, R_NEAR), (f, R_FAR)):
        host.ip("route", "add", "default", "via", gateway)


def settings_file(host: Host, command) -> pathlib.Path:
    """Where the program run by `command` on `host` keeps its settings."""
    if command[0] == "wine":
        found = list(pathlib.Path(host.wine_prefix, "drive_c", "users").glob("*/AppData/Roaming/Ambrix/config.json"))
        if not found:
            raise AssertionError("no settings file in the Wine prefix")
        return found[0]
    return pathlib.Path(host.config_home, "Ambrix", "config.json")


def run_logged(host: Host, command, log: pathlib.Path, timeout: float = 90) -> tuple[int, str]:
    # Output goes to files: Wine's helper processes may keep a pipe open.
    with open(log, "w") as out:
        done = host.run(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=timeout)
    return done.returncode, log.read_text(errors="replace")


def start_receiver(host: Host, command, name: str, inbox: pathlib.Path, log: pathlib.Path) -> subprocess.Popen:
    with open(log, "w") as out:
        receiver = host.popen(command + ["receive", "--folder", str(inbox), "--name", name], stdout=out,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    wait_for_text(log, re.compile(r"TCP \d"), 60)
    return receiver


def check(sender_command, receiver_command, b: Host, n: Host, f: Host, work: pathlib.Path, failures) -> None:
    near_inbox, far_inbox = work / "near-in", work / "far-in"
    near_inbox.mkdir()
    far_inbox.mkdir()
    receivers = []
    try:
        receivers.append((start_receiver(n, receiver_command, NEAR, near_inbox, work / "near.log"), receiver_command))
        receivers.append((start_receiver(f, receiver_command, FAR, far_inbox, work / "far.log"), receiver_command))

        # Broadcasts reach the near receiver only.
        _, listed = run_logged(b, sender_command + ["discover", "--seconds", "4"], work / "discover-plain.log")
        if f"{NEAR}  {N_ADDRESS}:" not in listed:
            failures.append(f"plain discover missed the receiver on its own subnet: {listed.strip()!r}")
        if FAR in listed:
            failures.append(f"plain discover listed the receiver behind the router: {listed.strip()!r}")

        # The added address finds the far one; the silent one is named and
        # holds nothing up: both receivers answer the first scan.
        _, watched = run_logged(b, sender_command + ["discover", "--watch", "--seconds", "5", "--address", F_ADDRESS,
                                                     "--address", SILENT], work / "discover-address.log")
        far_line = re.search(rf"^\+(\d+\.\d+) s  {FAR}  {F_ADDRESS}:\d+  via .* \({B_ADDRESS}\)  id .*"
                             rf"  added by address {F_ADDRESS}$", watched, re.M)
        near_line = re.search(rf"^\+(\d+\.\d+) s  {NEAR}  {N_ADDRESS}:\d+ .*id \"[^\"]*\"$", watched, re.M)
        if not far_line:
            failures.append(f"discover --address did not list the far receiver as added: {watched.strip()!r}")
        if not near_line:
            failures.append(f"discover --address lost the near receiver: {watched.strip()!r}")
        for line, who in ((far_line, FAR), (near_line, NEAR)):
            if line and float(line.group(1)) > 1.5:
                failures.append(f"{who} listed only after {line.group(1)} s beside a silent address")
        if f"No answer from {SILENT}" not in watched:
            failures.append(f"the silent address was not named: {watched.strip()!r}")
        if f"No answer from {F_ADDRESS}" in watched:
            failures.append(f"the answering address was called silent: {watched.strip()!r}")

        # A send to the receiver found that way.
        payload = os.urandom(300_000)
        source = work / "far-file.bin"
        source.write_bytes(payload)
        code, output = run_logged(b, sender_command + ["send", "--address", F_ADDRESS, "--to", FAR,
                                                       for_command(sender_command, source)], work / "send.log")
        saved = far_inbox / source.name
        if code != 0:
            failures.append(f"send to the added address exited with {code}: {output.strip()[-400:]!r}")
        elif not saved.exists() or hashlib.sha256(saved.read_bytes()).digest() != hashlib.sha256(payload).digest():
            failures.append("the file sent to the added address is missing or different")

        # Remembered in the settings file, as the window keeps it: a later
        # run without --address asks it too.
        path = settings_file(b, sender_command)
        settings = json.loads(path.read_text())
        settings["receiver_addresses"] = [F_ADDRESS]
        path.write_text(json.dumps(settings, indent=2) + "\n")
        _, listed = run_logged(b, sender_command + ["discover", "--seconds", "4"], work / "discover-remembered.log")
        if f"{FAR}  {F_ADDRESS}:" not in listed or f"added by address {F_ADDRESS}" not in listed:
            failures.append(f"the remembered address was not asked after a restart: {listed.strip()!r}")
    finally:
        for receiver, command in receivers:
            stop_receiver(receiver, command, failures)


def main() -> int:
    arguments = sys.argv[1:]
    options = {"--xml": None, "--prefix-b": None}
    label = None
    while arguments[0] != "--":
        if arguments[0] in options:
            options[arguments[0]], arguments = arguments[1], arguments[2:]
        else:
            label, arguments = arguments[0], arguments[1:]
    arguments = arguments[1:]
    split = arguments.index("--")
    sender_command, receiver_command = arguments[:split], arguments[split + 1:]
    work, _, _ = work_folders("ambrix-address-e2e-")
    failures = []
    hosts = []
    try:
        build_network(options["--prefix-b"], hosts)
        b, n, f, _ = hosts
        check(sender_command, receiver_command, b, n, f, work, failures)
    except Exception as error:
        failures.append(f"{type(error).__name__}: {error}")
    finally:
        for host in hosts:
            host.close()
    return finish(options["--xml"], "AddressEndToEnd", label, failures)


if __name__ == "__main__":
    sys.exit(main())
