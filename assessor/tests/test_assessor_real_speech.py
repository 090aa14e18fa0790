"""The assessor on real speech, end to end (through the host as "phonetta" when it is built), with
the real phone recogniser converted from the hama wheel as the installed pronunciation model, its
own scorer taken out: how any model without a scorer of its own is scored (the alignment of sound
events, the reliability gate and the second listening pass), unchanged by the scorer that the
carried model brings (see test_assessor_learner_speech.py for that).

The recordings are real English: spoken card names and LibriVox readings from Debian's
pocketsphinx-testdata, and single words cut from them at the times that the host's own recogniser
gives. The recogniser is a small model with a phone error rate of about 0.2 on these recordings, so
the assertions are about what it can support: a word scores clearly higher against its own IPA than
against another word's, most phones of a reading are heard, and scores stand only where both
listening passes agree. Synthetic speech, which it recognises poorly, is checked loosely."""

import base64
import os
import shutil
import subprocess

import numpy as np
import pytest

import spoken
import wordsound
from assessor_harness import host_binary, shell_settings, through_host

TOO_LONG = "Read just the selected word and submit again."

needs_host = pytest.mark.skipif(
    not through_host() and os.environ.get("MURMELO_REQUIRE_HOST") != "1",
    reason="the host is not built (build/host/murmelo); set MURMELO_REQUIRE_HOST=1 to fail instead")


@pytest.fixture(scope="session")
def real_audio(tmp_path_factory):
    """WebM/Opus recordings of the readings, Base64, by what is said in them."""
    folder = tmp_path_factory.mktemp("readings")
    made = {}
    for said, (recording, _) in spoken.READINGS.items():
        source = os.path.join(spoken.TESTDATA, recording)
        made[said] = base64.b64encode(spoken.webm(source, str(folder / (said.replace(" ", "-") + ".webm")))).decode()
    return made


@pytest.fixture(scope="session")
def cut_words(tmp_path_factory):
    """Single words cut from the readings at the host's own word times: WebM/Opus, Base64, by word."""
    if not through_host():
        if os.environ.get("MURMELO_REQUIRE_HOST") == "1":
            pytest.fail("the host is not built")
        pytest.skip("the host is not built: no word times")
    build = os.path.dirname(os.path.dirname(host_binary()))
    whisper = shell_settings("tools/whisper/paths.sh", "WHISPER_DIR", "TEST_MODEL")
    root = tmp_path_factory.mktemp("word-times")
    bin_folder, models = root / "bin", root / "data" / "models"
    bin_folder.mkdir()
    models.mkdir(parents=True)
    shutil.copy(os.path.join(build, "host", "murmelo-test"), bin_folder / "murmelo")
    os.symlink("/usr/bin/ffmpeg", bin_folder / "ffmpeg")
    for name in ("whisper-cli", "whisper-cli-avx2"):
        os.symlink(os.path.join(whisper["WHISPER_DIR"], name), bin_folder / name)
    os.symlink(whisper["TEST_MODEL"], models / "ggml-test-tiny.en.bin")
    env = dict(os.environ, TMPDIR=str(root))
    cut = {}
    for said in sorted({reading for reading, _, _ in spoken.WORDS}):
        recording = os.path.join(spoken.TESTDATA, spoken.READINGS[said][0])
        heard = spoken.word_times(str(bin_folder / "murmelo"), "test-tiny.en", recording, said, env)
        for reading, word, _ in spoken.WORDS:
            if reading == said:
                audio, _ = spoken.cut_word(recording, heard, word, str(root / f"{word}.webm"))
                cut[word] = base64.b64encode(audio).decode()
    return cut


def score_of(reply):
    assert "error" not in reply.body, reply.body
    return reply.body["score"]


def matched_share(body):
    targets = [cell for cell in body["alignment"] if cell["target"] is not None]
    return sum(cell["match"] for cell in targets) / len(targets)


def check_verification(body):
    """Scores stand exactly when no cell is uncertain and the scores were not withheld; an uncertain
    cell shows no sound and no match."""
    uncertain = [cell for cell in body["alignment"] if cell.get("uncertain")]
    for cell in uncertain:
        assert cell["detected"] is None and cell["match"] is False and cell["uncertain"] is True
    if uncertain:
        assert body["score"] is None and "partial" in body
    if body["score"] is None:
        assert all(syllable["score"] is None for syllable in body["syllables"])
    else:
        assert "partial" not in body and all(0 <= s["score"] <= 100 for s in body["syllables"])
    if all(cell["match"] for cell in body["alignment"]):
        assert not uncertain and "partial" not in body  # no second pass
    return bool(uncertain)


# ---------------------------------------------------------------------------
# Own pronunciation against another word's


def test_five_five_against_its_own_ipa_and_nine_nine(designed, real_audio):
    own = designed.request({"variants": ["ˈfaɪvˈfaɪv"], "audio": real_audio["five five"]}).body
    other = designed.request({"variants": ["ˈnaɪnˈnaɪn"], "audio": real_audio["five five"]}).body
    assert own["score"] >= 80, own
    assert own["alignment"] == [{"target": t, "detected": t, "match": True} for t in ["f", "aɪ", "v"] * 2]
    assert other["score"] is None or other["score"] <= 50, other
    # Both variants in one request: the better one is chosen, whichever comes first.
    both = designed.request({"variants": ["ˈnaɪnˈnaɪn", "ˈfaɪvˈfaɪv"], "audio": real_audio["five five"]}).body
    assert both == own


@pytest.mark.parametrize("reading, word, ipa", spoken.WORDS, ids=[word for _, word, _ in spoken.WORDS])
def test_a_cut_word_matches_its_own_ipa_far_better_than_another_word(designed, cut_words, reading, word, ipa):
    """Cut out of running speech, a word has lost its neighbours' context and the two passes often
    disagree somewhere, so its score is often withheld; what it must show is that its own phones are
    heard and another word's are not, and a clear gap wherever both scores stand. A cut 10 ms longer
    or shorter can cost a word its first sound (the m of "made" runs on from "been"), and with it
    much of its score, so only a word whose every sound was heard must score well."""
    own = designed.request({"variants": [ipa], "audio": cut_words[word]}).body
    other = designed.request({"variants": [spoken.OTHER_WORDS[word]], "audio": cut_words[word]}).body
    check_verification(own)
    check_verification(other)
    assert matched_share(own) >= 0.6, own
    assert matched_share(other) <= 0.25, other
    if own["score"] is not None:
        if matched_share(own) == 1:
            assert own["score"] >= 40, own
        assert other["score"] is None or other["score"] <= own["score"] - 30, (own, other)


def test_some_cut_words_keep_their_scores(designed, cut_words):
    standing = [word for _, word, ipa in spoken.WORDS
                if designed.request({"variants": [ipa], "audio": cut_words[word]}).body["score"] is not None]
    assert len(standing) >= 1


@pytest.mark.parametrize("said", sorted(spoken.READINGS))
def test_a_reading_against_its_own_words_has_most_phones_matched(designed, real_audio, said):
    body = designed.request({"variants": [spoken.READINGS[said][1]], "audio": real_audio[said]}).body
    check_verification(body)
    assert matched_share(body) >= 0.7, body


# ---------------------------------------------------------------------------
# The second listening pass on real speech


def test_scores_stand_only_where_both_passes_agree(designed, real_audio, cut_words):
    """Over every real recording against its own IPA: some recordings have a difference that the
    shifted pass confirms (scores stand despite a cell that does not match), and some have one that
    it does not (an uncertain cell, scores withheld). Which is which is up to the recogniser."""
    cases = [(real_audio[said], ipa) for said, (_, ipa) in spoken.READINGS.items()]
    cases += [(cut_words[word], ipa) for _, word, ipa in spoken.WORDS]
    confirmed = withheld = 0
    for audio, ipa in cases:
        body = designed.request({"variants": [ipa], "audio": audio}).body
        if check_verification(body):
            withheld += 1
        elif body["score"] is not None and not all(cell["match"] for cell in body["alignment"]):
            confirmed += 1
    assert confirmed >= 1 and withheld >= 1, (confirmed, withheld)


# ---------------------------------------------------------------------------
# No word


def test_silence_is_refused_without_the_model(designed, tmp_path):
    os.remove(designed.installed_model)
    audio = wordsound.webm(np.zeros(32000, dtype=np.int16), str(tmp_path / "silence.webm"))
    body = designed.request({"variants": ["ˈfaɪvˈfaɪv"], "audio": base64.b64encode(audio).decode()}).body
    assert body == {"score": None, "syllables": [{"ipa": "ˈfaɪv", "score": None}] * 2,
                    "alignment": [{"target": t, "detected": None, "match": False} for t in ["f", "aɪ", "v"] * 2]}


@pytest.mark.parametrize("colour", ["white", "brown"])
def test_noise_gets_no_score(designed, tmp_path, colour):
    noise = tmp_path / f"{colour}.webm"
    spoken.ffmpeg("-f", "lavfi", "-i", f"anoisesrc=color={colour}:amplitude=0.3:duration=2:seed=7:sample_rate=16000",
                  "-c:a", "libopus", "-b:a", "48k", "-f", "webm", str(noise))
    body = designed.request({"variants": ["ˈfaɪvˈfaɪv"], "audio": base64.b64encode(noise.read_bytes()).decode()}).body
    check_verification(body)
    assert body["score"] is None, body


def test_nine_seconds_of_noise_is_too_long(designed, tmp_path):
    noise = tmp_path / "long.webm"
    spoken.ffmpeg("-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.3:duration=9:seed=7:sample_rate=16000",
                  "-c:a", "libopus", "-b:a", "48k", "-f", "webm", str(noise))
    reply = designed.request({"variants": ["ˈfaɪvˈfaɪv"], "audio": base64.b64encode(noise.read_bytes()).decode()})
    assert reply.body == {"error": TOO_LONG}


# ---------------------------------------------------------------------------
# Synthetic speech


def test_synthetic_speech_is_answered_and_never_favours_another_word(designed, tmp_path):
    """espeak-ng's voice is far from what the recogniser learnt, so only the shape of the answer and
    the order of the two scores, when both stand, are asserted."""
    wav = tmp_path / "seven.wav"
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "130", "-w", str(wav), "seven"], check=True)
    audio = base64.b64encode(spoken.webm(str(wav), str(tmp_path / "seven.webm"))).decode()
    own = designed.request({"variants": ["ˈsɛvən"], "audio": audio}).body
    other = designed.request({"variants": ["ˈbʊkɪŋ"], "audio": audio}).body
    check_verification(own)
    check_verification(other)
    assert [s["ipa"] for s in own["syllables"]] == ["ˈsɛ", "vən"]
    if own["score"] is not None and other["score"] is not None:
        assert own["score"] > other["score"]
