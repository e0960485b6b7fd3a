#!/usr/bin/env python3
"""Always ready to receive: the real program started hidden under Wine, with
an Explorer desktop (and so a notification area) in its prefix, on host A of
two hosts; host B sends with the native ambrix.

    tray_e2e.py [--xml REPORT] LABEL --prefix-a DIR PROGRAM PROBE SENDER

PROGRAM is the window program built with the notice recorder
(ambrix_window_notices.exe): every call it makes to the notification area
goes, as one JSON line, to the file AMBRIX_NOTICE_LOG names, since what the
user would see cannot be observed. PROBE is handoff_probe.exe, which lists the
program's windows from outside; SENDER the native ambrix. A's settings name
its receive folder and turn "keep running when the window is closed" on.
Runs only inside the private test network namespace of scripts/test.

Checks, in order:
- started with --background, the program shows no window and no box; its
  icon is there and says it receives;
- a file sent from B arrives intact and raises exactly one notice, naming it
  and B's address;
- a second launch with a file shows the window and hands the file over;
- closing the window with the option on hides it, says once where the
  program went, and receiving goes on: a second file from B arrives and
  raises its own notice.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

here = pathlib.Path(__file__).resolve()
sys.path.insert(0, str(here.parents[2] / "cli"))
sys.path.insert(0, str(here.parents[1] / "e2e"))
from e2e_support import for_command, pace, prefixed_host_arguments, scaled  # noqa: E402
from window_e2e import Desktop, StepFailed, run_one_host, sha256, wait_until  # noqa: E402

NAME_A = "Tray A"
ADDRESS_A = "198.51.100.10"
ADDRESS_B = "198.51.100.20"
NIF_INFO = 0x10
FILES = {"one.bin": 70000, "two.bin": 3, "queued.txt": 5}


class Scenario:
    def __init__(self, options, hosts, work: pathlib.Path):
        self.options, self.hosts, self.work = options, hosts, work
        self.program, self.probe_exe, self.sender = options["program"], options["probe"], options["sender"]
        self.inbox, self.outbox = work / "inbox", work / "outbox"
        self.inbox.mkdir()
        self.outbox.mkdir()
        for name, size in FILES.items():
            (self.outbox / name).write_bytes(os.urandom(size))
        self.notice_log = work / "notices.jsonl"
        self.results = 0
        self.step = "start"
        self.write_settings(pathlib.Path(options["--prefix-a"]))
        self.a = Desktop(hosts.a, "A", self.probe_exe, work)
        base = hosts.a.environment
        log = for_command(["wine"], self.notice_log)
        hosts.a.environment = lambda: {**base(), "AMBRIX_NOTICE_LOG": log}

    def write_settings(self, prefix: pathlib.Path) -> None:
        """A's settings before its first start: the rest (identity) is completed by the program."""
        users = [p for p in (prefix / "drive_c" / "users").iterdir() if (p / "AppData" / "Roaming").is_dir()]
        if not users:
            raise StepFailed(f"no user profile in {prefix}")
        folder = users[0] / "AppData" / "Roaming" / "Ambrix"
        folder.mkdir(parents=True, exist_ok=True)
        settings = {"device_name": NAME_A, "language": "en", "receive_folder": for_command(["wine"], self.inbox),
                    "keep_running_when_closed": True,
                    # Wine calls every network public.
                    "receive_on_public_networks": True}
        (folder / "config.json").write_text(json.dumps(settings), encoding="utf-8")

    # --- Looking from outside ---

    def probe(self, command: str, *arguments) -> dict:
        self.results += 1
        result = self.work / f"probe-{self.results:02d}-{command}.txt"
        done = self.hosts.a.run(["wine", self.probe_exe, command, for_command(["wine"], result)] +
                                [str(a) for a in arguments], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=120)
        found = {}
        if result.exists():
            for line in result.read_text(encoding="utf-8", errors="replace").splitlines():
                key, _, value = line.partition("=")
                found.setdefault(key, []).append(value)
        found["exit"] = [str(done.returncode)]
        return found

    def windows(self) -> tuple[str, str, str]:
        found = self.probe("list")
        return found.get("windows", ["?"])[0], found.get("visible", ["?"])[0], found.get("dialogs", ["?"])[0]

    def calls(self) -> list:
        if not self.notice_log.exists():
            return []
        lines = self.notice_log.read_text(encoding="utf-8", errors="replace").splitlines()
        return [json.loads(line) for line in lines if line.endswith("}")]

    def notices(self) -> list:
        return [c for c in self.calls() if c["operation"] == "modify" and c["flags"] & NIF_INFO and c["succeeded"]]

    def tips(self) -> list:
        return [c["tip"] for c in self.calls() if c["succeeded"] and c["tip"]]

    def alive(self) -> None:
        if self.a.program.poll() is not None:
            raise StepFailed(f"the program ended with exit code {self.a.program.returncode}")

    # --- Acting ---

    def send_from_b(self, name: str) -> None:
        with open(self.work / f"send-{name}.log", "w") as log:
            done = self.hosts.b.run([self.sender, "send", "--to", ADDRESS_A, str(self.outbox / name)],
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=120)
        if done.returncode != 0:
            raise StepFailed(f"B's send of {name} ended with {done.returncode} (see send-{name}.log)")
        wait_until(lambda: (self.inbox / name).exists() and sha256(self.inbox / name) == sha256(self.outbox / name),
                   30, f"{name} did not arrive intact in A's folder")

    def wait_for_notice(self, count: int, seconds: float) -> dict:
        wait_until(lambda: len(self.notices()) >= count, seconds, f"A raised {len(self.notices())} notice(s), not {count}")
        return self.notices()[count - 1]

    def run(self) -> None:
        self.step = "an Explorer desktop runs in A's prefix"
        for key, name, value in ((r"HKCU\Software\Wine\Explorer", "Desktop", "shell"),
                                 (r"HKCU\Software\Wine\Explorer\Desktops", "shell", "1024x768")):
            self.hosts.a.run(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        with open(self.work / "explorer.log", "w") as log:
            self.explorer = self.hosts.a.popen(["wine", "explorer", "/desktop=shell,1024x768"],
                                               stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)

        self.step = "A starts with --background: no window, its icon says it receives"
        self.a.start(self.program, ["--background"])
        wait_until(lambda: any("Receiving files" in tip for tip in self.tips()), 90,
                   "the icon never said that A receives")
        self.alive()
        shown = self.windows()
        if shown != ("1", "0", "0"):
            raise StepFailed(f"windows, visible, boxes: {shown}; expected one hidden window and no box")
        first_tip = self.tips()[0]
        if not first_tip.startswith("File sharing with Corvenna\n"):
            raise StepFailed(f"the icon's first tip is {first_tip!r}")

        self.step = "B sends a file; A receives it and raises one notice"
        self.send_from_b("one.bin")
        notice = self.wait_for_notice(1, 30)
        expected = ("File received", f"one.bin received from {ADDRESS_B}")
        if (notice["title"], notice["text"]) != expected:
            raise StepFailed(f"the notice says {notice['title']!r}, {notice['text']!r}; expected {expected}")
        time.sleep(scaled(4))
        if len(self.notices()) != 1:
            raise StepFailed(f"one file, {len(self.notices())} notices: {self.notices()}")
        if self.windows() != ("1", "0", "0"):
            raise StepFailed(f"receiving showed a window or a box: {self.windows()}")

        self.step = "a second launch shows the window and hands its file over"
        queued = for_command(["wine"], self.outbox / "queued.txt")
        self.results += 1
        ready, result = self.work / f"watch-{self.results}-ready.txt", self.work / f"watch-{self.results}.txt"
        watcher = self.hosts.a.popen(["wine", self.probe_exe, "watch", for_command(["wine"], result),
                                      for_command(["wine"], ready), "30000", queued],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(ready.exists, 60, "the probe did not find the hidden window's file list")
        second = self.hosts.a.run(["wine", self.program, "--send", queued], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if second.returncode != 0:
            raise StepFailed(f"the second launch ended with {second.returncode}")
        watcher.wait(timeout=60)
        found = result.read_text(encoding="utf-8", errors="replace") if result.exists() else "(no result)"
        if "found_at=" not in found:
            raise StepFailed(f"the handed-over file is not listed: {found}")
        for wanted in ("visible_later=1", "windows=1", "dialogs=0"):
            if wanted not in found.splitlines():
                raise StepFailed(f"after the second launch, not {wanted}: {found}")
        self.alive()

        self.step = "closing with the option on hides the window; receiving goes on"
        before = len(self.notices())
        self.probe("close")
        wait_until(lambda: self.windows() == ("1", "0", "0"), 30, "the window was not hidden without a box")
        self.alive()
        hidden = self.wait_for_notice(before + 1, 30)
        if hidden["title"] != "Still running":
            raise StepFailed(f"the first hide's notice is {hidden['title']!r}: {hidden['text']!r}")
        self.send_from_b("two.bin")
        notice = self.wait_for_notice(before + 2, 30)
        if notice["text"] != f"two.bin received from {ADDRESS_B}":
            raise StepFailed(f"the second file's notice says {notice['text']!r}")
        self.alive()
        print(f"{len(self.notices())} notices: " + "; ".join(f"{n['title']}: {n['text']}" for n in self.notices()))

    def stop(self) -> None:
        self.a.stop_program()
        explorer = getattr(self, "explorer", None)
        if explorer is not None and explorer.poll() is None:
            explorer.kill()
            explorer.wait(timeout=scaled(10))



def main() -> int:
    options = prefixed_host_arguments(sys.argv[1:], ("label", "program", "probe", "sender"), __doc__)
    pace()  # measured before the programs load the machine
    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-tray-e2e-"))
    return run_one_host(options, work, "t", "TrayEndToEnd", lambda hosts: Scenario(options, hosts, work),
                        "logs, probe results and the notice log")


if __name__ == "__main__":
    sys.exit(main())
