#!/usr/bin/env python3
"""Builds a small stand-in for the phoneme recogniser, for tests and benchmarks.

The real pronunciation model cannot be fetched on the build machines, so the
tests run the assessor's real loading and inference code on a model with the
same interface and a sound-to-class mapping that a test can steer exactly:

- input "input_values": float32, shape 1 x N (N samples at 16 kHz);
- optional input "attention_mask": int64, shape 1 x N; the signal is
  multiplied by it, so a mask of anything but ones changes what is heard;
- output "logits": float32, shape 1 x T x 42, T = N // 320 frames of 20 ms;
  a final partial frame is dropped.

Mapping: every phone class of the vocabulary (the 38 classes that are not
"[PAD]", "[UNK]", the space or the vertical line) owns one pure tone,
TONE_HZ[symbol]: 300 Hz for the phone of lowest index, then 100 Hz apart in
index order, up to 4000 Hz. Every tone is a multiple of 50 Hz, so any 320
sample frame holds a whole number of its periods and the tones are orthogonal
frame by frame whatever their phase.

For each frame x the model computes the share of the frame's energy that lies
in each tone's DFT bin, r_c = |DFT_c(x)|^2 / (160 * sum(x^2) + 1e-9), which is
1 for a frame filled by that tone and 0.25 for a frame half filled by it (the
other half holding another tone of equal level), and answers with the logits

    phone class c:  GAIN * r_c
    "[PAD]":        GAIN * PAD_SHARE      (the blank, wins for silence)
    other specials: -GAIN                 (never win)

so a frame is heard as a phone when that phone's tone fills more than half of
the frame's energy, and as the blank otherwise. A tone that fills exactly one
frame of the grid is heard; moved by half a frame it fills two frames by half
and is not heard.

Usage: make_standin_model.py VOCAB_JSON OUTPUT_DIR
writes OUTPUT_DIR/standin.onnx and OUTPUT_DIR/standin-mask.onnx (the variant
with the attention mask).
"""

import json
import math
import os
import sys
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 16000
FRAME = 320
GAIN = 20.0
PAD_SHARE = 0.5
FIRST_TONE_HZ = 300
TONE_STEP_HZ = 100
SPECIAL_SYMBOLS = ("[PAD]", "[UNK]", " ", "|")
OPSET = 17


def tone_table(vocab):
    """Maps each phone symbol of the vocabulary to its tone in Hz."""
    phones = sorted((index, symbol) for symbol, index in vocab.items() if symbol not in SPECIAL_SYMBOLS)
    return {symbol: FIRST_TONE_HZ + TONE_STEP_HZ * rank for rank, (_, symbol) in enumerate(phones)}


def build_model(vocab, with_mask):
    tones = tone_table(vocab)
    classes = max(vocab.values()) + 1
    symbols = sorted(tones, key=lambda symbol: vocab[symbol])
    times = np.arange(FRAME, dtype=np.float64) / SAMPLE_RATE
    freqs = np.array([tones[symbol] for symbol in symbols], dtype=np.float64)
    cosines = np.cos(2 * math.pi * np.outer(times, freqs)).astype(np.float32)
    sines = np.sin(2 * math.pi * np.outer(times, freqs)).astype(np.float32)
    weights = np.zeros((len(symbols), classes), dtype=np.float32)
    for row, symbol in enumerate(symbols):
        weights[row, vocab[symbol]] = GAIN
    bias = np.zeros((classes,), dtype=np.float32)
    for symbol in SPECIAL_SYMBOLS:
        bias[vocab[symbol]] = -GAIN
    bias[vocab["[PAD]"]] = GAIN * PAD_SHARE

    constants = {
        "cosines": cosines,
        "sines": sines,
        "weights": weights,
        "bias": bias,
        "frame": np.array(FRAME, dtype=np.int64),
        "one": np.array([1], dtype=np.int64),
        "zero": np.array([0], dtype=np.int64),
        "frame_shape": np.array([-1, FRAME], dtype=np.int64),
        "sum_axes": np.array([1], dtype=np.int64),
        "batch_axes": np.array([0], dtype=np.int64),
        "bin_energy": np.array(FRAME / 2, dtype=np.float32),
        "floor": np.array(1e-9, dtype=np.float32),
    }
    initializers = [numpy_helper.from_array(value, name) for name, value in constants.items()]

    inputs = [helper.make_tensor_value_info("input_values", TensorProto.FLOAT, [1, "samples"])]
    nodes = []
    signal = "input_values"
    if with_mask:
        inputs.append(helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "samples"]))
        nodes += [
            helper.make_node("Cast", ["attention_mask"], ["mask_float"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["input_values", "mask_float"], ["masked"]),
        ]
        signal = "masked"
    nodes += [
        # Keep whole frames only: samples [0, 320 * (N // 320)).
        helper.make_node("Shape", [signal], ["shape"]),
        helper.make_node("Gather", ["shape", "one"], ["length"], axis=0),
        helper.make_node("Div", ["length", "frame"], ["frame_count"]),
        helper.make_node("Mul", ["frame_count", "frame"], ["usable"]),
        helper.make_node("Slice", [signal, "zero", "usable", "one"], ["whole"]),
        helper.make_node("Reshape", ["whole", "frame_shape"], ["frames"]),
        # Energy of each tone's bin and of the whole frame.
        helper.make_node("MatMul", ["frames", "cosines"], ["real"]),
        helper.make_node("MatMul", ["frames", "sines"], ["imaginary"]),
        helper.make_node("Mul", ["real", "real"], ["real_squared"]),
        helper.make_node("Mul", ["imaginary", "imaginary"], ["imaginary_squared"]),
        helper.make_node("Add", ["real_squared", "imaginary_squared"], ["bin_power"]),
        helper.make_node("Mul", ["frames", "frames"], ["squares"]),
        helper.make_node("ReduceSum", ["squares", "sum_axes"], ["frame_energy"], keepdims=1),
        helper.make_node("Mul", ["frame_energy", "bin_energy"], ["full_power"]),
        helper.make_node("Add", ["full_power", "floor"], ["divisor"]),
        helper.make_node("Div", ["bin_power", "divisor"], ["shares"]),
        # Class scores.
        helper.make_node("MatMul", ["shares", "weights"], ["phone_scores"]),
        helper.make_node("Add", ["phone_scores", "bias"], ["scores"]),
        helper.make_node("Unsqueeze", ["scores", "batch_axes"], ["logits"]),
    ]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "frames", classes])]
    graph = helper.make_graph(nodes, "standin_phoneme_recogniser", inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="make_standin_model")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def write_model(model, path):
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".standin-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(model.SerializeToString())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def make_models(vocab_path, folder):
    """Writes both variants into folder and returns their paths (plain, with mask)."""
    with open(vocab_path, encoding="utf-8") as stream:
        vocab = json.load(stream)
    os.makedirs(folder, exist_ok=True)
    plain = os.path.join(folder, "standin.onnx")
    masked = os.path.join(folder, "standin-mask.onnx")
    write_model(build_model(vocab, with_mask=False), plain)
    write_model(build_model(vocab, with_mask=True), masked)
    return plain, masked


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make_standin_model.py VOCAB_JSON OUTPUT_DIR")
    for written in make_models(sys.argv[1], sys.argv[2]):
        print(written)
