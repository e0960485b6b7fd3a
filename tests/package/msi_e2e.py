#!/usr/bin/env python3
"""The installer end to end under Wine, in a fresh prefix, as a user and an
administrator's script would use it.

  msi_e2e.py [--xml REPORT] LABEL DRIVER PROBE

DRIVER is window_driver.exe (works the program's window), PROBE is
msi_probe.exe (reads Windows Installer's message boxes and the shortcut as
Windows reads them). Runs scripts/package for the release's .msi and ZIP, and
builds a package of the next version (scripts/make_msi.py) from the ZIP's files
with one of them changed. Needs a display (run under xvfb-run); makes its own
Wine prefix and wineserver. The steps, in order, each needing the ones before:

- a silent install (msiexec /i … /qn) puts exactly the ZIP's program files
  and its README under %LocalAppData%\\Programs, a Start-menu folder with
  shortcuts to the program and the README, and one "Installed apps" entry with
  name, version, publisher (the product's name), icon, size, folder and an
  uninstall command; the package asks for no elevation;
- the installed program answers --version, and declares the application
  identity that the package gives its shortcut;
- the package of the next version replaces the installed one in one step: one
  entry remains, of the new version, and the changed file is the new one;
- the older package is refused over the newer one, silently with exit code
  1603, and with the message "A newer version … is already installed" in a box
  when it has a window; the newer copy stays;
- an uninstall run for an upgrade (UPGRADINGPRODUCTCODE set, as Windows sets
  it; Wine's own upgrade does not set it) leaves the Explorer menu and Run
  entries of the installed copy alone;
- after the installed program has added its Explorer menu entry (through its
  window) and a Run entry names it, a silent uninstall removes both, the
  files, the shortcut, the entry and the package's registry keys, and leaves
  the settings file, a received file and other programs' Run entries alone;
- a portable copy's Explorer menu entry and Run entry survive the uninstall
  of an installed copy.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "cli"))
from e2e_support import wait_or_kill, write_report  # noqa: E402
from msi_tables import Package, reader_failures  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
PRODUCT = "File sharing with Corvenna"
PUBLISHER = PRODUCT
PROGRAM = "File sharing with Corvenna.exe"
INSTALLED = {PROGRAM, "ambrix.exe", "README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "language/de.json"}
CHANGED_FILE = "THIRD-PARTY-NOTICES.txt"
MENU_KEY = r"HKCU\Software\Classes\*\shell\FileSharingWithCorvenna"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "FileSharingWithCorvenna"
OWN_KEY = r"HKCU\Software\Ambrix"
UNINSTALL_KEYS = [r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"]
# ERROR_INSTALL_FAILURE; Wine's exit status keeps its low byte only.
INSTALL_FAILURE = 1603
# The window's Explorer-menu add button.
MENU_INSTALL_BUTTON = "2019"


class StepFailed(Exception):
    pass


def packed_code(package: Package) -> str:
    """The ProductCode as Windows Installer names the product's registry keys:
    the first three groups reversed, then each byte's two digits swapped."""
    groups = package.property("ProductCode")[1:-1].split("-")
    return "".join(g[::-1] for g in groups[:3]) + "".join(b[1] + b[0] for b in re.findall("..", "".join(groups[3:])))


def windows_path(path: pathlib.Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


class Wine:
    """One fresh prefix (one Windows logon) with its own wineserver; every
    command's output goes to files (Wine's helpers may keep a pipe open)."""

    def __init__(self, work: pathlib.Path):
        self.work = work
        self.prefix = work / "prefix"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all", WINEARCH="win64",
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.runs = 0
        started = time.monotonic()
        subprocess.run(["wineboot", "-i"], env=dict(self.env, WINEDLLOVERRIDES="mscoree,mshtml="),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.seconds = time.monotonic() - started
        users = [p for p in (self.prefix / "drive_c" / "users").iterdir() if p.name.lower() != "public"]
        if len(users) != 1:
            raise StepFailed(f"the new prefix has users {[p.name for p in users]}")
        self.user = users[0]
        self.user_windows = "C:\\users\\" + self.user.name

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def run(self, arguments, timeout: float = 120, debug: str = "-all"):
        """(exit code, standard output, standard error) of `wine ARGUMENTS`."""
        self.runs += 1
        out, err = self.work / f"wine-{self.runs}.out", self.work / f"wine-{self.runs}.err"
        with open(out, "wb") as stdout, open(err, "wb") as stderr:
            process = subprocess.Popen(["wine"] + [str(a) for a in arguments], stdin=subprocess.DEVNULL,
                                       stdout=stdout, stderr=stderr, env=dict(self.env, WINEDEBUG=debug))
        code = wait_or_kill(process, timeout)
        return code, out.read_bytes().decode("utf-8", "replace"), err.read_bytes().decode("utf-8", "replace")

    def msiexec(self, *arguments) -> int:
        self.runs += 1
        log = self.work / f"msiexec-{self.runs}.log"
        code, _, _ = self.run(["msiexec", *arguments, "/l*v", windows_path(log)], timeout=300)
        return code

    def registry(self, key: str):
        """Every key under `key` (itself included) as key name -> {value name:
        data}, names lower-cased; None when the key is missing."""
        code, out, _ = self.run(["reg", "query", key, "/s"])
        if code != 0:
            return None
        keys, current = {}, None
        for line in out.splitlines():
            if not line.strip():
                continue
            if not line.startswith(" "):
                current = keys.setdefault(line.strip().lower(), {})
            elif current is not None:
                parts = line.strip().split("    ", 2)
                current[parts[0].lower()] = parts[2] if len(parts) > 2 else ""
        return keys

    def value(self, key: str, name: str):
        """One value's data ("(Default)" names the default value); None when missing."""
        root, _, rest = key.partition("\\")
        full = {"HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}[root] + "\\" + rest
        return ((self.registry(key) or {}).get(full.lower()) or {}).get(name.lower())

    def set_value(self, key: str, name: str, data: str):
        arguments = ["reg", "add", key] + (["/ve"] if name == "" else ["/v", name]) + ["/d", data, "/f"]
        code, out, err = self.run(arguments)
        if code != 0:
            raise StepFailed(f"reg add {key} {name}: exit {code} {out} {err}")

    def unix(self, windows: str) -> pathlib.Path:
        """The prefix's file of a C:\\ path."""
        return self.prefix / "drive_c" / windows[3:].replace("\\", "/")


class Scenario:
    def __init__(self, work: pathlib.Path, driver: str, probe: str):
        self.work, self.driver, self.probe = work, driver, probe
        self.timings = {}
        started = time.monotonic()
        dist = work / "dist"
        log = work / "package.log"
        with open(log, "w") as output:
            done = subprocess.run([str(ROOT / "scripts" / "package"), "--out", str(dist)], stdin=subprocess.DEVNULL,
                                  stdout=output, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise StepFailed(f"scripts/package failed: {log.read_text()[-2000:]}")
        self.msi = next(dist.glob("*.msi"))
        zip_path = next(dist.glob("*.zip"))
        with zipfile.ZipFile(zip_path) as archive:
            archive.extractall(work / "portable")
        self.portable = work / "portable" / zip_path.stem
        self.package = Package(self.msi)
        self.version = self.package.property("ProductVersion")
        self.app_id = next((r["PropVariantValue"] for r in self.package.tables.get("MsiShortcutProperty", [])
                            if r["PropertyKey"] == "System.AppUserModel.ID"), "")
        self.newer, self.newer_version = self.make_newer()
        self.newer_package = Package(self.newer)
        self.timings["scripts/package and the next version's package"] = time.monotonic() - started

        started = time.monotonic()
        self.wine = Wine(work)
        self.timings["a fresh prefix"] = time.monotonic() - started
        local = self.wine.user_windows + "\\AppData\\Local"
        self.folder = local + "\\Programs\\" + PRODUCT
        self.program = self.folder + "\\" + PROGRAM
        self.menu_folder = self.wine.user_windows + \
            "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\" + PRODUCT
        self.shortcut = self.menu_folder + "\\" + PRODUCT + ".lnk"
        self.readme_shortcut = self.menu_folder + "\\README (first steps).lnk"
        self.settings = self.wine.user / "AppData" / "Roaming" / "Ambrix" / "config.json"
        self.inbox = work / "inbox"

    def make_newer(self):
        """The next version's package, from the ZIP's files with CHANGED_FILE marked."""
        major, minor, build = (int(n) for n in self.version.split("."))
        version = f"{major}.{minor}.{build + 1}"
        files = self.work / "newer-files"
        for name in INSTALLED:
            (files / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(self.portable / name, files / name)
        with open(files / CHANGED_FILE, "a") as changed:
            changed.write(f"\nThe notices of version {version}.\n")
        target = self.work / f"newer-{version}.msi"
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(int(time.time())))
        subprocess.run([sys.executable, str(ROOT / "scripts" / "make_msi.py"), "--files", str(files),
                        "--icon", str(ROOT / "src" / "app" / "resources" / "app.ico"), "--version", version,
                        "--app-id", self.app_id, "--out", str(target)],
                       check=True, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return target, version

    # --- What the prefix holds -----------------------------------------------------

    def entries(self) -> dict:
        """The "Installed apps" entries of the product: key name -> values."""
        found = {}
        for key in UNINSTALL_KEYS:
            for name, values in (self.wine.registry(key) or {}).items():
                if values.get("displayname") == PRODUCT:
                    found[name] = values
        return found

    def installed_files(self) -> set:
        folder = self.wine.unix(self.folder)
        return {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()} if folder.exists() \
            else set()

    def install(self, msi: pathlib.Path, what: str):
        code = self.wine.msiexec("/i", windows_path(msi), "/qn")
        if code != 0:
            raise StepFailed(f"{what}: msiexec /i /qn ended with {code}")

    def uninstall(self, package: Package, *properties):
        code = self.wine.msiexec("/x", package.property("ProductCode"), "/qn", *properties)
        if code != 0:
            raise StepFailed(f"msiexec /x /qn ended with {code}")

    def menu_command(self, program: str) -> str:
        return f'"{program}" --send-from-explorer "%1"'

    def add_menu_through_window(self, program: str):
        """Starts `program`, clicks the Explorer-menu button, answers the box, closes the window."""
        log = open(self.work / "program.log", "ab")
        process = subprocess.Popen(["wine", program], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   env=self.wine.env)
        log.close()
        try:
            output = self.work / f"driver-{self.wine.runs}.jsonl"
            code, _, _ = self.wine.run([self.driver, windows_path(output), "wait-window", 90,
                                        "click", MENU_INSTALL_BUTTON, "wait-box", "Explorer menu was added", 30,
                                        "answer-box", "OK", "close", "wait-gone", 30], timeout=180)
            if code != 0:
                shown = output.read_text() if output.exists() else ""
                raise StepFailed(f"the window did not add its menu entry: {shown}")
            if wait_or_kill(process, 30) == "timeout":
                raise StepFailed("the program did not end after its window closed")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        stored = self.wine.value(MENU_KEY + r"\command", "(Default)")
        if stored != self.menu_command(program):
            raise StepFailed(f"the window wrote the menu command {stored!r}")

    def write_settings_and_a_received_file(self):
        self.inbox.mkdir(exist_ok=True)
        (self.inbox / "photo.jpg").write_bytes(b"received bytes")
        self.settings.parent.mkdir(parents=True, exist_ok=True)
        folder = windows_path(self.inbox).replace("\\", "\\\\")
        self.settings.write_text('{"language": "en", "receive_folder": "' + folder + '"}\n')

    # --- The steps -------------------------------------------------------------------

    def silent_install(self):
        failures = []
        if not int(self.package.summary.get(15, "0")) & 8:
            failures.append(f"the package's word count {self.package.summary.get(15)} asks for elevation")
        failures += reader_failures(self.package, (ROOT / "src" / "app" / "resources" / "app.ico").read_bytes())
        self.install(self.msi, "the release package")
        files = self.installed_files()
        if files != INSTALLED:
            failures.append(f"installed {sorted(files)}, expected {sorted(INSTALLED)}")
        for name in files & INSTALLED:
            if (self.wine.unix(self.folder) / name).read_bytes() != (self.portable / name).read_bytes():
                failures.append(f"the installed {name} is not the ZIP's")
        found = self.probe_shortcut()
        wanted = {"loaded": "1", "target": self.program, "arguments": "", "folder": self.folder + "\\"}
        if {k: found.get(k) for k in wanted} != wanted:
            failures.append(f"the shortcut holds {found}, expected {wanted}")
        found = self.probe_shortcut(self.readme_shortcut)
        wanted = {"loaded": "1", "target": self.folder + "\\README.txt"}
        if {k: found.get(k) for k in wanted} != wanted:
            failures.append(f"the README's shortcut holds {found}, expected {wanted}")
        if b"First steps" not in (self.wine.unix(self.folder) / "README.txt").read_bytes():
            failures.append("the installed README has no first steps")
        failures += self.one_entry(self.package, self.version)
        return failures

    def probe_shortcut(self, shortcut: str = "") -> dict:
        shortcut = shortcut or self.shortcut
        result = self.work / "shortcut.txt"
        result.unlink(missing_ok=True)
        if not self.wine.unix(shortcut).exists():
            return {"loaded": "0 (no such file)"}
        self.wine.run([self.probe, "shortcut", windows_path(result), shortcut])
        lines = result.read_text(encoding="utf-8").splitlines() if result.exists() else []
        return dict(line.split("=", 1) for line in lines if "=" in line)

    def one_entry(self, package: Package, version: str):
        entries = self.entries()
        code = package.property("ProductCode")
        if len(entries) != 1 or not next(iter(entries)).endswith("\\" + code.lower()):
            return [f"entries {sorted(entries)}, expected only {code}"]
        values = next(iter(entries.values()))
        wanted = {"displayversion": version, "publisher": PUBLISHER, "installlocation": self.folder + "\\",
                  "size": package.property("ARPSIZE"), "uninstallstring": f"MsiExec.exe /X{code}"}
        failures = [f"the entry's {k} is {values.get(k)!r}, expected {v!r}" for k, v in wanted.items()
                    if (values.get(k) or "").lower() != v.lower()]
        icon = self.wine.value(r"HKCU\Software\Microsoft\Installer\Products" + "\\" + packed_code(package),
                               "ProductIcon")
        if not icon or not self.wine.unix(icon).is_file():
            failures.append(f"no product icon registered for the entry ({icon!r})")
        return failures

    def version_and_identity(self):
        failures = []
        code, out, _ = self.wine.run([self.program, "--version"])
        if (code, out) != (0, f"{PRODUCT} {self.version}\r\n"):
            failures.append(f"--version of the installed copy: exit {code}, output {out!r}")
        # Wine keeps no application identity; it names the one declared in its log.
        _, _, err = self.wine.run([self.program, "--version"], debug="-all,fixme+shcore")
        declared = re.findall(r'SetCurrentProcessExplicitAppUserModelID L"([^"]*)"', err)
        if not self.app_id or declared != [self.app_id]:
            failures.append(f"the program declares {declared}, the shortcut gets {self.app_id!r}")
        return failures

    def upgrade(self):
        self.install(self.newer, f"the package of {self.newer_version}")
        failures = self.one_entry(self.newer_package, self.newer_version)
        files = self.installed_files()
        if files != INSTALLED:
            failures.append(f"after the upgrade: {sorted(files)}, expected {sorted(INSTALLED)}")
        elif b"The notices of version" not in (self.wine.unix(self.folder) / CHANGED_FILE).read_bytes():
            failures.append(f"{CHANGED_FILE} is still the old version's")
        if self.probe_shortcut().get("target") != self.program:
            failures.append("the upgrade left no shortcut to the program")
        return failures

    def older_refused(self):
        failures = []
        code = self.wine.msiexec("/i", windows_path(self.msi), "/qn")
        if code not in (INSTALL_FAILURE, INSTALL_FAILURE & 0xFF):
            failures.append(f"the older package, silently: exit {code}, expected {INSTALL_FAILURE}")
        # With its basic window, the refusal shows its reason.
        result = self.work / "box.txt"
        log = open(self.work / "msiexec-box.log", "ab")
        installer = subprocess.Popen(["wine", "msiexec", "/i", windows_path(self.msi), "/qb"], stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=subprocess.STDOUT, env=self.wine.env)
        log.close()
        try:
            self.wine.run([self.probe, "box", windows_path(result), 60000], timeout=90)
            found = dict(line.split("=", 1) for line in result.read_text(encoding="utf-8").splitlines()) \
                if result.exists() else {}
            wanted = f"A newer version of {PRODUCT} is already installed."
            if wanted not in found.get("text", ""):
                failures.append(f"the older package with a window: box {found}, expected one saying {wanted!r}")
            code = wait_or_kill(installer, 60)
            if code not in (INSTALL_FAILURE, INSTALL_FAILURE & 0xFF):
                failures.append(f"the older package with a window: exit {code}")
        finally:
            if installer.poll() is None:
                installer.kill()
                installer.wait()
        failures += self.one_entry(self.newer_package, self.newer_version)
        return failures

    def upgrade_uninstall_keeps_entries(self):
        self.wine.set_value(MENU_KEY + r"\command", "", self.menu_command(self.program))
        self.wine.set_value(RUN_KEY, RUN_VALUE, f'"{self.program}" --background')
        self.uninstall(self.newer_package, f"UPGRADINGPRODUCTCODE={self.package.property('ProductCode')}")
        failures = []
        if self.installed_files():
            failures.append(f"files left: {sorted(self.installed_files())}")
        if self.wine.value(MENU_KEY + r"\command", "(Default)") != self.menu_command(self.program):
            failures.append("the uninstall for an upgrade removed the Explorer menu entry")
        if self.wine.value(RUN_KEY, RUN_VALUE) != f'"{self.program}" --background':
            failures.append("the uninstall for an upgrade removed the Run entry")
        return failures

    def uninstall_removes_this_copys_entries(self):
        self.install(self.msi, "the release package again")
        self.write_settings_and_a_received_file()
        self.wine.run(["reg", "delete", MENU_KEY, "/f"])
        self.add_menu_through_window(self.program)
        # In another letter case, as a user may have typed the path.
        self.wine.set_value(RUN_KEY, RUN_VALUE, f'"{self.program.upper()}" --background')
        self.wine.set_value(RUN_KEY, "SomeOtherProgram", f'"{self.program}" --background')
        settings = self.settings.read_bytes()
        self.uninstall(self.package)
        failures = []
        if self.wine.registry(MENU_KEY) is not None:
            failures.append("the Explorer menu entry of the installed copy is still there")
        if self.wine.value(RUN_KEY, RUN_VALUE) is not None:
            failures.append("the Run entry of the installed copy is still there")
        if self.wine.value(RUN_KEY, "SomeOtherProgram") != f'"{self.program}" --background':
            failures.append("another program's Run entry was touched")
        if self.wine.unix(self.folder).exists():
            failures.append(f"the program's folder is still there: {sorted(self.installed_files())}")
        if self.wine.unix(self.menu_folder).exists():
            failures.append("the Start-menu folder is still there")
        if self.entries():
            failures.append(f"entries left: {sorted(self.entries())}")
        icons = self.wine.user / "AppData/Roaming/Microsoft/Installer" / self.package.property("ProductCode")
        if icons.exists():
            failures.append(f"the product icon is still there: {sorted(p.name for p in icons.iterdir())}")
        for key in (OWN_KEY, r"HKCU\Software\Microsoft\Installer\Products" + "\\" + packed_code(self.package)):
            if self.wine.registry(key) is not None:
                failures.append(f"{key} is still there: {self.wine.registry(key)}")
        if not self.settings.exists() or self.settings.read_bytes() != settings:
            failures.append("the settings file was changed or removed")
        if (self.inbox / "photo.jpg").read_bytes() != b"received bytes":
            failures.append("the received file was changed")
        self.wine.run(["reg", "delete", RUN_KEY, "/v", "SomeOtherProgram", "/f"])
        return failures

    def portable_entries_survive(self):
        self.install(self.msi, "the release package once more")
        portable = windows_path(self.portable / PROGRAM)
        self.add_menu_through_window(portable)
        self.wine.set_value(RUN_KEY, RUN_VALUE, f'"{portable}" --background')
        self.uninstall(self.package)
        failures = []
        if self.wine.value(MENU_KEY + r"\command", "(Default)") != self.menu_command(portable):
            failures.append("the portable copy's Explorer menu entry did not survive")
        if self.wine.value(RUN_KEY, RUN_VALUE) != f'"{portable}" --background':
            failures.append("the portable copy's Run entry did not survive")
        if self.wine.unix(self.folder).exists() or self.entries():
            failures.append("the installed copy is not gone")
        return failures

    def steps(self):
        return [("silent install: files, shortcut and entry", self.silent_install),
                ("the installed program answers --version with the shortcut's identity", self.version_and_identity),
                ("a newer package replaces the installed one, one entry remains", self.upgrade),
                ("an older package is refused with a clear message", self.older_refused),
                ("an uninstall for an upgrade keeps the entries", self.upgrade_uninstall_keeps_entries),
                ("uninstall removes this copy's entries and files, not settings or received files",
                 self.uninstall_removes_this_copys_entries),
                ("a portable copy's entries survive the uninstall", self.portable_entries_survive)]


def main() -> int:
    arguments = sys.argv[1:]
    report = None
    if arguments[:1] == ["--xml"]:
        report, arguments = arguments[1], arguments[2:]
    label, driver, probe = arguments
    if not os.environ.get("DISPLAY"):
        print(f"{label}: needs a display (run under xvfb-run)")
        return 1
    work = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-msi-e2e-"))
    results = []
    scenario = None
    started = time.monotonic()
    try:
        scenario = Scenario(work, driver, probe)
        broken = None
        for name, step in scenario.steps():
            if broken:
                failures = [f"not run: {broken!r} failed"]
            else:
                step_started = time.monotonic()
                try:
                    failures = step()
                except (StepFailed, OSError, subprocess.SubprocessError) as error:
                    failures = [f"{type(error).__name__}: {error}"]
                scenario.timings[name] = time.monotonic() - step_started
                if failures:
                    broken = name
            print(f"{label}: {name}: {'ok' if not failures else 'FAILED'}")
            for failure in failures:
                print(f"    {failure}")
            results.append((name, failures))
    except Exception as error:  # the set-up itself
        results.append(("set-up: scripts/package, the next version's package, a fresh prefix",
                        [f"{type(error).__name__}: {error}"]))
        print(f"{label}: set-up FAILED: {error}")
    finally:
        if scenario is not None and hasattr(scenario, "wine"):
            scenario.wine.close()
    if scenario is not None:
        print(f"{label}: " + ", ".join(f"{name} {seconds:.1f} s" for name, seconds in scenario.timings.items()))
    print(f"{label}: {time.monotonic() - started:.0f} s in all")
    failed = any(failures for _, failures in results)
    if failed:
        print(f"{label}: logs and the prefix in {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    if report:
        write_report(report, "InstallerEndToEnd", label, results)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
