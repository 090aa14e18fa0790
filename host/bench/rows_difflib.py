"""The baseline for bench_rows: difflib's matching blocks on the same keys.

Reads "C name", "A keys…", "B keys…" lines on standard input and prints
"name seconds" per case: the best over several rounds of the mean time of one
SequenceMatcher (no junk, autojunk off) and its get_matching_blocks().
"""

import difflib
import sys
import timeit

ROUNDS = 5


def matching_blocks(reference, heard):
    return difflib.SequenceMatcher(None, reference, heard, autojunk=False).get_matching_blocks()


def seconds_per_call(reference, heard):
    timer = timeit.Timer(lambda: matching_blocks(reference, heard))
    calls, seconds = timer.autorange()
    if seconds > 1.0:
        return seconds / calls  # one slow call is measurement enough
    return min(timer.repeat(ROUNDS, calls)) / calls


def main():
    name, reference = None, None
    for line in sys.stdin:
        tag, _, rest = line.rstrip("\n").partition(" ")
        if tag == "C":
            name = rest
        elif tag == "A":
            reference = rest.split()
        elif tag == "B":
            print(f"{name} {seconds_per_call(reference, rest.split())!r}", flush=True)


if __name__ == "__main__":
    main()
