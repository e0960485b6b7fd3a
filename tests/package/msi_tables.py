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
