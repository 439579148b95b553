#!/usr/bin/env python3
"""The cost of one `corvanta-cli read` beside its floor and mbpoll, on one
simulated encoder at 115200 8N1.

Each run is one process from its start to its exit: its CPU (user + system,
the kernel's account of the finished child, wait4) and its wall time (from
just before the start to the reaping). The floor (bench/read-floor) is the
least a Qt program does for the same two reads: QSerialPort, registers 0 to
20, then 21 and 22, each answer waited for on QCoreApplication's loop.
mbpoll (C, no Qt) makes one read of registers 0 to 22 at address 1, as it
cannot address 0. The rounds run the three in turn, the order turning from
round to round, so that a machine getting busier or quieter weighs on each
alike; the ratios are taken round by round, and their medians given with the
quartiles. Figures only; nothing passes or fails.

    python3 bench/read_bench.py BUILD_DIR [ROUNDS]
"""
import os
import signal
import statistics
import subprocess
import sys
import time

RUN_TIMEOUT_S = 10
PROGRAMS = ("corvanta-cli", "read-floor", "mbpoll")


def command(build, program, port):
    if program == "corvanta-cli":
        return [f"{build}/tools/cli/corvanta-cli", "--port", port, "read"]
    if program == "read-floor":
        return [f"{build}/bench/read-floor", port]
    return ["mbpoll", "-m", "rtu", "-a", "1", "-b", "115200", "-P", "none", "-d", "8", "-s", "1", "-t", "4",
            "-r", "1", "-c", "23", "-1", "-q", port]


def run(arguments):
    """CPU and wall seconds of one run to its end."""
    start = time.monotonic()
    process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = start + RUN_TIMEOUT_S
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG if time.monotonic() < deadline else 0)
        if pid:
            break
        if time.monotonic() >= deadline:
            process.kill()
        time.sleep(0.0002)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{' '.join(arguments)} ended with {process.returncode}")
    return usage.ru_utime + usage.ru_stime, wall


def spread(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return q[1], q[0], q[2]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    sim = subprocess.Popen([f"{build}/tools/encoder-sim/encoder-sim", "--speed", "0"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    try:
        port = sim.stdout.readline().strip()
        if not port:
            raise RuntimeError("encoder-sim printed no pseudo-terminal")
        runs = {program: [] for program in PROGRAMS}
        for program in PROGRAMS:  # not counted: the files the programs map come into the cache
            run(command(build, program, port))
        for i in range(rounds):
            order = PROGRAMS[i % 3:] + PROGRAMS[:i % 3]
            for program in order:
                runs[program].append(run(command(build, program, port)))
    finally:
        sim.terminate()
        sim.wait()

    print(f"{'one run, median of ' + str(rounds) + ' interleaved rounds':<44} {'CPU (user+sys)':>14} {'wall':>10}")
    for program in PROGRAMS:
        cpu = statistics.median(c for c, _ in runs[program])
        wall = statistics.median(w for _, w in runs[program])
        print(f"{program:<44} {cpu * 1000:>11.2f} ms {wall * 1000:>7.2f} ms")
        key = program.replace("-", "_")
        print(f"@ read_{key}_cpu_ms {cpu * 1000:.3f}")
        print(f"@ read_{key}_wall_ms {wall * 1000:.3f}")

    def ratio(label, key, a, b, index, goal=None):
        ratios = [x[index] / y[index] for x, y in zip(runs[a], runs[b])]
        median, low, high = spread(ratios)
        verdict = "" if goal is None else f"  goal <= {goal}: {'met' if median <= goal else 'not met'}"
        print(f"{label:<44} {median:>6.2f}x ({low:.2f} to {high:.2f}){verdict}")
        print(f"@ {key} {median:.3f}")

    print("ratios round by round, median (quartiles):")
    ratio("CPU, corvanta-cli read / read-floor", "read_cpu_ratio_floor", "corvanta-cli", "read-floor", 0, 1.3)
    ratio("wall, corvanta-cli read / mbpoll", "read_wall_ratio_mbpoll", "corvanta-cli", "mbpoll", 1, 1.0)
    ratio("CPU, read-floor / mbpoll (for scale)", "read_floor_cpu_ratio_mbpoll", "read-floor", "mbpoll", 0)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    try:
        main()
    except (OSError, RuntimeError) as error:
        print(f"read_bench: {error}", file=sys.stderr)
        sys.exit(1)
