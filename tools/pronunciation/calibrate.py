#!/usr/bin/env python3
"""Fits the scorer that the carried phone model brings with it, on learner speech judged by experts.

The assessor scores a model that carries a scorer by goodness of pronunciation over the model's
CTC lattice (assess.py: listen, phone_evidence, word_evidence). This tool computes that evidence for
every clip of the corpus exactly as the assessor does (the same decoding arguments, trimming,
normalisation and both listenings), and again for each clip in the varied condition of tools/
pronunciation/conditions.py (one alteration a clip: silence around it, a gain, clipping or room
noise, drawn over wider ranges than the conditions it is measured in), then fits in numpy on both:

- the classifier of sounds: Gaussian classes with one covariance over the speech encoder's
  embedding of each phone (the model's second output, pooled over the phone's frames in both
  listenings), fitted on the phones that no expert marked; what it says of a phone, and the
  embedding's principal axes, join the phone network's inputs;
- the phone network: the chance that the experts' majority marks a phone wrong or missing, trained
  on every phone with the share of the experts' marks against it as its target, on what
  classifiers of sounds fitted without the phone's speaker say (SOUND_FOLDS);
- the word network: the word's score, trained on the experts' median word accuracy (0 to 10) as a
  share.

A phone shows as not matched when its chance is at or above the threshold that flags FLAG_SHARE of
the passed phones of the speakers trained on. The word network's output reaches the learner through
a scale whose knots put each band of the experts' median at ten times the band's middle; the knots
are placed on outputs of networks fitted without the speakers they judge (SCALE_FOLDS inner folds).

It first reports how well the fit carries over to what it has not heard: five folds with no
speaker in common, each fitted on four and measured on the fifth; apart, words and speakers both
unseen; and a seeded selection of the clips in each recording condition of tools/pronunciation/
conditions.py. The figures are those of the quality benchmark (tools/pronunciation/agreement.py),
which calls held_out() itself. Then it fits on every speaker and writes the scorer as JSON, which
tools/pronunciation/hama_to_onnx.py puts into the model's metadata.

Usage: calibrate.py MODEL SCORER_JSON [--folds-only]
MODEL is the converted phone model (any scorer it already carries is ignored)."""

import hashlib
import inspect
import json
import os
import pickle
import subprocess
import sys
import tempfile
from collections import namedtuple
from concurrent.futures import ProcessPoolExecutor

# The fits are many small matrix products, where the BLAS library's threads only contend with
# each other; the folds run in processes of their own instead. Set before numpy loads it.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import onnx
import onnxruntime as ort

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "assessor"), HERE]

import agreement  # noqa: E402
import conditions  # noqa: E402
import assess  # noqa: E402

FILLER = -3.0  # log cost per frame of whatever frames the word
LIMIT = 8.0  # evidence beyond this many nats says nothing more
# Held out, 0.115 flagged 88 % of the phones that most experts marked and 12 % of those they all
# passed; 0.09 keeps the first above 85 % (words unseen too) and flags 9.5 % of the passed.
FLAG_SHARE = 0.09
# Each stage is the mean of several networks: with fewer, a single word's score moved by tens of
# points with the seeds of one fit.
PHONE_NETS, PHONE_HIDDEN, PHONE_EPOCHS = 8, 16, 20
WORD_NETS, WORD_HIDDEN, WORD_EPOCHS = 5, 8, 30
SCALE_FOLDS = 3  # speaker folds whose held-out outputs place the score's scale
# The classifier of sounds over the encoder's pooled embeddings: the phone network learns from what
# classifiers fitted without a phone's speaker say of it (SOUND_FOLDS), as it will of a learner
# it has never heard; its covariance shrinks towards its diagonal by SOUND_SHRINK.
SOUND_FOLDS = 3
SOUND_SHRINK = 0.1
SOUND_AXES = 32  # the embedding's principal axes that reach the phone network as they are
TOP_SHOWN = 97.0  # where the experts' perfect words sit; the best read up to 100
VARIED_KEY = "varied:"  # where found holds a clip's evidence in the varied condition
DECODE_BATCH = 48  # clips per converter run: its start would otherwise cost more than the decoding
CACHE = os.path.join(os.environ.get("MURMELO_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "murmelo-build"), "calibration")


def load_vocabulary():
    with open(os.path.join(ROOT, "assessor", "vocab.json"), encoding="utf-8") as stream:
        assess.load_vocabulary(stream.read())


def lattice():
    blanks = list(assess.SCORER_BLANKS)
    classes = sorted((symbol for symbol in assess.VOCAB if symbol not in blanks), key=lambda s: assess.VOCAB[s])
    return classes, blanks


# --- Listening to every clip, as the assessor does -------------------------------------------------

_session = None


def _start_worker(model):
    global _session
    load_vocabulary()
    options = ort.SessionOptions()
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    options.log_severity_level = 3
    _session = ort.InferenceSession(model, sess_options=options, providers=["CPUExecutionProvider"])


def assessor_signals(condition, clips, folder):
    """Each clip in the condition as the assessor gives it to its model (decoded, trimmed and
    normalised), or None where too little was active; the clips' files are made in folder."""
    sources = [conditions.make(os.path.join(agreement.CORPUS, clip), condition, os.path.join(folder, f"{index}.webm"))
               for index, clip in enumerate(clips)]
    # The assessor's own converter arguments, split into what reads one input and what writes
    # one output, so that one converter run serves many clips.
    template = assess.converter_arguments("INPUT", "OUTPUT")
    reading = template.index("-map")
    arguments = ["ffmpeg"] + template[:template.index("-f")]
    for source in sources:
        arguments += [source if word == "INPUT" else word for word in template[template.index("-f"):reading]]
    for index in range(len(clips)):
        arguments += [f"{index}:a:0" if word == "0:a:0" else word for word in template[reading:-1]]
        arguments.append(os.path.join(folder, f"{index}.wav"))
    subprocess.run(arguments, check=True)
    signals = []
    for index in range(len(clips)):
        samples = assess.read_wav_samples(os.path.join(folder, f"{index}.wav"))
        values = samples.astype(np.float32) / np.float32(32768.0)
        span = assess.active_span(values, assess.SCORED_MIN_THRESHOLD)
        if span is None or span[1] - span[0] > assess.MAX_TRIMMED_SAMPLES:
            signals.append(None)
        else:
            signals.append(assess.normalise(values[span[0]:span[1]]))
    return signals


def _listen_batch(batch):
    """Both listenings of each clip of the batch (condition, clips): their log posteriors and the
    encoder's embeddings, or None where too little was active."""
    condition, clips = batch
    with tempfile.TemporaryDirectory(prefix="calibrate-") as folder:
        heard = []
        for clip, normalised in zip(clips, assessor_signals(condition, clips, folder)):
            if normalised is None:
                heard.append((clip, None))
                continue
            first, second, embeddings = assess.carried_listenings(_session, normalised)
            heard.append((clip, ([assess.log_softmax(scores).astype(np.float32) for scores in (first, second)],
                                 [values.astype(np.float16) for values in embeddings])))
    return heard


# What the model made of one clip. The cache holds plain tuples, which any importer can read.
Heard = namedtuple("Heard", "passes embeddings")


def as_heard(listened):
    return {clip: None if value is None else Heard(*value) for clip, value in listened.items()}


# What a listening depends on besides the model and the clips: the assessor's trimming, level gate,
# normalisation, shift and inference, the converter's arguments and the converter itself.
LISTENING_CODE = ("active_span", "normalise", "shifted", "frame_outputs", "carried_listenings", "log_softmax",
                  "converter_arguments", "read_wav_samples")
LISTENING_CONSTANTS = ("SAMPLE_RATE", "BLOCK", "CONTEXT_BLOCKS_BEFORE", "CONTEXT_BLOCKS_AFTER", "MIN_ACTIVE_BLOCKS",
                       "MAX_TRIMMED_SAMPLES", "SCORED_MIN_THRESHOLD", "RELATIVE_THRESHOLD", "NORMALISE_EPSILON",
                       "HALF_FRAME")


def recogniser_identity(model):
    """The model's bytes without the scorer it carries: a refitted scorer hears nothing new."""
    proto = onnx.load(model)
    kept = [entry for entry in proto.metadata_props if entry.key != assess.SCORER_ENTRY]
    del proto.metadata_props[:]
    proto.metadata_props.extend(kept)
    return proto.SerializeToString()


def signals_digest(clips, condition):
    """A digest of everything that decides what the model is given of the clips in the condition:
    the assessor's decoding, trimming, level gate, normalisation and inference, the converter and
    its arguments, and the condition's alteration."""
    digest = hashlib.sha256()
    digest.update("\n".join(clips).encode())
    for name in LISTENING_CODE:
        digest.update(inspect.getsource(getattr(assess, name)).encode())
    digest.update(inspect.getsource(assessor_signals).encode())
    for name in LISTENING_CONSTANTS:
        digest.update(f"{name}={getattr(assess, name)!r}".encode())
    digest.update(subprocess.run(["ffmpeg", "-version"], capture_output=True, check=True).stdout.split(b"\n")[0])
    if condition != conditions.PLAIN.name:
        digest.update(condition.encode())
        digest.update(inspect.getsource(conditions).encode())
    return digest


def listening_key(model, clips, condition):
    """A digest of everything that decides the log posteriors of the clips."""
    digest = signals_digest(clips, condition)
    digest.update(recogniser_identity(model))
    digest.update(inspect.getsource(_listen_batch).encode())  # what it keeps of each listening
    return digest.hexdigest()[:16]


def cached(name, make):
    """The value pickled in the cache under name, or make()'s, pickled there atomically first."""
    path = os.path.join(CACHE, name + ".pickle")
    if os.path.isfile(path):
        with open(path, "rb") as stream:
            return pickle.load(stream)
    value = make()
    os.makedirs(CACHE, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=CACHE)
    try:
        with os.fdopen(handle, "wb") as stream:
            pickle.dump(value, stream)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    return value


def listenings(rows, model, condition=conditions.PLAIN.name):
    """clip -> Heard (or None) of the clips in the condition; cached by listening_key."""
    clips = [row["clip"] for row in rows]

    def listen():
        batches = [(condition, clips[start:start + DECODE_BATCH]) for start in range(0, len(clips), DECODE_BATCH)]
        heard = {}
        with ProcessPoolExecutor(os.cpu_count() or 1, initializer=_start_worker, initargs=(model,)) as pool:
            for done, batch in enumerate(pool.map(_listen_batch, batches), 1):
                heard.update(batch)
                if done % 50 == 0 or done == len(batches):
                    print(f"  listened to {min(done * DECODE_BATCH, len(clips))} of {len(clips)} clips"
                          f" ({condition})", flush=True)
        return heard

    return as_heard(cached(listening_key(model, clips, condition), listen))


_heard = None


def _start_evidence(heard):
    global _heard
    load_vocabulary()
    _heard = heard


def grid():
    classes, blanks = lattice()
    return assess.Lattice(classes=np.array([assess.VOCAB[s] for s in classes]),
                          blanks=np.array([assess.VOCAB[s] for s in blanks]), filler=FILLER)


Found = namedtuple("Found", "inputs goodness word embedded own")  # a clip's evidence; embedded: phones x width


def _evidence(row):
    """A clip's evidence as the assessor computes it, or None where the assessor withholds its score:
    the phone network's inputs from the recogniser, the phones' pooled embeddings and their places
    among the lattice's classes."""
    made = _heard.get(row["clip"])
    if made is None:
        return row["clip"], None
    passes = [p.astype(np.float64) for p in made.passes]
    if not assess.heard_speech(passes):
        return row["clip"], None
    phones = assess.reference(row["ipa"]).phones
    lattice_of_phones = grid()
    heard = assess.listen_to_variant(passes, phones, lattice_of_phones)
    if heard is None:
        return row["clip"], None
    inputs, goodness, word = assess.phone_evidence(phones, heard, lattice_of_phones.classes, LIMIT)
    own = assess.class_places(lattice_of_phones.classes, phones)
    embedded = assess.both_pooled(made.embeddings, heard)
    return row["clip"], Found(inputs.astype(np.float32), goodness, word, embedded.astype(np.float32), own)


def evidence(rows, heard):
    with ProcessPoolExecutor(os.cpu_count() or 1, initializer=_start_evidence, initargs=(heard,)) as pool:
        return dict(pool.map(_evidence, rows, chunksize=64))


# --- Fitting ------------------------------------------------------------------------------------------

def fit_network(inputs, targets, weights, hidden, epochs, seed, rate=3e-3, decay=1e-4, batch=256):
    """One tanh layer and a logistic output, fitted by Adam to a weighted cross-entropy."""
    rng = np.random.default_rng(seed)
    width = inputs.shape[1]
    params = [rng.normal(0, 1 / np.sqrt(width), (width, hidden)), np.zeros(hidden),
              rng.normal(0, 1 / np.sqrt(hidden), (hidden, 1)), np.zeros(1)]
    first = [np.zeros_like(p) for p in params]
    second = [np.zeros_like(p) for p in params]
    step = 0
    for _ in range(epochs):
        order = rng.permutation(len(targets))
        for start in range(0, len(targets), batch):
            chosen = order[start:start + batch]
            layer = np.tanh(inputs[chosen] @ params[0] + params[1])
            output = 1 / (1 + np.exp(-(layer @ params[2] + params[3])[:, 0]))
            error = (output - targets[chosen]) * weights[chosen] / len(chosen)
            back = (error[:, None] @ params[2].T) * (1 - layer * layer)
            grads = [inputs[chosen].T @ back + decay * params[0], back.sum(0),
                     layer.T @ error[:, None] + decay * params[2], error.sum(keepdims=True)]
            step += 1
            for k in range(4):
                first[k] = 0.9 * first[k] + 0.1 * grads[k]
                second[k] = 0.999 * second[k] + 0.001 * grads[k] ** 2
                params[k] -= rate * (first[k] / (1 - 0.9 ** step)) / (np.sqrt(second[k] / (1 - 0.999 ** step)) + 1e-8)
    return [(params[0], params[1]), (params[2], params[3])]


def standardiser(inputs):
    return inputs.mean(axis=0), inputs.std(axis=0) + 1e-6


def passed_phones(rows, found):
    """The pooled embeddings of the phones that no expert marked, and their classes."""
    embedded, own = [], []
    for row in rows:
        clip = found.get(row["clip"])
        if clip is None:
            continue
        keep = np.array([verdict == 0 for verdict in agreement.phone_verdicts(row)])
        embedded.append(clip.embedded[keep])
        own.append(clip.own[keep])
    return np.concatenate(embedded).astype(np.float64), np.concatenate(own)


def fit_classifier(embedded, own, classes):
    """Gaussian classes with one covariance, shrunk towards its diagonal, on standardised
    embeddings: as a softmax, weights and bias for each class."""
    mean, scale = standardiser(embedded)
    standard = (embedded - mean) / scale
    counts = np.bincount(own, minlength=classes)
    centres = np.zeros((classes, standard.shape[1]))
    np.add.at(centres, own, standard)
    centres /= np.maximum(counts, 1)[:, None]
    within = standard - centres[own]
    covariance = within.T @ within / len(standard)
    covariance = (1 - SOUND_SHRINK) * covariance + SOUND_SHRINK * np.diag(np.diag(covariance))
    weights = np.linalg.solve(covariance, centres.T)
    bias = -0.5 * np.einsum("cw,wc->c", centres, weights) + np.log(np.maximum(counts, 1) / len(own))
    return mean, scale, weights, bias


def projection(embedded):
    """The centre of the embeddings and their SOUND_AXES principal axes (width x axes), each axis
    turned so that its largest component is positive."""
    centre = embedded.mean(axis=0)
    _, _, axes = np.linalg.svd(embedded - centre, full_matrices=False)
    axes = axes[:SOUND_AXES]
    axes *= np.sign(axes[np.arange(len(axes)), np.abs(axes).argmax(axis=1)])[:, None]
    return centre, axes.T


def phone_inputs(sounds, found):
    """The phone network's inputs of one clip with the evidence of the given classifier of sounds."""
    return np.c_[found.inputs, assess.sound_evidence(sounds, found.embedded.astype(np.float64), found.own)]


def score_scale(raw, medians):
    """Knots that carry the word network's output onto the experts' scale.

    Each band of the experts' median has its median output go to ten times the band's middle (the
    top band to TOP_SHOWN); adjacent bands whose outputs the scorer cannot order are pooled, and go
    to the pooled range's middle. 0 and 1 stay at the ends and the knots rise strictly, so the order
    of words is kept."""
    groups = []  # [lowest median, highest median, outputs]
    for band in agreement.BANDS:
        inside = raw[(medians >= band[0]) & (medians <= band[1])]
        if len(inside) == 0:
            continue
        groups.append([band[0], band[1], inside])
        while len(groups) > 1 and np.median(groups[-1][2]) <= np.median(groups[-2][2]):
            last = groups.pop()
            groups[-1] = [groups[-1][0], last[1], np.concatenate((groups[-1][2], last[2]))]
    raw_knots, shown_knots = [0.0], [0.0]
    for low, high, inside in groups:
        shown = TOP_SHOWN if high == agreement.BANDS[-1][1] and low == high else agreement.band_target((low, high))
        raw_knots.append(max(float(np.median(inside)), raw_knots[-1] + 1e-3))
        shown_knots.append(max(shown, shown_knots[-1] + 1e-3))
    raw_knots.append(max(1.0, raw_knots[-1] + 1e-3))
    shown_knots.append(100.0)
    return [raw_knots, shown_knots]


def with_varied(rows):
    """The rows and, for each, its clip in the varied condition (found under VARIED_KEY)."""
    return rows + [dict(row, clip=VARIED_KEY + row["clip"]) for row in rows]


def fit_networks(rows, found):
    """Fits both stages on the rows, each clip as cut and varied: the phone network, its flagging
    threshold and the word network."""
    used = [row for row in with_varied(rows) if found.get(row["clip"]) is not None]
    classes = len(lattice()[0])
    embedded, own = passed_phones(used, found)
    sounds = fit_classifier(embedded, own, classes) + projection(embedded)
    inner = agreement.folds(used, SOUND_FOLDS)
    apart = []
    for fold in range(SOUND_FOLDS):
        classifier = fit_classifier(*passed_phones([row for row in used if inner[row["speaker"]] != fold], found), classes)
        apart.append(classifier + sounds[4:])
    inputs_of = {row["clip"]: phone_inputs(apart[inner[row["speaker"]]], found[row["clip"]]) for row in used}
    inputs = np.concatenate([inputs_of[row["clip"]] for row in used])
    soft = np.concatenate([agreement.wrong_share(row) for row in used])
    mean, scale = standardiser(inputs)
    standard = (inputs - mean) / scale
    phone_nets = [fit_network(standard, soft, 1.0 + 3.0 * soft, PHONE_HIDDEN, PHONE_EPOCHS, seed)
                  for seed in range(PHONE_NETS)]
    phone = (mean, scale, phone_nets)
    verdicts = np.array([v if v is not None else -1 for row in used for v in agreement.phone_verdicts(row)])
    threshold = float(np.quantile(assess.ensemble(phone, inputs[verdicts == 0]), 1 - FLAG_SHARE))
    summaries = np.array([word_summary(phone, inputs_of[row["clip"]], found[row["clip"]]) for row in used])
    medians = np.array([float(row["acc_median"]) for row in used])
    word_mean, word_scale = standardiser(summaries)
    word_nets = [fit_network((summaries - word_mean) / word_scale, medians / 10, np.ones(len(medians)),
                             WORD_HIDDEN, WORD_EPOCHS, 100 + seed) for seed in range(WORD_NETS)]
    return {"threshold": threshold, "sounds": sounds, "phone": phone, "word": (word_mean, word_scale, word_nets)}


def raw_score(fitted, found):
    summary = word_summary(fitted["phone"], phone_inputs(fitted["sounds"], found), found)
    return float(assess.ensemble(fitted["word"], summary[None, :])[0])


def fit(rows, found):
    """Fits the networks on the rows, and the score's scale on what networks fitted without each
    speaker say of that speaker's words: on speakers it has heard the word network is surer than on
    a learner it has not, and the scale is for the learner."""
    fitted = fit_networks(rows, found)
    used = [row for row in rows if found.get(row["clip"]) is not None]
    inner = agreement.folds(used, SCALE_FOLDS)
    raw, medians = [], []
    for fold in range(SCALE_FOLDS):
        apart = fit_networks([row for row in used if inner[row["speaker"]] != fold], found)
        for row in used:
            if inner[row["speaker"]] == fold:
                raw.append(raw_score(apart, found[row["clip"]]))
                medians.append(float(row["acc_median"]))
    fitted["scale"] = score_scale(np.array(raw), np.array(medians))
    return fitted


def word_summary(phone, inputs, found):
    return assess.word_evidence(assess.ensemble(phone, inputs), found.goodness, found.word)


def judge(fitted, row, found):
    """(row, score or None, flagged phones or None) as the assessor would answer."""
    if found is None:
        return row, None, None
    wrong = assess.ensemble(fitted["phone"], phone_inputs(fitted["sounds"], found))
    return row, assess.shown_score(raw_score(fitted, found), fitted["scale"]), list(wrong >= fitted["threshold"])


def settings(fitted):
    classes, blanks = lattice()

    def stage(value):
        mean, scale, nets = value
        return {"mean": mean.tolist(), "scale": scale.tolist(),
                "nets": [[[weights.tolist(), bias.tolist()] for weights, bias in net] for net in nets]}

    raw_knots, shown_knots = fitted["scale"]
    sounds = dict(zip(("mean", "scale", "weights", "bias", "centre", "axes"),
                      (np.asarray(value).tolist() for value in fitted["sounds"])))
    return {"version": assess.SCORER_VERSION, "filler": FILLER, "limit": LIMIT, "classes": classes,
            "blanks": blanks, "threshold": fitted["threshold"], "sounds": sounds, "phone": stage(fitted["phone"]),
            "word": stage(fitted["word"]), "scale": {"raw": raw_knots, "shown": shown_knots}}


# --- Held-out figures ---------------------------------------------------------------------------------

_fold_state = None


def _start_fold(state):
    global _fold_state
    load_vocabulary()
    _fold_state = state


def _held_out_fold(fold):
    """One fold's judgements: of its speakers' clips, as cut and in each condition, by a fit on the
    other speakers; and of its words among them by a fit on neither its speakers nor its words."""
    rows, found_in, chosen = _fold_state
    found = found_in[conditions.PLAIN.name]
    fold_of, word_fold_of = agreement.folds(rows), agreement.word_folds(rows)
    trained = [row for row in rows if fold_of[row["speaker"]] != fold]
    tested = [row for row in rows if fold_of[row["speaker"]] == fold]
    fitted = fit(trained, found)
    judged = {"speakers": [judge(fitted, row, found.get(row["clip"])) for row in tested]}
    for condition in conditions.CONDITIONS:
        judged[condition.name] = [judge(fitted, row, found_in[condition.name].get(row["clip"]))
                                  for row in chosen if fold_of[row["speaker"]] == fold]
    unseen = fit([row for row in trained if word_fold_of[row["word"]] != fold], found)
    judged["words"] = [judge(unseen, row, found.get(row["clip"])) for row in tested if word_fold_of[row["word"]] == fold]
    return judged


def held_out(model, report=print):
    """Fits fold by fold and measures on what each fold's fitting never saw: speakers (every clip of
    the held-out speakers, and the conditions' selection of them) and, apart, words and speakers both.
    Returns (rows, found, {name: figures}); the names are "speakers", "words" and one per condition."""
    rows = agreement.words()
    load_vocabulary()
    report(f"listening to {len(rows)} clips with {os.path.basename(model)} …")
    found = evidence(rows, listenings(rows, model))
    report(f"listening to {len(rows)} clips, {conditions.VARIED.title} …")
    found.update((VARIED_KEY + clip, value) for clip, value in
                 evidence(rows, listenings(rows, model, conditions.VARIED.name)).items())
    chosen = conditions.selection(rows)
    found_in = {conditions.PLAIN.name: found}
    for condition in conditions.CONDITIONS[1:]:
        report(f"listening to {len(chosen)} clips {condition.title} …")
        found_in[condition.name] = evidence(chosen, listenings(chosen, model, condition.name))
    fold_of = agreement.folds(rows)
    judged = {name: [] for name in ["speakers", "words"] + [c.name for c in conditions.CONDITIONS]}
    # The folds' fits are independent: one process each, which inherits the evidence.
    with ProcessPoolExecutor(min(agreement.FOLDS, os.cpu_count() or 1), initializer=_start_fold,
                             initargs=((rows, found_in, chosen),)) as pool:
        for fold, fold_judged in enumerate(pool.map(_held_out_fold, range(agreement.FOLDS))):
            for name, items in fold_judged.items():
                judged[name] += items
            report(agreement.line(f"fold {fold} held out", agreement.figures(fold_judged["speakers"])))
    figures = {name: agreement.figures(items) for name, items in judged.items()}
    figures["meaning"] = agreement.meaning(judged["speakers"])
    return rows, found, figures


def main(arguments):
    if len(arguments) not in (2, 3) or (len(arguments) == 3 and arguments[2] != "--folds-only"):
        sys.exit(__doc__.split("\n\n")[-2])
    model, output = arguments[:2]
    if agreement.words() is None:
        sys.exit(f"no learner speech at {agreement.CORPUS}: it is needed to calibrate")
    rows, found, figures = held_out(model, lambda text: print(text, flush=True))
    print(agreement.line("speakers held out", figures["speakers"]))
    print(agreement.line("words and speakers held out", figures["words"]))
    for condition in conditions.CONDITIONS:
        print(agreement.line(condition.name, figures[condition.name]))
    print("what a score means, on speakers held out: words scored within 5 of it, and the experts' medians")
    for shown, count, perfect, accented, poor in figures["meaning"]:
        print(f"  {shown:>3}: {count:>5} words, 10: {100 * perfect:.0f} %, 6 to 9: {100 * accented:.0f} %, "
              f"5 or below: {100 * poor:.0f} %")
    if len(arguments) == 3:
        return
    fitted = fit(rows, found)
    print(agreement.line("every speaker (fitted on)",
                         agreement.figures([judge(fitted, row, found.get(row["clip"])) for row in rows])))
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(output)))
    os.fchmod(handle, 0o644)
    with os.fdopen(handle, "w", encoding="utf-8") as stream:
        json.dump(settings(fitted), stream, separators=(",", ":"))
        stream.write("\n")
    os.replace(temporary, output)
    print(f"wrote {output}")


if __name__ == "__main__":
    main(sys.argv[1:])
