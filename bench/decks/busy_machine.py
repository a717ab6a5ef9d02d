#!/usr/bin/env python3
"""Times one run of the program on a quiet machine and beside spinning work.

  python3 bench/decks/busy_machine.py build/korvane DECK OPTIONS... [--spinners N]

Runs the deck with the default threads and with OMP_NUM_THREADS=1, first as
the machine is, then with N processes that spin (default: one per core)
beside it, and prints the four wall times and the ratio of the default to
one thread under each load. The spinning processes are ended after each
run, also when it fails. Run by hand; the tests never run it.
"""
import os
import subprocess
import sys
import time


def timed_run(cmd, env):
    t0 = time.monotonic()
    done = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=3600)
    seconds = time.monotonic() - t0
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} ended with exit code {done.returncode}")
    return seconds


def start_spinners(count):
    # Bounded: each ends by itself after an hour even if this script dies.
    return [subprocess.Popen(["timeout", "3600", "sh", "-c", "while :; do :; done"])
            for _ in range(count)]


def stop_spinners(spinners):
    for p in spinners:
        p.terminate()
    for p in spinners:
        p.wait()


def main():
    args = sys.argv[1:]
    spinners = os.cpu_count() or 1
    if "--spinners" in args:
        k = args.index("--spinners")
        spinners = int(args[k + 1])
        del args[k:k + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    cmd = args
    base = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_"))}
    one = dict(base, OMP_NUM_THREADS="1")
    rows = []
    for label, count in (("as it is", 0), (f"{spinners} spinning", spinners)):
        procs = start_spinners(count)
        try:
            time.sleep(0.5 if count else 0.0)
            t_default = timed_run(cmd, base)
            t_one = timed_run(cmd, one)
        finally:
            stop_spinners(procs)
        rows.append((label, t_default, t_one))
    print(f"{'machine':<14} {'default (s)':>12} {'1 thread (s)':>13} {'ratio':>7}")
    for label, t_default, t_one in rows:
        print(f"{label:<14} {t_default:12.2f} {t_one:13.2f} {t_default / t_one:7.2f}")


if __name__ == "__main__":
    main()
