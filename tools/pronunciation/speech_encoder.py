"""Adds the speech encoder wav2vec2-base-960h (Apache-2.0) to an ONNX graph, from its safetensors.

The carried phone model hears each phone through a small recogniser; the encoder, a transformer
trained on 960 hours of read English, gives the assessor a second, much richer description of the
same frames: the hidden state of one of its layers (768 values every 20 ms). The scorer pools that
description over each phone's frames, as the small recogniser's lattice places them, and asks a
classifier fitted on phones that experts passed how much it sounds like the phone it should be.

The network, as the published model defines it (post-norm transformer, do_stable_layer_norm off):
seven convolutions over the raw signal (the first with a per-channel group norm), GELU after each;
layer norm and a projection to 768; a grouped positional convolution (kernel 128, its weight norm
folded in here, the last frame dropped) added through GELU, then a layer norm; then transformer
layers of 12 heads of 64, each followed by a layer norm after the attention and after the feed
forward. Its input is the signal normalised to zero mean and unit variance, as the assessor's is.

Weights are stored as 8-bit integers with one scale per output channel and widened to float32 by
Cast and Mul nodes that ONNX Runtime folds when the model loads: the file is a quarter of the
float32 weights, and the graph stays byte-reproducible."""

import numpy as np

HEADS = 12
WIDTH = 768
LAYER_NORM_EPSILON = 1e-5
KERNELS = (10, 3, 3, 3, 3, 2, 2)
STRIDES = (5, 2, 2, 2, 2, 2, 2)
FIRST_SAMPLES = 400  # the shortest input that gives one frame
# The layer whose hidden state the assessor pools: measured held out on learner speech, the sixth
# layer described learners' phones better than the ninth and the last (see calibrate.py).
EMBEDDING_LAYER = 6
PREFIX = "wav2vec2."


def load(path):
    """The encoder's tensors from its safetensors file, as float32 numpy arrays."""
    from safetensors.numpy import load_file

    return {name: value.astype(np.float32) for name, value in load_file(path).items()}


def quantised(g, name, value, axis):
    """An int8 initialiser with one float32 scale per slice along axis, widened when the model loads."""
    value = np.asarray(value, dtype=np.float32)
    others = tuple(k for k in range(value.ndim) if k != axis)
    peak = np.abs(value).max(axis=others, keepdims=True)
    scale = np.where(peak > 0, peak / 127.0, 1.0).astype(np.float32)
    integers = np.clip(np.rint(value / scale), -127, 127).astype(np.int8)
    g.constant(name + ".q", integers)
    g.constant(name + ".scale", scale)
    widened = g.op("Cast", [name + ".q"], to=1)
    return g.op("Mul", [widened, name + ".scale"])


def gelu(g, x):
    erf = g.op("Erf", [g.op("Mul", [x, "encoder.sqrt_half"])])
    return g.op("Mul", [g.op("Mul", [x, "encoder.half"]), g.op("Add", [erf, "encoder.one"])])


def add_encoder(g, tensors, signal, layers, head=False):
    """Adds the encoder's first `layers` transformer layers over `signal` ([1, N], normalised);
    returns the name of their output [1, T, 768], T = (N - 400) // 320 + 1, or with head the
    character scores [1, T, 32] of the full model's CTC head (for checking a conversion)."""
    def tensor(name):
        return tensors[PREFIX + name]

    def plain(name):
        return g.constant("encoder." + name, tensor(name))

    def linear(x, name):
        weight = quantised(g, "encoder." + name + ".weight", tensor(name + ".weight").T, axis=1)
        return g.op("Add", [g.op("MatMul", [x, weight]), plain(name + ".bias")])

    def layer_norm(x, name):
        return g.op("LayerNormalization", [x, plain(name + ".weight"), plain(name + ".bias")], axis=-1,
                    epsilon=LAYER_NORM_EPSILON)

    for name, value in (("sqrt_half", np.sqrt(0.5)), ("half", 0.5), ("one", 1.0)):
        g.constant("encoder." + name, np.array(value, dtype=np.float32))
    g.constant("encoder.to_channels", np.array([1, 1, -1], dtype=np.int64))
    g.constant("encoder.head_shape", np.array([1, -1, HEADS, WIDTH // HEADS], dtype=np.int64))
    g.constant("encoder.merged_shape", np.array([1, -1, WIDTH], dtype=np.int64))
    g.constant("encoder.scale", np.array(1.0 / np.sqrt(WIDTH // HEADS), dtype=np.float32))
    g.constant("encoder.unit", np.ones(512, dtype=np.float32))
    g.constant("encoder.zero", np.zeros(512, dtype=np.float32))
    g.constant("encoder.slice_start", np.array([0], dtype=np.int64))
    g.constant("encoder.slice_end", np.array([-1], dtype=np.int64))
    g.constant("encoder.time_axis", np.array([2], dtype=np.int64))

    x = g.op("Reshape", [signal, "encoder.to_channels"])          # [1, 1, N]
    for index, (kernel, stride) in enumerate(zip(KERNELS, STRIDES)):
        name = f"feature_extractor.conv_layers.{index}"
        weight = quantised(g, f"encoder.{name}.conv.weight", tensor(name + ".conv.weight"), axis=0)
        x = g.op("Conv", [x, weight], kernel_shape=[kernel], strides=[stride])
        if index == 0:
            # A group norm with a group for each channel: each channel normalised over time.
            x = g.op("InstanceNormalization", [x, "encoder.unit", "encoder.zero"], epsilon=LAYER_NORM_EPSILON)
            scale = g.constant(f"encoder.{name}.norm.weight", tensor(name + ".layer_norm.weight")[None, :, None])
            shift = g.constant(f"encoder.{name}.norm.bias", tensor(name + ".layer_norm.bias")[None, :, None])
            x = g.op("Add", [g.op("Mul", [x, scale]), shift])
        x = gelu(g, x)
    x = g.op("Transpose", [x], perm=[0, 2, 1])                     # [1, T, 512]
    x = linear(layer_norm(x, "feature_projection.layer_norm"), "feature_projection.projection")

    # The positional convolution; its weight norm keeps one norm for each kernel position.
    direction = tensor("encoder.pos_conv_embed.conv.weight_v").astype(np.float64)
    length = tensor("encoder.pos_conv_embed.conv.weight_g").astype(np.float64)
    weight = (direction * (length / np.sqrt((direction ** 2).sum(axis=(0, 1), keepdims=True)))).astype(np.float32)
    y = g.op("Transpose", [x], perm=[0, 2, 1])
    y = g.op("Conv", [y, quantised(g, "encoder.pos_conv.weight", weight, axis=0), plain("encoder.pos_conv_embed.conv.bias")],
             kernel_shape=[128], pads=[64, 64], group=16)
    y = gelu(g, g.op("Slice", [y, "encoder.slice_start", "encoder.slice_end", "encoder.time_axis"]))
    x = layer_norm(g.op("Add", [x, g.op("Transpose", [y], perm=[0, 2, 1])]), "encoder.layer_norm")

    for layer in range(layers):
        p = f"encoder.layers.{layer}"
        heads = [g.op("Transpose", [g.op("Reshape", [linear(x, f"{p}.attention.{part}_proj"), "encoder.head_shape"])],
                      perm=[0, 2, 1, 3]) for part in "qkv"]
        keys = g.op("Transpose", [heads[1]], perm=[0, 1, 3, 2])
        weights = g.op("Softmax", [g.op("Mul", [g.op("MatMul", [heads[0], keys]), "encoder.scale"])], axis=-1)
        y = g.op("Transpose", [g.op("MatMul", [weights, heads[2]])], perm=[0, 2, 1, 3])
        y = linear(g.op("Reshape", [y, "encoder.merged_shape"]), f"{p}.attention.out_proj")
        x = layer_norm(g.op("Add", [x, y]), f"{p}.layer_norm")
        y = linear(gelu(g, linear(x, f"{p}.feed_forward.intermediate_dense")), f"{p}.feed_forward.output_dense")
        x = layer_norm(g.op("Add", [x, y]), f"{p}.final_layer_norm")
    if head:
        weight = quantised(g, "encoder.head.weight", tensors["lm_head.weight"].T, axis=1)
        x = g.op("Add", [g.op("MatMul", [x, weight]), g.constant("encoder.head.bias", tensors["lm_head.bias"])])
    return x
