#!/usr/bin/env python3
"""Tunes the carried phone recogniser on learner speech that experts passed, for measuring.

The recogniser (the small conformer of the PyPI package hama, 191 multilingual classes folded into
the assessor's) was trained on other speech than learners'. This tool fits it further, by CTC
towards each word's dictionary phones, on the words of the train half whose every phone no expert
marked, and writes the tuned weights as a tensor file that tools/pronunciation/hama_to_onnx.py
converts as it converts the package's own (its HAMA_FILE argument).

The network is the converter's, written again in PyTorch so that it can be fitted: the same
spectrogram (kept fixed), stem, four conformer blocks and projection, with the probabilities
folded into the assessor's classes as the converter folds them, so that the loss is taken on what
the assessor reads. Before fitting it checks itself against the converted model on a few clips.
The clips reach it as the assessor hears them (calibrate.assessor_signals), as cut and, with
--varied, once more in the varied condition of tools/pronunciation/conditions.py, decoded once for
every fit in the calibration's cache; each example is shifted by a random part of a frame.

The tuned recogniser is only honest where what judges it never met its speakers: the scorer's
fitting must hear each speaker through a recogniser tuned without them, and the speakers measured
must be outside every tuning. Hence --folds: the speaker folds of agreement.folds to tune on.

Needs PyTorch (measured with 2.16), which the project's set-up does not install.
Measured on speakers held out, --varied with two epochs at a rate of 3e-5 (the defaults) did better
than plain clips at 5e-5, where the loss on speakers not fitted on rose again in the third epoch in
two runs of three.
Usage: tune_recogniser.py HAMA_FILE G2P_VOCAB_JSON OUTPUT --folds 1,2 [--epochs 2] [--rate 3e-5] [--varied]"""

import argparse
import json
import os
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import onnxruntime as ort
import torch
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "assessor"), HERE]

import agreement  # noqa: E402
import assess  # noqa: E402
import calibrate  # noqa: E402
import conditions  # noqa: E402
import hama_to_onnx as converter  # noqa: E402

FIXED = ("mel_fb", "stft_real_kernel", "stft_imag_kernel")  # the spectrogram is not fitted
ACCUMULATE = 16  # examples a step: each runs alone, as the assessor runs a word, without padding
CHECKED_CLIPS = 8


def _key(name):
    return name.replace(".", "__").replace("::", "_C_")


class Recogniser(torch.nn.Module):
    """The converter's graph (hama_to_onnx.build_model, without the encoder) in PyTorch."""

    def __init__(self, tensors, decoder, vocab):
        super().__init__()
        self.order = list(tensors)
        self.kinds = {name: value.dtype for name, value in tensors.items()}
        self.weights = torch.nn.ParameterDict({
            _key(name): torch.nn.Parameter(torch.tensor(np.asarray(value, np.float32)), requires_grad=name not in FIXED)
            for name, value in tensors.items()})
        fold = torch.tensor(converter.fold_matrix(decoder, vocab))
        self.register_buffer("log_fold", torch.log(fold).clamp(min=-1e4))
        self.convolutions = converter.numbered_names(tensors, "onnx::Conv_")
        self.matrices = converter.numbered_names(tensors, "onnx::MatMul_")

    def w(self, name):
        return self.weights[_key(name)]

    def norm(self, x, prefix):
        return F.layer_norm(x, (converter.WIDTH,), self.w(prefix + ".weight"), self.w(prefix + ".bias"),
                            converter.LAYER_NORM_EPSILON)

    def feed_forward(self, x, prefix, into, out):
        y = F.silu(self.norm(x, prefix + ".norm") @ into + self.w(prefix + ".fc1.bias"))
        return x + 0.5 * (y @ out + self.w(prefix + ".fc2.bias"))

    def forward(self, signal):
        """[samples] normalised as the assessor does -> [frames, classes] folded log posteriors."""
        w, width, heads = self.w, converter.WIDTH, converter.HEADS
        x = F.pad((signal * converter.GAIN).view(1, 1, -1), (200, 200), mode="reflect")
        real = F.conv1d(x, w("stft_real_kernel"), stride=160)
        imaginary = F.conv1d(x, w("stft_imag_kernel"), stride=160)
        power = (real * real + imaginary * imaginary).transpose(1, 2)
        mel = torch.log(torch.clamp(power @ w("mel_fb"), min=converter.LOG_FLOOR)).transpose(1, 2)
        x = F.conv1d(mel, w(self.convolutions[0]), w(self.convolutions[1]), stride=2, padding=1)
        x = F.gelu(x).transpose(1, 2)[0]
        split = (lambda t: t.view(-1, heads, width // heads).transpose(0, 1))
        for block in range(converter.BLOCKS):
            p = f"acoustic_model.model.blocks.{block}"
            m = [w(name) for name in self.matrices[6 * block:6 * block + 6]]
            x = self.feed_forward(x, p + ".ffn1", m[0], m[1])
            q, k, v = (self.norm(x, p + ".attn_norm") @ m[2] + w(p + ".attn.in_proj_bias")).split(width, dim=-1)
            attention = torch.softmax(split(q) @ split(k).transpose(1, 2) / np.sqrt(width // heads), dim=-1)
            y = (attention @ split(v)).transpose(0, 1).reshape(-1, width)
            x = x + y @ m[3] + w(p + ".attn.out_proj.bias")
            y = F.conv1d(self.norm(x, p + ".conv.norm").t().unsqueeze(0), w(p + ".conv.pointwise1.weight"),
                         w(p + ".conv.pointwise1.bias"))
            a, b = y.split(width, dim=1)
            y = F.conv1d(a * torch.sigmoid(b), w(self.convolutions[2 + 2 * block]),
                         w(self.convolutions[3 + 2 * block]), padding=15, groups=width)
            y = F.conv1d(F.silu(y), w(p + ".conv.pointwise2.weight"), w(p + ".conv.pointwise2.bias"))
            x = self.feed_forward(x + y[0].t(), p + ".ffn2", m[4], m[5])
            x = self.norm(x, p + ".norm")
        y = F.conv1d(x.t().unsqueeze(0), w("acoustic_model.model.proj.weight"), w("acoustic_model.model.proj.bias"))
        posteriors = torch.log_softmax(y[0].t(), dim=-1)
        folded = torch.logsumexp(posteriors.unsqueeze(-1) + self.log_fold, dim=-2)
        return folded.clamp(min=float(np.log(converter.PROBABILITY_FLOOR)))

    def tensors(self):
        """The weights in the tensor file's order and data types."""
        return {name: self.w(name).detach().numpy().astype(self.kinds[name]) for name in self.order}


def _signals_of(batch):
    condition, clips = batch
    with tempfile.TemporaryDirectory(prefix="tune-") as folder:
        return list(zip(clips, calibrate.assessor_signals(condition, clips, folder)))


def passed(rows):
    """The rows whose every phone no expert marked."""
    return [row for row in rows if all(verdict == 0 for verdict in agreement.phone_verdicts(row))
            and assess.reference(row["ipa"]) is not None]


def corpus_signals(rows, condition):
    """clip -> signal (or None) of every passed word of the corpus in the condition. Cached as the
    calibration's listenings are: the fits of all the folds hear the same clips, and decoding the
    varied condition (an ffmpeg alteration a clip) costs more than a fit."""
    clips = [row["clip"] for row in passed(rows)]

    def decode():
        batches = [(condition, clips[start:start + calibrate.DECODE_BATCH])
                   for start in range(0, len(clips), calibrate.DECODE_BATCH)]
        with ProcessPoolExecutor(os.cpu_count() or 1, initializer=calibrate.load_vocabulary) as pool:
            return dict(pair for batch in pool.map(_signals_of, batches) for pair in batch)

    return calibrate.cached("signals-" + calibrate.signals_digest(clips, condition).hexdigest()[:16], decode)


def examples(rows, chosen, condition):
    """(signal, target classes) of each passed word of the chosen rows, heard in the condition."""
    calibrate.load_vocabulary()
    signals = corpus_signals(rows, condition)
    made = []
    for row in passed(chosen):
        signal = signals[row["clip"]]
        target = [assess.VOCAB[phone] for phone in assess.reference(row["ipa"]).phones]
        # CTC needs a frame for each phone, and the word's edges some room.
        if signal is not None and (len(signal) // 160 + 2) // 2 > len(target) + 2:
            made.append((signal.astype(np.float32), target))
    return made


def check_against_converter(model, hama_file, g2p_vocab, vocab_json, checked):
    """The port must hear what the converted model hears before it is fitted."""
    with tempfile.TemporaryDirectory(prefix="tune-") as folder:
        path = os.path.join(folder, "converted.onnx")
        converter.convert(hama_file, g2p_vocab, vocab_json, path)
        session = ort.InferenceSession(path, providers=["CPUExecutionProvider"])
        for signal, _ in checked:
            expected = session.run(None, {"input_values": signal[None]})[0][0]
            with torch.no_grad():
                got = model(torch.tensor(signal)).numpy()
            if got.shape != expected.shape or np.abs(np.exp(got) - np.exp(expected)).max() > 1e-4:
                sys.exit("the PyTorch recogniser does not hear what the converted model hears")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("hama_file")
    parser.add_argument("g2p_vocab_json")
    parser.add_argument("output")
    parser.add_argument("--folds", required=True, help="speaker folds to tune on, such as 1,2")
    parser.add_argument("--epochs", type=int, default=2)
    parser.add_argument("--rate", type=float, default=3e-5)
    parser.add_argument("--varied", action="store_true", help="also each clip in the varied condition")
    options = parser.parse_args()
    rows = agreement.words()
    if rows is None:
        sys.exit(f"no learner speech at {agreement.CORPUS}: it is needed to tune")
    chosen = {int(fold) for fold in options.folds.split(",")}
    if not chosen <= set(range(agreement.FOLDS)):
        sys.exit(f"--folds takes speaker folds from 0 to {agreement.FOLDS - 1}")
    fold_of = agreement.folds(rows)
    tuned_on = [row for row in rows if fold_of[row["speaker"]] in chosen]
    vocab_json = os.path.join(HERE, "..", "..", "assessor", "vocab.json")
    with open(options.g2p_vocab_json, encoding="utf-8") as stream:
        decoder = json.load(stream)["decoder"]
    with open(vocab_json, encoding="utf-8") as stream:
        vocab = json.load(stream)
    print(f"hearing the passed words of {len({row['speaker'] for row in tuned_on})} speakers …", flush=True)
    train = examples(rows, tuned_on, conditions.PLAIN.name)
    if options.varied:
        train += examples(rows, tuned_on, conditions.VARIED.name)
    # One word at a time is a few small products: more threads than this only wait on each other.
    torch.set_num_threads(min(4, os.cpu_count() or 1))
    if not train:
        sys.exit("no word of the chosen speakers is long enough and passed by every expert")
    torch.manual_seed(0)
    rng = np.random.default_rng(0)
    model = Recogniser(converter.read_tensors(options.hama_file), decoder, vocab)
    check_against_converter(model, options.hama_file, options.g2p_vocab_json, vocab_json, train[:CHECKED_CLIPS])
    optimiser = torch.optim.Adam([p for p in model.parameters() if p.requires_grad], lr=options.rate)
    blank = assess.VOCAB["[PAD]"]
    for epoch in range(1, options.epochs + 1):
        start, total = time.time(), 0.0
        for step, index in enumerate(rng.permutation(len(train)), 1):
            signal, target = train[index]
            shift = int(rng.integers(0, 160))
            folded = model(torch.tensor(signal[shift:]))
            loss = F.ctc_loss(folded.unsqueeze(1), torch.tensor([target]), torch.tensor([folded.shape[0]]),
                              torch.tensor([len(target)]), blank=blank, reduction="sum", zero_infinity=True) / len(target)
            (loss / ACCUMULATE).backward()
            total += loss.item()
            if step % ACCUMULATE == 0 or step == len(train):
                optimiser.step()
                optimiser.zero_grad()
        print(f"epoch {epoch} of {options.epochs}: {len(train)} words, CTC {total / len(train):.3f} a phone "
              f"({time.time() - start:.0f} s)", flush=True)
    converter.write_tensors(model.tensors(), options.output)
    print(f"wrote {options.output}")


if __name__ == "__main__":
    main()
