"""Keying alignments and merging the second listening pass into the first (no model)."""

import copy

import pytest

import assess


def cell(target, detected, match=None):
    if match is None:
        match = target is not None and detected is not None and target == detected
    return {"target": target, "detected": detected, "match": match}


def result(cells, score=80, syllables=(("ˈkæt", 80),)):
    return {
        "score": score,
        "syllables": [{"ipa": ipa, "score": value} for ipa, value in syllables],
        "alignment": cells,
    }


def uncertain(target):
    return {"target": target, "detected": None, "match": False, "uncertain": True}


def test_indexed_alignment_keys():
    cells = [cell(None, "s"), cell(None, "f"), cell("k", "k"), cell(None, "s"), cell("æ", "æ"),
             cell("t", "t"), cell(None, "s"), cell(None, "z")]
    keys = [key for key, _ in assess.indexed_alignment(cells)]
    assert keys == [(0, 1), (0, 2), (0, 0), (1, 1), (1, 0), (2, 0), (3, 1), (3, 2)]
    assert [item for _, item in assess.indexed_alignment(cells)] == cells


def test_same_symbols_everywhere_keep_the_first_result():
    first = result([cell("k", "k"), cell("æ", "ɛ"), cell("t", "t")], score=70)
    second = result([cell("k", "k"), cell("æ", "ɛ"), cell("t", "t")], score=70)
    expected = copy.deepcopy(first)
    assert assess.verify_differences(first, second) == expected
    assert "partial" not in first


def test_a_different_vowel_becomes_uncertain():
    first = result([cell("k", "k"), cell("æ", "ɛ"), cell("t", "t")], syllables=(("ˈkæ", 50), ("t", 100)))
    second = result([cell("k", "k"), cell("æ", "ɪ"), cell("t", "t")], syllables=(("ˈkæ", 50), ("t", 100)))
    merged = assess.verify_differences(first, second)
    assert merged is first
    assert merged["alignment"] == [cell("k", "k"), uncertain("æ"), cell("t", "t")]
    assert merged["score"] is None
    assert [syllable["score"] for syllable in merged["syllables"]] == [None, None]
    assert merged["partial"] is True
    assert list(merged) == ["score", "syllables", "alignment", "partial"]
    assert list(merged["alignment"][1]) == ["target", "detected", "match", "uncertain"]


def test_an_extra_sound_heard_only_first_is_uncertain():
    first = result([cell("k", "k"), cell("æ", "æ"), cell(None, "s"), cell("t", "t")])
    second = result([cell("k", "k"), cell("æ", "æ"), cell("t", "t")], score=100)
    merged = assess.verify_differences(first, second)
    assert merged["alignment"] == [cell("k", "k"), cell("æ", "æ"), uncertain(None), cell("t", "t")]
    assert merged["partial"] is True and merged["score"] is None


def test_an_extra_sound_heard_only_second_is_placed_before_its_target():
    first = result([cell("k", "k"), cell("æ", "ɑ"), cell("t", "t")])
    second = result([cell("k", "k"), cell(None, "s"), cell(None, "f"), cell("æ", "ɑ"), cell("t", "t")])
    merged = assess.verify_differences(first, second)
    assert merged["alignment"] == [cell("k", "k"), uncertain(None), uncertain(None), cell("æ", "ɑ"),
                                   cell("t", "t")]
    assert merged["partial"] is True


def test_extra_sounds_after_the_last_target_come_last():
    first = result([cell("k", "k"), cell(None, "s")])
    second = result([cell(None, "f"), cell("k", "k"), cell(None, "s"), cell(None, "z")])
    merged = assess.verify_differences(first, second)
    assert merged["alignment"] == [uncertain(None), cell("k", "k"), cell(None, "s"), uncertain(None)]


def test_a_sound_both_runs_missed_agrees():
    first = result([cell("k", "k"), cell("æ", None), cell("t", "t")])
    second = result([cell("k", "k"), cell("æ", None), cell("t", "t")])
    merged = assess.verify_differences(first, second)
    assert merged["alignment"] == [cell("k", "k"), cell("æ", None), cell("t", "t")]
    assert merged["score"] == 80 and "partial" not in merged


def test_a_missed_sound_against_a_heard_one_is_uncertain():
    first = result([cell("k", "k"), cell("æ", None), cell("t", "t")])
    second = result([cell("k", "k"), cell("æ", "æ"), cell("t", "t")])
    merged = assess.verify_differences(first, second)
    assert merged["alignment"][1] == uncertain("æ")


def test_match_keeps_the_first_value_when_both_agree():
    # A relabelled cell can show target e, detected ɛ and match true; agreement keeps it so.
    first = result([cell("e", "ɛ", True), cell("t", "ɪ", False)])
    second = result([cell("e", "ɛ", True), cell("t", "ɪ", False)])
    assert assess.verify_differences(first, second)["alignment"] == [cell("e", "ɛ", True), cell("t", "ɪ", False)]


@pytest.mark.parametrize("first_score, second_score", [(None, 80), (80, None), (None, None)])
def test_withheld_scores_mean_not_enough_audio(first_score, second_score):
    first = result([cell("k", "k"), cell("æ", "ɛ"), cell("t", "t")], score=first_score)
    second = result([cell("k", "k"), cell("æ", "ɛ"), cell("t", "t")], score=second_score)
    merged = assess.verify_differences(first, second)
    assert merged["score"] is None
    assert merged["syllables"][0]["score"] is None
    assert merged["partial"] is False
    assert merged["alignment"] == [cell("k", "k"), cell("æ", "ɛ"), cell("t", "t")]


def test_second_run_without_events():
    first = result([cell("k", "k"), cell("æ", "ɛ"), cell("t", "t")])
    second = result([cell("k", None), cell("æ", None), cell("t", None)], score=None)
    merged = assess.verify_differences(first, second)
    assert merged["partial"] is False and merged["score"] is None
    assert all(item.get("uncertain") for item in merged["alignment"])


def test_every_cell_uncertain_is_not_partial():
    first = result([cell("k", "k"), cell("æ", "ɛ")])
    second = result([cell("k", "t"), cell("æ", "ɪ")])
    merged = assess.verify_differences(first, second)
    assert merged["alignment"] == [uncertain("k"), uncertain("æ")]
    assert merged["partial"] is False and merged["score"] is None


def test_confirmed_cells_without_detected_sound_are_not_partial():
    # Only a confirmed cell with a target and a detected sound makes the result partial.
    first = result([cell("k", None), cell("æ", "ɛ")])
    second = result([cell("k", None), cell("æ", "ɪ")])
    merged = assess.verify_differences(first, second)
    assert merged["partial"] is False
