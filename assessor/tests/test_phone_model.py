"""The real phone recogniser as written by tools/pronunciation/hama_to_onnx.py, checked against the
hama package's own engine on real recordings; the speech encoder beside it, checked by what the
full encoder, converted the same way, transcribes; and the conversion itself."""

import hashlib
import json
import os
import sys
import wave

import numpy as np
import onnxruntime as ort
import pytest

import assess
import hama_to_onnx
import speech_encoder
from assessor_harness import ASSESSOR
from spoken import TESTDATA

RECORDINGS = ["cards/001.wav", "cards/004.wav", "cards/005.wav",
              "librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
              "librivox/sense_and_sensibility_01_austen_64kb-0880.wav"]
# The encoder's CTC head writes letters: its classes from 5 on, after the padding, three other
# specials and the word boundary (4).
ENCODER_LETTERS = "ETAONIHSRDLUMWCFGYPBVK'XJQZ"
# Largest difference of one folded class probability between the conversion and the engine; the
# engine computes in its own order and precision (measured at most 0.008 on these recordings).
PROBABILITY_TOLERANCE = 0.02


@pytest.fixture(scope="session")
def engine(phone_model):
    """The package's own recogniser, from the unpacked wheel."""
    sys.path.insert(0, phone_model["engine"])
    try:
        from hama import ASRModel
        return ASRModel()
    finally:
        sys.path.remove(phone_model["engine"])


@pytest.fixture(scope="session")
def session(phone_model):
    return ort.InferenceSession(phone_model["model"], providers=["CPUExecutionProvider"])


@pytest.fixture(scope="session")
def fold(phone_model):
    with open(os.path.join(phone_model["engine"], "hama", "assets", "g2p_vocab.json"), encoding="utf-8") as stream:
        decoder = json.load(stream)["decoder"]
    return hama_to_onnx.fold_matrix(decoder, assess.VOCAB)


def read_wav(path):
    with wave.open(path) as stream:
        return np.frombuffer(stream.readframes(stream.getnframes()), dtype="<i2").astype(np.float32) / 32768


def both(engine, session, fold, waveform):
    """Folded class probabilities per frame from the engine and from the converted model. The model
    applies its gain of 0.1 inside, so it gets the waveform at ten times the engine's level."""
    log_probabilities, lengths = engine.session.run(
        ["log_probs", "out_lengths"], {"waveform": waveform[None], "waveform_lengths": np.array([len(waveform)])})
    reference = np.exp(log_probabilities[0][:int(lengths[0])]) @ fold
    logits = session.run(None, {"input_values": (waveform / np.float32(hama_to_onnx.GAIN))[None]})[0]
    return reference, np.exp(logits[0])


@pytest.mark.parametrize("recording", RECORDINGS)
def test_the_conversion_hears_what_the_engine_hears(engine, session, fold, recording):
    waveform = read_wav(os.path.join(TESTDATA, recording))
    reference, converted = both(engine, session, fold, waveform)
    assert converted.shape == (int(np.ceil((len(waveform) // 160 + 1) / 2)), len(assess.VOCAB))
    assert reference.shape == converted.shape
    assert np.array_equal(converted.argmax(axis=1), reference.argmax(axis=1))
    assert np.abs(converted - reference).max() < PROBABILITY_TOLERANCE
    assert np.allclose(converted.sum(axis=1), 1, atol=1e-4)
    # Real speech: the recogniser hears phones, not only the blank.
    heard = set(converted.argmax(axis=1)) - assess.SPECIAL
    assert len(heard) >= 3  # "five five" has three phones


@pytest.mark.parametrize("samples", [1600, 1759, 1760, 1919, 1920, 16000])
def test_frame_counts_match_the_engine_at_frame_edges(engine, session, fold, samples):
    waveform = (np.random.default_rng(samples).standard_normal(samples) * 0.05).astype(np.float32)
    reference, converted = both(engine, session, fold, waveform)
    assert converted.shape[0] == reference.shape[0] == -(-(samples // 160 + 1) // 2)
    # The encoder's frames start at the same sample; the recogniser's last frames overhang.
    (embedding,) = session.run([assess.EMBEDDING_OUTPUT], {"input_values": waveform[None]})
    assert embedding.shape == (1, (samples - speech_encoder.FIRST_SAMPLES) // 320 + 1, speech_encoder.WIDTH)
    assert 1 <= converted.shape[0] - embedding.shape[1] <= 2


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        previous, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (x != y))
    return row[-1]


@pytest.fixture(scope="session")
def full_encoder(phone_model):
    """The whole encoder with its CTC head, converted by the code that converts the carried layers."""
    from onnx import TensorProto, helper

    g = hama_to_onnx.Graph()
    letters = speech_encoder.add_encoder(g, speech_encoder.load(phone_model["encoder"]), "input_values", 12, head=True)
    g.nodes.append(helper.make_node("Identity", [letters], ["letters"], name="letters"))
    model = g.model("encoder", [helper.make_tensor_value_info("letters", TensorProto.FLOAT, [1, "t", 32])])
    return ort.InferenceSession(model.SerializeToString(), providers=["CPUExecutionProvider"])


@pytest.mark.parametrize("recording, said", [
    ("librivox/sense_and_sensibility_01_austen_64kb-0880.wav", "he was not an ill disposed young man"),
    ("librivox/sense_and_sensibility_01_austen_64kb-0930.wav", "he might even have been made amiable himself"),
])
def test_the_encoder_as_converted_transcribes_real_speech(full_encoder, recording, said):
    values = assess.normalise(read_wav(os.path.join(TESTDATA, recording)))
    best = full_encoder.run(None, {"input_values": values[None]})[0][0].argmax(axis=1)
    text, previous = "", 0
    for index in best:
        if index != previous and index >= 4:
            text += " " if index == 4 else ENCODER_LETTERS[index - 5]
        previous = index
    heard = " ".join(text.split()).lower()
    assert edit_distance(heard, said) <= 0.1 * len(said), heard


def test_the_conversion_is_byte_reproducible(phone_model, tmp_path):
    assets = os.path.join(phone_model["engine"], "hama", "assets")
    output = tmp_path / "again.onnx"
    hama_to_onnx.convert(os.path.join(assets, "asr_waveform.hama"), os.path.join(assets, "g2p_vocab.json"),
                         os.path.join(ASSESSOR, "vocab.json"), str(output),
                         os.path.join(os.path.dirname(hama_to_onnx.__file__), "scorer.json"), phone_model["encoder"])
    assert hashlib.sha256(output.read_bytes()).hexdigest() == phone_model["sha256"]
    assert [name for name in os.listdir(tmp_path)] == ["again.onnx"]


def test_the_model_carries_a_scorer_the_assessor_reads(session):
    import assess

    entry = session.get_modelmeta().custom_metadata_map[assess.SCORER_ENTRY]
    scorer = assess.CarriedScorer(json.loads(entry))
    width = assess.phone_input_width(len(scorer.lattice.classes)) + assess.sound_input_width(scorer.sounds[5].shape[1])
    assert scorer.phone[0].shape == (width,) and scorer.word[0].shape == (10,)
    assert scorer.embedding_width() == speech_encoder.WIDTH
    assert 0 < scorer.threshold < 1


def test_every_phone_has_a_source_class(fold):
    sources = fold.sum(axis=0)
    assert (sources >= 1).all(), [assess.SYMBOLS[index] for index in np.flatnonzero(sources == 0)]
    assert (fold.sum(axis=1) == 1).all()  # every recogniser class lands in exactly one class
    assert fold[-1, assess.VOCAB["[PAD]"]] == 1  # the CTC blank
    assert fold[-2, assess.VOCAB["|"]] == 1  # the word boundary


def test_written_tensors_read_back_and_convert_to_the_same_recogniser(phone_model, tmp_path):
    assets = os.path.join(phone_model["engine"], "hama", "assets")
    tensors = hama_to_onnx.read_tensors(os.path.join(assets, "asr_waveform.hama"))
    assert {value.dtype for value in tensors.values()} == {np.dtype("float32"), np.dtype("float16")}
    hama_to_onnx.write_tensors(tensors, str(tmp_path / "again.hama"))
    again = hama_to_onnx.read_tensors(str(tmp_path / "again.hama"))
    assert sorted(again) == sorted(tensors)
    for name, value in tensors.items():
        assert again[name].dtype == value.dtype and again[name].shape == value.shape, name
        assert np.array_equal(again[name], value), name
    outputs = []
    for source in (os.path.join(assets, "asr_waveform.hama"), str(tmp_path / "again.hama")):
        outputs.append(tmp_path / f"{len(outputs)}.onnx")
        hama_to_onnx.convert(source, os.path.join(assets, "g2p_vocab.json"), os.path.join(ASSESSOR, "vocab.json"),
                             str(outputs[-1]))
    assert outputs[0].read_bytes() == outputs[1].read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["0.onnx", "1.onnx", "again.hama"]


def test_only_float_tensors_are_written(tmp_path):
    with pytest.raises(ValueError, match="float64"):
        hama_to_onnx.write_tensors({"w": np.zeros(3)}, str(tmp_path / "w.hama"))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("damage", ["magic", "truncated", "data type"])
def test_a_damaged_tensor_file_is_refused(phone_model, tmp_path, damage):
    with open(os.path.join(phone_model["engine"], "hama", "assets", "asr_waveform.hama"), "rb") as stream:
        data = bytearray(stream.read())
    if damage == "magic":
        data[:6] = b"NOTPK!"
    elif damage == "truncated":
        del data[len(data) // 2:]
    else:
        data[12 + 2 + len("mel_fb")] = 7
    path = tmp_path / "damaged.hama"
    path.write_bytes(bytes(data))
    with pytest.raises(ValueError):
        hama_to_onnx.read_tensors(str(path))
