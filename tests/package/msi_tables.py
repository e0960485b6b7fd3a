"""Reads a Windows Installer package back with msitools' msidump: its tables,
its streams and its summary information, as the package tests compare them."""
import os
import pathlib
import subprocess
import tempfile

SUMMARY = "_SummaryInformation"


class Package:
    """The tables (rows as dicts of column to text), the streams and binary
    cells (bytes, by their path in msidump's output) and the summary
    information (property number to text) of one .msi."""

    def __init__(self, path: pathlib.Path):
        self.path = path
        with tempfile.TemporaryDirectory(prefix="ambrix-msidump-") as folder:
            folder = pathlib.Path(folder)
            # msidump shows the summary dates in local time, and writes the
            # binary columns of tables (Icon) into the current folder.
            subprocess.run(["msidump", "-d", str(folder), "-t", "-s", str(path.resolve())], check=True,
                           cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           env=dict(os.environ, TZ="UTC0"))
            self.texts = {p.stem: p.read_bytes().decode("utf-8", "replace") for p in folder.glob("*.idt")}
            # Streams under _Streams/, binary cells under a folder named for their table.
            self.streams = {p.relative_to(folder).as_posix(): p.read_bytes()
                            for p in folder.rglob("*") if p.is_file() and p.suffix != ".idt"}
        self.tables = {name: rows(text) for name, text in self.texts.items() if name != SUMMARY}
        self.summary = {int(r["PropertyId"]): r["Value"] for r in rows(self.texts.get(SUMMARY, ""))}

    def property(self, name: str) -> str | None:
        return next((r["Value"] for r in self.tables.get("Property", []) if r["Property"] == name), None)


def rows(text: str) -> list:
    """The rows of an exported table: line 1 names the columns, lines 2 and 3
    give their types and the table's keys."""
    lines = text.splitlines()
    if len(lines) < 3:
        return []
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def differences(a: Package, b: Package) -> list:
    """What differs between two packages: each table, stream and summary
    property by name."""
    found = []
    for name in sorted(set(a.texts) | set(b.texts)):
        if a.texts.get(name) != b.texts.get(name):
            found.append(f"table {name}")
    for name in sorted(set(a.streams) | set(b.streams)):
        if a.streams.get(name) != b.streams.get(name):
            found.append(f"stream {name}")
    for number in sorted(set(a.summary) | set(b.summary)):
        if a.summary.get(number) != b.summary.get(number):
            found.append(f"summary property {number}: {a.summary.get(number)!r} / {b.summary.get(number)!r}")
    return found


PRODUCT = "File sharing with Corvenna"


def reader_failures(package: Package, icon: bytes) -> list:
    """What a user reads of the package in "Installed apps" and the Start menu,
    as its tables say it: the publisher is the product, the entry has the
    program's icon and the installed files' size, the README and the licence
    are installed beside the program, and the Start menu holds a folder of the
    product's name with the program and the README."""
    failures = []
    if package.property("Manufacturer") != PRODUCT or package.summary.get(4) != PRODUCT:
        failures.append(f"publisher {package.property('Manufacturer')!r} (summary author "
                        f"{package.summary.get(4)!r}), expected {PRODUCT!r}")
    icon_name = package.property("ARPPRODUCTICON")
    icon_rows = [r for r in package.tables.get("Icon", []) if r["Name"] == icon_name]
    stored = package.streams.get(f"Icon/{icon_rows[0]['Data']}") if icon_rows else None
    if stored != icon:
        failures.append(f"ARPPRODUCTICON {icon_name!r} is not the program's icon")
    files = package.tables.get("File", [])
    size = sum(int(r["FileSize"]) for r in files)
    if package.property("ARPSIZE") != str(-(-size // 1024)):
        failures.append(f"ARPSIZE {package.property('ARPSIZE')!r}, the files hold {size} bytes")
    directories = {r["Directory"]: r for r in package.tables.get("Directory", [])}
    folder_of = {r["Component"]: r["Directory_"] for r in package.tables.get("Component", [])}
    keys = {r["FileName"]: r["File"] for r in files if folder_of.get(r["Component_"]) == "INSTALLDIR"}
    for name in ("File sharing with Corvenna.exe", "README.txt", "LICENSE.txt"):
        if name not in keys:
            failures.append(f"{name} is not installed beside the program")
    shortcuts = {r["Target"]: r for r in package.tables.get("Shortcut", [])}
    for target, what in ((f"[#{keys.get('File sharing with Corvenna.exe')}]", "the program"),
                         (f"[#{keys.get('README.txt')}]", "the README")):
        row = shortcuts.get(target)
        folder = directories.get(row["Directory_"]) if row else None
        if not folder or folder["Directory_Parent"] != "ProgramMenuFolder" or folder["DefaultDir"] != PRODUCT:
            failures.append(f"no shortcut to {what} in a Start-menu folder {PRODUCT!r}: {row}")
    menu_folders = {r["Directory_"] for r in shortcuts.values()}
    removed = {r["DirProperty"] for r in package.tables.get("RemoveFile", []) if r["InstallMode"] in ("2", "3")}
    if not menu_folders <= removed:
        failures.append(f"the uninstall leaves the Start-menu folders {sorted(menu_folders - removed)}")
    return failures
