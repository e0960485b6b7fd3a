#!/usr/bin/env python3
"""`ambrix send` against the tools a user would otherwise pick, side by side.

Host B sends to host A (two namespaces of their own) over the shaped link
(bench/shaped_link: 2.5 ms each way, 300 Mbit/s, like good Wi-Fi) and over a
plain veth link. Each run takes every tool in turn on every workload, so that
noise from other work on the machine falls on all of them alike:

  ambrix     `ambrix send --to A:PORT FILE...` to `ambrix receive` (and, with
             --reference, another build's pair, such as the build before a change)
  rsync      `rsync -a --whole-file DIR/ rsync://A/bench/` to an rsync daemon
  tar|nc     `tar -c | nc` into `nc -l | tar -x`: the floor, no checks at all
  smb        (--samba, the large file over veth only) `smbclient put` to smbd
  iperf3     the link itself, 3 s of TCP, once per run
  sha256     one core's SHA-256 (`openssl speed -evp sha256`, 64 KiB blocks)

Workloads: 1,000 and 10,000 files of 4 KiB, 100 files of 1 MiB, one large
file (1 GiB over veth, 100 MiB over the shaped link). Everything is received
into /dev/shm, so that the disk does not set the pace, and every received file
is compared with its source. Times are the whole process, start to exit (for
tar|nc, until the receiving tar has exited); each figure is min / median /
max, each ratio taken within its run. The CPU seconds of `ambrix send` and of
`ambrix receive` are given per file (small files) or per GiB (large ones).

Must run inside a private network namespace (as root: it installs what it
lacks with apt-get and starts daemons inside host A):

    unshare --net -- bash -c 'ip link set lo up; python3 bench/versus_tools.py \\
        [--runs 3] [--links shaped,veth] [--workloads 1000x4k,10000x4k,100x1m,large] \\
        [--large-mib-veth 1024] [--large-mib-shaped 100] [--in-flight N] \\
        [--reference OLD_BUILD] [--samba] BUILD_DIR'

A quick look: --runs 1 --workloads 1000x4k,large --large-mib-veth 256.
"""
import argparse
import hashlib
import os
import pathlib
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "cli"))
from e2e_support import stop_receiver, wait_for_text  # noqa: E402
from hosts import HostPair, ShapedLink  # noqa: E402

KIB, MIB, GIB = 1024, 1024 * 1024, 1024 * 1024 * 1024
RSYNC_PORT, NC_PORT, IPERF_PORT = 8730, 8731, 8732
RUN_TIMEOUT = 600
PACKAGES = {"rsync": "rsync", "iperf3": "iperf3", "nc": "netcat-openbsd", "openssl": "openssl"}
SAMBA_PACKAGES = {"smbd": "samba", "smbclient": "smbclient"}


class RunFailed(Exception):
    pass


def install_missing(programs: dict) -> None:
    missing = sorted({package for program, package in programs.items() if shutil.which(program) is None
                      and not pathlib.Path("/usr/sbin", program).exists()})
    if not missing:
        return
    print(f"installing {' '.join(missing)}", flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *missing], env=env,
                      stdout=subprocess.DEVNULL).returncode != 0:
        subprocess.run(["apt-get", "update"], env=env, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", *missing], env=env, check=True,
                       stdout=subprocess.DEVNULL)


def make_workload(folder: pathlib.Path, count: int, size: int) -> list[str]:
    folder.mkdir(parents=True)
    paths = []
    block = os.urandom(min(size, 64 * MIB))
    for i in range(count):
        path = folder / f"file-{i:05d}.bin"
        with open(path, "wb") as out:
            left = size
            # Each file differs from the others in its first bytes.
            out.write(i.to_bytes(8, "big"))
            left -= 8
            while left > 0:
                piece = block[:left]
                out.write(piece)
                left -= len(piece)
        paths.append(str(path))
    return paths


def digest(path: pathlib.Path) -> bytes:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(4 * MIB):
            h.update(chunk)
    return h.digest()


def check_and_empty(received: pathlib.Path, sources: dict, what: str) -> None:
    """Every file arrived once, whole and unchanged; then the folder is emptied."""
    files = sorted(p for p in received.rglob("*") if p.is_file())
    names = sorted(p.name for p in files)
    if names != sorted(sources):
        raise RunFailed(f"{what}: {len(files)} files received, expected {len(sources)}")
    for path in files:
        if digest(path) != sources[path.name]:
            raise RunFailed(f"{what}: {path.name} differs from its source")
    for child in received.iterdir():
        if child.is_dir():
            shutil.rmtree(child)
        else:
            child.unlink()


def cpu_seconds(pid: int) -> float:
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_listening(host, port: int, seconds: float = 10) -> None:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        out = host.run(["ss", "-ltnH", f"sport = :{port}"], capture_output=True, text=True).stdout
        if out.strip():
            return
        time.sleep(0.02)
    raise RunFailed(f"nothing listens on port {port} after {seconds} s")


def timed(host, command: list[str], what: str, **options) -> tuple[float, float]:
    """Runs `command` on `host`: wall seconds and the child's CPU seconds."""
    before = os.times()
    start = time.monotonic()
    result = host.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                      text=True, timeout=RUN_TIMEOUT, **options)
    elapsed = time.monotonic() - start
    after = os.times()
    if result.returncode != 0:
        raise RunFailed(f"{what}: exit code {result.returncode}: {result.stdout.strip()[-600:]}")
    return elapsed, (after.children_user - before.children_user) + (after.children_system - before.children_system)


class AmbrixReceiver:
    def __init__(self, hosts, ambrix: str, folder: pathlib.Path, log: pathlib.Path):
        self.ambrix = ambrix
        with open(log, "w") as out:
            self.process = hosts.a.popen([ambrix, "receive", "--folder", str(folder), "--name", "Bench"],
                                         stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        wait_for_text(log, re.compile(r"TCP \d+"), 30)
        self.port = int(re.search(r"TCP (\d+)", log.read_text()).group(1))

    def cpu(self) -> float:
        return cpu_seconds(self.process.pid)

    def stop(self) -> None:
        stop_receiver(self.process, [self.ambrix], [])


class Daemons:
    """rsync, iperf3 (and smbd) listening on host A for the whole run."""

    def __init__(self, hosts, work: pathlib.Path, rsync_folder: pathlib.Path, samba_folder: pathlib.Path | None):
        self.processes = []
        conf = work / "rsyncd.conf"
        conf.write_text(f"use chroot = no\nuid = root\ngid = root\npid file = {work}/rsyncd.pid\n"
                        f"[bench]\npath = {rsync_folder}\nread only = no\n")
        self.processes.append(hosts.a.popen(
            ["rsync", "--daemon", "--no-detach", f"--config={conf}", f"--address={hosts.a.address}",
             f"--port={RSYNC_PORT}"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.processes.append(hosts.a.popen(
            ["iperf3", "-s", "-B", hosts.a.address, "-p", str(IPERF_PORT)], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_listening(hosts.a, RSYNC_PORT)
        wait_listening(hosts.a, IPERF_PORT)
        if samba_folder is not None:
            state = work / "samba"
            for sub in ("private", "lock", "state", "cache", "pid", "log"):
                (state / sub).mkdir(parents=True, exist_ok=True)
            samba_folder.chmod(0o777)
            self.samba_conf = work / "smb.conf"
            self.samba_conf.write_text(
                "[global]\n"
                f"private dir = {state}/private\nlock directory = {state}/lock\nstate directory = {state}/state\n"
                f"cache directory = {state}/cache\npid directory = {state}/pid\nlog file = {state}/log/%m\n"
                f"interfaces = {hosts.a.address}/24\nbind interfaces only = yes\nsmb ports = 445\n"
                "map to guest = bad user\nguest account = root\ndisable netbios = yes\nload printers = no\n"
                "server role = standalone server\nserver min protocol = SMB3\n"
                f"[bench]\npath = {samba_folder}\nread only = no\nguest ok = yes\nforce user = root\n")
            self.processes.append(hosts.a.popen(
                ["/usr/sbin/smbd", "--foreground", "--no-process-group", f"--configfile={self.samba_conf}"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                # smbd signals its whole process group when it ends.
                start_new_session=True))
            wait_listening(hosts.a, 445, 30)

    def stop(self) -> None:
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def tar_nc(hosts, source: pathlib.Path, target: pathlib.Path, what: str) -> float:
    listener = hosts.a.popen(["sh", "-c", f'nc -l {hosts.a.address} {NC_PORT} | tar -x -C "{target}"'],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_listening(hosts.a, NC_PORT)
        start = time.monotonic()
        sent = hosts.b.run(["sh", "-c", f'tar -C "{source}" -cf - . | nc -N {hosts.a.address} {NC_PORT}'],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=RUN_TIMEOUT)
        listener.wait(timeout=RUN_TIMEOUT)
        elapsed = time.monotonic() - start
    finally:
        if listener.poll() is None:
            listener.kill()
            listener.wait()
    if sent.returncode != 0 or listener.returncode != 0:
        raise RunFailed(f"{what}: tar|nc failed: {sent.stderr!r}")
    return elapsed


def iperf3_mbit(hosts) -> float:
    result = hosts.b.run(["iperf3", "-c", hosts.a.address, "-p", str(IPERF_PORT), "-t", "3", "-f", "m"],
                         capture_output=True, text=True, timeout=60)
    found = re.findall(r"([0-9.]+) Mbits/sec.*receiver", result.stdout)
    if result.returncode != 0 or not found:
        raise RunFailed(f"iperf3 failed: {result.stdout[-400:]}{result.stderr[-400:]}")
    return float(found[-1])


def sha256_mb(hosts) -> float:
    out = hosts.b.run(["openssl", "speed", "-evp", "sha256", "-bytes", "65536", "-seconds", "2"],
                      capture_output=True, text=True).stdout
    found = re.search(r"^sha256\s.*?([0-9.]+)k\s*$", out, re.MULTILINE)
    if not found:
        raise RunFailed(f"openssl speed: {out[-300:]}")
    return float(found.group(1)) * 1000 / 1e6


def spread(values) -> str:
    if not values:
        return "-"
    return f"{min(values):.3g} / {statistics.median(values):.3g} / {max(values):.3g}"


def parse_workloads(text: str, large_mib: int) -> list[tuple[str, int, int]]:
    table = {"1000x4k": ("1000 x 4 KiB", 1000, 4 * KIB), "10000x4k": ("10000 x 4 KiB", 10000, 4 * KIB),
             "100x1m": ("100 x 1 MiB", 100, MIB), "large": (f"1 x {large_mib} MiB", 1, large_mib * MIB)}
    return [table[name] for name in text.split(",")]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--links", default="shaped,veth")
    parser.add_argument("--workloads", default="1000x4k,10000x4k,100x1m,large")
    parser.add_argument("--large-mib-veth", type=int, default=1024)
    parser.add_argument("--large-mib-shaped", type=int, default=100)
    parser.add_argument("--in-flight", type=int)
    parser.add_argument("--reference", help="another build folder, whose ambrix takes turns with this one")
    parser.add_argument("--samba", action="store_true", help="also copy the large file over veth to smbd")
    parser.add_argument("--delay-ms", type=float, default=2.5)
    parser.add_argument("--mbit", type=float, default=300)
    parser.add_argument("build")
    options = parser.parse_args()
    if any(name != "lo" for _, name in socket.if_nameindex()):
        print("versus_tools.py: run me inside a private network namespace (unshare --net)", file=sys.stderr)
        return 2
    install_missing(PACKAGES | (SAMBA_PACKAGES if options.samba else {}))
    build = pathlib.Path(options.build).resolve()
    builds = {"ambrix": str(build / "src" / "cli" / "ambrix")}
    if options.reference:
        builds["reference"] = str(pathlib.Path(options.reference).resolve() / "src" / "cli" / "ambrix")
    link_program = str(build / "bench" / "shaped_link")

    work = pathlib.Path(tempfile.mkdtemp(prefix="pipe-versus-", dir="/dev/shm"))
    results = {}  # (link, workload label, tool) -> list of seconds
    cpu = {}      # (link, workload label, build, "send"/"receive") -> list of CPU seconds
    link_rate, sha = {}, []
    try:
        for link in options.links.split(","):
            large = options.large_mib_veth if link == "veth" else options.large_mib_shaped
            workloads = parse_workloads(options.workloads, large)
            sources = {}
            for i, (label, count, size) in enumerate(workloads):
                folder = work / f"source-{link}-{i}"
                paths = make_workload(folder, count, size)
                sources[label] = (folder, paths, {pathlib.Path(p).name: digest(pathlib.Path(p)) for p in paths})
            shaped = ShapedLink(link_program, options.delay_ms, options.mbit) if link == "shaped" else None
            folders = {name: work / f"in-{name}" for name in ("ambrix", "reference", "rsync", "tar", "smb")}
            for folder in folders.values():
                folder.mkdir(exist_ok=True)
            samba = options.samba and link == "veth"
            with HostPair(tag="pipe", shaped=shaped) as hosts:
                daemons = Daemons(hosts, work, folders["rsync"], folders["smb"] if samba else None)
                try:
                    for run in range(options.runs):
                        link_rate.setdefault(link, []).append(iperf3_mbit(hosts))
                        sha.append(sha256_mb(hosts))
                        for label, count, size in workloads:
                            folder, paths, digests = sources[label]
                            for name, program in builds.items():
                                what = f"{name} {label} over {link}, run {run + 1}"
                                # One receiver at a time: they share the discovery port.
                                receiver = AmbrixReceiver(hosts, program, folders[name], work / f"{name}-{link}.log")
                                try:
                                    command = [program, "send", "--to", f"{hosts.a.address}:{receiver.port}"]
                                    if options.in_flight:
                                        command += ["--in-flight", str(options.in_flight)]
                                    before = receiver.cpu()
                                    seconds, send_cpu = timed(hosts.b, command + paths, what)
                                    receive_cpu = receiver.cpu() - before
                                finally:
                                    receiver.stop()
                                check_and_empty(folders[name], digests, what)
                                results.setdefault((link, label, name), []).append(seconds)
                                cpu.setdefault((link, label, name, "send"), []).append(send_cpu)
                                cpu.setdefault((link, label, name, "receive"), []).append(receive_cpu)
                            what = f"rsync {label} over {link}, run {run + 1}"
                            seconds, _ = timed(hosts.b, ["rsync", "-a", "--whole-file", f"{folder}/",
                                                         f"rsync://{hosts.a.address}:{RSYNC_PORT}/bench/"], what)
                            check_and_empty(folders["rsync"], digests, what)
                            results.setdefault((link, label, "rsync"), []).append(seconds)
                            what = f"tar|nc {label} over {link}, run {run + 1}"
                            seconds = tar_nc(hosts, folder, folders["tar"], what)
                            check_and_empty(folders["tar"], digests, what)
                            results.setdefault((link, label, "tar|nc"), []).append(seconds)
                            if samba and count == 1:
                                what = f"smb {label} over {link}, run {run + 1}"
                                seconds, _ = timed(hosts.b, ["smbclient", f"//{hosts.a.address}/bench", "-N",
                                                             "-m", "SMB3", "-c",
                                                             f'lcd "{folder}"; put {pathlib.Path(paths[0]).name}'],
                                                   what)
                                check_and_empty(folders["smb"], digests, what)
                                results.setdefault((link, label, "smb"), []).append(seconds)
                        print(f"{link}: run {run + 1} of {options.runs} done", flush=True)
                finally:
                    daemons.stop()
            for folder, _, _ in sources.values():
                shutil.rmtree(folder)
    except (RunFailed, TimeoutError, subprocess.TimeoutExpired) as failure:
        print(f"versus_tools.py: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"\nB -> A, {options.runs} runs, min / median / max; one core's SHA-256: {spread(sha)} MB/s"
          + (f"; ambrix --in-flight {options.in_flight}" if options.in_flight else ""))
    for link in options.links.split(","):
        large = options.large_mib_veth if link == "veth" else options.large_mib_shaped
        print(f"\n{link} link" + (f" ({options.delay_ms} ms each way, {options.mbit:g} Mbit/s)" if link == "shaped"
                                  else "") + f": iperf3 {spread(link_rate[link])} Mbit/s")
        for label, count, size in parse_workloads(options.workloads, large):
            print(f"  {label}")
            rsync = results[(link, label, "rsync")]
            for tool in ("ambrix", "reference", "rsync", "tar|nc", "smb"):
                times = results.get((link, label, tool))
                if not times:
                    continue
                line = (f"    {tool:<10} files/s {spread([count / t for t in times]):<24}"
                        f" MB/s {spread([count * size / 1e6 / t for t in times]):<24}"
                        f" / rsync {spread([r / t for t, r in zip(times, rsync)]):<20}")
                if tool in ("ambrix", "reference"):
                    if count > 1:
                        per = 1e6 / count
                        line += (f" CPU us/file send {spread([c * per for c in cpu[(link, label, tool, 'send')]])}"
                                 f" receive {spread([c * per for c in cpu[(link, label, tool, 'receive')]])}")
                    else:
                        per = GIB / size
                        line += (f" CPU s/GiB send {spread([c * per for c in cpu[(link, label, tool, 'send')]])}"
                                 f" receive {spread([c * per for c in cpu[(link, label, tool, 'receive')]])}")
                        line += f" / sha256 {spread([size / 1e6 / t / s for t, s in zip(times, sha)])}"
                        if (link, label, "smb") in results:
                            line += f" / smb {spread([s / t for t, s in zip(times, results[(link, label, 'smb')])])}"
                print(line)
            if "reference" in builds:
                new, old = results[(link, label, "ambrix")], results[(link, label, "reference")]
                print(f"    ambrix / reference {spread([o / n for n, o in zip(new, old)])}")
            print(f"    tar|nc / link {spread([count * size * 8 / 1e6 / t / r for t, r in zip(results[(link, label, 'tar|nc')], link_rate[link])])}"
                  f"   ambrix / link {spread([count * size * 8 / 1e6 / t / r for t, r in zip(results[(link, label, 'ambrix')], link_rate[link])])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
