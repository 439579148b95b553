#!/usr/bin/env python3
"""A commissioning station under load: N simulated units on N pseudo-terminals
commissioned at once by one corvanta-cli (save FILE --each), for N = 1, 4, 16.

Prints, for each N, the wall time from the start until every line has its unit
done, and the program's CPU per unit, beside N = 1. Figures only; nothing
passes or fails.

    python3 bench/station_bench.py BUILD_DIR [ROUNDS]
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def run(build, n, batch):
    sims = []
    ports = []
    for _ in range(n):
        sim = subprocess.Popen([f"{build}/tools/encoder-sim/encoder-sim", "--speed", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ports.append(sim.stdout.readline().strip())
        sims.append(sim)
    arguments = [f"{build}/tools/cli/corvanta-cli"]
    for port in ports:
        arguments += ["--port", port]
    arguments += ["save", batch, "--each"]
    start = time.monotonic()
    cli = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    done = 0
    for line in cli.stdout:
        if line.rstrip().endswith("unit 1: done"):
            done += 1
            if done == n:
                break
    wall = time.monotonic() - start
    cli.send_signal(signal.SIGINT)
    _, _, usage = os.wait4(cli.pid, 0)
    for sim in sims:
        sim.terminate()
        sim.wait()
    return wall, usage.ru_utime + usage.ru_stime


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as scratch:
        batch = os.path.join(scratch, "batch.json")
        with open(batch, "w", encoding="utf-8") as f:
            json.dump({"current_upper": 3000, "baud_rate": "115200"}, f)
        figures = {}
        for n in (1, 4, 16):
            runs = [run(build, n, batch) for _ in range(rounds)]
            figures[n] = (statistics.median(w for w, _ in runs), statistics.median(c for _, c in runs) / n)
    base_wall, base_cpu = figures[1]
    print(f"{'lines':>5}  {'wall until all done':>20}  {'/ N=1':>6}  {'CPU per unit':>12}  {'/ N=1':>6}")
    for n, (wall, cpu) in figures.items():
        print(f"{n:>5}  {wall * 1000:>17.1f} ms  {wall / base_wall:>5.2f}x  {cpu * 1000:>9.1f} ms  "
              f"{cpu / base_cpu:>5.2f}x")
    print(f"goal: 16 lines within 1.2x the time of one: {figures[16][0] / base_wall:.2f}x "
          f"({'met' if figures[16][0] / base_wall <= 1.2 else 'not met'}), median of {rounds} rounds")


if __name__ == "__main__":
    main()
