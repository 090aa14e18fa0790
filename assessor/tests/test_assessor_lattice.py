"""The carried scorer's arithmetic on hand-made posteriors (no model): the CTC likelihoods with
their filler frames against a plain sum over every state path, and what one listening derives."""

import itertools
import json
import math
import os

import numpy as np
import pytest

import assess
from assessor_harness import PRONUNCIATION_TOOLS


def brute_likelihood(log_posteriors, blank, sequence, filler):
    """Sums the probability of every state path of the lattice, one path at a time."""
    n = len(sequence)
    states = 2 * n + 3
    emission = np.empty((len(log_posteriors), states))
    emission[:, 0] = emission[:, -1] = filler
    emission[:, 1:-1:2] = blank[:, None]
    for k, label in enumerate(sequence):
        emission[:, 2 + 2 * k] = log_posteriors[:, label]

    def may_skip_to(state):
        if state == 2 or state == states - 1:
            return True  # past the first blank into the first phone, or past the last into the filler
        if state % 2 == 0 and 4 <= state <= 2 * n:
            k = state // 2 - 1
            return sequence[k] != sequence[k - 1]
        return False

    total = 0.0
    for path in itertools.product(range(states), repeat=len(log_posteriors)):
        if path[0] > 2 or path[-1] < states - 3:
            continue
        if any(not (b == a or b == a + 1 or (b == a + 2 and may_skip_to(b))) for a, b in zip(path, path[1:])):
            continue
        total += math.exp(sum(emission[t, s] for t, s in enumerate(path)))
    return math.log(total)


def sequence_likelihoods(log_posteriors, blank, sequences, filler):
    """The lattice's likelihood of each sequence, from its forward table and again from its backward
    table, which must agree."""
    totals = []
    for sequence in sequences:
        forward, backward = assess.lattice_tables(log_posteriors, blank, np.asarray(sequence, dtype=np.int64), filler)
        total = assess.log_sum(forward[-1, -3:], axis=0)
        assert assess.log_sum(backward[0, :3], axis=0) == pytest.approx(total, rel=1e-12) or total < -1e20
        totals.append(total)
    return np.array(totals)


def posteriors(frames, classes=5, seed=0):
    rng = np.random.default_rng(seed)
    scores = rng.normal(0, 2, (frames, classes))
    return scores - np.log(np.exp(scores).sum(axis=1, keepdims=True))


@pytest.mark.parametrize("sequences, frames", [
    ([[2]], 4),
    ([[2, 3], [3, 2], [4, 4]], 5),  # a repeated phone needs a blank between its two frames
    ([[2, 3, 2]], 5),
    ([[]], 3),  # the word with its only phone left out
])
def test_likelihoods_equal_the_sum_over_every_path(sequences, frames):
    log_posteriors = posteriors(frames)
    blank = log_posteriors[:, 0]
    got = sequence_likelihoods(log_posteriors, blank, sequences, -2.5)
    want = [brute_likelihood(log_posteriors, blank, sequence, -2.5) for sequence in sequences]
    np.testing.assert_allclose(got, want, rtol=1e-9)


def test_a_sequence_longer_than_the_frames_allow_is_impossible():
    log_posteriors = posteriors(3)
    got = sequence_likelihoods(log_posteriors, log_posteriors[:, 0], [[2, 2, 2]], -2.5)
    assert got[0] < -1e20
    assert assess.frames_needed(np.array([2, 2, 2])) == 5 and assess.frames_needed(np.array([2, 3, 2])) == 3


def frames_of(*symbols, certainty=0.97):
    """Log posteriors of frames that each hear one symbol (or the blank) nearly for sure."""
    rows = []
    for symbol in symbols:
        row = np.full(len(assess.VOCAB), (1 - certainty) / (len(assess.VOCAB) - 1))
        row[assess.VOCAB[symbol]] = certainty
        rows.append(np.log(row))
    return np.array(rows)


def lattice():
    blanks = assess.SCORER_BLANKS
    classes = np.array(sorted(index for symbol, index in assess.VOCAB.items() if symbol not in blanks))
    return assess.Lattice(classes=classes, blanks=np.array([assess.VOCAB[s] for s in blanks]), filler=-3.0)


def test_one_listening_prefers_what_was_said_and_names_what_replaced_a_phone():
    grid = lattice()
    heard = frames_of("[PAD]", "k", "[PAD]", "ɪ", "[PAD]", "t", "[PAD]")  # "kit" where "cat" was expected
    listening = assess.listen(heard, ["k", "æ", "t"], grid)
    position = {int(index): column for column, index in enumerate(grid.classes)}
    # For k and t nothing explains the frames better than the phone itself; for æ, ɪ does.
    for k, phone in ((0, "k"), (2, "t")):
        assert listening.likelihood > listening.substitutions[k].max()
        assert listening.likelihood > listening.deletions[k]
    assert listening.substitutions[1].argmax() == position[assess.VOCAB["ɪ"]]
    assert listening.substitutions[1].max() > listening.likelihood + 5
    # A phone's own class is never its own rival.
    assert listening.substitutions[0][position[assess.VOCAB["k"]]] < -1e20


def test_a_neighbouring_sound_before_the_word_is_taken_by_the_filler():
    grid = lattice()
    alone = assess.listen(frames_of("[PAD]", "k", "[PAD]", "æ", "t", "[PAD]"), ["k", "æ", "t"], grid)
    framed = assess.listen(frames_of("s", "[PAD]", "k", "[PAD]", "æ", "t", "[PAD]"), ["k", "æ", "t"], grid)
    # One frame of another word costs about the filler's price, not the word's plausibility.
    assert framed.likelihood == pytest.approx(alone.likelihood + grid.filler, abs=0.5)


def test_the_phone_evidence_pools_both_listenings_and_keeps_its_shape():
    grid = lattice()
    first = assess.listen(frames_of("[PAD]", "k", "[PAD]", "æ", "t", "[PAD]"), ["k", "æ", "t"], grid)
    second = assess.listen(frames_of("[PAD]", "k", "æ", "[PAD]", "t", "[PAD]"), ["k", "æ", "t"], grid)
    inputs, goodness, word = assess.phone_evidence(["k", "æ", "t"], [first, second], grid.classes, 8.0)
    assert inputs.shape == (3, assess.phone_input_width(len(grid.classes)))
    alone, _, _ = assess.phone_evidence(["k", "æ", "t"], [first], grid.classes, 8.0)
    other, _, _ = assess.phone_evidence(["k", "æ", "t"], [second], grid.classes, 8.0)
    np.testing.assert_allclose(inputs[:, :3], np.maximum((alone[:, :3] + other[:, :3]) / 2, -8.0))
    assert (goodness <= 0).all() and (goodness >= -8).all()
    assert word[4] == pytest.approx(math.log(3))


@pytest.mark.parametrize("symbols, frames, pauses", [
    (("k", "[PAD]", "æ", "t"), [1, 1, 1], [1, 0, 0]),
    (("[PAD]", "k", "k", "æ", "[PAD]", "[PAD]", "t"), [2, 1, 1], [0, 2, 0]),
    # Silence after the word is no pause of its last phone, however long.
    (("k", "æ", "t") + ("[PAD]",) * 12, [1, 1, 1], [0, 0, 0]),
])
def test_the_lattice_times_each_phone_and_the_pause_after_it(symbols, frames, pauses):
    heard = frames_of(*symbols, certainty=0.999)
    timing = assess.listen(heard, ["k", "æ", "t"], lattice()).timing
    np.testing.assert_allclose(np.exp(timing[:, 0]) - 0.5, frames, atol=0.05)
    np.testing.assert_allclose(np.exp(timing[:, 1]) - 0.5, pauses, atol=0.05)
    # A phone heard for sure stands far above every other class over its frames.
    assert (timing[:, 2] > -0.01).all() and (timing[:, 3] > 5).all()
    spoken = sum(frames) + sum(pauses)
    np.testing.assert_allclose(timing[:, 4], np.log((np.array(frames) + 0.5) / (spoken + 0.5)), atol=0.05)


def test_what_a_cut_takes_in_around_the_word_leaves_its_timing_alone():
    """A word cut from a reading brings the ends of its neighbours: the fillers take them, and each
    phone's timing figures (its share of the word among them) stay what they are in the word alone."""
    grid = lattice()
    word = ("k", "[PAD]", "æ", "[PAD]", "[PAD]", "t")

    def timing(*symbols):
        heard = assess.listen(frames_of(*symbols, certainty=0.999), ["k", "æ", "t"], grid)
        inputs, _, _ = assess.phone_evidence(["k", "æ", "t"], [heard], grid.classes, 8.0)
        return inputs[:, -3 * assess.TIMING_WIDTH:]

    np.testing.assert_allclose(timing("s", "ɪ", "s", "[PAD]", *word, "[PAD]", "ɪ", "s"), timing(*word), atol=0.05)


@pytest.mark.parametrize("canonical, frames", [([2], 4), ([2, 3], 6), ([2, 2, 3], 7), ([4, 3, 4, 1], 9)])
def test_replacing_a_phone_equals_the_lattice_of_the_replaced_word(canonical, frames):
    """The forward-backward shortcut against a full forward pass over each replaced sequence,
    including replacements by a neighbour's class (which then needs a blank between them)."""
    log_posteriors = posteriors(frames, classes=6, seed=frames)
    blank = log_posteriors[:, 0]
    classes = np.arange(1, 6)
    canonical = np.array(canonical)
    forward, backward = assess.lattice_tables(log_posteriors, blank, canonical, -2.0)
    replaced = assess.substitution_likelihoods(log_posteriors, forward, backward, canonical, classes)
    for k in range(len(canonical)):
        sequences = np.repeat(canonical[None, :], len(classes), axis=0)
        sequences[:, k] = classes
        np.testing.assert_allclose(replaced[k], sequence_likelihoods(log_posteriors, blank, sequences, -2.0),
                                   rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("canonical, frames", [
    ([2], 3),  # the word without its only phone: fillers and the blank alone
    ([2, 3], 5),
    ([3, 2, 3], 6),  # leaving out the middle puts two equal phones side by side
    ([2, 2, 3], 6),
    ([4, 3, 4, 1, 2], 8),
    ([2, 3, 2, 3], 4),  # as many frames as phones: the shorter words fit, some only just
    ([2, 3, 2], 2),  # too few frames for the word itself, not for every word without a phone
])
def test_leaving_out_a_phone_equals_the_lattice_of_the_shorter_word(canonical, frames):
    log_posteriors = posteriors(frames, classes=6, seed=frames + len(canonical))
    blank = log_posteriors[:, 0]
    canonical = np.array(canonical)
    forward, backward = assess.lattice_tables(log_posteriors, blank, canonical, -2.0)
    got = assess.deletion_likelihoods(forward, backward, canonical)
    want = sequence_likelihoods(log_posteriors, blank, [np.delete(canonical, k) for k in range(len(canonical))], -2.0)
    possible = want > -1e20
    np.testing.assert_allclose(got[possible], want[possible], rtol=1e-9, atol=1e-9)
    assert (got[~possible] < -1e20).all()


@pytest.mark.parametrize("likelihood, substitution, fits", [
    (-250.0, -260.0, True),
    (assess.FLOOR_LOG, -260.0, False),  # no path through the lattice
    (assess.FLOOR_LOG - 300.0, -260.0, False),  # the floor with a path's costs added
    (2 * assess.FLOOR_LOG, -260.0, False),
    (float("nan"), -260.0, False),
    (-math.inf, -260.0, False),
    (math.inf, -260.0, False),
    (-250.0, float("nan"), False),
])
def test_a_likelihood_at_the_floor_or_no_number_means_the_variant_does_not_fit(likelihood, substitution, fits):
    listening = assess.Listening(likelihood=likelihood, substitutions=np.full((3, 4), substitution),
                                 deletions=np.full(3, -270.0), frames=20, free=-10.0,
                                 timing=np.zeros((3, 4)), held=np.zeros((20, 3)))
    assert assess.aligned(listening) is fits


@pytest.fixture(scope="module")
def scorer():
    with open(os.path.join(PRONUNCIATION_TOOLS, "scorer.json"), encoding="utf-8") as stream:
        return assess.CarriedScorer(json.load(stream))


def withheld(variants):
    return assess.outcome(assess.usable_variants(variants), np.zeros((0, len(assess.SYMBOLS))))


def ruled_out(scores, symbol):
    scores = scores.copy()
    scores[:, assess.VOCAB[symbol]] = -math.inf
    return scores


CAT = frames_of("[PAD]", "k", "[PAD]", "æ", "t", "[PAD]")
SHORT = {  # both listenings' scores, where "kæt" does not fit; whether "kæ" does
    "fewer frames than phones": (frames_of("k", "æ"), frames_of("k", "æ"), True),
    "the second listening a frame short": (frames_of("k", "æ", "t"), frames_of("k", "æ"), True),
    "scores that are no numbers": (CAT, np.where(np.arange(len(CAT))[:, None] == 2, np.nan, CAT), False),
    "a phone the model rules out everywhere": (ruled_out(CAT, "t"), CAT, False),
}


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("case", SHORT)
def test_a_variant_that_does_not_fit_the_listenings_is_not_scored(scorer, case):
    first, second, shorter_fits = SHORT[case]
    embeddings = [np.zeros((len(scores), scorer.embedding_width())) for scores in (first, second)]
    assert scorer.assess(assess.usable_variants(["ˈkæt"]), first, second, embeddings) == withheld(["ˈkæt"])
    both = scorer.assess(assess.usable_variants(["ˈkæt", "ˈkæ"]), first, second, embeddings)
    if shorter_fits:
        # The variant that fits is scored as it would be alone.
        alone = scorer.assess(assess.usable_variants(["ˈkæ"]), first, second, embeddings)
        assert alone["score"] is not None and both == alone
    else:
        assert both == withheld(["ˈkæt", "ˈkæ"])


def test_each_phone_takes_the_embedding_of_the_frames_the_lattice_gives_it():
    """The lattice's frames of "kæt" pick out each phone's frames of the encoder, which has two
    frames fewer at the end: the recogniser's last frames take the encoder's last."""
    heard = assess.listen(frames_of("[PAD]", "k", "k", "[PAD]", "æ", "æ", "æ", "t", "[PAD]", certainty=0.999),
                          ["k", "æ", "t"], lattice())
    embedding = np.zeros((7, 3))
    embedding[1:3, 0] = 1.0  # k's frames
    embedding[4:7, 1] = 1.0  # æ's frames
    embedding[6, 2] = 1.0  # the encoder's last frame, which t's frame (7) takes
    np.testing.assert_allclose(assess.pooled_embedding(embedding, heard.held),
                               [[1, 0, 0], [0, 1, 1 / 3], [0, 1, 1]], atol=0.02)


def test_each_phone_takes_the_mean_of_its_embeddings_in_both_listenings():
    """The second listening, on the grid moved by half a frame, gives k one frame more: each
    listening's embedding is pooled over its own lattice's frames, and the two are averaged."""
    phones = ["k", "æ", "t"]
    listenings = [assess.listen(frames_of(*layout, certainty=0.999), phones, lattice())
                  for layout in (("k", "æ", "t"), ("k", "k", "æ", "t"))]
    embeddings = [np.eye(3), np.array([[1.0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]])]
    np.testing.assert_allclose(assess.both_pooled(embeddings, listenings),
                               [[1, 0, 0], [0, 1, 0], [0, 0, 1]], atol=0.02)


def test_the_classifier_of_sounds_says_how_well_each_phone_sounds_like_itself():
    """Two classes at opposite corners: an embedding at a phone's own corner stands far above the
    other class, one at the other corner far below it, and each row carries its neighbours' figures."""
    width, axes = 4, 2
    centres = np.array([[3.0, 0, 0, 0], [-3.0, 0, 0, 0]])
    sounds = (np.zeros(width), np.ones(width), centres.T, -0.5 * (centres ** 2).sum(axis=1),
              np.zeros(width), np.eye(width)[:, :axes])
    embedded = np.array([[3.0, 1, 0, 0], [3.0, 0, 2, 0], [-3.0, 0, 0, 5]])
    evidence = assess.sound_evidence(sounds, embedded, np.array([0, 1, 1]))
    assert evidence.shape == (3, assess.sound_input_width(axes))
    mine, margin = evidence[:, 0], evidence[:, 1]
    assert mine[0] > -1e-3 and mine[2] > -1e-3 and mine[1] < -10
    assert margin[0] > 10 and margin[2] > 10 and margin[1] < -10
    np.testing.assert_allclose(evidence[:, 2:4], embedded[:, :axes])
    np.testing.assert_allclose(evidence[1, 4:6], evidence[0, :2])  # the phone before
    np.testing.assert_allclose(evidence[1, 6:8], evidence[2, :2])  # the phone after
    np.testing.assert_allclose(evidence[0, 4:6], 0.0)  # none before the first
