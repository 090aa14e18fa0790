"""The CTranslate2-to-GGML converter on small models made here."""

import os
import struct

import numpy as np
import pytest

import ct2_to_ggml as converter

# Entries of the 80-band filterbank that Whisper ships (mel_filters.npz, made
# with librosa), as (band, frequency bin, value); every other entry of those
# bands is 0.
REFERENCE_FILTERS = [
    (0, 1, float.fromhex("0x1.9759480000000p-6")),
    (1, 1, float.fromhex("0x1.04f0e60000000p-9")),
    (1, 2, float.fromhex("0x1.76bb2a0000000p-6")),
    (40, 42, float.fromhex("0x1.629f460000000p-8")),
    (40, 43, float.fromhex("0x1.e2dae40000000p-7")),
    (40, 44, float.fromhex("0x1.ab2d140000000p-8")),
    (79, 186, float.fromhex("0x1.808e780000000p-12")),
    (79, 192, float.fromhex("0x1.9ece1c0000000p-9")),
    (79, 199, float.fromhex("0x1.d68ed40000000p-12")),
]
REFERENCE_NONZERO = {0: range(1, 2), 1: range(1, 3), 40: range(42, 45), 79: range(186, 200)}

MEL_SCALE = [(0.0, 0.0), (200.0 / 3.0, 1.0), (1000.0, 15.0), (6400.0, 42.0)]

CT2_FLOAT32, CT2_INT8, CT2_INT16, CT2_FLOAT16 = 0, 1, 2, 4


def test_mel_scale_is_slaney():
    for hz, mel in MEL_SCALE:
        assert converter.hz_to_mel(hz) == pytest.approx(mel, abs=1e-12)
        assert converter.mel_to_hz(mel) == pytest.approx(hz, abs=1e-9)


def test_mel_filters_match_whisper():
    filters = converter.mel_filters(80)
    assert filters.shape == (80, 201) and filters.dtype == np.float32
    for band, column, value in REFERENCE_FILTERS:
        assert filters[band, column] == np.float32(value), (band, column)
    for band, columns in REFERENCE_NONZERO.items():
        assert list(np.nonzero(filters[band])[0]) == list(columns), band


@pytest.mark.parametrize("char,byte", [("!", 0x21), ("Ġ", 0x20), ("Ċ", 0x0A), ("Ā", 0x00), ("ÿ", 0xFF), ("Ń", 0xAD)])
def test_byte_level_alphabet(char, byte):
    table = converter.token_bytes_table()
    assert len(table) == 256 and sorted(table.values()) == list(range(256))
    assert table[char] == byte


@pytest.mark.parametrize(
    "lines,expected",
    [
        (["!", "Ġthe", "ĠâĢĻ", "<|endoftext|>", "<|startoftranscript|>"], [b"!", b" the", " \u2019".encode()]),
        (["<|endoftext|>"], []),
    ],
)
def test_vocabulary_stops_at_the_special_tokens(tmp_path, lines, expected):
    path = tmp_path / "vocabulary.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    assert converter.read_vocabulary(str(path)) == expected


@pytest.mark.parametrize("lines", [["!", "Ġthe"], ["€", "<|endoftext|>"]], ids=["no end of text", "not byte-level"])
def test_vocabulary_errors(tmp_path, lines):
    path = tmp_path / "vocabulary.txt"
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    with pytest.raises(converter.ConversionError):
        converter.read_vocabulary(str(path))


# A toy Whisper model in CTranslate2's layout: one encoder and one decoder
# layer, 8 channels, 2 heads, 80 mel bands, 6 audio and 5 text positions and a
# vocabulary of 4 ordinary tokens followed by the special ones.
STATE, HEADS, MELS, AUDIO_CTX, TEXT_CTX, VOCAB = 8, 2, 80, 6, 5, 7
TOKENS = ["a", "b", "Ġc", "d", "<|endoftext|>", "<|startoftranscript|>", "<|notimestamps|>"]


def toy_variables(rng):
    def w(*shape):
        return rng.standard_normal(shape).astype(np.float16)

    def attention(prefix, fused_rows):
        bias = w(fused_rows)
        key_start = STATE if fused_rows == 3 * STATE else 0
        bias[key_start : key_start + STATE] = 0  # Whisper's key projection has no bias
        return {f"{prefix}/linear_0/weight": w(fused_rows, STATE), f"{prefix}/linear_0/bias": bias}

    v = {
        "encoder/num_heads": np.array(HEADS, dtype=np.int16),
        "decoder/num_heads": np.array(HEADS, dtype=np.int16),
        "decoder/pre_norm": np.array(1, dtype=np.int8),
        "encoder/conv1/weight": w(STATE, MELS, 3), "encoder/conv1/bias": w(STATE),
        "encoder/conv2/weight": w(STATE, STATE, 3), "encoder/conv2/bias": w(STATE),
        "encoder/position_encodings/encodings": w(AUDIO_CTX, STATE),
        "decoder/position_encodings/encodings": w(TEXT_CTX, STATE),
        "decoder/embeddings/weight": w(VOCAB, STATE),
    }
    for norm in ("encoder/layer_norm", "decoder/layer_norm"):
        v[f"{norm}/gamma"], v[f"{norm}/beta"] = w(STATE), w(STATE)
    for side in ("encoder", "decoder"):
        layer = f"{side}/layer_0"
        v.update(attention(f"{layer}/self_attention", 3 * STATE))
        v[f"{layer}/self_attention/linear_1/weight"] = w(STATE, STATE)
        v[f"{layer}/self_attention/linear_1/bias"] = w(STATE)
        v[f"{layer}/ffn/linear_0/weight"], v[f"{layer}/ffn/linear_0/bias"] = w(4 * STATE, STATE), w(4 * STATE)
        v[f"{layer}/ffn/linear_1/weight"], v[f"{layer}/ffn/linear_1/bias"] = w(STATE, 4 * STATE), w(STATE)
        for block in ("self_attention", "ffn"):
            v[f"{layer}/{block}/layer_norm/gamma"], v[f"{layer}/{block}/layer_norm/beta"] = w(STATE), w(STATE)
    cross = "decoder/layer_0/attention"
    v[f"{cross}/linear_0/weight"], v[f"{cross}/linear_0/bias"] = w(STATE, STATE), w(STATE)
    v.update({f"{cross}/linear_1/weight": w(2 * STATE, STATE)})
    kv_bias = w(2 * STATE)
    kv_bias[:STATE] = 0
    v[f"{cross}/linear_1/bias"] = kv_bias
    v[f"{cross}/linear_2/weight"], v[f"{cross}/linear_2/bias"] = w(STATE, STATE), w(STATE)
    v[f"{cross}/layer_norm/gamma"], v[f"{cross}/layer_norm/beta"] = w(STATE), w(STATE)
    return v


def ct2_dtype(array):
    return {np.float32: CT2_FLOAT32, np.int8: CT2_INT8, np.int16: CT2_INT16, np.float16: CT2_FLOAT16}[array.dtype.type]


def write_ct2_model(folder, variables, aliases=(), tokens=TOKENS):
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<H", len(data)) + data

    out = [struct.pack("<I", 6), string("WhisperSpec"), struct.pack("<I", 3), struct.pack("<I", len(variables))]
    for name, array in variables.items():
        out += [string(name), struct.pack("<B", array.ndim), struct.pack(f"<{array.ndim}I", *array.shape),
                struct.pack("<BI", ct2_dtype(array), array.nbytes), array.tobytes()]
    out.append(struct.pack("<I", len(aliases)))
    for alias, target in aliases:
        out += [string(alias), string(target)]
    (folder / "model.bin").write_bytes(b"".join(out))
    (folder / "vocabulary.txt").write_text("\n".join(tokens) + "\n", encoding="utf-8")


def read_ggml(path):
    data = path.read_bytes()
    pos = 0

    def take(fmt):
        nonlocal pos
        values = struct.unpack_from(fmt, data, pos)
        pos += struct.calcsize(fmt)
        return values

    magic, *params = take("<I11i")
    n_mel, n_fft = take("<2i")
    filters = np.frombuffer(data, "<f4", n_mel * n_fft, pos).reshape(n_mel, n_fft)
    pos += filters.nbytes
    (count,) = take("<i")
    tokens = []
    for _ in range(count):
        (length,) = take("<i")
        tokens.append(data[pos : pos + length])
        pos += length
    tensors = {}
    while pos < len(data):
        n_dims, name_length, ftype = take("<3i")
        ne = take(f"<{n_dims}i")
        name = data[pos : pos + name_length].decode()
        pos += name_length
        dtype = {0: "<f4", 1: "<f2"}[ftype]
        array = np.frombuffer(data, dtype, int(np.prod(ne)), pos).reshape(tuple(reversed(ne)))
        pos += array.nbytes
        tensors[name] = (ftype, ne, array)
    return magic, params, filters, tokens, tensors


def whisper_cpp_names(n_audio_layer, n_text_layer):
    """The tensors whisper.cpp's loader asks for, all of which must be present."""
    attn = ["query.weight", "query.bias", "key.weight", "value.weight", "value.bias", "out.weight", "out.bias"]
    block = [f"attn.{n}" for n in attn] + [f"{p}.{n}" for p in ("attn_ln", "mlp_ln") for n in ("weight", "bias")] + [
        f"mlp.{i}.{n}" for i in (0, 2) for n in ("weight", "bias")]
    names = {"encoder.positional_embedding", "encoder.ln_post.weight", "encoder.ln_post.bias",
             "decoder.positional_embedding", "decoder.token_embedding.weight", "decoder.ln.weight", "decoder.ln.bias"}
    names |= {f"encoder.conv{i}.{n}" for i in (1, 2) for n in ("weight", "bias")}
    for i in range(n_audio_layer):
        names |= {f"encoder.blocks.{i}.{n}" for n in block}
    for i in range(n_text_layer):
        names |= {f"decoder.blocks.{i}.{n}" for n in block}
        names |= {f"decoder.blocks.{i}.cross_attn.{n}" for n in attn}
        names |= {f"decoder.blocks.{i}.cross_attn_ln.{n}" for n in ("weight", "bias")}
    return names


@pytest.fixture
def toy(tmp_path):
    folder = tmp_path / "ct2"
    folder.mkdir()
    variables = toy_variables(np.random.default_rng(7))
    return folder, variables


def test_converts_a_model(toy, tmp_path):
    folder, variables = toy
    write_ct2_model(folder, variables, aliases=[("decoder/projection/weight", "decoder/embeddings/weight")])
    output = tmp_path / "model.bin"
    converter.convert(str(folder), str(output))
    magic, params, filters, tokens, tensors = read_ggml(output)

    assert magic == 0x67676D6C
    assert params == [VOCAB, AUDIO_CTX, STATE, HEADS, 1, TEXT_CTX, STATE, HEADS, 1, MELS, 1]
    assert np.array_equal(filters, converter.mel_filters(MELS))
    assert tokens == [b"a", b"b", b" c", b"d"]
    assert set(tensors) == whisper_cpp_names(1, 1)

    fused = variables["encoder/layer_0/self_attention/linear_0/weight"]
    for third, part in enumerate(("query", "key", "value")):
        _, _, array = tensors[f"encoder.blocks.0.attn.{part}.weight"]
        assert np.array_equal(array, fused[third * STATE : (third + 1) * STATE]), part
    fused = variables["decoder/layer_0/attention/linear_1/weight"]
    for half, part in enumerate(("key", "value")):
        _, _, array = tensors[f"decoder.blocks.0.cross_attn.{part}.weight"]
        assert np.array_equal(array, fused[half * STATE : (half + 1) * STATE]), part
    _, _, value_bias = tensors["decoder.blocks.0.attn.value.bias"]
    assert np.array_equal(value_bias, variables["decoder/layer_0/self_attention/linear_0/bias"][2 * STATE :])

    for name, (ftype, ne, _) in tensors.items():
        vector = len(ne) == 1 or name.endswith(("conv1.bias", "conv2.bias", "positional_embedding"))
        assert ftype == (0 if vector else 1), name
    assert tensors["encoder.conv1.bias"][1] == (1, STATE)
    assert tensors["encoder.conv1.weight"][1] == (3, MELS, STATE)
    assert tensors["decoder.token_embedding.weight"][1] == (STATE, VOCAB)


def test_undoes_int8_quantisation(toy, tmp_path):
    folder, variables = toy
    rng = np.random.default_rng(3)
    name = "encoder/layer_0/ffn/linear_0/weight"
    quantised = rng.integers(-127, 128, size=variables[name].shape, dtype=np.int8)
    scale = rng.uniform(50, 200, size=quantised.shape[0]).astype(np.float32)
    variables[name] = quantised
    variables[name + "_scale"] = scale
    write_ct2_model(folder, variables)
    output = tmp_path / "model.bin"
    converter.convert(str(folder), str(output))
    _, _, _, _, tensors = read_ggml(output)
    expected = (quantised.astype(np.float32) / scale[:, None]).astype(np.float16)
    assert np.array_equal(tensors["encoder.blocks.0.mlp.0.weight"][2], expected)


def break_key_bias(v):
    v["encoder/layer_0/self_attention/linear_0/bias"][STATE] = 1


def drop_embeddings(v):
    del v["decoder/embeddings/weight"]


def quantise_without_scale(v):
    v["encoder/layer_0/ffn/linear_0/weight"] = np.ones((4 * STATE, STATE), dtype=np.int8)


@pytest.mark.parametrize("damage", [break_key_bias, drop_embeddings, quantise_without_scale])
def test_refuses_models_it_cannot_represent(toy, tmp_path, damage):
    folder, variables = toy
    damage(variables)
    write_ct2_model(folder, variables)
    output = tmp_path / "out" / "model.bin"
    output.parent.mkdir()
    with pytest.raises(converter.ConversionError):
        converter.convert(str(folder), str(output))
    assert os.listdir(output.parent) == []


@pytest.mark.parametrize("cut", [3, 100, -1])
def test_refuses_truncated_files(toy, tmp_path, cut):
    folder, variables = toy
    write_ct2_model(folder, variables)
    model = folder / "model.bin"
    model.write_bytes(model.read_bytes()[:cut])
    with pytest.raises(converter.ConversionError):
        converter.read_ct2_model(str(model))


def test_command_line_reports_errors(tmp_path, capsys):
    assert converter.main(["ct2_to_ggml.py", str(tmp_path), str(tmp_path / "out.bin")]) == 1
    assert capsys.readouterr().err.startswith("ct2_to_ggml: ")
    assert not (tmp_path / "out.bin").exists()
