"""Turns a Whisper model in CTranslate2 form into the GGML file that whisper-cli loads.

    python ct2_to_ggml.py <model folder> <output file>

The model folder holds CTranslate2's "model.bin" and "vocabulary.txt". The
output has the layout of the GGML files published for whisper.cpp: the
hyper-parameters, the mel filterbank, the byte-level vocabulary and the
tensors under the names of OpenAI's checkpoints, large matrices and
convolution kernels in float16 and everything else in float32. The output is
written under a temporary name in its folder and renamed into place, so a
failed run leaves nothing behind.

Needs numpy only.
"""

import math
import os
import struct
import sys
import tempfile

import numpy as np

GGML_MAGIC = 0x67676D6C
GGML_TYPE_F32 = 0
GGML_TYPE_F16 = 1

CT2_BINARY_VERSION = 6
CT2_MODEL_KIND = "WhisperSpec"

# CTranslate2's data type numbers.
CT2_DTYPES = {
    0: np.dtype("<f4"),
    1: np.dtype("i1"),
    2: np.dtype("<i2"),
    3: np.dtype("<i4"),
    4: np.dtype("<f2"),
    5: np.dtype("<u2"),  # bfloat16, widened by hand below
}
CT2_BFLOAT16 = 5

SAMPLE_RATE = 16000
N_FFT = 400

END_OF_TEXT = "<|endoftext|>"

# Whisper's tokens are byte-level BPE: each byte is shown as one printable
# character. These are the bytes that stand for themselves; the others are
# shifted past 255 in byte order.
PRINTABLE_BYTES = (
    list(range(ord("!"), ord("~") + 1))
    + list(range(ord("¡"), ord("¬") + 1))
    + list(range(ord("®"), ord("ÿ") + 1))
)


class ConversionError(Exception):
    pass


def read_ct2_model(path):
    """Returns the variables of a CTranslate2 model file as a dict of arrays, aliases resolved."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 0

    def take(fmt):
        nonlocal pos
        size = struct.calcsize(fmt)
        if pos + size > len(data):
            raise ConversionError(f"{path}: the file ends early")
        values = struct.unpack_from(fmt, data, pos)
        pos += size
        return values

    def take_string():
        nonlocal pos
        (length,) = take("<H")
        if length == 0 or pos + length > len(data) or data[pos + length - 1] != 0:
            raise ConversionError(f"{path}: a name is malformed")
        text = data[pos : pos + length - 1].decode("utf-8")
        pos += length
        return text

    (version,) = take("<I")
    if version != CT2_BINARY_VERSION:
        raise ConversionError(f"{path}: model format version {version} is not supported")
    kind = take_string()
    if kind != CT2_MODEL_KIND:
        raise ConversionError(f"{path}: a {kind} is not a Whisper model")
    take("<I")  # the revision changes nothing that is read here

    variables = {}
    (count,) = take("<I")
    for _ in range(count):
        name = take_string()
        (rank,) = take("<B")
        shape = take(f"<{rank}I")
        dtype_id, n_bytes = take("<BI")
        if dtype_id not in CT2_DTYPES:
            raise ConversionError(f"{path}: {name} has the unknown data type {dtype_id}")
        dtype = CT2_DTYPES[dtype_id]
        n_items = math.prod(shape)
        if n_items * dtype.itemsize != n_bytes or pos + n_bytes > len(data):
            raise ConversionError(f"{path}: {name} has the wrong size")
        array = np.frombuffer(data, dtype=dtype, count=n_items, offset=pos).reshape(shape)
        pos += n_bytes
        if dtype_id == CT2_BFLOAT16:
            array = (array.astype(np.uint32) << 16).view(np.float32)
        variables[name] = array
    (count,) = take("<I")
    for _ in range(count):
        alias = take_string()
        target = take_string()
        if target not in variables:
            raise ConversionError(f"{path}: {alias} stands for the missing {target}")
        variables[alias] = variables[target]
    if pos != len(data):
        raise ConversionError(f"{path}: unexpected bytes after the last alias")
    return variables


def hz_to_mel(frequency):
    """Slaney's mel scale: linear below 1 kHz, logarithmic above."""
    if frequency < 1000.0:
        return 3.0 * frequency / 200.0
    return 15.0 + math.log(frequency / 1000.0) / (math.log(6.4) / 27.0)


def mel_to_hz(mel):
    if mel < 15.0:
        return 200.0 * mel / 3.0
    return 1000.0 * math.exp((math.log(6.4) / 27.0) * (mel - 15.0))


def mel_filters(n_mels, sample_rate=SAMPLE_RATE, n_fft=N_FFT):
    """The triangular mel filterbank with Slaney's area normalisation, as Whisper was trained with.

    Equal to librosa.filters.mel(sr=sample_rate, n_fft=n_fft, n_mels=n_mels) with its
    defaults. The scale conversions use Python's own math functions rather than
    numpy's vectorised ones, whose last bit can depend on the processor.
    """
    bin_frequencies = np.linspace(0.0, sample_rate / 2.0, 1 + n_fft // 2)
    low = hz_to_mel(0.0)
    high = hz_to_mel(sample_rate / 2.0)
    mels = np.linspace(low, high, n_mels + 2)
    edges = np.array([mel_to_hz(m) for m in mels])
    widths = np.diff(edges)
    ramps = np.subtract.outer(edges, bin_frequencies)
    weights = np.zeros((n_mels, 1 + n_fft // 2), dtype=np.float32)
    for i in range(n_mels):
        rising = -ramps[i] / widths[i]
        falling = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0.0, np.minimum(rising, falling))
    weights *= (2.0 / (edges[2 : n_mels + 2] - edges[:n_mels]))[:, np.newaxis]
    return weights


def token_bytes_table():
    """Maps each character of the byte-level alphabet back to its byte."""
    table = {byte: byte for byte in PRINTABLE_BYTES}
    shifted = 0
    for byte in range(256):
        if byte not in table:
            table[byte] = 256 + shifted
            shifted += 1
    return {chr(char): byte for byte, char in table.items()}


def read_vocabulary(path):
    """Returns the ordinary tokens as bytes, in id order; the special tokens after them are
    left out, since whisper.cpp makes those itself."""
    with open(path, encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if END_OF_TEXT not in lines:
        raise ConversionError(f"{path}: no {END_OF_TEXT} token")
    table = token_bytes_table()
    tokens = []
    for number, token in enumerate(lines[: lines.index(END_OF_TEXT)]):
        try:
            tokens.append(bytes(table[char] for char in token))
        except KeyError:
            raise ConversionError(f"{path}: token {number} is not byte-level BPE") from None
    return tokens


def dense(variables, name):
    """A weight as float32, with CTranslate2's integer quantisation undone."""
    array = variables[name]
    if array.dtype.kind in "iu" and name.endswith("/weight"):
        scale = variables.get(name + "_scale")
        if scale is None:
            raise ConversionError(f"{name} is quantised but has no scale")
        scale = scale.astype(np.float32)
        if scale.ndim == 1:
            scale = scale[:, np.newaxis]
        return array.astype(np.float32) / scale
    if array.dtype.kind != "f":
        raise ConversionError(f"{name} is not a floating-point weight")
    return array.astype(np.float32)


def split_rows(array, parts, name):
    rows = array.shape[0]
    if rows % parts:
        raise ConversionError(f"{name} cannot be split into {parts} equal parts")
    return np.split(array, parts)


def layer_count(variables, prefix):
    count = 0
    while f"{prefix}/layer_{count}/ffn/linear_0/weight" in variables:
        count += 1
    return count


def attention_tensors(variables, source, target, cross):
    """The query, key, value and output projections of one attention block.

    CTranslate2 fuses the projections that read the same input: all three in
    self-attention, key and value in cross-attention. Whisper's key projection
    has no bias, so the fused bias carries zeros there, which are dropped.
    """
    tensors = []
    if cross:
        query_w = dense(variables, f"{source}/linear_0/weight")
        query_b = dense(variables, f"{source}/linear_0/bias")
        key_w, value_w = split_rows(dense(variables, f"{source}/linear_1/weight"), 2, source)
        key_b, value_b = split_rows(dense(variables, f"{source}/linear_1/bias"), 2, source)
        out = "linear_2"
    else:
        query_w, key_w, value_w = split_rows(dense(variables, f"{source}/linear_0/weight"), 3, source)
        query_b, key_b, value_b = split_rows(dense(variables, f"{source}/linear_0/bias"), 3, source)
        out = "linear_1"
    if np.any(key_b != 0.0):
        raise ConversionError(f"{source} has a key bias, which whisper.cpp has no place for")
    tensors += [
        (f"{target}.query.weight", query_w),
        (f"{target}.query.bias", query_b),
        (f"{target}.key.weight", key_w),
        (f"{target}.value.weight", value_w),
        (f"{target}.value.bias", value_b),
        (f"{target}.out.weight", dense(variables, f"{source}/{out}/weight")),
        (f"{target}.out.bias", dense(variables, f"{source}/{out}/bias")),
    ]
    return tensors


def norm_tensors(variables, source, target):
    return [
        (f"{target}.weight", dense(variables, f"{source}/gamma")),
        (f"{target}.bias", dense(variables, f"{source}/beta")),
    ]


def mlp_tensors(variables, source, target):
    return [
        (f"{target}.0.weight", dense(variables, f"{source}/linear_0/weight")),
        (f"{target}.0.bias", dense(variables, f"{source}/linear_0/bias")),
        (f"{target}.2.weight", dense(variables, f"{source}/linear_1/weight")),
        (f"{target}.2.bias", dense(variables, f"{source}/linear_1/bias")),
    ]


def whisper_tensors(variables):
    """All tensors under OpenAI's names, in the order of OpenAI's checkpoints."""
    tensors = [
        ("encoder.positional_embedding", dense(variables, "encoder/position_encodings/encodings")),
        ("encoder.conv1.weight", dense(variables, "encoder/conv1/weight")),
        ("encoder.conv1.bias", dense(variables, "encoder/conv1/bias")),
        ("encoder.conv2.weight", dense(variables, "encoder/conv2/weight")),
        ("encoder.conv2.bias", dense(variables, "encoder/conv2/bias")),
    ]
    for i in range(layer_count(variables, "encoder")):
        source, target = f"encoder/layer_{i}", f"encoder.blocks.{i}"
        tensors += attention_tensors(variables, f"{source}/self_attention", f"{target}.attn", False)
        tensors += norm_tensors(variables, f"{source}/self_attention/layer_norm", f"{target}.attn_ln")
        tensors += mlp_tensors(variables, f"{source}/ffn", f"{target}.mlp")
        tensors += norm_tensors(variables, f"{source}/ffn/layer_norm", f"{target}.mlp_ln")
    tensors += norm_tensors(variables, "encoder/layer_norm", "encoder.ln_post")
    tensors += [
        ("decoder.positional_embedding", dense(variables, "decoder/position_encodings/encodings")),
        ("decoder.token_embedding.weight", dense(variables, "decoder/embeddings/weight")),
    ]
    for i in range(layer_count(variables, "decoder")):
        source, target = f"decoder/layer_{i}", f"decoder.blocks.{i}"
        tensors += attention_tensors(variables, f"{source}/self_attention", f"{target}.attn", False)
        tensors += norm_tensors(variables, f"{source}/self_attention/layer_norm", f"{target}.attn_ln")
        tensors += attention_tensors(variables, f"{source}/attention", f"{target}.cross_attn", True)
        tensors += norm_tensors(variables, f"{source}/attention/layer_norm", f"{target}.cross_attn_ln")
        tensors += mlp_tensors(variables, f"{source}/ffn", f"{target}.mlp")
        tensors += norm_tensors(variables, f"{source}/ffn/layer_norm", f"{target}.mlp_ln")
    tensors += norm_tensors(variables, "decoder/layer_norm", "decoder.ln")
    return tensors


def scalar(variables, name):
    array = variables.get(name)
    if array is None or array.shape != ():
        raise ConversionError(f"{name} is missing")
    return int(array)


def hyper_parameters(variables):
    """The eleven integers of the GGML header, taken from the tensor shapes."""
    try:
        n_vocab, n_text_state = variables["decoder/embeddings/weight"].shape
        n_text_ctx, _ = variables["decoder/position_encodings/encodings"].shape
        n_audio_ctx, n_audio_state = variables["encoder/position_encodings/encodings"].shape
        _, n_mels, _ = variables["encoder/conv1/weight"].shape
    except (KeyError, ValueError):
        raise ConversionError("the model lacks Whisper's embeddings or convolutions") from None
    return {
        "n_vocab": n_vocab,
        "n_audio_ctx": n_audio_ctx,
        "n_audio_state": n_audio_state,
        "n_audio_head": scalar(variables, "encoder/num_heads"),
        "n_audio_layer": layer_count(variables, "encoder"),
        "n_text_ctx": n_text_ctx,
        "n_text_state": n_text_state,
        "n_text_head": scalar(variables, "decoder/num_heads"),
        "n_text_layer": layer_count(variables, "decoder"),
        "n_mels": n_mels,
        "ftype": GGML_TYPE_F16,
    }


def ggml_tensor(name, array):
    """Shapes and types as whisper.cpp allocates them: convolution biases as column
    vectors; positional embeddings and vectors in float32; the rest in float16."""
    if name in ("encoder.conv1.bias", "encoder.conv2.bias"):
        array = array.reshape(array.shape[0], 1)
    if array.ndim < 2 or name.endswith(("conv1.bias", "conv2.bias", "positional_embedding")):
        return GGML_TYPE_F32, np.ascontiguousarray(array, dtype="<f4")
    return GGML_TYPE_F16, np.ascontiguousarray(array, dtype="<f2")


def write_ggml(f, params, filters, tokens, tensors):
    f.write(struct.pack("<I", GGML_MAGIC))
    f.write(struct.pack("<11i", *params.values()))
    f.write(struct.pack("<2i", *filters.shape))
    f.write(np.ascontiguousarray(filters, dtype="<f4").tobytes())
    f.write(struct.pack("<i", len(tokens)))
    for token in tokens:
        f.write(struct.pack("<i", len(token)))
        f.write(token)
    for name, array in tensors:
        ftype, data = ggml_tensor(name, array)
        encoded = name.encode("utf-8")
        f.write(struct.pack("<3i", data.ndim, len(encoded), ftype))
        f.write(struct.pack(f"<{data.ndim}i", *reversed(data.shape)))
        f.write(encoded)
        f.write(data.tobytes())


def convert(model_dir, output):
    variables = read_ct2_model(os.path.join(model_dir, "model.bin"))
    params = hyper_parameters(variables)
    tokens = read_vocabulary(os.path.join(model_dir, "vocabulary.txt"))
    if len(tokens) > params["n_vocab"]:
        raise ConversionError("the vocabulary is larger than the embedding table")
    filters = mel_filters(params["n_mels"])
    tensors = whisper_tensors(variables)

    folder = os.path.dirname(os.path.abspath(output))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(output) + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            write_ggml(f, params, filters, tokens, tensors)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    if len(argv) != 3:
        print("usage: ct2_to_ggml.py <CTranslate2 model folder> <output file>", file=sys.stderr)
        return 2
    try:
        convert(argv[1], argv[2])
    except (ConversionError, OSError, UnicodeDecodeError) as error:
        print(f"ct2_to_ggml: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
