#!/usr/bin/env python3
"""Times commands in turn, each round in a new random order, and prints
each one's median wall time: on a shared machine whose speed drifts
from minute to minute, commands timed side by side in one round see the
same machine, where commands timed one after another in blocks do not.

    bench/interleaved.py ROUNDS 'COMMAND' 'COMMAND' ...

Each command is split on blanks (no shell between: its start would weigh
on short runs) and its output thrown away; a status other than 0 is
taken as the command's answer, not a failure. The times include the
start of a process from Python, the same for every command.
"""
import random
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    commands = [c.split() for c in sys.argv[2:]]
    times = [[] for _ in commands]
    for _ in range(rounds):
        order = list(range(len(commands)))
        random.shuffle(order)
        for i in order:
            start = time.perf_counter()
            subprocess.run(commands[i], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=False)
            times[i].append(time.perf_counter() - start)
    for command, taken in zip(commands, times):
        print(f"{statistics.median(taken) * 1000:9.1f} ms  {' '.join(command)}")


if __name__ == "__main__":
    main()
