"""Two test hosts: each a network namespace of its own, joined by one veth link
or by a shaped link (a delay and a rate, like Wi-Fi).

Must itself run inside a private network namespace (scripts/test, scripts/bench):
the link is made there and its two ends are moved into the hosts, so no packet
of a host can reach the machine's own network.

A host that runs Windows programs gets its own Wine prefix, whose wineserver is
started inside the host: Wine creates sockets in the wineserver process, so the
server's namespace is the one the programs' sockets live in.
"""
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

from e2e_support import scaled

SUBNET_PREFIX = 24


class Host:
    """A network namespace kept alive by a `sleep` process, with loopback and one link."""

    def __init__(self, name: str, address: str, wine_prefix: str | None = None):
        self.name = name
        self.address = address
        self.wine_prefix = wine_prefix
        # Each host is an installation of its own: its own settings file, so its
        # own identity (a Wine host keeps it in the prefix's AppData).
        self.config_home = tempfile.mkdtemp(prefix=f"ambrix-host-{name.lower()}-config-")
        if wine_prefix:
            for settings in pathlib.Path(wine_prefix, "drive_c", "users").glob("*/AppData/Roaming/Ambrix"):
                shutil.rmtree(settings, ignore_errors=True)
        self._holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.namespace = f"/proc/{self._holder.pid}/ns/net"
        self._wait_for_own_namespace()
        self._wineserver_started = False

    def _wait_for_own_namespace(self) -> None:
        ours = os.readlink("/proc/self/ns/net")
        seconds = scaled(5)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if os.readlink(self.namespace) != ours:
                    return
            except FileNotFoundError:
                pass
            time.sleep(0.01)
        raise RuntimeError(f"host {self.name}: no namespace of its own after {seconds:.0f} s")

    def enter(self) -> list[str]:
        """The prefix that runs a command inside this host."""
        return ["nsenter", f"--net={self.namespace}", "--"]

    def environment(self) -> dict:
        env = dict(os.environ)
        env["XDG_CONFIG_HOME"] = self.config_home
        if self.wine_prefix:
            env["WINEPREFIX"] = self.wine_prefix
        return env

    def popen(self, command: list[str], **options) -> subprocess.Popen:
        if command[0] == "wine":
            self._start_wineserver()
        return subprocess.Popen(self.enter() + command, env=self.environment(), **options)

    def run(self, command: list[str], **options) -> subprocess.CompletedProcess:
        if command[0] == "wine":
            self._start_wineserver()
        return subprocess.run(self.enter() + command, env=self.environment(), **options)

    def ip(self, *arguments: str) -> None:
        subprocess.run(self.enter() + ["ip", *arguments], check=True)

    def _start_wineserver(self) -> None:
        if self._wineserver_started:
            return
        if not self.wine_prefix:
            raise RuntimeError(f"host {self.name} runs a Windows program but has no Wine prefix")
        # Output to /dev/null, never a pipe: Wine's helper processes keep pipes open.
        subprocess.run(self.enter() + ["wineserver", "-p"], env=self.environment(), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wineserver_started = True

    def close(self) -> None:
        if self._wineserver_started:
            subprocess.run(["wineserver", "-k"], env=self.environment(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=self.environment(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        self._holder.kill()
        self._holder.wait()
        shutil.rmtree(self.config_home, ignore_errors=True)


class ShapedLink:
    """A link like Wi-Fi instead of the veth link: a TAP device in each host,
    joined by the program shaped_link (bench/shaped_link.cpp), which carries
    the frames after a one-way delay and paced to a rate."""

    def __init__(self, program: str, delay_ms: float = 2.5, mbit: float = 300, queue_kib: int = 1024):
        self.program, self.delay_ms, self.mbit, self.queue_kib = program, delay_ms, mbit, queue_kib
        self.process = None

    def start(self, a: Host, link_a: str, b: Host, link_b: str) -> None:
        self.process = subprocess.Popen(
            [self.program, "--a", f"{a.namespace}:{link_a}", "--b", f"{b.namespace}:{link_b}",
             "--delay-ms", str(self.delay_ms), "--mbit", str(self.mbit), "--queue-kib", str(self.queue_kib)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError(f"{self.program} did not make the link")

    def stop(self) -> None:
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=scaled(10))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None


class HostPair:
    """Hosts A and B with the link a0 (A) <-> b0 (B) in 198.51.100.0/24: a
    veth pair, or the ShapedLink given.

    Usable as a context manager; closing ends both namespaces (the link goes
    with them) and stops any wineserver started for them.
    """

    def __init__(self, prefix_a: str | None = None, prefix_b: str | None = None, tag: str = "h",
                 shaped: ShapedLink | None = None):
        self.a = Host("A", "198.51.100.10", prefix_a)
        self.b = Host("B", "198.51.100.20", prefix_b)
        self.shaped = shaped
        link_a, link_b = f"{tag}a0", f"{tag}b0"
        try:
            if shaped:
                shaped.start(self.a, link_a, self.b, link_b)
            else:
                subprocess.run(["ip", "link", "add", link_a, "type", "veth", "peer", "name", link_b], check=True)
                subprocess.run(["ip", "link", "set", link_a, "netns", self.namespace_pid(self.a)], check=True)
                subprocess.run(["ip", "link", "set", link_b, "netns", self.namespace_pid(self.b)], check=True)
            for host, link in ((self.a, link_a), (self.b, link_b)):
                host.ip("link", "set", "lo", "up")
                host.ip("addr", "add", f"{host.address}/{SUBNET_PREFIX}", "dev", link)
                host.ip("link", "set", link, "up")
        except Exception:
            self.close()
            raise

    @staticmethod
    def namespace_pid(host: Host) -> str:
        return pathlib.PurePath(host.namespace).parts[2]

    def close(self) -> None:
        if self.shaped:
            self.shaped.stop()
        self.a.close()
        self.b.close()

    def __enter__(self) -> "HostPair":
        return self

    def __exit__(self, *_) -> None:
        self.close()
