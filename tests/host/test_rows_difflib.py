"""The host's difference rows against an independent model of the alignment.

Python's difflib.SequenceMatcher, with no junk and autojunk off, splits two
sequences by the same recursive longest-common-run rule with the same
tie-break (the first longest run found scanning the first sequence, then the
second). The stretches between its matching blocks must be exactly the rows
that the host's rows_probe prints for the same word lists.
"""

import difflib
import os
import random
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("MURMELO_BUILD", ROOT / "build"))
PROBE = BUILD / "host" / "rows_probe"

NUMBER_WORDS = (
    "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
    "sixteen seventeen eighteen nineteen twenty"
).split()
VOCABULARY = ["a", "b", "c", "the", "7", "seven", "07", "20", "twenty", "don't", "x", "cat"]
SEPARATORS = [" ", " ", " ", ", ", ". ", " \u2014 ", "! "]
# The host's two run searches, forced, and its own choice between them.
SEARCHES = ["adaptive", "runs", "automaton"]
LEAD_IN = 0.17
LEAD_OUT = 0.2


def spelling(word):
    if word.isascii() and word.isdigit() and str(int(word)) == word and int(word) <= 20:
        return NUMBER_WORDS[int(word)]
    return word


def written(token, rng):
    """The token as a reader might type it: capitalised, with a typographic apostrophe."""
    if rng.random() < 0.2:
        token = token.capitalize()
    if rng.random() < 0.3:
        token = token.replace("'", "\u2019")
    return token


def mutated(tokens, vocabulary, rng, rate):
    out = []
    for token in tokens:
        roll = rng.random()
        if roll < rate / 3:
            continue
        if roll < 2 * rate / 3:
            out.append(rng.choice(vocabulary))
        elif roll < rate:
            out.extend([token, rng.choice(vocabulary)])
        else:
            out.append(token)
    return out


def make_case(rng, longest):
    vocabulary = rng.sample(VOCABULARY, rng.randint(1, 6))
    reference = [rng.choice(vocabulary) for _ in range(rng.randint(0, longest))]
    if rng.random() < 0.5:
        recognised = [rng.choice(vocabulary) for _ in range(rng.randint(0, longest))]
    else:
        recognised = mutated(reference, vocabulary, rng, rng.choice([0.05, 0.2, 0.5]))
    transcript = "".join(written(token, rng) + rng.choice(SEPARATORS) for token in reference)
    times, now = [], 0.0
    for _ in recognised:
        start = now + rng.random() * 0.3
        end = start + rng.random()
        times.append((start, end))
        now = end
    return transcript, reference, recognised, times


def expected_rows(reference, recognised, times):
    if not recognised:
        return []
    matcher = difflib.SequenceMatcher(
        None, [spelling(t) for t in reference], [spelling(w) for w in recognised], autojunk=False
    )
    rows, i, j = [], 0, 0
    last = len(recognised) - 1
    for block_i, block_j, size in matcher.get_matching_blocks():
        if i < block_i or j < block_j:
            start = max(0.0, times[max(j - 1, 0)][0] - LEAD_IN)
            end = times[min(block_j, last)][1] + LEAD_OUT
            rows.append((j, block_j, " ".join(reference[i:block_i]), start, end))
        i, j = block_i + size, block_j + size
    return rows


def probe_input(cases):
    lines = []
    for transcript, _, recognised, times in cases:
        lines.append("T " + transcript)
        lines.extend(f"W {word} {start!r} {end!r}" for word, (start, end) in zip(recognised, times))
        lines.append("E")
    return "\n".join(lines) + "\n"


def probe_rows(cases, search):
    assert PROBE.exists(), f"{PROBE} is missing: build the host first"
    result = subprocess.run([PROBE, search], input=probe_input(cases), capture_output=True, text=True, check=True)
    all_rows, rows = [], []
    for line in result.stdout.splitlines():
        if line == "E":
            all_rows.append(rows)
            rows = []
            continue
        _, first, last, start, end, site = line.split(" ", 5)
        rows.append((int(first), int(last), site, float(start), float(end)))
    assert len(all_rows) == len(cases)
    return all_rows


def check(cases, search):
    for case, rows in zip(cases, probe_rows(cases, search)):
        transcript, reference, recognised, times = case
        assert rows == expected_rows(reference, recognised, times), (transcript, recognised)


@pytest.mark.parametrize("search", SEARCHES)
def test_short_lists_with_many_repeats(search):
    rng = random.Random(7)
    check([make_case(rng, 30) for _ in range(4000)], search)


@pytest.mark.parametrize("search", SEARCHES)
def test_longer_lists(search):
    rng = random.Random(11)
    check([make_case(rng, 400) for _ in range(60)], search)


@pytest.mark.parametrize("search", SEARCHES)
def test_periodic_lists(search):
    """Few distinct words in short cycles: many equal runs, deep splitting."""
    rng = random.Random(13)
    cases = []
    for _ in range(40):
        words = rng.sample(VOCABULARY, rng.randint(1, 3))
        reference = [words[k % len(words)] for k in range(rng.randint(0, 300))]
        stretch = rng.choice([1, 2])
        recognised = [words[(k // stretch) % len(words)] for k in range(rng.randint(1, 300))]
        if rng.random() < 0.5:
            recognised = mutated(recognised, words, rng, 0.1)
        transcript = " ".join(reference)
        cases.append((transcript, reference, recognised, [(k * 0.5, k * 0.5 + 0.25) for k in range(len(recognised))]))
    check(cases, search)


@pytest.mark.parametrize("search", SEARCHES)
def test_the_worked_examples_agree(search):
    cases = []
    for reference, recognised in [
        ("a b c", "a c"),
        ("a c", "a x c"),
        ("the cat the", "the"),
        ("i have 7 cats", "i have seven cats"),
        ("07", "seven"),
        ("", "a b"),
    ]:
        words = recognised.split()
        cases.append((reference, reference.split(), words, [(i + 1.0, i + 1.5) for i in range(len(words))]))
    check(cases, search)
