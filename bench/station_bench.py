#!/usr/bin/env python3
"""A commissioning station under load: N simulated units on N pseudo-terminals
commissioned at once by one corvanta-cli (save FILE --each), for N = 1, 4, 16.

Prints, for each N, the wall time from the start until every line has its unit
done, and the program's CPU per unit, beside N = 1, for corvanta-cli and for
its floor (bench/station-floor: a thread per port, QSerialPort, the same three
exchanges, nothing else), in the same rounds. What the floor's 16 lines take
beyond its one line is what this machine charges for 16 threads, 16 openings
and 16 simulators at once. Figures only; nothing passes or fails.

Two kinds of unit: one that answers at once (a pseudo-terminal carries bytes
in no time, so this measures the program alone), and one that answers 5 ms
after each request, about what a unit takes on a real line at 115200 baud (a
21-register answer is 47 bytes, 4.1 ms on the wire, its request 0.7 ms).
The rounds take N = 1, 4, 16 in turn, so that a machine that gets busier or
quieter during the run weighs on every N alike.

    python3 bench/station_bench.py BUILD_DIR [ROUNDS]
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

LINES = (1, 4, 16)
ANSWER_DELAYS_MS = (0, 5)
# Far beyond what 16 lines take; a run that has not ended by then hangs.
RUN_TIMEOUT_S = 60
STOP_TIMEOUT_S = 5


PROGRAMS = ("corvanta-cli", "station-floor")


def command(build, program, ports, batch):
    if program == "station-floor":
        return [f"{build}/bench/station-floor"] + ports
    arguments = [f"{build}/tools/cli/corvanta-cli"]
    for port in ports:
        arguments += ["--port", port]
    return arguments + ["save", batch, "--each"]


def end(process):
    """Ends a child that is still running (SIGTERM, then SIGKILL) and closes its pipe."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process.stdout:
        process.stdout.close()


def wait_for_usage(process):
    """The resources of a child told to stop, once it has ended; killed if it does not within the bound."""
    deadline = time.monotonic() + STOP_TIMEOUT_S
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return usage
        if time.monotonic() >= deadline:
            raise RuntimeError(f"{process.args[0]} did not end within {STOP_TIMEOUT_S} s of SIGINT")
        time.sleep(0.01)


def run(build, program, n, batch, delay_ms):
    # Everything started here is ended before it returns, also when the run fails.
    started = []
    try:
        ports = []
        extra = ["--slow-ms", str(delay_ms)] if delay_ms else []
        for _ in range(n):
            sim = subprocess.Popen([f"{build}/tools/encoder-sim/encoder-sim", "--speed", "0"] + extra,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            started.append(sim)
            port = sim.stdout.readline().strip()
            if not port:
                raise RuntimeError("encoder-sim printed no pseudo-terminal")
            ports.append(port)
        start = time.monotonic()
        cli = subprocess.Popen(command(build, program, ports, batch), stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        started.append(cli)
        # A program that hangs is killed, which ends its output.
        watchdog = threading.Timer(RUN_TIMEOUT_S, cli.kill)
        watchdog.start()
        done = 0
        try:
            for line in cli.stdout:
                if line.rstrip().endswith("unit 1: done"):
                    done += 1
                    if done == n:
                        break
        finally:
            watchdog.cancel()
        wall = time.monotonic() - start
        if done < n:
            raise RuntimeError(f"{program} on {n} lines ended with {done} of {n} units done")
        cli.send_signal(signal.SIGINT)
        usage = wait_for_usage(cli)
        return wall, usage.ru_utime + usage.ru_stime
    finally:
        for process in reversed(started):
            end(process)


def quartiles(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return q[0], q[2]


def report(program, delay_ms, runs, rounds):
    title = "a unit that answers at once" if delay_ms == 0 else f"a unit that answers {delay_ms} ms after each request"
    print(f"{program}, {title}, median of {rounds} rounds (quartiles in brackets):")
    print(f"{'lines':>5}  {'wall until all done':>30}  {'/ N=1':>6}  {'CPU per unit':>12}  {'/ N=1':>6}")
    base_wall = statistics.median(w for w, _ in runs[1])
    base_cpu = statistics.median(c for _, c in runs[1])
    for n in LINES:
        walls = [w for w, _ in runs[n]]
        wall = statistics.median(walls)
        low, high = quartiles(walls)
        cpu = statistics.median(c for _, c in runs[n]) / n
        print(f"{n:>5}  {wall * 1000:>8.1f} ms ({low * 1000:5.1f} to {high * 1000:5.1f} ms)  "
              f"{wall / base_wall:>5.2f}x  {cpu * 1000:>9.1f} ms  {cpu / base_cpu:>5.2f}x")
    print()
    return statistics.median(w for w, _ in runs[16]) / base_wall


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    with tempfile.TemporaryDirectory() as scratch:
        batch = os.path.join(scratch, "batch.json")
        with open(batch, "w", encoding="utf-8") as f:
            json.dump({"current_upper": 3000, "baud_rate": "115200"}, f)
        for delay_ms in ANSWER_DELAYS_MS:
            runs = {program: {n: [] for n in LINES} for program in PROGRAMS}
            for _ in range(rounds):
                for n in LINES:
                    for program in PROGRAMS:
                        runs[program][n].append(run(build, program, n, batch, delay_ms))
            tool, floor = (report(program, delay_ms, runs[program], rounds) for program in PROGRAMS)
            print(f"goal: 16 lines within 1.2x the time of one: {tool:.2f}x ({'met' if tool <= 1.2 else 'not met'}); "
                  f"the floor's 16 lines {floor:.2f}x its one; the tool's ratio over the floor's {tool / floor:.2f}\n")


if __name__ == "__main__":
    # SIGTERM unwinds like Ctrl+C, so every run ends what it started.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    try:
        main()
    except (OSError, RuntimeError) as error:
        print(f"station_bench: {error}", file=sys.stderr)
        sys.exit(1)
