#!/usr/bin/env python3
"""The station's record: 16 simulated units on 16 pseudo-terminals commissioned
at once by one corvanta-cli, with --record FILE (CSV) beside --record
postgresql://... (a PostgreSQL server of the benchmark's own, made with initdb
in a temporary folder, on 127.0.0.1 at a free port, stopped at the end).

Prints the wall time from the first line's "waiting" (the records are open by
then) until every line has its unit done and recorded, for each record, and
the database's over the file's. Goal: at most 1.1. Figures only; nothing
passes or fails.

    python3 bench/station_record_bench.py BUILD_DIR [ROUNDS]
"""
import glob
import json
import os
import pwd
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from station_bench import end, wait_for_usage

LINES = 16
# A unit that answers at once (the program alone), and one that answers 5 ms
# after each request, about a real line at 115200 baud.
ANSWER_DELAYS_MS = (0, 5)
RUN_TIMEOUT_S = 60
PASSWORD = "bench-Pw"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """A cluster in scratch, run as the postgres user when this runs as root."""

    def __init__(self, scratch):
        versions = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"), key=lambda p: int(p.split("/")[4]))
        if not versions:
            raise RuntimeError("no PostgreSQL server installed (Debian's postgresql package)")
        self.bin = os.path.dirname(versions[-1])
        self.dir = os.path.join(scratch, "pg")
        os.mkdir(self.dir)
        self.port = free_port()
        self.owner = pwd.getpwnam("postgres") if os.geteuid() == 0 else None
        password = os.path.join(self.dir, "password")
        with open(password, "w", encoding="utf-8") as f:
            f.write(PASSWORD)
        if self.owner:
            for path in (scratch, self.dir, password):
                os.chown(path, self.owner.pw_uid, self.owner.pw_gid)
        self.run("initdb", "-D", f"{self.dir}/data", "-U", "station", "--pwfile", password, "--auth=scram-sha-256",
                 "-E", "UTF8", "--locale=C.UTF-8", "--no-sync")
        self.run("pg_ctl", "-D", f"{self.dir}/data", "-l", f"{self.dir}/log", "-w", "-o",
                 f"-c listen_addresses=127.0.0.1 -p {self.port} -k {self.dir}", "start")

    def run(self, program, *arguments):
        command = [f"{self.bin}/{program}", *arguments]
        if self.owner:
            command = ["runuser", "-u", self.owner.pw_name, "--"] + command
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def uri(self):
        return f"postgresql://station@127.0.0.1:{self.port}/postgres"

    def stop(self):
        self.run("pg_ctl", "-D", f"{self.dir}/data", "-w", "-m", "fast", "stop")


def run(build, ports, batch, record, spool):
    arguments = [f"{build}/tools/cli/corvanta-cli"]
    for port in ports:
        arguments += ["--port", port]
    arguments += ["save", batch, "--each", "--record", record]
    if record.startswith("postgresql://"):
        if os.path.exists(spool):
            os.remove(spool)
        arguments += ["--spool", spool]
    cli = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           env=dict(os.environ, PGPASSWORD=PASSWORD))
    watchdog = threading.Timer(RUN_TIMEOUT_S, cli.kill)
    watchdog.start()
    start = None
    done = 0
    try:
        for line in cli.stdout:
            line = line.rstrip()
            if start is None and line.endswith("unit 1: waiting"):
                start = time.monotonic()
            if line.endswith("unit 1: done"):
                done += 1
                if done == len(ports):
                    break
    finally:
        watchdog.cancel()
    wall = time.monotonic() - (start or 0)
    if done < len(ports):
        raise RuntimeError(f"{done} of {len(ports)} units done with --record {record}")
    cli.send_signal(signal.SIGINT)
    wait_for_usage(cli)
    end(cli)
    return wall


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    scratch = tempfile.mkdtemp()
    started = []
    server = None
    try:
        server = Server(scratch)
        batch = os.path.join(scratch, "batch.json")
        with open(batch, "w", encoding="utf-8") as f:
            json.dump({"current_upper": 3000, "baud_rate": "115200"}, f)
        records = {"csv": os.path.join(scratch, "record.csv"), "database": server.uri()}
        for delay_ms in ANSWER_DELAYS_MS:
            walls = {name: [] for name in records}
            extra = ["--slow-ms", str(delay_ms)] if delay_ms else []
            for _ in range(rounds):
                for name, record in records.items():
                    ports = []
                    for _ in range(LINES):
                        sim = subprocess.Popen([f"{build}/tools/encoder-sim/encoder-sim", "--speed", "0"] + extra,
                                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                        started.append(sim)
                        ports.append(sim.stdout.readline().strip())
                    walls[name].append(run(build, ports, batch, record, os.path.join(scratch, "spool.sqlite")))
                    while started:
                        end(started.pop())
            print(f"a unit that answers {'at once' if delay_ms == 0 else f'{delay_ms} ms after each request'}:")
            for name in records:
                print(f"  {LINES} lines, --record {name}: {statistics.median(walls[name]) * 1000:.1f} ms until every "
                      f"unit is done and recorded (median of {rounds})")
            ratio = statistics.median(walls["database"]) / statistics.median(walls["csv"])
            print(f"  goal: the database record within 1.1x the CSV record: {ratio:.2f}x "
                  f"({'met' if ratio <= 1.1 else 'not met'})")
    finally:
        while started:
            end(started.pop())
        if server:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    try:
        main()
    except (OSError, RuntimeError, subprocess.CalledProcessError) as error:
        print(f"station_record_bench: {error}", file=sys.stderr)
        sys.exit(1)
