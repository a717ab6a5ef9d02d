#!/usr/bin/env python3
"""Times one run of the program on a quiet machine and beside spinning work.

  python3 bench/decks/busy_machine.py build/korvane DECK OPTIONS... [--spinners N]
  python3 bench/decks/busy_machine.py build/korvane --suite DIR [--spinners N] [--repeat R]

Runs the deck with the default threads and with OMP_NUM_THREADS=1, first as
the machine is, then with N processes that spin (default: one per core)
beside it, and prints the four wall times and the ratio of the default to
one thread under each load. With --suite, the same for each deck of
make_decks.py in DIR that the suite names (the static cantilever, the
explicit one and the two Newmark beams), each time the best of R runs
(default 1). The spinning processes are ended after each run, also when it
fails. Run by hand; the tests never run it.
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


# The decks of --suite (from make_decks.py) with their analysis options.
SUITE = (("cantilever_100.inp", "--static-linear"), ("explicit_60.inp", "--run"),
         ("beam_newmark_linear.inp", "--implicit-newmark"),
         ("beam_newmark_j2.inp", "--implicit-newmark-nonlinear"))


def option_value(args, name, default):
    if name not in args:
        return default
    k = args.index(name)
    value = args[k + 1]
    del args[k:k + 2]
    return value


def measure(cmds, spinners, repeat):
    """Per command: (label, default, one thread) rows under both loads."""
    base = {k: v for k, v in os.environ.items() if not k.startswith(("OMP_", "GOMP_"))}
    one = dict(base, OMP_NUM_THREADS="1")
    rows = {name: [] for name, _ in cmds}
    for label, count in (("as it is", 0), (f"{spinners} spinning", spinners)):
        procs = start_spinners(count)
        try:
            time.sleep(0.5 if count else 0.0)
            for name, cmd in cmds:
                t_default = min(timed_run(cmd, base) for _ in range(repeat))
                t_one = min(timed_run(cmd, one) for _ in range(repeat))
                rows[name].append((label, t_default, t_one))
        finally:
            stop_spinners(procs)
    return rows


def main():
    args = sys.argv[1:]
    spinners = int(option_value(args, "--spinners", os.cpu_count() or 1))
    repeat = int(option_value(args, "--repeat", 1))
    suite = option_value(args, "--suite", None)
    if suite is not None:
        if len(args) != 1:
            sys.exit(__doc__)
        out = os.path.join(suite, "busy_out")
        cmds = [(f"{deck} {option}", [args[0], os.path.join(suite, deck), option, "--output-dir",
                                      out]) for deck, option in SUITE]
    elif len(args) < 2:
        sys.exit(__doc__)
    else:
        cmds = [(" ".join(args[1:]), args)]
    rows = measure(cmds, spinners, repeat)
    print(f"machine: {os.cpu_count()} processors; wall times, best of {repeat}")
    print(f"{'deck':<48} {'machine':<14} {'default (s)':>12} {'1 thread (s)':>13} {'ratio':>7}")
    for name, _ in cmds:
        for label, t_default, t_one in rows[name]:
            print(f"{name:<48} {label:<14} {t_default:12.2f} {t_one:13.2f} "
                  f"{t_default / t_one:7.2f}")


if __name__ == "__main__":
    main()
