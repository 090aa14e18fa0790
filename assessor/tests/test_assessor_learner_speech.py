"""The carried phone model with the scorer fitted for it, end to end (through the host as "phonetta"
when it is built), on real speech: native readings and words cut from them (pocketsphinx-testdata),
and words of Mandarin-speaking learners with five experts' judgements (../shared/speech, which the
project does not carry: those cases are skipped where it is absent)."""

import base64
import os
import wave

import numpy as np
import pytest

import assess
import spoken
import wordsound
from test_assessor_real_speech import cut_words, matched_share, needs_host, real_audio  # noqa: F401  (fixtures)

import agreement
import conditions

learner_speech = pytest.mark.skipif(
    agreement.words() is None, reason=f"no learner speech at {agreement.CORPUS} (kept outside the project)")


def check_shape(body):
    """A carried scorer pools both listenings: no cell is uncertain, and scores stand or fall together."""
    assert "partial" not in body
    assert all("uncertain" not in cell for cell in body["alignment"])
    assert all(cell["target"] is not None for cell in body["alignment"])
    for cell in body["alignment"]:
        if cell["match"]:
            assert cell["detected"] is not None
    scores = [body["score"]] + [syllable["score"] for syllable in body["syllables"]]
    assert all(score is None for score in scores) or all(0 <= score <= 100 for score in scores)


def test_five_five_against_its_own_ipa_and_nine_nine(real, real_audio):
    own = real.request({"variants": ["ˈfaɪvˈfaɪv"], "audio": real_audio["five five"]}).body
    other = real.request({"variants": ["ˈnaɪnˈnaɪn"], "audio": real_audio["five five"]}).body
    check_shape(own)
    check_shape(other)
    assert own["score"] >= 80, own
    assert own["alignment"] == [{"target": t, "detected": t, "match": True} for t in ["f", "aɪ", "v"] * 2]
    assert other["score"] <= own["score"] - 30, other
    assert [cell["match"] for cell in other["alignment"]][0::3] == [False, False]  # n for f, heard
    both = real.request({"variants": ["ˈnaɪnˈnaɪn", "ˈfaɪvˈfaɪv"], "audio": real_audio["five five"]}).body
    assert both == own


@pytest.mark.parametrize("reading, word, ipa", spoken.WORDS, ids=[word for _, word, _ in spoken.WORDS])
def test_a_native_word_cut_from_a_reading_scores_and_beats_another_word(real, cut_words, reading, word, ipa):
    """Correct native speech keeps its score: a word said well is not withheld."""
    own = real.request({"variants": [ipa], "audio": cut_words[word]}).body
    other = real.request({"variants": [spoken.OTHER_WORDS[word]], "audio": cut_words[word]}).body
    check_shape(own)
    check_shape(other)
    assert own["score"] is not None and own["score"] >= 60, own
    assert other["score"] <= own["score"] - 30, (own, other)
    assert matched_share(own) >= 0.6 and matched_share(other) <= 0.5, (own, other)


# Words of learners, drawn at random (seeded): twenty among the clips that all five experts judged
# perfect, and five drawn once among those whose median is 3 with a phone that most experts marked.
PERFECT_COUNT, PERFECT_SEED = 20, 762
POOR_WORDS = ["clips/096300011_4.webm", "clips/096240009_2.webm", "clips/096060009_9.webm",
              "clips/095560037_3.webm", "clips/096340010_4.webm"]


@pytest.fixture(scope="module")
def learner_words():
    rows = agreement.words()
    if rows is None:
        pytest.skip(f"no learner speech at {agreement.CORPUS}")
    by_clip = {row["clip"]: row for row in rows}
    perfect = [row for row in rows if agreement.perfect(row)]
    drawn = np.random.default_rng(PERFECT_SEED).choice(len(perfect), PERFECT_COUNT, replace=False)
    return {"perfect": [perfect[index] for index in sorted(drawn)], "poor": {clip: by_clip[clip] for clip in POOR_WORDS}}


def learner_request(row):
    with open(os.path.join(agreement.CORPUS, row["clip"]), "rb") as stream:
        return {"variants": [row["ipa"]], "audio": base64.b64encode(stream.read()).decode()}


def check_perfect_words(bodies):
    """On the experts' scale words they all passed read as good: most at or above where poor words
    stop. Held out, about one perfect word in ten scores below 70 (one in eight with silence around
    it), mostly where the recogniser hardly hears a learner's sounds, so a fifth may; and one or two
    in a hundred are withheld (a word of one short sound, as "A", is the likeliest), so one may."""
    withheld = [(row["clip"], row["word"]) for row, body in bodies if body["score"] is None]
    assert len(withheld) <= 1, withheld
    low = [(row["clip"], row["word"], body["score"]) for row, body in bodies
           if body["score"] is not None and body["score"] < agreement.POOR_HIGH]
    assert len(low) <= len(bodies) // 5, low


@learner_speech
def test_words_the_experts_judged_perfect_score_high(real, learner_words):
    bodies = []
    for row in learner_words["perfect"]:
        bodies.append((row, real.request(learner_request(row)).body))
        check_shape(bodies[-1][1])
    check_perfect_words(bodies)


@learner_speech
@pytest.mark.parametrize("clip", POOR_WORDS)
def test_a_word_the_experts_judged_poor_scores_low_or_shows_the_marked_phone(real, learner_words, clip):
    row = learner_words["poor"][clip]
    assert agreement.poor(row)
    body = real.request(learner_request(row)).body
    check_shape(body)
    marked = [k for k, verdict in enumerate(agreement.phone_verdicts(row)) if verdict == 1]
    shown = [k for k, cell in enumerate(body["alignment"]) if not cell["match"]]
    assert body["score"] is not None, body
    assert body["score"] <= 50 or set(marked) & set(shown), (row["word"], marked, body)


# Where a learner records: the same words with silence around them, from a quiet microphone and in a
# noisy room, each encoded again as a browser would (tools/pronunciation/conditions.py).
RECORDING_CONDITIONS = ["padded", "quiet", "noisy"]


def conditioned_request(row, condition, folder):
    path = conditions.make(os.path.join(agreement.CORPUS, row["clip"]), condition,
                           os.path.join(folder, f"{condition}.webm"), converter="/usr/bin/ffmpeg")
    with open(path, "rb") as stream:
        return {"variants": [row["ipa"]], "audio": base64.b64encode(stream.read()).decode()}


@learner_speech
@pytest.mark.parametrize("condition", RECORDING_CONDITIONS)
def test_perfect_words_score_high_where_a_learner_records(real, learner_words, tmp_path, condition):
    bodies = []
    for row in learner_words["perfect"]:
        bodies.append((row, real.request(conditioned_request(row, condition, str(tmp_path))).body))
        check_shape(bodies[-1][1])
    check_perfect_words(bodies)


@learner_speech
@pytest.mark.parametrize("condition", RECORDING_CONDITIONS)
@pytest.mark.parametrize("clip", POOR_WORDS)
def test_a_poor_word_scores_low_or_shows_the_marked_phone_where_a_learner_records(real, learner_words, tmp_path, condition, clip):
    row = learner_words["poor"][clip]
    body = real.request(conditioned_request(row, condition, str(tmp_path))).body
    check_shape(body)
    marked = [k for k, verdict in enumerate(agreement.phone_verdicts(row)) if verdict == 1]
    shown = [k for k, cell in enumerate(body["alignment"]) if not cell["match"]]
    # As on the clip as cut: the score reads low or the reply shows a phone the experts marked
    # (withheld is no verdict of good).
    assert body["score"] is None or body["score"] <= 50 or set(marked) & set(shown), (row["word"], condition, body)


# ---------------------------------------------------------------------------
# No word


def test_silence_is_refused_without_the_model(real, tmp_path):
    os.remove(real.installed_model)
    audio = wordsound.webm(np.zeros(32000, dtype=np.int16), str(tmp_path / "silence.webm"))
    body = real.request({"variants": ["ˈfaɪvˈfaɪv"], "audio": base64.b64encode(audio).decode()}).body
    assert body == {"score": None, "syllables": [{"ipa": "ˈfaɪv", "score": None}] * 2,
                    "alignment": [{"target": t, "detected": None, "match": False} for t in ["f", "aɪ", "v"] * 2]}


@pytest.mark.parametrize("colour", ["white", "brown"])
def test_noise_scores_low(real, tmp_path, colour):
    noise = tmp_path / f"{colour}.webm"
    spoken.ffmpeg("-f", "lavfi", "-i", f"anoisesrc=color={colour}:amplitude=0.3:duration=2:seed=7:sample_rate=16000",
                  "-c:a", "libopus", "-b:a", "48k", "-f", "webm", str(noise))
    body = real.request({"variants": ["ˈfaɪvˈfaɪv"], "audio": base64.b64encode(noise.read_bytes()).decode()}).body
    check_shape(body)
    assert body["score"] is None or body["score"] <= 30, body


# Real speech cut far shorter than the word: fewer frames than the word has phones, so that no
# reading of the recording holds the word. Nothing can be judged.
LONG_WORD = "ɹɪˌspɑnsəˈbɪlɪti"  # 14 phones


@pytest.fixture(scope="module")
def speech_cut_short(tmp_path_factory):
    """The loudest 0.10 s and 0.14 s of a real reading ("ten of clubs"), WebM/Opus, Base64, by length."""
    folder = tmp_path_factory.mktemp("cut-short")
    with wave.open(os.path.join(spoken.TESTDATA, spoken.READINGS["ten of clubs"][0])) as stream:
        assert (stream.getframerate(), stream.getnchannels()) == (16000, 1)
        pcm = np.frombuffer(stream.readframes(stream.getnframes()), dtype="<i2")
    cut = {}
    for seconds in (0.10, 0.14):
        count = round(seconds * 16000)
        start = int(np.argmax(np.convolve(pcm.astype(np.float64) ** 2, np.ones(count), "valid")))
        audio = wordsound.webm(pcm[start:start + count], str(folder / f"{seconds}.webm"))
        cut[seconds] = base64.b64encode(audio).decode()
    return cut


@pytest.mark.parametrize("seconds", [0.10, 0.14])
def test_speech_too_short_for_the_words_phones_is_not_scored(real, speech_cut_short, seconds):
    body = real.request({"variants": [LONG_WORD], "audio": speech_cut_short[seconds]}).body
    withheld = assess.outcome(assess.usable_variants([LONG_WORD]), np.zeros((0, len(assess.SYMBOLS))))
    assert body == withheld


def test_a_variant_too_long_for_the_speech_is_passed_over(real, speech_cut_short):
    short = real.request({"variants": ["ˈtɛn"], "audio": speech_cut_short[0.14]}).body
    both = real.request({"variants": [LONG_WORD, "ˈtɛn"], "audio": speech_cut_short[0.14]}).body
    check_shape(short)
    assert short["score"] is not None and both == short
