#!/usr/bin/env python3
"""Writes the real phone recogniser of the tests as an ONNX model with the assessor's interface.

Source: the CTC phone recogniser that the PyPI package hama ships as hama/assets/asr_waveform.hama
(a small conformer trained on multilingual IPA, 191 classes), with the class list "decoder" of
hama/assets/g2p_vocab.json. Only numpy and the onnx package are used; the graph is built node by node.

Interface written, the one the assessor feeds:
- input "input_values": float32 [1, N], 16 kHz mono samples (the assessor's are normalised to unit
  variance; a fixed gain of 0.1 inside the graph brings them to the levels the recogniser knows);
- output "logits": float32 [1, T, C], T = ceil((N // 160 + 1) / 2) frames of 20 ms, C the classes of
  the assessor's vocabulary, each the log of the summed probabilities of the recogniser's classes
  folded into it (FOLD below).

The file is byte-reproducible: fixed node and tensor names, no timestamps or producer version, and
float16 weights stored as they are and widened to float32 by Cast nodes when the model loads.

With --encoder, the model also carries the first layers of the speech encoder wav2vec2-base-960h
(tools/pronunciation/speech_encoder.py) over the same input, and gives a second output:
- "embedding": float32 [1, T', 768], T' = (N - 400) // 320 + 1 frames of 20 ms, the hidden state of
  the encoder's layer speech_encoder.EMBEDDING_LAYER.

With SCORER_JSON the model carries the scorer fitted for it (tools/pronunciation/calibrate.py) in
the metadata entry that the assessor reads it from (assess.SCORER_ENTRY), so that the scorer
travels, and is pinned, with the model.

Usage: hama_to_onnx.py HAMA_FILE G2P_VOCAB_JSON ASSESSOR_VOCAB_JSON OUTPUT [SCORER_JSON] [--encoder SAFETENSORS]
"""

import argparse
import json
import os
import re
import struct
import sys
import tempfile

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "assessor"), HERE]
from assess import EMBEDDING_OUTPUT, SCORER_ENTRY  # noqa: E402
import speech_encoder  # noqa: E402

MAGIC = b"HAMAPK"
FILE_VERSION = 513  # the version of the package's own file, which write_tensors writes too
OPSET = 17
GAIN = 0.1
WIDTH = 144
HEADS = 4
BLOCKS = 4
LAYER_NORM_EPSILON = 1e-5
LOG_FLOOR = 1e-10
PROBABILITY_FLOOR = 1e-30

# The recogniser's classes after its "decoder" list.
WORD_BOUNDARY = "<wb>"
BLANK = "<blank>"

# How the recogniser's symbols fold into the assessor's classes. Symbols that the assessor's
# vocabulary has are kept as they are; these are the close English equivalents of the others.
# Everything else, and every symbol not named anywhere, goes to "[UNK]".
FOLD = {
    BLANK: "[PAD]",
    WORD_BOUNDARY: "|",
    "ʌ": "ə", "ɐ": "ə", "ᵊ": "ə",
    "ɔ": "ɑ", "ɒ": "ɑ", "a": "ɑ",
    "ɚ": "ɝ", "ɜ": "ɝ",
    "e": "ɛ",
    "ɡ": "g",
    "d͡ʒ": "ʤ", "t͡ʃ": "ʧ",
    "r": "ɹ", "ɻ": "ɹ",
    "ɫ": "l",
    "kʰ": "k", "k͈": "k",
    "pʰ": "p", "p͈": "p",
    "tʰ": "t", "t͈": "t",
}
UNKNOWN = "[UNK]"


def read_tensors(path):
    """Reads a HAMAPK tensor file into a dict of float32 arrays."""
    with open(path, "rb") as stream:
        data = stream.read()
    if data[:6] != MAGIC:
        raise ValueError(f"{path} is not a HAMAPK tensor file")
    _version, count = struct.unpack_from("<HI", data, 6)
    position = 12
    entries = []
    for _ in range(count):
        (name_length,) = struct.unpack_from("<H", data, position)
        position += 2
        name = data[position:position + name_length].decode("utf-8")
        position += name_length
        kind, rank = struct.unpack_from("<BB", data, position)
        position += 2
        shape = struct.unpack_from(f"<{rank}I", data, position)
        position += 4 * rank
        offset, size = struct.unpack_from("<QQ", data, position)
        position += 16
        entries.append((name, kind, shape, offset, size))
    base = (position + 15) // 16 * 16
    tensors = {}
    for name, kind, shape, offset, size in entries:
        dtype = {0: "<f4", 1: "<f2"}.get(kind)
        if dtype is None:
            raise ValueError(f"tensor {name} has unknown data type {kind}")
        start = base + offset
        if start + size > len(data) or np.prod(shape, dtype=np.int64) * np.dtype(dtype).itemsize != size:
            raise ValueError(f"tensor {name} does not fit the file")
        tensors[name] = np.frombuffer(data, dtype=dtype, count=size // np.dtype(dtype).itemsize,
                                      offset=start).reshape(shape).copy()
    return tensors


def write_tensors(tensors, path):
    """Writes tensors (name -> float32 or float16 array) as a HAMAPK tensor file that read_tensors
    reads back unchanged: how recogniser weights tuned elsewhere (tools/pronunciation/
    tune_recogniser.py) reach the converter. The file keeps the tensors' order, which the converter's
    graph follows."""
    names = list(tensors)
    arrays = [np.ascontiguousarray(tensors[name]) for name in names]
    kinds = {np.dtype("<f4"): 0, np.dtype("<f2"): 1}
    header = bytearray(MAGIC + struct.pack("<HI", FILE_VERSION, len(names)))
    offset = 0
    for name, array in zip(names, arrays):
        if array.dtype not in kinds:
            raise ValueError(f"tensor {name} is {array.dtype}, not float32 or float16")
        encoded = name.encode("utf-8")
        header += struct.pack("<H", len(encoded)) + encoded + struct.pack("<BB", kinds[array.dtype], array.ndim)
        header += struct.pack(f"<{array.ndim}I", *array.shape) + struct.pack("<QQ", offset, array.nbytes)
        offset += (array.nbytes + 15) // 16 * 16
    header += bytes(-len(header) % 16)
    data = bytearray(offset)
    position = 0
    for array in arrays:
        data[position:position + array.nbytes] = array.tobytes()  # little-endian, as kinds holds
        position += (array.nbytes + 15) // 16 * 16
    # An ordinary file, not the private one that mkstemp makes.
    write_atomically(path, bytes(header) + bytes(data), ".tensors-", mode=0o644)


def write_atomically(path, data, prefix, mode=None):
    """Puts data at path whole or not at all, through a temporary file beside it (mode, when given,
    instead of mkstemp's private one)."""
    handle, temporary = tempfile.mkstemp(prefix=prefix, dir=os.path.dirname(os.path.abspath(path)))
    try:
        if mode is not None:
            os.fchmod(handle, mode)
        with os.fdopen(handle, "wb") as stream:
            stream.write(data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def numbered_names(tensors, prefix):
    """The names prefix + number among the tensors, in number order."""
    found = [(int(name[len(prefix):]), name) for name in tensors if re.fullmatch(re.escape(prefix) + r"\d+", name)]
    return [name for _, name in sorted(found)]


def numbered(tensors, prefix):
    """The tensors named prefix + number, in number order."""
    return [tensors[name] for name in numbered_names(tensors, prefix)]


def fold_matrix(decoder, vocab):
    """The 0/1 matrix [recogniser classes, assessor classes] that sums probabilities into classes."""
    symbols = list(decoder) + [WORD_BOUNDARY, BLANK]
    classes = max(vocab.values()) + 1
    matrix = np.zeros((len(symbols), classes), dtype=np.float32)
    for row, symbol in enumerate(symbols):
        target = FOLD.get(symbol, symbol if symbol in vocab else UNKNOWN)
        matrix[row, vocab[target]] = 1.0
    return matrix


class Graph:
    """Collects nodes and initialisers under fixed, sequential names."""

    def __init__(self):
        self.nodes = []
        self.initializers = []
        self.count = 0

    def constant(self, name, value):
        """An initialiser; float16 weights are stored as they are and widened by a Cast at load."""
        value = np.asarray(value)
        if value.dtype == np.float16:
            self.initializers.append(numpy_helper.from_array(value, name + ".f16"))
            self.nodes.append(helper.make_node("Cast", [name + ".f16"], [name], name=name + ".cast",
                                               to=TensorProto.FLOAT))
        else:
            self.initializers.append(numpy_helper.from_array(value, name))
        return name

    def op(self, kind, inputs, **attributes):
        self.count += 1
        output = f"{kind.lower()}_{self.count}"
        self.nodes.append(helper.make_node(kind, inputs, [output], name=f"n{self.count}", **attributes))
        return output

    def linear(self, x, weight, bias):
        return self.op("Add", [self.op("MatMul", [x, weight]), bias])

    def layer_norm(self, x, prefix):
        return self.op("LayerNormalization", [x, prefix + ".weight", prefix + ".bias"], axis=-1,
                       epsilon=LAYER_NORM_EPSILON)

    def silu(self, x):
        return self.op("Mul", [x, self.op("Sigmoid", [x])])

    def model(self, name, outputs):
        """The checked model of the graph, from the signal "input_values" ([1, samples]) to the outputs."""
        graph = helper.make_graph(
            self.nodes, name, [helper.make_tensor_value_info("input_values", TensorProto.FLOAT, [1, "samples"])],
            outputs, self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="hama_to_onnx")
        model.ir_version = 8
        onnx.checker.check_model(model)
        return model


def build_model(tensors, decoder, vocab, encoder=None):
    g = Graph()
    used = set()

    def weight(name, value=None):
        used.add(name)
        return g.constant(name, tensors[name] if value is None else value)

    for name in ("mel_fb", "stft_real_kernel", "stft_imag_kernel"):
        weight(name)
    g.constant("gain", np.array(GAIN, dtype=np.float32))
    g.constant("log_floor", np.array(LOG_FLOOR, dtype=np.float32))
    g.constant("probability_floor", np.array(PROBABILITY_FLOOR, dtype=np.float32))
    g.constant("half", np.array(0.5, dtype=np.float32))
    g.constant("pads", np.array([0, 0, 200, 0, 0, 200], dtype=np.int64))
    g.constant("to_channels", np.array([1, 1, -1], dtype=np.int64))
    g.constant("head_shape", np.array([1, -1, HEADS, WIDTH // HEADS], dtype=np.int64))
    g.constant("merged_shape", np.array([1, -1, WIDTH], dtype=np.int64))
    g.constant("scale", np.array(1.0 / np.sqrt(WIDTH // HEADS), dtype=np.float32))
    g.constant("split_qkv", np.array([WIDTH] * 3, dtype=np.int64))
    g.constant("split_glu", np.array([WIDTH, WIDTH], dtype=np.int64))
    g.constant("fold", fold_matrix(decoder, vocab))
    g.constant("sqrt_half", np.array(np.sqrt(0.5), dtype=np.float32))
    g.constant("one", np.array(1.0, dtype=np.float32))

    # Spectrogram: reflect padding, STFT as two strided convolutions, power.
    x = g.op("Mul", ["input_values", "gain"])
    x = g.op("Reshape", [x, "to_channels"])                       # [1, 1, N]
    x = g.op("Pad", [x, "pads"], mode="reflect")
    real = g.op("Conv", [x, "stft_real_kernel"], strides=[160])   # [1, 201, F]
    imaginary = g.op("Conv", [x, "stft_imag_kernel"], strides=[160])
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imaginary, imaginary])])
    power = g.op("Transpose", [power], perm=[0, 2, 1])           # [1, F, 201]
    mel = g.op("Log", [g.op("Max", [g.op("MatMul", [power, "mel_fb"]), "log_floor"])])
    mel = g.op("Transpose", [mel], perm=[0, 2, 1])               # [1, 80, F]

    # Stem: 20 ms frames, GELU in its erf form.
    stem = numbered(tensors, "onnx::Conv_")
    convolutions = sorted(int(name.split("_")[-1]) for name in tensors if name.startswith("onnx::Conv_"))
    used.update(f"onnx::Conv_{number}" for number in convolutions)
    g.constant("stem.weight", stem[0])
    g.constant("stem.bias", stem[1])
    x = g.op("Conv", [mel, "stem.weight", "stem.bias"], strides=[2], pads=[1, 1], kernel_shape=[3])
    gelu = g.op("Erf", [g.op("Mul", [x, "sqrt_half"])])
    x = g.op("Mul", [g.op("Mul", [x, "half"]), g.op("Add", [gelu, "one"])])
    x = g.op("Transpose", [x], perm=[0, 2, 1])                   # [1, T, 144]

    matrices = numbered(tensors, "onnx::MatMul_")
    used.update(name for name in tensors if name.startswith("onnx::MatMul_"))
    if len(matrices) != 6 * BLOCKS or len(stem) != 2 + 2 * BLOCKS:
        raise ValueError("the tensor file does not hold the expected network")
    for block in range(BLOCKS):
        p = f"acoustic_model.model.blocks.{block}"
        ffn1_in, ffn1_out, attention_in, attention_out, ffn2_in, ffn2_out = matrices[6 * block:6 * block + 6]
        names = {}
        for label, value in (("ffn1.fc1.weight", ffn1_in), ("ffn1.fc2.weight", ffn1_out),
                             ("attn.in_proj.weight", attention_in), ("attn.out_proj.weight", attention_out),
                             ("ffn2.fc1.weight", ffn2_in), ("ffn2.fc2.weight", ffn2_out),
                             ("conv.depthwise.weight", stem[2 + 2 * block]),
                             ("conv.depthwise.bias", stem[3 + 2 * block])):
            names[label] = g.constant(f"{p}.{label}", value)
        for name in tensors:
            if name.startswith(p + "."):
                weight(name)

        def feed_forward(x, which):
            y = g.layer_norm(x, f"{p}.{which}.norm")
            y = g.silu(g.linear(y, names[f"{which}.fc1.weight"], f"{p}.{which}.fc1.bias"))
            y = g.linear(y, names[f"{which}.fc2.weight"], f"{p}.{which}.fc2.bias")
            return g.op("Add", [x, g.op("Mul", [y, "half"])])

        x = feed_forward(x, "ffn1")

        # Self-attention, 4 heads of 36.
        y = g.layer_norm(x, f"{p}.attn_norm")
        y = g.linear(y, names["attn.in_proj.weight"], f"{p}.attn.in_proj_bias")
        q, k, v = (f"{p}.{part}" for part in ("q", "k", "v"))
        g.nodes.append(helper.make_node("Split", [y, "split_qkv"], [q, k, v], name=f"{p}.split", axis=2))
        heads = [g.op("Transpose", [g.op("Reshape", [part, "head_shape"])], perm=[0, 2, 1, 3]) for part in (q, k, v)]
        keys = g.op("Transpose", [heads[1]], perm=[0, 1, 3, 2])
        weights = g.op("Softmax", [g.op("Mul", [g.op("MatMul", [heads[0], keys]), "scale"])], axis=-1)
        y = g.op("Transpose", [g.op("MatMul", [weights, heads[2]])], perm=[0, 2, 1, 3])
        y = g.linear(g.op("Reshape", [y, "merged_shape"]), names["attn.out_proj.weight"],
                     f"{p}.attn.out_proj.bias")
        x = g.op("Add", [x, y])

        # Convolution module.
        y = g.op("Transpose", [g.layer_norm(x, f"{p}.conv.norm")], perm=[0, 2, 1])
        y = g.op("Conv", [y, f"{p}.conv.pointwise1.weight", f"{p}.conv.pointwise1.bias"], kernel_shape=[1])
        a, b = f"{p}.glu.a", f"{p}.glu.b"
        g.nodes.append(helper.make_node("Split", [y, "split_glu"], [a, b], name=f"{p}.glu", axis=1))
        y = g.op("Mul", [a, g.op("Sigmoid", [b])])
        y = g.op("Conv", [y, names["conv.depthwise.weight"], names["conv.depthwise.bias"]], kernel_shape=[31],
                 pads=[15, 15], group=WIDTH)
        y = g.silu(y)
        y = g.op("Conv", [y, f"{p}.conv.pointwise2.weight", f"{p}.conv.pointwise2.bias"], kernel_shape=[1])
        x = g.op("Add", [x, g.op("Transpose", [y], perm=[0, 2, 1])])

        x = feed_forward(x, "ffn2")
        x = g.layer_norm(x, f"{p}.norm")

    # Classes: projection, probabilities, folded into the assessor's classes.
    weight("acoustic_model.model.proj.weight")
    weight("acoustic_model.model.proj.bias")
    y = g.op("Transpose", [x], perm=[0, 2, 1])
    y = g.op("Conv", [y, "acoustic_model.model.proj.weight", "acoustic_model.model.proj.bias"], kernel_shape=[1])
    y = g.op("Softmax", [g.op("Transpose", [y], perm=[0, 2, 1])], axis=-1)
    folded = g.op("MatMul", [y, "fold"])
    g.nodes.append(helper.make_node("Log", [g.op("Max", [folded, "probability_floor"])], ["logits"],
                                    name="logits"))

    unused = sorted(set(tensors) - used)
    if unused:
        raise ValueError(f"tensors left unused: {unused}")
    classes = max(vocab.values()) + 1
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "frames", classes])]
    if encoder is not None:
        hidden = speech_encoder.add_encoder(g, encoder, "input_values", speech_encoder.EMBEDDING_LAYER)
        g.nodes.append(helper.make_node("Identity", [hidden], [EMBEDDING_OUTPUT], name=EMBEDDING_OUTPUT))
        outputs.append(helper.make_tensor_value_info(EMBEDDING_OUTPUT, TensorProto.FLOAT,
                                                     [1, "encoder_frames", speech_encoder.WIDTH]))
    return g.model("phone_recogniser", outputs)


def convert(hama_path, g2p_vocab_path, vocab_path, output, scorer_path=None, encoder_path=None):
    with open(g2p_vocab_path, encoding="utf-8") as stream:
        decoder = json.load(stream)["decoder"]
    with open(vocab_path, encoding="utf-8") as stream:
        vocab = json.load(stream)
    encoder = speech_encoder.load(encoder_path) if encoder_path is not None else None
    model = build_model(read_tensors(hama_path), decoder, vocab, encoder)
    if scorer_path is not None:
        with open(scorer_path, encoding="utf-8") as stream:
            scorer = json.load(stream)
        helper.set_model_props(model, {SCORER_ENTRY: json.dumps(scorer, separators=(",", ":"), ensure_ascii=True)})
    write_atomically(output, model.SerializeToString(deterministic=True), ".phone-model-")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Writes the phone recogniser as an ONNX model with the assessor's interface.")
    for name in ("hama_file", "g2p_vocab_json", "assessor_vocab_json", "output"):
        parser.add_argument(name)
    parser.add_argument("scorer_json", nargs="?")
    parser.add_argument("--encoder", metavar="SAFETENSORS", help="the speech encoder's weights, carried beside it")
    options = parser.parse_args()
    convert(options.hama_file, options.g2p_vocab_json, options.assessor_vocab_json, options.output,
            options.scorer_json, options.encoder)
