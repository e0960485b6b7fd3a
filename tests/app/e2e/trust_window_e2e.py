#!/usr/bin/env python3
"""Asking in the real window under Wine: host A runs the program (its
settings: ask before receiving, also on the networks Wine calls public),
host B sends with the native ambrix; the driver works A's window.

    trust_window_e2e.py [--xml REPORT] LABEL --prefix-a DIR PROGRAM DRIVER SENDER

Checks, in order:
- B's file waits: A's window shows the request with its answers enabled,
  and nothing is in A's folder;
- Decline: B is told "The receiver declined the files.", nothing is saved;
- A's choice switched to everyone in the window: B's next file arrives
  intact without a question.
Runs only inside the private test network namespace of scripts/test.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

here = pathlib.Path(__file__).resolve()
sys.path.insert(0, str(here.parents[2] / "cli"))
sys.path.insert(0, str(here.parent))
from e2e_support import for_command, prefixed_host_arguments  # noqa: E402
from window_e2e import Desktop, StepFailed, run_one_host, sha256, wait_until  # noqa: E402

ADDRESS_A = "198.51.100.10"
RECEIVE_BUTTON = 2002
RECEIVE_STATUS = 2023
FROM_COMBO = 2060
REQUEST_TEXT = 2061
ACCEPT_BUTTON = 2062
DECLINE_BUTTON = 2064


def write_settings(prefix: pathlib.Path, inbox: pathlib.Path) -> None:
    users = [p for p in (prefix / "drive_c" / "users").iterdir() if (p / "AppData" / "Roaming").is_dir()]
    if not users:
        raise StepFailed(f"no user profile in {prefix}")
    folder = users[0] / "AppData" / "Roaming" / "Ambrix"
    folder.mkdir(parents=True, exist_ok=True)
    settings = {"device_name": "Trust A", "language": "en", "receive_folder": for_command(["wine"], inbox),
                "receive_from": "ask", "receive_on_public_networks": True}
    (folder / "config.json").write_text(json.dumps(settings), encoding="utf-8")


class Scenario:
    def __init__(self, options, hosts, work: pathlib.Path):
        self.options, self.hosts, self.work = options, hosts, work
        self.inbox, self.outbox = work / "inbox", work / "outbox"
        self.inbox.mkdir()
        self.outbox.mkdir()
        for name in ("secret.bin", "photo.bin"):
            (self.outbox / name).write_bytes(os.urandom(300_000))
        self.step = "start"
        write_settings(pathlib.Path(options["--prefix-a"]), self.inbox)
        self.a = Desktop(hosts.a, "A", options["driver"], work)

    def send_from_b(self, name: str) -> subprocess.Popen:
        log = open(self.work / f"send-{name}.log", "w")
        process = self.hosts.b.popen([self.options["sender"], "send", "--to", ADDRESS_A, str(self.outbox / name)],
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        return process

    def sent(self, name: str, process: subprocess.Popen) -> tuple[int, str]:
        code = process.wait(timeout=180)
        return code, (self.work / f"send-{name}.log").read_text(errors="replace")

    def stop(self) -> None:
        self.a.stop_program()

    def run(self) -> None:
        self.step = "A starts and switches receiving on"
        self.a.start(self.options["program"], [])
        self.a.drive("wait-window", 90, "click", RECEIVE_BUTTON, "wait-text", RECEIVE_STATUS, "^Phones can find this PC as ", 60)

        self.step = "B's file waits for A's answer, and nothing is saved meanwhile"
        secret = self.send_from_b("secret.bin")
        shown = self.a.drive("wait-text", REQUEST_TEXT, "wants to send", 90, "text", REQUEST_TEXT,
                             "enabled", ACCEPT_BUTTON, "enabled", DECLINE_BUTTON)
        if "198.51.100.20" not in str(shown[1]) or "secret.bin" not in str(shown[1]):
            raise StepFailed(f"the request reads {shown[1]!r}")
        if shown[2] is not True or shown[3] is not True:
            raise StepFailed(f"the answers are not enabled: {shown[2:]}")
        if list(self.inbox.iterdir()):
            raise StepFailed(f"A's folder holds {sorted(p.name for p in self.inbox.iterdir())} before the answer")

        self.step = "Decline: B is told so and nothing is saved"
        self.a.drive("click", DECLINE_BUTTON, "wait-text", REQUEST_TEXT, "^$", 30)
        code, output = self.sent("secret.bin", secret)
        if code == 0 or "The receiver declined the files." not in output:
            raise StepFailed(f"B's send ended with {code}: {output.strip()[-300:]!r}")
        if list(self.inbox.iterdir()):
            raise StepFailed(f"a declined file left {sorted(p.name for p in self.inbox.iterdir())}")

        self.step = "A takes files from everyone: B's next file arrives without a question"
        self.a.drive("select", FROM_COMBO, 0)
        photo = self.send_from_b("photo.bin")
        code, output = self.sent("photo.bin", photo)
        if code != 0:
            raise StepFailed(f"B's send ended with {code}: {output.strip()[-300:]!r}")
        wait_until(lambda: (self.inbox / "photo.bin").exists()
                   and sha256(self.inbox / "photo.bin") == sha256(self.outbox / "photo.bin"),
                   30, "photo.bin did not arrive intact")
        if self.a.drive("text", REQUEST_TEXT)[0] != "":
            raise StepFailed("a request was shown for a file from everyone")
        print(f"declined with the request {shown[1]!r}; then {output.strip().splitlines()[-1]!r}")



def main() -> int:
    options = prefixed_host_arguments(sys.argv[1:], ("label", "program", "driver", "sender"), __doc__)
    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-trust-window-e2e-"))
    return run_one_host(options, work, "q", "TrustWindowEndToEnd", lambda hosts: Scenario(options, hosts, work),
                        "driver and program logs")


if __name__ == "__main__":
    sys.exit(main())
