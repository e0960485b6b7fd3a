#!/usr/bin/env python3
"""The Windows release is reproducible and clean: scripts/package run twice gives
the same executables, ZIP and installer package, byte for byte.

  reproducible.py [--xml REPORT] LABEL

Run A packages the repository itself, in build/package-windows (the folder
scripts/package uses; a later run rebuilds only what changed). Run B packages a
copy of the same files (tracked and untracked, as they are in the working tree)
from a fresh build, both under /tmp in folders whose names have spaces, with
another time zone, locale and umask. Then:

- both executables and every release file (the ZIP, the .msi, their .sha256
  files and SHA256SUMS) are the same in A and B; where an .msi differs, the
  tables, streams and summary properties that differ are named;
- neither executable holds a /tmp or /work path, nor any folder of either run;
- the ZIP holds exactly the expected files in one folder; its .sha256 file and
  the SHA256SUMS inside it pass `sha256sum -c`, and SHA256SUMS names every other
  file; the ZIP's programs are the built ones and its language file is
  package/language/de.json;
- the release's SHA256SUMS names the ZIP and the .msi and passes `sha256sum -c`;
- the .msi is of the project's version, dated SOURCE_DATE_EPOCH, needs no
  elevation, installs exactly the ZIP's files but SHA256SUMS, gives its
  shortcut the application identity of the generated ambrix_version.h, reads
  right to a user (msi_tables.reader_failures: publisher, icon, size, README
  and licence, the Start-menu folder), and no table holds a path of either
  run; the licence both packages carry is the repository's LICENSE, MIT.

Prints one line per check and writes a JUnit report with one test case per
check. Exit code 0 only when every check passed.
"""
import argparse
import datetime
import os
import re
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from xml.sax.saxutils import quoteattr

from msi_tables import Package, differences, reader_failures

root = pathlib.Path(__file__).resolve().parents[2]
programs = ["src/app/File sharing with Corvenna.exe", "src/cli/ambrix.exe"]
expected_files = {"File sharing with Corvenna.exe", "ambrix.exe", "language/de.json", "README.txt",
                  "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "SHA256SUMS"}
# What the .msi installs, by the File table's names and folders.
installed_files = {("INSTALLDIR", "File sharing with Corvenna.exe"), ("INSTALLDIR", "ambrix.exe"),
                   ("INSTALLDIR", "LICENSE.txt"), ("INSTALLDIR", "THIRD-PARTY-NOTICES.txt"),
                   ("INSTALLDIR", "README.txt"), ("LANGUAGEDIR", "de.json")}


class Checks:
    """Named checks, each with its failures, in the order run."""

    def __init__(self):
        self.results = {}

    def check(self, name, failures):
        self.results[name] = list(failures)
        for failure in failures:
            print(f"FAILED {name}: {failure}")
        print(f"{name}: {'ok' if not failures else 'failed'}")

    def report(self, path, suite):
        failed = sum(1 for f in self.results.values() if f)
        with open(path, "w") as out:
            out.write(f'<testsuites tests="{len(self.results)}" failures="{failed}" disabled="0" errors="0">'
                      f'<testsuite name="{suite}">')
            for name, failures in self.results.items():
                body = f"<failure message={quoteattr('; '.join(failures))}/>" if failures else ""
                out.write(f"<testcase classname={quoteattr(suite)} name={quoteattr(name)}>{body}</testcase>")
            out.write("</testsuite></testsuites>\n")
        return 1 if failed else 0


def source_date_epoch():
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return os.environ["SOURCE_DATE_EPOCH"]
    return subprocess.run(["git", "-C", str(root), "log", "-1", "--format=%ct"], check=True,
                          capture_output=True, text=True).stdout.strip()


def copy_sources(target: pathlib.Path):
    """The working tree's files as git sees them (tracked or untracked, not ignored);
    outside a git checkout, everything but build/."""
    listing = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             capture_output=True)
    if listing.returncode != 0:
        def ignored(folder, names):
            skip = {"__pycache__"} | ({"build", ".git"} if pathlib.Path(folder) == root else set())
            return [n for n in names if n in skip]
        shutil.copytree(root, target, ignore=ignored)
        return
    for name in sorted(set(listing.stdout.decode().split("\0")) - {""}):
        source = root / name
        if source.is_file():  # a tracked file deleted in the working tree is left out
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target / name)


def package(source: pathlib.Path, build: pathlib.Path, out: pathlib.Path, log: pathlib.Path, env=None, umask=None):
    started = time.monotonic()
    with open(log, "w") as output:
        done = subprocess.run([str(source / "scripts" / "package"), "--build", str(build), "--out", str(out)],
                              stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT, env=env,
                              preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
    print(f"   {done.returncode == 0 and 'built' or 'FAILED'} in {time.monotonic() - started:.0f} s (log: {log})")
    if done.returncode != 0:
        print(log.read_text()[-3000:])
    return done.returncode == 0


def first_difference(a: bytes, b: bytes) -> str:
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"first difference at byte {i} of {len(a)}/{len(b)}"
    return f"sizes {len(a)} and {len(b)}"


def zip_differences(a: pathlib.Path, b: pathlib.Path) -> str:
    with zipfile.ZipFile(a) as za, zipfile.ZipFile(b) as zb:
        ia = {i.filename: (i.CRC, i.date_time, i.external_attr, i.compress_size) for i in za.infolist()}
        ib = {i.filename: (i.CRC, i.date_time, i.external_attr, i.compress_size) for i in zb.infolist()}
        names_a = [i.filename for i in za.infolist()]
        names_b = [i.filename for i in zb.infolist()]
    if names_a != names_b:
        return f"entries differ: {names_a} against {names_b}"
    differing = [n for n in names_a if ia[n] != ib[n]]
    return f"entries that differ (crc, date, mode, size): {[(n, ia[n], ib[n]) for n in differing]}"


def compare(a: pathlib.Path, b: pathlib.Path, failures):
    if not a.is_file() or not b.is_file():
        failures.append(f"missing: {a if not a.is_file() else b}")
        return
    da, db = a.read_bytes(), b.read_bytes()
    if da != db:
        if a.suffix == ".zip":
            detail = zip_differences(a, b)
        elif a.suffix == ".msi":
            detail = "; ".join(differences(Package(a), Package(b))) or \
                "the same tables, streams and summary, in other bytes: " + first_difference(da, db)
        else:
            detail = first_difference(da, db)
        failures.append(f"{a.name} differs between the two builds: {detail}")


def build_paths_in(exe: pathlib.Path, needles) -> list:
    """Lines of `strings` (8-bit and UTF-16LE) that hold any of the needles."""
    found = []
    for encoding in ("s", "l"):
        text = subprocess.run(["x86_64-w64-mingw32-strings", "-a", "-e", encoding, str(exe)], check=True,
                              capture_output=True, text=True, errors="replace").stdout
        found += [line for line in text.splitlines() if any(n in line for n in needles)]
    return found


def check_contents(zip_path: pathlib.Path, build: pathlib.Path, scratch: pathlib.Path, failures):
    folder_name = zip_path.name.removesuffix(".zip")
    sums = subprocess.run(["sha256sum", "-c", zip_path.name + ".sha256"], cwd=zip_path.parent,
                          capture_output=True, text=True)
    if sums.returncode != 0:
        failures.append(f"{zip_path.name}.sha256 does not verify: {sums.stdout.strip()} {sums.stderr.strip()}")
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        wanted = sorted([folder_name + "/", folder_name + "/language/"] +
                        [f"{folder_name}/{f}" for f in expected_files], key=str.encode)
        if names != wanted:
            failures.append(f"entries {names}, expected {wanted} in this order")
        archive.extractall(scratch)
    folder = scratch / folder_name
    sums = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)
    if sums.returncode != 0:
        failures.append(f"SHA256SUMS does not verify: {sums.stdout.strip()} {sums.stderr.strip()}")
    listed = sorted(line.split("  ", 1)[1] for line in (folder / "SHA256SUMS").read_text().splitlines())
    others = sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file() and p.name != "SHA256SUMS")
    if listed != others:
        failures.append(f"SHA256SUMS names {listed}, the folder holds {others}")
    for program in programs:
        if (folder / pathlib.Path(program).name).read_bytes() != (build / program).read_bytes():
            failures.append(f"{pathlib.Path(program).name} in the ZIP is not the one built")
    if (folder / "language" / "de.json").read_bytes() != (root / "package" / "language" / "de.json").read_bytes():
        failures.append("language/de.json in the ZIP is not package/language/de.json")
    licence = (folder / "LICENSE.txt").read_bytes()
    if licence != (root / "LICENSE").read_bytes() or not licence.startswith(b"MIT License\n"):
        failures.append("LICENSE.txt in the ZIP is not the repository's MIT LICENSE")


def generated_app_id(build: pathlib.Path) -> str:
    header = (build / "generated" / "ambrix_version.h").read_text()
    found = re.search(r'^#define AMBRIX_APP_USER_MODEL_ID "([^"]+)"$', header, re.M)
    return found.group(1) if found else ""


def project_version() -> str:
    found = re.search(r"^project\(Ambrix VERSION (\d+\.\d+\.\d+)\b", (root / "CMakeLists.txt").read_text(), re.M)
    return found.group(1) if found else ""


def check_release_sums(out: pathlib.Path, failures):
    sums = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=out, capture_output=True, text=True)
    if sums.returncode != 0:
        failures.append(f"SHA256SUMS does not verify: {sums.stdout.strip()} {sums.stderr.strip()}")
    listed = sorted(line.split("  ", 1)[1] for line in (out / "SHA256SUMS").read_text().splitlines())
    wanted = sorted(p.name for p in out.iterdir() if p.suffix in (".zip", ".msi"))
    if listed != wanted or len(wanted) != 2:
        failures.append(f"SHA256SUMS names {listed}, the release files are {wanted}")
    for release in wanted:
        sums = subprocess.run(["sha256sum", "-c", release + ".sha256"], cwd=out, capture_output=True, text=True)
        if sums.returncode != 0:
            failures.append(f"{release}.sha256 does not verify: {sums.stdout.strip()} {sums.stderr.strip()}")


def check_installer(msi: pathlib.Path, build: pathlib.Path, epoch: str, needles, failures):
    package = Package(msi)
    if package.property("ProductVersion") != project_version():
        failures.append(f"ProductVersion {package.property('ProductVersion')}, the project's is {project_version()}")
    date = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y/%m/%d %H:%M:%S")
    if (package.summary.get(12), package.summary.get(13)) != (date, date):
        failures.append(f"summary dates {package.summary.get(12)}, {package.summary.get(13)}; wanted {date}")
    # Word count: 2 compressed, 8 no elevation needed.
    if not int(package.summary.get(15, "0")) & 8:
        failures.append(f"summary word count {package.summary.get(15)} does not say that no elevation is needed")
    directories = {r["Component"]: r["Directory_"] for r in package.tables.get("Component", [])}
    files = {(directories.get(r["Component_"]), r["FileName"]) for r in package.tables.get("File", [])}
    if files != installed_files:
        failures.append(f"the .msi installs {sorted(files, key=str)}, expected {sorted(installed_files)}")
    app_id = generated_app_id(build)
    wanted = [{"MsiShortcutProperty": "StartMenuShortcutAppId", "Shortcut_": "StartMenuShortcut",
               "PropertyKey": "System.AppUserModel.ID", "PropVariantValue": app_id}]
    if not app_id or package.tables.get("MsiShortcutProperty") != wanted:
        failures.append(f"shortcut properties {package.tables.get('MsiShortcutProperty')}, wanted {wanted}")
    failures += reader_failures(package, (root / "src" / "app" / "resources" / "app.ico").read_bytes())
    for name, text in package.texts.items():
        failures += [f"table {name} holds {needle!r}" for needle in needles if needle in text]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--xml")
    parser.add_argument("label")
    args = parser.parse_args()
    logs = pathlib.Path(args.xml).parent if args.xml else pathlib.Path(tempfile.gettempdir())
    checks = Checks()

    epoch = source_date_epoch()
    build_a = root / "build" / "package-windows"
    out_a = root / "build" / "package-reproducible"
    shutil.rmtree(out_a, ignore_errors=True)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-reproducible-"))
    try:
        source_b = scratch / "source copy"
        build_b = scratch / "another build" / "package b"
        out_b = scratch / "dist b"
        copy_sources(source_b)

        print(f"== package A: {root} in {build_a}")
        ok_a = package(root, build_a, out_a, logs / f"{args.label}-a.log")
        print(f"== package B: {source_b} in {build_b} (fresh; TZ, locale and umask changed)")
        env_b = dict(os.environ, SOURCE_DATE_EPOCH=epoch, TZ="Pacific/Chatham", LC_ALL="C", LANG="C")
        ok_b = package(source_b, build_b, out_b, logs / f"{args.label}-b.log", env=env_b, umask=0o077)
        if not (ok_a and ok_b):
            checks.check("both packages build", ["scripts/package failed (see the logs above)"])
            return checks.report(args.xml, "PackageReproducible") if args.xml else 1

        failures = []
        for program in programs:
            compare(build_a / program, build_b / program, failures)
        checks.check("same executables from both builds", failures)

        zips = sorted(out_a.glob("*.zip"))
        msis = sorted(out_a.glob("*.msi"))
        release = sorted(p.name for p in out_a.iterdir())
        failures = [] if len(zips) == 1 and len(msis) == 1 else [f"expected one ZIP and one .msi, found {release}"]
        for z in zips + msis:
            compare(z, out_b / z.name, failures)
            compare(z.with_name(z.name + ".sha256"), out_b / (z.name + ".sha256"), failures)
        compare(out_a / "SHA256SUMS", out_b / "SHA256SUMS", failures)
        if release != sorted(p.name for p in out_b.iterdir()):
            failures.append(f"the release files differ: {release} and {sorted(p.name for p in out_b.iterdir())}")
        checks.check("same ZIP, installer and checksum files from both builds", failures)

        needles = ["/tmp/", "/work/", str(root), str(build_a), str(scratch), str(source_b), str(build_b)]
        failures = []
        for build in (build_a, build_b):
            for program in programs:
                failures += [f"{program} of {build}: {line!r}" for line in build_paths_in(build / program, needles)][:5]
        checks.check("no build paths in the executables", failures)

        failures = []
        if zips:
            check_contents(zips[0], build_a, scratch / "unpacked", failures)
        checks.check("ZIP contents and checksums", failures)

        failures = []
        check_release_sums(out_a, failures)
        for msi in msis:
            check_installer(msi, build_a, epoch, needles, failures)
        checks.check("installer contents and the release's checksums", failures)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return checks.report(args.xml, "PackageReproducible") if args.xml else (
        1 if any(checks.results.values()) else 0)


if __name__ == "__main__":
    sys.exit(main())
