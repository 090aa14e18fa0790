"""The scorer that the carried phone model brings in its metadata, checked when it is read: a damaged
entry fails setup's self-check ("--check") with one line that names the fault, and every request
with the fixed sentence, rather than scoring with it."""

import copy
import json
import math

import pytest

import assess
from test_assessor_e2e import FAILED, KAT, frame


@pytest.fixture(scope="module")
def entry(phone_model):
    import onnx

    model = onnx.load(phone_model["model"], load_external_data=False)
    return json.loads(next(prop.value for prop in model.metadata_props if prop.key == assess.SCORER_ENTRY))


def edited(change):
    """The entry's text after change(settings)."""
    def text(settings):
        settings = copy.deepcopy(settings)
        change(settings)
        return json.dumps(settings)
    return text


def setting(path, value):
    """Sets the value at the path of keys and indices; None as the value deletes it."""
    def change(settings):
        place = settings
        for key in path[:-1]:
            place = place[key]
        if value is None:
            del place[path[-1]]
        else:
            place[path[-1]] = value(place[path[-1]]) if callable(value) else value
    return edited(change)


NAN, INFINITY = float("nan"), float("inf")
FIRST_WEIGHTS = ["phone", "nets", 0, 0, 0]  # the first layer's weights of the first phone network

BROKEN = {
    "not JSON": (lambda settings: "{", "cannot be read"),
    "nested too deeply": (lambda settings: "[" * 200000 + "]" * 200000, "nested too deeply"),
    "not an object": (lambda settings: "[]", "not a JSON object"),
    "the version before": (setting(["version"], 5), "version 5 is not 6"),
    "version true": (setting(["version"], True), "version True is not 6"),
    "a class the vocabulary lacks": (setting(["classes"], lambda classes: classes + ["q"]), "'q', which the vocabulary lacks"),
    "a class twice": (setting(["classes"], lambda classes: classes + classes[:1]), "classes name a symbol twice"),
    "a blank twice": (setting(["blanks"], lambda blanks: blanks + blanks[:1]), "blanks name a symbol twice"),
    "a blank among the classes": (setting(["blanks"], lambda blanks: blanks + ["[UNK]"]), "'[UNK]' both a class and a blank"),
    "no blanks": (setting(["blanks"], []), "blanks are not a list of symbols"),
    "filler NaN": (setting(["filler"], NAN), "filler is nan"),
    "limit infinite": (setting(["limit"], INFINITY), "limit is inf"),
    "limit zero": (setting(["limit"], 0), "limit 0.0 is not positive"),
    "threshold NaN": (setting(["threshold"], NAN), "threshold is nan"),
    "threshold 0": (setting(["threshold"], 0), "threshold 0.0 is not between 0 and 1"),
    "threshold 1": (setting(["threshold"], 1), "threshold 1.0 is not between 0 and 1"),
    "threshold a text": (setting(["threshold"], "0.2"), "threshold is not a number"),
    "no word stage": (setting(["word"], None), "has no 'word'"),
    "phone mean one short": (setting(["phone", "mean"], lambda mean: mean[:-1]), "phone mean has 146 values where the phone stage has 147 inputs"),
    "no sounds": (setting(["sounds"], None), "has no 'sounds'"),
    "sounds that are no object": (setting(["sounds"], []), "its sounds are not an object"),
    "a class the sounds do not score": (setting(["sounds", "bias"], lambda bias: bias[:-1]), "its sounds do not score its 39 classes"),
    "projection axes of another width": (setting(["sounds", "axes"], lambda axes: axes[:-1]),
                                         "its sounds do not all take the 768 values of the embedding"),
    "sounds' scale zero": (setting(["sounds", "scale", 3], 0.0), "its sounds' scale is not positive throughout"),
    "a sound's weight NaN": (setting(["sounds", "weights", 0, 0], NAN), "sounds' weights is nan"),
    "a projection the phone stage does not take": (setting(["sounds", "axes"], lambda axes: [row[:-1] for row in axes]),
                                                   "phone mean has 147 values where the phone stage has 146 inputs"),
    "word scale one over": (setting(["word", "scale"], lambda scale: scale + [1.0]), "word scale has 11 values where the word stage has 10 inputs"),
    "phone scale zero": (setting(["phone", "scale", 5], 0.0), "phone scale is not positive throughout"),
    "word scale infinite": (setting(["word", "scale", 3], INFINITY), "word scale is inf"),
    "phone stage cut short": (setting(["phone", "nets", 1], lambda net: net[:1]), "phone network 1 ends in 16 outputs, not one"),
    "word stage without networks": (setting(["word", "nets"], []), "word stage has no networks"),
    "layers that do not chain": (setting(["phone", "nets", 2, 1, 0], lambda weights: weights[:-1]),
                                 "layer 1 of its phone network 2 is 15 x 1 with 1 biases where 16 inputs arrive"),
    "a bias of the wrong width": (setting(["word", "nets", 0, 0, 1], lambda bias: bias[:-1]),
                                  "layer 0 of its word network 0 is 10 x 8 with 7 biases where 10 inputs arrive"),
    "ragged weights": (setting(FIRST_WEIGHTS + [3], lambda row: row[:-1]), "phone network 0's weights has rows of unequal lengths"),
    "a weight NaN": (setting(FIRST_WEIGHTS + [4, 2], NAN), "phone network 0's weights is nan"),
    "a weight beyond floating point": (setting(FIRST_WEIGHTS + [4, 2], 10 ** 400), "phone network 0's weights is inf"),
    "a number that reads as infinite": (lambda settings: json.dumps(settings).replace('"limit":', '"limit": 1e999, "x":'),
                                        "limit is inf"),
    "a layer that is no pair": (setting(["word", "nets", 0, 1], lambda layer: layer[:1]), "layer 1 of its word network 0 is not a pair"),
    "no scale": (setting(["scale"], None), "has no 'scale'"),
    "a scale that falls": (setting(["scale", "raw"], lambda raw: raw[::-1]), "its scale does not rise"),
    "a score the scale lacks": (setting(["scale", "shown"], lambda shown: shown[:-1]),
                                "its scale does not pair two or more outputs with scores"),
    "a scale past 100": (setting(["scale", "shown", -1], 101), "onto scores from 0 to 100"),
    "a scale that stops short of 1": (setting(["scale", "raw"], lambda raw: raw[:-1] + [(raw[-2] + 1) / 2]),
                                      "outputs from 0 to 1"),
}


@pytest.mark.parametrize("name", BROKEN)
def test_a_damaged_scorer_fails_the_check_and_every_request(real, phone_model, entry, recordings, tmp_path, name):
    import onnx

    damage, named = BROKEN[name]
    model = onnx.load(phone_model["model"])
    for prop in model.metadata_props:
        if prop.key == assess.SCORER_ENTRY:
            prop.value = damage(entry)
    broken = tmp_path / "broken.onnx"
    broken.write_bytes(model.SerializeToString(deterministic=True))
    real.put_installed_model(str(broken))
    check = real.run_command([real.interpreter, "-I", real.script, "--model", real.installed_model, "--check"])
    assert (check.status, check.stdout) == (1, b"")
    assert len(check.stderr.splitlines()) == 1 and named in check.stderr, check.stderr
    body = json.dumps({"variants": ["ˈkæt"], "audio": recordings(KAT)}).encode()
    assert real.run_frame(frame(len(body), body)).body == {"error": FAILED}


def test_a_scorer_whose_model_gives_no_embedding_fails_the_check(real, phone_model, tmp_path):
    import onnx

    model = onnx.load(phone_model["model"])
    kept = [output for output in model.graph.output if output.name != assess.EMBEDDING_OUTPUT]
    del model.graph.output[:]
    model.graph.output.extend(kept)
    blind = tmp_path / "no-embedding.onnx"
    blind.write_bytes(model.SerializeToString(deterministic=True))
    real.put_installed_model(str(blind))
    check = real.run_command([real.interpreter, "-I", real.script, "--model", real.installed_model, "--check"])
    assert (check.status, check.stdout) == (1, b"")
    assert "the model has no output 'embedding'" in check.stderr, check.stderr


def test_the_carried_scorer_passes_the_check(real):
    check = real.run_command([real.interpreter, "-I", real.script, "--model", real.installed_model, "--check"])
    assert (check.status, check.stdout, check.stderr) == (0, b"", "")


def test_the_entry_reads_as_written(entry):
    scorer = assess.CarriedScorer(entry)
    assert math.isclose(scorer.threshold, entry["threshold"]) and scorer.limit == entry["limit"]
    assert [assess.SYMBOLS[int(index)] for index in scorer.lattice.blanks] == list(assess.SCORER_BLANKS)
    axes = len(entry["sounds"]["axes"][0])
    assert scorer.phone[0].shape == (assess.phone_input_width(len(entry["classes"])) + assess.sound_input_width(axes),)
    assert scorer.embedding_width() == len(entry["sounds"]["mean"])
