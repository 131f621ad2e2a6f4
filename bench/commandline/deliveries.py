"""What the loopback platform read of each "norvane --sendmsg" run, for the send benchmarks.

A run is spawned with its standard output in a file; its "Message sent" lines are counted, and
the platform connections it made are the ones the platform's frame log (packets.log) shows as
connected while it ran. Once every run is over and the platform has settled, each run's messages
read by the platform are counted from that log: delivered to a handset, or refused as a
duplicate id (a copied identity sends the same id again: the platform read it all the same). A
message printed as sent and not read is lost. The run's end is set against the platform's read
of its last message: the platform reads a message one way after it is written, so the run's end
after its last write is that difference plus the one-way delay.
"""
import os
import re
import shutil
import statistics
import time
from datetime import datetime, timezone

_LINE = re.compile(r"^(\S+) #(\d+) (.*)$")
_READ = re.compile(r"^-- (message -?\d+ delivered to |message refused: duplicate message id)")


def _stamp_ms(text):
    t = datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
    return t.timestamp() * 1000.0


class Runs:
    def __init__(self, work, platform_dir):
        self.log = os.path.join(platform_dir, "packets.log")
        self.out = os.path.join(work, "run.out")
        self.offset = 0
        self.records = {}  # case -> list of (connections, printed, status, end_ms)
        null = os.open(os.devnull, os.O_RDWR)
        self.null = null

    def _new_connections(self):
        conns = set()
        with open(self.log, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        cut = data.rfind(b"\n") + 1
        self.offset += cut
        for line in data[:cut].decode("utf-8", "replace").splitlines():
            m = _LINE.match(line)
            if m and m.group(3) == "-- connected":
                conns.add(int(m.group(2)))
        return conns

    def run(self, case, argv, env):
        """Spawns argv, waits for it; returns its wall time in ms. Counted when case is set."""
        self._new_connections()  # what earlier runs left
        fd = os.open(self.out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        acts = [(os.POSIX_SPAWN_DUP2, self.null, 0), (os.POSIX_SPAWN_DUP2, fd, 1),
                (os.POSIX_SPAWN_DUP2, self.null, 2)]
        t0 = time.perf_counter_ns()
        pid = os.posix_spawn(shutil.which(argv[0]), argv, env, file_actions=acts)
        _, status = os.waitpid(pid, 0)
        end_ms = time.time() * 1000.0
        elapsed = (time.perf_counter_ns() - t0) / 1e6
        os.close(fd)
        if case is not None:
            with open(self.out, "rb") as f:
                printed = sum(1 for line in f if line.startswith(b"Message sent"))
            self.records.setdefault(case, []).append(
                (self._new_connections(), printed, os.waitstatus_to_exitcode(status), end_ms))
        return elapsed

    def settle(self, quiet_ms=500, limit_s=30):
        """Waits until the platform's log has stopped growing (it may still be reading)."""
        deadline = time.monotonic() + limit_s
        size, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            now = os.path.getsize(self.log)
            if now != size:
                size, since = now, time.monotonic()
            elif (time.monotonic() - since) * 1000 >= quiet_ms:
                return
            time.sleep(0.05)

    def summary(self, one_way_ms=0.0, rtt_ms=None):
        """One line per case: printed, read, lost, failed runs, end after the last write."""
        reads = {}
        with open(self.log, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = _LINE.match(line.rstrip("\n"))
                if m and _READ.match(m.group(3)):
                    reads.setdefault(int(m.group(2)), []).append(_stamp_ms(m.group(1)))
        lines = []
        for case, recs in self.records.items():
            printed = read = lost = lossy = failed = 0
            after = []
            for conns, n, status, end_ms in recs:
                stamps = [s for c in conns for s in reads.get(c, [])]
                printed += n
                read += len(stamps)
                lost += max(n - len(stamps), 0)
                lossy += len(stamps) < n
                failed += status != 0
                if stamps:
                    after.append(end_ms - max(stamps) + one_way_ms)
            text = (f"{case:<22} runs {len(recs):5d}  printed sent {printed:6d}  read by the "
                    f"platform {read:6d}  lost {lost:5d} "
                    f"(runs losing: {lossy}, failed runs: {failed})")
            if after:
                med, top = statistics.median(after), max(after)
                text += f"  end after last write: median {med:6.1f} ms, max {top:6.1f} ms"
                if rtt_ms:
                    text += f" = {med / rtt_ms:.2f} / {top / rtt_ms:.2f} RT"
            lines.append(text)
        return lines
