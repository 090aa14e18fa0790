"""Events, support, alignment and the presented outcome, on hand-made posteriors (no model)."""

import math

import numpy as np
import pytest

import assess

V = 42


def event(probabilities, classes=V):
    """A hand-made posterior: {symbol: probability}, the rest 0 (float64, so 0.35 stays exact)."""
    vector = np.zeros(classes)
    for symbol, value in probabilities.items():
        vector[assess.VOCAB[symbol]] = value
    return vector


def heard(*symbols):
    """Certain events, one per symbol."""
    return np.array([event({symbol: 1.0}) for symbol in symbols])


def parse(text):
    result = assess.reference(text)
    assert result is not None, text
    return result


def cells(result):
    return [(cell["target"], cell["detected"], cell["match"]) for cell in result["alignment"]]


# ---------------------------------------------------------------------------
# events


def scores_for(frame_classes, strength=8.0):
    """Frame scores whose per-frame winner is the given class index."""
    scores = np.zeros((len(frame_classes), V), dtype=np.float32)
    for row, index in enumerate(frame_classes):
        scores[row, index] = strength
    return scores


def test_events_softmax_and_run_means():
    k, t, pad = assess.VOCAB["k"], assess.VOCAB["t"], assess.VOCAB["[PAD]"]
    scores = scores_for([pad, k, k, pad, k, t, t, t])
    scores[2, k] = 4.0  # a weaker frame in the first k run
    evidence = assess.events(scores)
    assert evidence.dtype == np.float32
    assert evidence.shape == (3, V)  # k, k again after a blank, t
    softmax = np.exp(scores - scores.max(axis=1, keepdims=True))
    softmax /= softmax.sum(axis=1, keepdims=True)
    np.testing.assert_allclose(evidence[0], softmax[1:3].mean(axis=0), rtol=1e-6)
    np.testing.assert_allclose(evidence[1], softmax[4], rtol=1e-6)
    np.testing.assert_allclose(evidence[2], softmax[5:8].mean(axis=0), rtol=1e-6)
    np.testing.assert_allclose(evidence.sum(axis=1), 1.0, rtol=1e-6)


@pytest.mark.parametrize("special", ["[PAD]", "[UNK]", " ", "|"])
def test_events_drop_runs_of_special_classes(special):
    index = assess.VOCAB[special]
    assert assess.events(scores_for([index] * 5)).shape == (0, V)


def test_events_of_no_frames():
    assert assess.events(np.zeros((0, V), dtype=np.float32)).shape == (0, V)


def test_events_tie_goes_to_the_lowest_index():
    scores = np.zeros((2, V), dtype=np.float32)
    scores[:, assess.VOCAB["k"]] = 5.0
    scores[:, assess.VOCAB["t"]] = 5.0  # t has the higher index
    evidence = assess.events(scores)
    assert len(evidence) == 1
    assert assess.detected_symbols(evidence) == ["k"]


def test_events_split_on_every_class_change():
    k, t = assess.VOCAB["k"], assess.VOCAB["t"]
    assert assess.detected_symbols(assess.events(scores_for([k, t, k, t]))) == ["k", "t", "k", "t"]


# ---------------------------------------------------------------------------
# support

CREDIT = {
    "ɪ": ["i", "ɛ"], "i": ["ɪ"], "ɛ": ["æ", "ɪ"], "æ": ["ɛ"], "ɑ": ["ə"],
    "ə": ["ɑ", "ɝ"], "u": ["ʊ"], "ʊ": ["u"], "ɝ": ["ə"],
}


@pytest.mark.parametrize("phone", sorted(set(assess.VOCAB) - set(assess.SPECIAL_SYMBOLS)))
def test_support_takes_credit_only_from_near_vowels(phone):
    for other in assess.VOCAB:
        if other == phone:
            continue
        value = assess.support(event({phone: 0.2, other: 0.6}), phone)
        expected = 0.2 + 0.45 * 0.6 if other in CREDIT.get(phone, []) else 0.2
        assert value == pytest.approx(expected, abs=1e-12), other


def test_support_adds_in_table_order_and_caps_at_one():
    assert assess.support(event({"ɪ": 0.1, "i": 0.2, "ɛ": 0.3}), "ɪ") == (0.1 + 0.45 * 0.2) + 0.45 * 0.3
    assert assess.support(event({"ɛ": 0.9, "æ": 0.5}), "ɛ") == 1.0
    assert assess.support(event({"k": 1.0}), "k") == 1.0


def test_support_table_agrees_with_support():
    rng = np.random.default_rng(7)
    evidence = rng.dirichlet(np.ones(V), size=9).astype(np.float32)
    phones = ["ɪ", "ɛ", "ə", "k", "ʧ", "u", "ɝ"]
    table = assess.support_table(phones, evidence)
    for row, phone in zip(table, phones):
        assert row == [assess.support(item, phone) for item in evidence]


# ---------------------------------------------------------------------------
# align

def consonants(*phones):
    """A variant of consonant phones in one group (align takes phones and groups as they come)."""
    return list(phones), [assess.Group(0, len(phones), "".join(phones))]


def test_align_pair_wins_a_tie_against_missing():
    # One k heard for two k: pairing it with the second phone costs as much as with the first.
    phones, groups = consonants("k", "k")
    result = assess.align(phones, groups, heard("k"))
    assert cells(result) == [("k", None, False), ("k", "k", True)]


def test_align_pair_wins_a_tie_against_extra():
    phones, groups = consonants("k")
    result = assess.align(phones, groups, heard("k", "k"))
    assert cells(result) == [(None, "k", False), ("k", "k", True)]
    assert result["score"] == 50  # the extra sound, before the first phone, is charged to it


def test_align_missing_wins_a_tie_against_extra():
    # Supports worked out so that at the last cell a missing sound and an extra sound both cost
    # 2.75 and a pair 3.0: the missing sound is taken, and the trace-back goes on from there.
    phones, groups = consonants("k", "t", "p")
    evidence = np.array([event({"t": 0.25}), event({"k": 0.25, "p": 1.0}), event({"t": 1.0})])
    result = assess.align(phones, groups, evidence)
    assert cells(result) == [(None, "t", False), ("k", "p", False), ("t", "t", True), ("p", None, False)]
    # qualities 0.25, 1, 0 with one extra sound charged to k: 100 * 1.25 / 4
    assert result["score"] == round(100 * 1.25 / 4)
    assert result["anchors"] == 1 and result["length"] == 3


def test_align_without_events_misses_every_phone():
    p = parse("ˈkæt")
    result = assess.align(p.phones, p.groups, np.zeros((0, V)))
    assert cells(result) == [("k", None, False), ("æ", None, False), ("t", None, False)]
    assert result["score"] == 0 and result["anchors"] == 0


def test_align_extra_sound_before_the_first_phone_lowers_the_first_syllable():
    p = parse("kæ.tɪ")
    result = assess.align(p.phones, p.groups, heard("s", "k", "æ", "t", "ɪ"))
    assert cells(result)[0] == (None, "s", False)
    assert [syllable["score"] for syllable in result["syllables"]] == [67, 100]  # 200 / 3, 200 / 2
    assert result["score"] == 80  # 400 / 5


def test_align_extra_sound_is_charged_to_the_phone_before_it():
    p = parse("kæ.tɪ")
    result = assess.align(p.phones, p.groups, heard("k", "æ", "s", "t", "ɪ"))
    assert cells(result)[2] == (None, "s", False)
    assert [syllable["score"] for syllable in result["syllables"]] == [67, 100]
    result = assess.align(p.phones, p.groups, heard("k", "æ", "t", "ɪ", "s"))
    assert [syllable["score"] for syllable in result["syllables"]] == [100, 67]


def test_align_substitution_scores_the_support():
    p = parse("ˈkɪt")
    result = assess.align(p.phones, p.groups, heard("k", "i", "t"))
    assert cells(result) == [("k", "k", True), ("ɪ", "i", False), ("t", "t", True)]
    assert result["score"] == round(100 * 2.45 / 3)
    assert result["anchors"] == 3


@pytest.mark.parametrize("last_quality, expected", [
    (0.5, 88),  # 87.5 -> 88
    (0.0, 62),  # qualities 1, 1, 0.5, 0: 62.5 -> 62
])
def test_scores_round_exact_halves_to_even(last_quality, expected):
    phones, groups = consonants("k", "t", "p", "s")
    if last_quality:
        evidence = [event({"k": 1}), event({"t": 1}), event({"p": 1}), event({"s": 0.5, "[PAD]": 0.5})]
    else:
        evidence = [event({"k": 1}), event({"t": 1}), event({"p": 0.5, "[PAD]": 0.5}), event({"f": 1})]
    result = assess.align(phones, groups, np.array(evidence))
    assert result["score"] == expected
    assert result["syllables"][0]["score"] == expected


def test_syllable_scores_round_exact_halves_to_even():
    p = parse("kæ.tɪ")  # syllables kæ and tɪ
    evidence = np.array([event({"k": 1}), event({"æ": 0.25, "[PAD]": 0.75}),
                         event({"t": 1}), event({"ɪ": 0.75, "[PAD]": 0.25})])
    result = assess.align(p.phones, p.groups, evidence)
    assert [syllable["score"] for syllable in result["syllables"]] == [62, 88]  # 62.5, 87.5
    assert result["score"] == 75


# ---------------------------------------------------------------------------
# outcome


def variant_of(n):
    """A parseable variant of n phones: one vowel and n - 1 consonants."""
    return "æ" + "t" * (n - 1)


def graded(n, anchors, weak=0.3499):
    """Events pairing each phone in turn: the first `anchors` with quality 0.35, the rest just below."""
    symbols = ["æ"] + ["t"] * (n - 1)
    return np.array([event({symbol: 0.35 if index < anchors else weak, "[PAD]": 0.6})
                     for index, symbol in enumerate(symbols)])


@pytest.mark.parametrize("n, required", [(1, 1), (2, 2), (6, 2), (7, 3), (11, 4)])
def test_reliability_gate(n, required):
    assert assess.required_anchors(n) == required
    assert assess.required_anchors(n) == max(min(2, n), math.ceil(3 * n / 10))
    variants = [parse(variant_of(n))]
    withheld = assess.outcome(variants, graded(n, required - 1))
    assert withheld["score"] is None
    assert all(syllable["score"] is None for syllable in withheld["syllables"])
    shown = assess.outcome(variants, graded(n, required))
    assert shown["score"] is not None
    assert all(syllable["score"] is not None for syllable in shown["syllables"])


@pytest.mark.parametrize("n", range(1, 20))
def test_required_anchors_table(n):
    expected = 1 if n == 1 else 2 if n <= 6 else 3 if n <= 10 else 4 if n <= 13 else math.ceil(3 * n / 10)
    assert assess.required_anchors(n) == expected


def test_outcome_keeps_the_best_variant():
    variants = [parse("ˈkɑt"), parse("ˈkæt")]
    result = assess.outcome(variants, heard("k", "æ", "t"))
    assert result["score"] == 100
    assert result["syllables"] == [{"ipa": "ˈkæt", "score": 100}]


def test_outcome_takes_the_first_of_equal_scores():
    variants = [parse("ˈkɑt"), parse("ˈkɪt")]  # each misses the heard æ with no credit
    result = assess.outcome(variants, heard("k", "æ", "t"))
    assert result["syllables"][0]["ipa"] == "ˈkɑt"
    assert [cell["target"] for cell in result["alignment"]] == ["k", "ɑ", "t"]


def test_outcome_relabels_targets_and_shows_display_forms():
    variants = [parse("ˈtʃeɡ.ˈdʒɔːr")]
    result = assess.outcome(variants, heard("ʧ", "ɛ", "g", "ʤ", "ɑ", "ɹ"))
    assert result["alignment"] == [
        {"target": "tʃ", "detected": "tʃ", "match": True},
        {"target": "e", "detected": "ɛ", "match": True},
        {"target": "ɡ", "detected": "ɡ", "match": True},
        {"target": "dʒ", "detected": "dʒ", "match": True},
        {"target": "ɔː", "detected": "ɑ", "match": True},
        {"target": "r", "detected": "ɹ", "match": True},
    ]
    assert [syllable["ipa"] for syllable in result["syllables"]] == ["ˈtʃeɡ", "ˈdʒɔːr"]
    assert list(result) == ["score", "syllables", "alignment"]


def test_outcome_shows_a_class_without_symbol_as_question_mark():
    evidence = np.array([event({"k": 1}, classes=V + 1), event({}, classes=V + 1), event({"t": 1}, classes=V + 1)])
    evidence[1, V] = 1.0
    result = assess.outcome([parse("ˈkæt")], evidence)
    assert cells(result) == [("k", "k", True), ("æ", "?", False), ("t", "t", True)]


def test_outcome_without_events():
    result = assess.outcome([parse("ˈwɔːtər"), parse("ˈkæt")], np.zeros((0, V)))
    assert result == {
        "score": None,
        "syllables": [{"ipa": "ˈwɔː", "score": None}, {"ipa": "tər", "score": None}],
        "alignment": [{"target": "w", "detected": None, "match": False},
                      {"target": "ɔː", "detected": None, "match": False},
                      {"target": "t", "detected": None, "match": False},
                      {"target": "ər", "detected": None, "match": False}],
    }


@pytest.mark.parametrize("seed", range(20))
def test_scores_stay_between_0_and_100(seed):
    rng = np.random.default_rng(seed)
    evidence = rng.dirichlet(np.full(V, 0.1), size=int(rng.integers(0, 12)))
    result = assess.align(*parse("ˈɛkstrə")[:2], evidence)
    assert 0 <= result["score"] <= 100
    assert all(0 <= syllable["score"] <= 100 for syllable in result["syllables"])
