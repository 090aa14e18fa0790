"""Energy, trimming, the length limit and both listening passes, in process with the real ONNX Runtime
and the stand-in recogniser (samples made exactly, without a codec in between)."""

import shutil

import numpy as np
import pytest

import assess
import wordsound

SILENCE = None


@pytest.fixture
def scripts_folder(tmp_path, model, monkeypatch):
    """A folder standing for the script's own, holding the stand-in model as model.onnx."""
    folder = tmp_path / "bin"
    folder.mkdir()
    shutil.copy(model, folder / "model.onnx")
    monkeypatch.setattr(assess, "FOLDER", str(folder))
    return folder


@pytest.fixture
def modelless_folder(tmp_path, monkeypatch):
    """A script folder with no model anywhere: running the model would fail."""
    folder = tmp_path / "bare" / "bin"
    folder.mkdir(parents=True)
    monkeypatch.setattr(assess, "FOLDER", str(folder))
    return folder


@pytest.fixture
def recognitions(monkeypatch):
    """Counts the model runs of one assess call."""
    calls = []
    real = assess.recognize

    def counting(session, values):
        calls.append(len(values))
        return real(session, values)

    monkeypatch.setattr(assess, "recognize", counting)
    return calls


def word(vocab, *segments):
    return wordsound.samples(list(segments), vocab)


def symbols(result, key):
    return [cell[key] for cell in result["alignment"]]


def tone_blocks(values, amplitude):
    """Samples whose blocks have the given RMS levels (a constant per block has RMS = |level|)."""
    return (np.repeat(np.asarray(values, dtype=np.float64), assess.BLOCK) * amplitude * 32768).astype(np.int16)


# ---------------------------------------------------------------------------
# Block energy and trimming


def test_active_span_keeps_six_blocks_of_context():
    levels = np.zeros(60)
    levels[20:30] = 0.5
    values = tone_blocks(levels, 1.0).astype(np.float32) / 32768
    assert assess.active_span(values) == (320 * 14, 320 * 36)


def test_active_span_is_clipped_to_the_signal_and_keeps_a_final_partial_block():
    levels = np.zeros(8)
    levels[2:7] = 0.5
    values = np.concatenate([tone_blocks(levels, 1.0), np.full(100, 16000, dtype=np.int16)])
    values = values.astype(np.float32) / 32768
    assert assess.active_span(values) == (0, len(values))


@pytest.mark.parametrize("levels, active", [
    ([0.0019] * 10, False),  # below the fixed floor of 0.002
    ([0.0021] * 10, True),
    ([0.5] * 4 + [0.0] * 6, False),  # four active blocks are too few
    ([0.5] * 5 + [0.0] * 5, True),
    ([0.5] * 4 + [0.016] * 3, False),  # 0.016 is below 0.035 x 0.5
    ([0.5] * 4 + [0.018] * 3, True),  # 0.018 is above it
    ([0.5] * 3 + [0.0] * 10 + [0.5] * 2, True),  # active blocks need not be contiguous
])
def test_activity_threshold(levels, active):
    values = tone_blocks(levels, 1.0).astype(np.float32) / 32768
    assert (assess.active_span(values) is not None) == active


@pytest.mark.parametrize("level, designed, scored", [
    (0.0025, True, True),  # a studio's quiet word
    (0.0019, False, True),  # the same word from a laptop microphone 24 dB lower, about
    (0.00025, False, True),
    (0.00015, False, False),  # the converter's noise floor: no sound at all
])
def test_a_model_with_its_own_scorer_gates_only_silence(level, designed, scored):
    values = tone_blocks([level] * 10, 1.0).astype(np.float32) / 32768
    assert (assess.active_span(values) is not None) == designed
    assert (assess.active_span(values, assess.SCORED_MIN_THRESHOLD) is not None) == scored


def test_no_whole_block_is_no_evidence():
    assert assess.active_span(np.full(319, 0.5, dtype=np.float32)) is None


def test_normalise_gives_zero_mean_and_unit_variance():
    rng = np.random.default_rng(3)
    values = (0.1 * rng.standard_normal(16000) + 0.02).astype(np.float32)
    normalised = assess.normalise(values)
    assert normalised.dtype == np.float32
    assert abs(float(normalised.mean())) < 1e-5
    assert float(normalised.var()) == pytest.approx(1.0, rel=1e-4)


# ---------------------------------------------------------------------------
# Evidence thresholds and the model run


def test_silence_gives_every_target_missing_without_the_model(vocab, modelless_folder):
    result = assess.assess(np.zeros(16000, dtype=np.int16), ["ˈwɔːtər", "ˈkæt"])
    assert result == {
        "score": None,
        "syllables": [{"ipa": "ˈwɔː", "score": None}, {"ipa": "tər", "score": None}],
        "alignment": [{"target": target, "detected": None, "match": False} for target in ["w", "ɔː", "t", "ər"]],
    }


@pytest.mark.parametrize("samples", [np.zeros(0, dtype=np.int16), np.full(319, 9000, dtype=np.int16)])
def test_recordings_shorter_than_a_block_give_no_evidence(samples, modelless_folder):
    result = assess.assess(samples, ["ˈkæt"])
    assert result["score"] is None and symbols(result, "detected") == [None, None, None]


def test_four_active_blocks_do_not_run_the_model(vocab, modelless_folder):
    result = assess.assess(word(vocab, (SILENCE, 20), ("æ", 4), (SILENCE, 20)), ["æ"])
    assert result == {"score": None, "syllables": [{"ipa": "æ", "score": None}],
                      "alignment": [{"target": "æ", "detected": None, "match": False}]}


def test_five_active_blocks_run_the_model(vocab, scripts_folder, recognitions):
    result = assess.assess(word(vocab, (SILENCE, 20), ("æ", 5), (SILENCE, 20)), ["æ"])
    assert result == {"score": 100, "syllables": [{"ipa": "æ", "score": 100}],
                      "alignment": [{"target": "æ", "detected": "æ", "match": True}]}
    assert recognitions == [320 * 17]  # five blocks and six of context on either side, one run


def test_five_active_blocks_need_the_model(vocab, modelless_folder):
    with pytest.raises(Exception) as failure:
        assess.assess(word(vocab, (SILENCE, 20), ("æ", 5), (SILENCE, 20)), ["æ"])
    assert not isinstance(failure.value, assess.Rejection)


def test_a_broken_model_is_an_internal_failure(vocab, tmp_path, monkeypatch):
    (tmp_path / "model.onnx").write_bytes(b"not a model")
    monkeypatch.setattr(assess, "FOLDER", str(tmp_path))
    with pytest.raises(Exception) as failure:
        assess.assess(word(vocab, ("æ", 10)), ["æ"])
    assert not isinstance(failure.value, assess.Rejection)


# ---------------------------------------------------------------------------
# The 8-second limit on the trimmed recording


@pytest.mark.parametrize("length, accepted", [(128000, True), (128001, False)])
def test_trimmed_length_limit(vocab, scripts_folder, length, accepted):
    samples = word(vocab, ("æ", 401))[:length]
    if accepted:
        assert assess.assess(samples, ["æ"])["score"] == 100
    else:
        with pytest.raises(assess.Rejection, match="^Read just the selected word and submit again.$"):
            assess.assess(samples, ["æ"])


def test_leading_silence_does_not_count(vocab, scripts_folder):
    samples = word(vocab, (SILENCE, 150), ("k", 100), ("æ", 100), ("t", 100), (SILENCE, 10))  # 3 s + 6 s
    result = assess.assess(samples, ["ˈkæt"])
    assert result["score"] == 100


def test_eight_seconds_of_sound_is_too_long(vocab, modelless_folder):
    with pytest.raises(assess.Rejection, match="^Read just the selected word and submit again.$"):
        assess.assess(word(vocab, (SILENCE, 20), ("æ", 405), (SILENCE, 20)), ["æ"])


def test_no_usable_variant_is_rejected_before_any_audio_work(modelless_folder):
    with pytest.raises(assess.Rejection, match="^No supported reference pronunciation for this word.$"):
        assess.assess(np.zeros(0, dtype=np.int16), ["k" * 120 + "æ", 5, "ˈvɪʒən"])


# ---------------------------------------------------------------------------
# Both passes


def test_every_cell_matching_skips_the_second_pass(vocab, scripts_folder, recognitions):
    result = assess.assess(word(vocab, (SILENCE, 10), ("k", 6), ("æ", 6), ("t", 6), (SILENCE, 10)), ["ˈkæt"])
    assert result == {"score": 100, "syllables": [{"ipa": "ˈkæt", "score": 100}],
                      "alignment": [{"target": t, "detected": t, "match": True} for t in ["k", "æ", "t"]]}
    assert len(recognitions) == 1


def test_a_difference_both_passes_hear_keeps_the_scores(vocab, scripts_folder, recognitions):
    samples = word(vocab, (SILENCE, 10), ("w", 6), ("ɑ", 8), ("t", 5), ("ɪ", 8), ("n", 6), (SILENCE, 10))
    result = assess.assess(samples, ["ˈwɔːtən", "ˈwɔːtin"])
    assert result["syllables"] == [{"ipa": "ˈwɔː", "score": 100}, {"ipa": "tin", "score": 82}]
    assert result["score"] == 89
    assert [(c["target"], c["detected"], c["match"]) for c in result["alignment"]] == [
        ("w", "w", True), ("ɔː", "ɑ", True), ("t", "t", True), ("i", "ɪ", False), ("n", "n", True)]
    assert "partial" not in result
    assert len(recognitions) == 2
    assert recognitions[1] == recognitions[0] + 320  # half a frame of zeros on either side


def test_a_sound_only_the_first_grid_hears_is_uncertain(vocab, scripts_folder, recognitions):
    samples = word(vocab, (SILENCE, 10), ("k", 6), ("æ", 6), ("s", 1), ("t", 6), (SILENCE, 10))
    result = assess.assess(samples, ["ˈkæt"])
    assert result == {
        "score": None,
        "syllables": [{"ipa": "ˈkæt", "score": None}],
        "alignment": [
            {"target": "k", "detected": "k", "match": True},
            {"target": "æ", "detected": "æ", "match": True},
            {"target": None, "detected": None, "match": False, "uncertain": True},
            {"target": "t", "detected": "t", "match": True},
        ],
        "partial": True,
    }
    assert len(recognitions) == 2


def test_a_sound_straddling_the_first_grid_is_heard_only_second(vocab, scripts_folder):
    # One block of s starting half a block into the grid, between æ and t: on the first grid the s
    # fills two frames by half (sharing each with another tone) and is not heard; moved by half a
    # frame it fills one frame.
    samples = np.concatenate([
        wordsound.samples([(SILENCE, 10), ("k", 6)], vocab),
        wordsound.tone("æ", 6 * 320 + 160, vocab),
        wordsound.tone("s", 320, vocab),
        wordsound.tone("t", 6 * 320 + 160, vocab),
        wordsound.samples([(SILENCE, 10)], vocab),
    ])
    result = assess.assess(samples, ["ˈkæt"])
    # The first pass hears k, æ, t and matches everywhere: no second pass, nothing uncertain.
    assert result["score"] == 100 and "partial" not in result
    # With a mismatching variant the second pass runs and its extra s is uncertain.
    result = assess.assess(samples, ["ˈkɑt"])
    assert [(c["target"], c["detected"], c.get("uncertain")) for c in result["alignment"]] == [
        ("k", "k", None), ("ɑ", "æ", None), (None, None, True), ("t", "t", None)]
    assert result["partial"] is True and result["score"] is None


def test_the_second_pass_scores_the_winning_variant(vocab, scripts_folder, monkeypatch):
    chosen = []
    real = assess.outcome

    def recording(parses, evidence):
        chosen.append([group.label for parse in parses for group in parse.groups])
        return real(parses, evidence)

    monkeypatch.setattr(assess, "outcome", recording)
    samples = word(vocab, (SILENCE, 10), ("k", 6), ("æ", 6), ("s", 1), ("t", 6), (SILENCE, 10))
    assess.assess(samples, ["ˈkɪt", "ˈkæt", "ˈkæ.t"])
    assert chosen == [["ˈkɪt", "ˈkæt", "ˈkæt"], ["ˈkæt"]]
