#!/usr/bin/env python3
"""Builds the per-user Windows Installer package of package/installer.wxs with
wixl, byte for byte the same from the same files (scripts/package calls it):

  make_msi.py --files DIR --icon ICO --version X.Y.Z --app-id ID --out FILE.msi

DIR holds the files installer.wxs names; ICO is the program's icon (for
"Installed apps"); ID is the program's application identity, which the
Start-menu shortcut gets. The dates are SOURCE_DATE_EPOCH (seconds since 1970).

wixl leaves three things to the clock or to chance, and cannot write a fourth;
this script settles them:
- the ProductCode: a name-based UUID (version 5) of the UpgradeCode and the
  version, so each version is a product of its own and a rebuild is the same;
- the dates of the files inside the cabinet, which wixl takes from the files
  in local time: the files are copied with SOURCE_DATE_EPOCH as their date,
  and wixl runs in UTC;
- the summary information: wixl writes a random package code and the time of
  the build; this script writes SOURCE_DATE_EPOCH as both dates and, as the
  package code, a version 5 UUID of the package's own SHA-256 (taken with the
  code zeroed), so that a package with other contents has another code;
- the shortcut's application identity (System.AppUserModel.ID): wixl has no
  MsiShortcutProperty table; msibuild (msitools) imports it.
"""
import argparse
import hashlib
import math
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

ROOT = pathlib.Path(__file__).resolve().parents[1]
WXS = ROOT / "package" / "installer.wxs"
SUMMARY_STREAM = "\x05SummaryInformation"
ZERO_CODE = "{00000000-0000-0000-0000-000000000000}"
# Windows Installer counts versions as major.minor.build, at most 255.255.65535.
VERSION = re.compile(r"^(\d{1,3})\.(\d{1,3})\.(\d{1,5})$")


def fail(message: str):
    print(f"make_msi.py: {message}", file=sys.stderr)
    sys.exit(1)


def braced(code: uuid.UUID) -> str:
    return "{" + str(code).upper() + "}"


def upgrade_code() -> uuid.UUID:
    found = re.search(r'UpgradeCode="\{([0-9A-Fa-f-]{36})\}"', WXS.read_text())
    if not found:
        fail(f"no UpgradeCode in {WXS}")
    return uuid.UUID(found.group(1))


def product_code(version: str) -> str:
    return braced(uuid.uuid5(upgrade_code(), f"ProductCode {version}"))


def filetime(epoch: int) -> int:
    """Seconds since 1970 as a Windows FILETIME (100 ns since 1601)."""
    return (epoch + 11644473600) * 10_000_000


# --- The compound file around the tables ----------------------------------------------

class CompoundFile:
    """Just enough of the compound file format (the container of an .msi) to
    find a stream and rewrite it in place with as many bytes."""

    END_OF_CHAIN = 0xFFFFFFFE

    def __init__(self, data: bytearray):
        if data[:8] != b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1":
            raise ValueError("not a compound file")
        self.data = data
        self.sector_size = 1 << self.u16(0x1E)
        self.mini_size = 1 << self.u16(0x20)
        self.cutoff = self.u32(0x38)
        fat_sectors = [s for s in struct.unpack_from("<109I", data, 0x4C) if s < 0xFFFFFFFA]
        next_difat, per_difat = self.u32(0x44), self.sector_size // 4 - 1
        for _ in range(self.u32(0x48)):
            entries = struct.unpack_from(f"<{per_difat + 1}I", data, self.offset(next_difat))
            fat_sectors += [s for s in entries[:per_difat] if s < 0xFFFFFFFA]
            next_difat = entries[per_difat]
        self.fat = [entry for s in fat_sectors
                    for entry in struct.unpack_from(f"<{self.sector_size // 4}I", data, self.offset(s))]
        self.mini_fat = [entry for s in self.chain(self.u32(0x3C), self.fat)
                         for entry in struct.unpack_from(f"<{self.sector_size // 4}I", data, self.offset(s))]
        self.entries = {}
        for s in self.chain(self.u32(0x30), self.fat):
            for at in range(self.offset(s), self.offset(s) + self.sector_size, 128):
                length = self.u16(at + 0x40)
                if 2 <= length <= 64 and data[at + 0x42] in (1, 2, 5):
                    name = bytes(data[at:at + length - 2]).decode("utf-16-le")
                    self.entries.setdefault(name, (data[at + 0x42], self.u32(at + 0x74), self.u32(at + 0x78)))
        root = [e for e in self.entries.values() if e[0] == 5]
        if len(root) != 1:
            raise ValueError("no root entry")
        self.mini_stream = self.chain(root[0][1], self.fat)

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def offset(self, sector: int) -> int:
        return (sector + 1) * self.sector_size

    def chain(self, start: int, table) -> list:
        sectors = []
        while start != self.END_OF_CHAIN:
            if start >= len(table) or len(sectors) > len(table):
                raise ValueError("broken sector chain")
            sectors.append(start)
            start = table[start]
        return sectors

    def runs(self, name: str) -> list:
        """(file offset, length) of each piece of the stream, in order."""
        if name not in self.entries or self.entries[name][0] != 2:
            raise ValueError(f"no stream {name!r}")
        _, start, size = self.entries[name]
        if size >= self.cutoff:
            unit, places = self.sector_size, [self.offset(s) for s in self.chain(start, self.fat)]
        else:
            unit, places = self.mini_size, []
            for m in self.chain(start, self.mini_fat):
                inside = m * self.mini_size
                places.append(self.offset(self.mini_stream[inside // self.sector_size]) + inside % self.sector_size)
        pieces, left = [], size
        for place in places:
            pieces.append((place, min(unit, left)))
            left -= pieces[-1][1]
        if left > 0:
            raise ValueError(f"stream {name!r} is shorter than its size")
        return pieces

    def read(self, name: str) -> bytes:
        return b"".join(bytes(self.data[at:at + n]) for at, n in self.runs(name))

    def write(self, name: str, content: bytes):
        pieces = self.runs(name)
        if len(content) != sum(n for _, n in pieces):
            raise ValueError(f"stream {name!r} would change its size")
        done = 0
        for at, n in pieces:
            self.data[at:at + n] = content[done:done + n]
            done += n


def with_summary(summary: bytes, package_code: str, when: int) -> bytes:
    """The summary information property set with `package_code` (revision
    number, property 9) and `when` as its creation and last-save dates
    (properties 12 and 13); every other byte as it was."""
    out = bytearray(summary)
    section = struct.unpack_from("<I", out, 44)[0]
    count = struct.unpack_from("<I", out, section + 4)[0]
    found = set()
    for i in range(count):
        pid, where = struct.unpack_from("<II", out, section + 8 + 8 * i)
        at = section + where
        kind = struct.unpack_from("<I", out, at)[0]
        if pid == 9:
            text = package_code.encode("ascii") + b"\0"
            if kind != 30 or struct.unpack_from("<I", out, at + 4)[0] != len(text):
                raise ValueError("the package code is not a 38-character text")
            out[at + 8:at + 8 + len(text)] = text
        elif pid in (12, 13):
            if kind != 64:
                raise ValueError(f"summary property {pid} is not a date")
            struct.pack_into("<Q", out, at + 4, filetime(when))
        else:
            continue
        found.add(pid)
    if found != {9, 12, 13}:
        raise ValueError(f"summary information without properties {sorted({9, 12, 13} - found)}")
    return bytes(out)


def settle_summary(path: pathlib.Path, upgrade: uuid.UUID, when: int) -> str:
    """Writes the dates and the package code derived from the package itself; returns the code."""
    data = bytearray(path.read_bytes())
    package = CompoundFile(data)
    summary = package.read(SUMMARY_STREAM)
    package.write(SUMMARY_STREAM, with_summary(summary, ZERO_CODE, when))
    code = braced(uuid.uuid5(upgrade, "PackageCode " + hashlib.sha256(data).hexdigest()))
    package.write(SUMMARY_STREAM, with_summary(summary, code, when))
    path.write_bytes(data)
    return code


# --- Building --------------------------------------------------------------------------

def run(command, **options):
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, **options)
    if done.returncode != 0:
        fail(f"{command[0]} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


def shortcut_property_table(app_id: str) -> str:
    """The MsiShortcutProperty table in msibuild's import format: the Start-menu
    shortcut gets the program's application identity."""
    if not re.fullmatch(r"[A-Za-z0-9.]{1,128}", app_id) or ".." in app_id or app_id.startswith("."):
        fail(f"{app_id!r} is no application identity (letters, digits and single dots, at most 128)")
    return ("MsiShortcutProperty\tShortcut_\tPropertyKey\tPropVariantValue\r\n"
            "s72\ts72\ts0\ts0\r\n"
            "MsiShortcutProperty\tMsiShortcutProperty\r\n"
            f"StartMenuShortcutAppId\tStartMenuShortcut\tSystem.AppUserModel.ID\t{app_id}\r\n")


def build(files: pathlib.Path, icon: pathlib.Path, version: str, app_id: str, target: pathlib.Path, when: int):
    found = VERSION.match(version)
    if not found or int(found[1]) > 255 or int(found[2]) > 255 or int(found[3]) > 65535:
        fail(f"{version!r} is no installer version (major.minor.build, at most 255.255.65535)")
    if not files.is_dir() or not icon.is_file():
        fail(f"no folder {files} or no icon {icon}")
    upgrade = upgrade_code()
    with tempfile.TemporaryDirectory(prefix="ambrix-msi-") as scratch:
        scratch = pathlib.Path(scratch)
        copy = scratch / "files"
        shutil.copytree(files, copy)
        shutil.copyfile(icon, scratch / "app.ico")
        size = 0
        cabinet_date = max(when, 315532800)  # cabinet dates start in 1980
        for path in [copy, *copy.rglob("*")]:
            if path.is_file():
                size += path.stat().st_size
            os.utime(path, (cabinet_date, cabinet_date))
        partial = scratch / "package.msi"
        # wixl takes sources relative to the .wxs only.
        shutil.copyfile(WXS, scratch / WXS.name)
        run(["wixl", "--arch", "x64", "-D", f"Version={version}", "-D", f"ProductCode={product_code(version)}",
             "-D", "Files=files", "-D", "Icon=app.ico", "-D", f"ArpSize={math.ceil(size / 1024)}",
             "-o", partial.name, WXS.name], cwd=scratch, env=dict(os.environ, TZ="UTC0", LC_ALL="C"))
        table = scratch / "MsiShortcutProperty.idt"
        table.write_text(shortcut_property_table(app_id), newline="")
        run(["msibuild", str(partial), "-i", str(table)], cwd=scratch)
        code = settle_summary(partial, upgrade, when)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.move(partial, target.with_name(target.name + ".partial"))
        target.with_name(target.name + ".partial").replace(target)
    return code


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", required=True, type=pathlib.Path)
    parser.add_argument("--icon", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        fail("SOURCE_DATE_EPOCH must be set to a number of seconds")
    code = build(args.files, args.icon, args.version, args.app_id, args.out, int(epoch))
    print(f"{args.out.name}: version {args.version}, product {product_code(args.version)}, package {code}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
