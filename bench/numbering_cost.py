#!/usr/bin/env python3
"""What the 1000th received file of one name costs `ambrix receive`, next to a
reference build in the same run.

The receive folder already holds "photo.jpg" and "photo (1).jpg" to
"photo (997).jpg". A fresh receiver then gets file 999 of that name (it learns
where the numbering stands: every build tries the 998 taken names once) and
then file 1000, which is timed from the connection to the reply: a build that
tries every number from the start again pays for 999 taken names, one that
remembers where numbering stands for one. Both files are sent by a peer
written here, so only the receiving side is timed. The programs take turns
within each run; every figure is min / median / max over the runs, and the
ratio is taken run by run (reference / this build).

Must run inside a private network namespace with loopback up; for the Windows
build, with a `wineserver -p` of a prefix of your own started inside it:

    unshare -n sh -c 'ip link set lo up && export WINEPREFIX=$PWD/build/wine-bench WINEDEBUG=-all &&
        wineserver -p && python3 bench/numbering_cost.py --runs 5
        --reference wine OLD/build/windows/src/cli/ambrix.exe -- wine build/windows/src/cli/ambrix.exe;
        wineserver -k'

    numbering_cost.py [--runs N] [--reference COMMAND --] COMMAND...
"""
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from e2e_support import for_command  # noqa: E402
from receive_e2e import discover, send  # noqa: E402

NAME = "photo.jpg"
# Files of the name in the folder before the receiver starts: the name and
# numbers 1 to 997.
PRESENT = 998


def numbered(number: int) -> str:
    return NAME if number == 0 else f"photo ({number}).jpg"


def measure(command) -> tuple[float, float]:
    """Seconds for file 999 (the first after the start) and file 1000."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="ambrix-numbering-"))
    for number in range(PRESENT):
        (folder / numbered(number)).write_bytes(b"x")
    receiver = subprocess.Popen(command + ["receive", "--folder", for_command(command, folder), "--name", "Numbers"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        _, _, port = discover(time.time() + 60)
        seconds = []
        for number in (PRESENT, PRESENT + 1):
            started = time.monotonic()
            status, saved = send(port, NAME, b"numbered")
            seconds.append(time.monotonic() - started)
            if status != 1 or saved != numbered(number):
                raise AssertionError(f"file {number + 1} saved as {saved!r} (status {status})")
        return seconds[0], seconds[1]
    finally:
        receiver.kill()
        receiver.wait()
        shutil.rmtree(folder, ignore_errors=True)


def spread(values) -> str:
    return f"{min(values):.4f} / {statistics.median(values):.4f} / {max(values):.4f}"


def main() -> int:
    arguments = sys.argv[1:]
    runs = 5
    if arguments[:1] == ["--runs"]:
        runs, arguments = int(arguments[1]), arguments[2:]
    programs = []
    if arguments[:1] == ["--reference"]:
        end = arguments.index("--")
        programs.append(("reference", arguments[1:end]))
        arguments = arguments[end + 1:]
    programs.append(("this build", arguments))
    firsts = {label: [] for label, _ in programs}
    thousandths = {label: [] for label, _ in programs}
    for _ in range(runs):
        for label, command in programs:
            first, thousandth = measure(command)
            firsts[label].append(first)
            thousandths[label].append(thousandth)
    print(f"== file 999 and file 1000 of {NAME!r}, {runs} runs, seconds min / median / max")
    for label, _ in programs:
        print(f"{label:>11}: file 999 {spread(firsts[label])}; file 1000 {spread(thousandths[label])}")
    if len(programs) == 2:
        ratios = [old / new for old, new in zip(thousandths["reference"], thousandths["this build"])]
        print(f"file 1000, reference / this build: {min(ratios):.1f} / {statistics.median(ratios):.1f} / "
              f"{max(ratios):.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
