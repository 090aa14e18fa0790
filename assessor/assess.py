"""Local pronunciation assessor.

Scores one spoken word against up to twelve reference IPA pronunciations with a
phoneme-recognition model. Run by the private runtime's interpreter as

    python -I assess.py            one framed request in, one framed reply out
    python -I assess.py --check    load the runtime, the vocabulary and the model, and check the
                                   scorer that the model carries

Either may begin with "--model" and the path of the model to load, as the host starts it, so
that the model is the one the host's build installed and checked. Without it the installed model
is the default file in the models folder.

A frame is a 4-byte little-endian length followed by that many bytes of JSON.
"""

import binascii
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
from collections import namedtuple


def _describe(text):
    """Writes one description line to standard error (the channel for people, not for Chrome)."""
    line = " ".join(str(text).split()) or "unknown failure"
    try:
        sys.stderr.write("assess: " + line + "\n")
        sys.stderr.flush()
    except (OSError, ValueError, AttributeError):
        pass


# The host removes folders with this prefix that a killed assessor left
# (assessorFolderPrefix in its launcher).
TEMPORARY_PREFIX = "rozuvaz-word-"
PRIVATE_FOLDER = None  # the temporary folder of the running assessor, removed when it ends


def _keep_runtime_files_private():
    """Keeps what ONNX Runtime writes on its own out of the user's folders. Its telemetry, on by
    default in its Linux build, would leave a device identifier in the user's cache folder and a
    session file in the temporary folder at every start; its opt-out counts only when set before
    the runtime loads. Anything else the runtime writes goes into a private temporary folder."""
    global PRIVATE_FOLDER
    os.environ["ORT_DISABLE_TELEMETRY"] = "1"
    try:
        PRIVATE_FOLDER = tempfile.mkdtemp(prefix=TEMPORARY_PREFIX)
    except OSError:
        return  # the decoding needs the temporary folder too, and fails with the cause
    for name in ("TMPDIR", "TEMP", "TMP"):
        os.environ[name] = PRIVATE_FOLDER
    tempfile.tempdir = PRIVATE_FOLDER


def _remove_private_folder():
    if PRIVATE_FOLDER is not None:
        shutil.rmtree(PRIVATE_FOLDER, ignore_errors=True)


if __name__ == "__main__":
    _keep_runtime_files_private()

try:
    import numpy as np
    import onnxruntime as ort
except Exception as _import_error:  # noqa: BLE001 - any import failure ends the start
    if __name__ == "__main__":
        _describe(f"cannot load numpy and ONNX Runtime: {_import_error}")
        _remove_private_folder()
        sys.exit(1)
    raise

ort.disable_telemetry_events()  # the switch that the Windows build's telemetry heeds


# ---------------------------------------------------------------------------
# Fixed texts and limits

FAILED = "Local pronunciation assessment failed."
TOO_LARGE = "Recording too large."
NO_VARIANTS = "Reference pronunciation unavailable."
NO_USABLE_VARIANT = "No supported reference pronunciation for this word."
TOO_LONG = "Read just the selected word and submit again."

MAX_FRAME = 4_000_000  # a request length must stay below this
MAX_VARIANTS = 12
MAX_VARIANT_CHARACTERS = 120
CONVERTER_SECONDS = 15
REFUSED_BODY_SECONDS = 2  # how long the rest of a refused frame is read and dropped
SAMPLE_RATE = 16000
BLOCK = 320  # 20 ms, the model's frame
CONTEXT_BLOCKS_BEFORE = 6
CONTEXT_BLOCKS_AFTER = 7  # the last active block itself plus six
MIN_ACTIVE_BLOCKS = 5
MAX_TRIMMED_SAMPLES = SAMPLE_RATE * 8
MIN_THRESHOLD = 0.002
# A model that carries its scorer judges for itself whether it heard speech, so its level gate
# only keeps digital silence and the converter's noise floor out: a quiet laptop microphone
# (speech 24 dB or more below a studio's) stays above it.
SCORED_MIN_THRESHOLD = 0.0002
RELATIVE_THRESHOLD = 0.035
NORMALISE_EPSILON = 1e-7
HALF_FRAME = BLOCK // 2
ANCHOR_QUALITY = 0.35
NEAR_VOWEL_CREDIT = 0.45
MODEL_FILE = "pronunciation-xlsr-v2.onnx"
CONVERTER_NAME = "ffmpeg.exe" if os.name == "nt" else "ffmpeg"

# ---------------------------------------------------------------------------
# Phone tables. The vocabulary-dependent ones are filled by load_vocabulary.

SPECIAL_SYMBOLS = ("[PAD]", "[UNK]", " ", "|")

ALIASES = {
    "e": "ɛ",
    "tʃ": "ʧ",
    "dʒ": "ʤ",
    "t\u0361ʃ": "ʧ",
    "d\u0361ʒ": "ʤ",
    "ʌ": "ə",
    "ɔ": "ɑ",
    "əʊ": "oʊ",
    "ər": "ɝ",
    "ɚ": "ɝ",
    "ɜ": "ɝ",
    "r": "ɹ",
    "\u0261": "g",
    "ɫ": "l",
    "ɒ": "ɑ",
    "a": "ɑ",
    "əɹ": "ɝ",
    "ɜr": "ɝ",
}

STRESS_MARKS = "ˈˌ."  # stress and syllable marks, carried to the next phone
LENGTH_MARKS = "ːˑ"  # carried by the phone before them

VOWELS = frozenset(["æ", "ɑ", "ə", "ɛ", "ɝ", "ɪ", "ʊ", "i", "u", "aɪ", "aʊ", "eɪ", "oʊ", "ɔɪ"])

ONSETS = frozenset([
    "pl", "pɹ", "bl", "bɹ", "tɹ", "dɹ", "kl", "kɹ", "gl", "gɹ", "fl", "fɹ", "θɹ", "ʃɹ",
    "sk", "sp", "st", "sl", "sm", "sn", "sw", "tw", "dw", "kw",
    "spl", "spɹ", "stɹ", "skɹ", "skw",
])

NEAR_VOWELS = (("ɪ", "i"), ("ɛ", "æ"), ("ɛ", "ɪ"), ("ɑ", "ə"), ("u", "ʊ"), ("ə", "ɝ"))

DISPLAY = {"ʧ": "tʃ", "ʤ": "dʒ", "g": "\u0261"}

# Unicode White_Space, which is what the ends of a reference are cleared of.
WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"

VOCAB = {}  # phone symbol -> class index
SYMBOLS = {}  # class index -> phone symbol
SPECIAL = frozenset()  # class indices that are no phone
SPECIAL_INDICES = np.zeros(0, dtype=np.int64)
PHONES = ()  # inventory of written phones, longest first
NEAR_PARTNERS = {}  # phone -> the phones it takes credit from, in NEAR_VOWELS order

FOLDER = os.path.dirname(os.path.realpath(__file__))
HANDED_MODEL = None  # the installed model that the host named with "--model"

Parse = namedtuple("Parse", "phones groups labels")
Group = namedtuple("Group", "lo hi label")


class Rejection(Exception):
    """A failure whose text is meant for the user and becomes the reply unchanged."""


class AssessorError(Exception):
    """An internal failure; the user sees only the fixed sentence."""


class RefusedFrame(Rejection):
    """A length prefix over the limit; the body it announces is still on its way."""

    def __init__(self, length):
        super().__init__(TOO_LARGE)
        self.length = length


def load_vocabulary(text):
    """Builds the phone tables from the text of vocab.json."""
    global VOCAB, SYMBOLS, SPECIAL, SPECIAL_INDICES, PHONES, NEAR_PARTNERS
    vocab = json.loads(text)
    if not isinstance(vocab, dict):
        raise ValueError("the vocabulary is not a JSON object")
    for symbol, index in vocab.items():
        if not isinstance(index, int) or isinstance(index, bool) or index < 0:
            raise ValueError(f"the vocabulary gives {symbol!r} no class index")
    missing = [symbol for symbol in SPECIAL_SYMBOLS if symbol not in vocab]
    if missing:
        raise ValueError("the vocabulary lacks " + ", ".join(repr(symbol) for symbol in missing))
    model_phones = [symbol for symbol in vocab if symbol not in SPECIAL_SYMBOLS]
    written = set(model_phones) | {alias for alias, phone in ALIASES.items() if phone in vocab}
    VOCAB = dict(vocab)
    SYMBOLS = {index: symbol for symbol, index in vocab.items()}
    SPECIAL = frozenset(vocab[symbol] for symbol in SPECIAL_SYMBOLS)
    SPECIAL_INDICES = np.array(sorted(SPECIAL), dtype=np.int64)
    PHONES = tuple(sorted(written, key=lambda entry: (-len(entry), entry)))
    NEAR_PARTNERS = {
        phone: tuple(b if a == phone else a for a, b in NEAR_VOWELS if phone in (a, b))
        for phone in model_phones
    }


# ---------------------------------------------------------------------------
# Reference pronunciations


def reference(text):
    """Reads one IPA string into its phones, syllable groups and labels; None when it does not parse."""
    text = text.strip(WHITE_SPACE).strip("/")
    phones, labels = [], []
    pending = ""
    position = 0
    while position < len(text):
        character = text[position]
        if character in STRESS_MARKS:
            pending += character
            position += 1
            continue
        if character in LENGTH_MARKS:
            if labels:
                labels[-1] += character
            position += 1
            continue
        entry = next((candidate for candidate in PHONES if text.startswith(candidate, position)), None)
        if entry is None:
            return None
        phones.append(ALIASES.get(entry, entry))
        labels.append(pending + entry)
        pending = ""
        position += len(entry)
    nuclei = [index for index, phone in enumerate(phones) if phone in VOWELS]
    if not nuclei:
        return None
    starts = [0]
    for previous, nucleus in zip(nuclei, nuclei[1:]):
        starts.append(_syllable_start(phones, labels, previous, nucleus))
    ends = starts[1:] + [len(phones)]
    groups = [
        Group(lo, hi, "".join(labels[lo:hi]).replace(".", ""))
        for lo, hi in zip(starts, ends)
    ]
    return Parse(phones, groups, labels)


def _syllable_start(phones, labels, previous, nucleus):
    """Where the syllable of `nucleus` starts, given the nucleus before it."""
    for index in range(previous + 1, nucleus + 1):
        if labels[index][0] in STRESS_MARKS:
            return index
    # The longest legal cluster before the nucleus opens its syllable.
    for index in range(previous + 1, nucleus - 1):
        if "".join(phones[index:nucleus]) in ONSETS:
            return index
    return max(previous + 1, nucleus - 1)


def usable_variants(variants):
    """The parses of the variants that can be scored, in request order."""
    parses = []
    for variant in variants:
        if isinstance(variant, str) and len(variant) <= MAX_VARIANT_CHARACTERS:
            parse = reference(variant)
            if parse is not None:
                parses.append(parse)
    return parses


# ---------------------------------------------------------------------------
# Acoustic evidence


def events(scores):
    """Condenses a frames x classes score matrix into sound events (one mean posterior per run)."""
    scores = np.asarray(scores, dtype=np.float32)
    if scores.ndim != 2:
        raise AssessorError(f"the model answered with scores of shape {scores.shape}")
    if scores.shape[0] == 0:
        return np.zeros((0, scores.shape[1]), dtype=np.float32)
    exponentials = np.exp(scores - scores.max(axis=1, keepdims=True))
    probabilities = exponentials / exponentials.sum(axis=1, keepdims=True)
    classes = probabilities.argmax(axis=1)
    starts = np.flatnonzero(np.concatenate(([True], classes[1:] != classes[:-1])))
    lengths = np.diff(np.append(starts, len(classes))).astype(np.float32)
    keep = ~np.isin(classes[starts], SPECIAL_INDICES)
    sums = np.add.reduceat(probabilities, starts, axis=0)
    return (sums[keep] / lengths[keep, None]).astype(np.float32, copy=False)


def support(event, phone):
    """How far one event supports one model phone, from 0 to 1."""
    value = float(event[VOCAB[phone]])
    for other in NEAR_PARTNERS.get(phone, ()):
        value += NEAR_VOWEL_CREDIT * float(event[VOCAB[other]])
    return min(1.0, value)


def support_table(phones, evidence):
    """support() for every phone and event: a list of rows, one per phone (same arithmetic, vectorised)."""
    if len(evidence) == 0:
        return [[] for _ in phones]
    columns = np.asarray(evidence, dtype=np.float64)
    rows = []
    for phone in phones:
        row = columns[:, VOCAB[phone]].copy()
        for other in NEAR_PARTNERS.get(phone, ()):
            row += NEAR_VOWEL_CREDIT * columns[:, VOCAB[other]]
        rows.append(np.minimum(row, 1.0).tolist())
    return rows


def detected_symbols(evidence):
    """The symbol of each event's most probable class ("?" for a class without one)."""
    if len(evidence) == 0:
        return []
    return [SYMBOLS.get(int(index), "?") for index in np.asarray(evidence).argmax(axis=1)]


# ---------------------------------------------------------------------------
# Alignment and scores

PAIR, MISSING, EXTRA = 0, 1, 2


def banker_score(total, count):
    """100 x total / count to the nearest integer, exact halves to even."""
    return round(100.0 * total / count)


def align(phones, groups, evidence):
    """Aligns one variant's phones with the events; returns its score, syllables, anchors, length and cells."""
    n, m = len(phones), len(evidence)
    supports = support_table(phones, evidence)
    heard = detected_symbols(evidence)

    costs = [[float(j) for j in range(m + 1)]]
    moves = [[EXTRA] * (m + 1)]
    for i in range(1, n + 1):
        above = costs[i - 1]
        row_support = supports[i - 1]
        left = float(i)
        row = [left]
        moves_row = [MISSING]
        for j in range(1, m + 1):
            best = (above[j - 1] + 1.0) - row_support[j - 1]
            move = PAIR
            candidate = above[j] + 1.0
            if candidate < best:
                best, move = candidate, MISSING
            candidate = left + 1.0
            if candidate < best:
                best, move = candidate, EXTRA
            row.append(best)
            moves_row.append(move)
            left = best
        costs.append(row)
        moves.append(moves_row)

    quality = [0.0] * n
    extras = [0] * n
    cells = []
    i, j = n, m
    while i > 0 or j > 0:
        move = moves[i][j]
        if move == PAIR:
            target, detected = phones[i - 1], heard[j - 1]
            quality[i - 1] = supports[i - 1][j - 1]
            i, j = i - 1, j - 1
        elif move == MISSING:
            target, detected = phones[i - 1], None
            i -= 1
        else:
            target, detected = None, heard[j - 1]
            extras[max(i, 1) - 1] += 1  # the last phone before it, or the first phone
            j -= 1
        cells.append({
            "target": target,
            "detected": detected,
            "match": target is not None and detected is not None and target == detected,
        })
    cells.reverse()

    syllables = [
        {"ipa": group.label,
         "score": banker_score(sum(quality[group.lo:group.hi]),
                               (group.hi - group.lo) + sum(extras[group.lo:group.hi]))}
        for group in groups
    ]
    return {
        "score": banker_score(sum(quality), n + sum(extras)),
        "syllables": syllables,
        "anchors": sum(1 for value in quality if value >= ANCHOR_QUALITY),
        "length": n,
        "alignment": cells,
    }


def required_anchors(n):
    """Phones that must have found support before scores are shown."""
    return max(min(2, n), -(-3 * n // 10))


def outcome(parses, evidence):
    """Scores every parsed variant against the events and presents the best one."""
    best_index, best = None, None
    for index, parse in enumerate(parses):
        result = align(parse.phones, parse.groups, evidence)
        if best is None or result["score"] > best["score"]:
            best_index, best = index, result
    labels = iter(parses[best_index].labels)
    alignment = []
    for cell in best["alignment"]:
        target = next(labels).strip(STRESS_MARKS) if cell["target"] is not None else None
        detected = cell["detected"]
        alignment.append({
            "target": target,
            "detected": DISPLAY.get(detected, detected) if detected is not None else None,
            "match": cell["match"],
        })
    result = {"score": best["score"], "syllables": best["syllables"], "alignment": alignment}
    if best["anchors"] < required_anchors(best["length"]):
        result["score"] = None
        for syllable in result["syllables"]:
            syllable["score"] = None
    return result


# ---------------------------------------------------------------------------
# Verification pass


def _key_order(key):
    target, extra = key
    return (target, extra == 0, extra)


def indexed_alignment(cells):
    """Yields (key, cell) for each cell: (targets before it, 0) for a target, (targets before it, k) for the k-th extra."""
    target_count, extra_count = 0, 0
    for cell in cells:
        if cell["target"] is None:
            extra_count += 1
            yield (target_count, extra_count), cell
        else:
            yield (target_count, 0), cell
            target_count += 1
            extra_count = 0


def verify_differences(first, second):
    """Keeps of the first result only what the second agrees with; changes and returns the first."""
    firsts = dict(indexed_alignment(first["alignment"]))
    seconds = dict(indexed_alignment(second["alignment"]))
    merged = []
    for key in sorted(firsts.keys() | seconds.keys(), key=_key_order):
        cell = dict(firsts[key] if key in firsts else seconds[key])
        if key not in firsts or key not in seconds or firsts[key]["detected"] != seconds[key]["detected"]:
            cell["uncertain"] = True
            cell["detected"] = None
            cell["match"] = False
        merged.append(cell)
    first["alignment"] = merged
    enough = first["score"] is not None and second["score"] is not None
    if not enough or any(cell.get("uncertain") for cell in merged):
        first["partial"] = enough and any(
            cell["target"] and cell["detected"] and not cell.get("uncertain") for cell in merged
        )
        first["score"] = None
        for syllable in first["syllables"]:
            syllable["score"] = None
    return first


# ---------------------------------------------------------------------------
# Signal and model


def model_path():
    """The model beside the script when there is one, else the installed model: the one the host
    named, or the default file in the models folder."""
    local = os.path.join(FOLDER, "model.onnx")
    if os.path.isfile(local):
        return local
    if HANDED_MODEL is not None:
        return HANDED_MODEL
    return os.path.join(os.path.dirname(FOLDER), "data", "models", MODEL_FILE)


def active_span(signal_values, floor=MIN_THRESHOLD):
    """The trimmed (start, end) sample range around the active blocks, or None with fewer than 5 of them."""
    count = len(signal_values) // BLOCK
    if count == 0:
        return None
    blocks = signal_values[:count * BLOCK].reshape(count, BLOCK).astype(np.float64)
    energy = np.sqrt(np.mean(blocks * blocks, axis=1))
    threshold = max(floor, RELATIVE_THRESHOLD * float(energy.max()))
    active = np.flatnonzero(energy > threshold)
    if len(active) < MIN_ACTIVE_BLOCKS:
        return None
    start = max(0, BLOCK * (int(active[0]) - CONTEXT_BLOCKS_BEFORE))
    end = min(len(signal_values), BLOCK * (int(active[-1]) + CONTEXT_BLOCKS_AFTER))
    return start, end


def normalise(values):
    values = values.astype(np.float32, copy=False)
    centred = values - values.mean(dtype=np.float32)
    variance = np.mean(centred * centred, dtype=np.float32)
    return (centred / np.sqrt(variance + np.float32(NORMALISE_EPSILON))).astype(np.float32, copy=False)


def session_options(inter_op_threads=1):
    options = ort.SessionOptions()
    options.intra_op_num_threads = 2
    if inter_op_threads is not None:
        options.inter_op_num_threads = inter_op_threads
    options.log_severity_level = 3
    # A thread waiting for work sleeps rather than spins: an assessment takes as long either way,
    # but spinning burns processor time that the host, the browser or another request needs.
    options.add_session_config_entry("session.intra_op.allow_spinning", "0")
    return options


def open_session(path):
    return ort.InferenceSession(path, sess_options=session_options(), providers=["CPUExecutionProvider"])


def frame_outputs(session, values, names=None):
    """Runs the model on a normalised signal: the named outputs (the first when none are named),
    each frames x values."""
    inputs = session.get_inputs()
    feeds = {inputs[0].name: values.reshape(1, -1).astype(np.float32, copy=False)}
    for declared in inputs[1:]:
        if declared.name == "attention_mask":
            feeds[declared.name] = np.ones((1, len(values)), dtype=np.int64)
    names = names or [session.get_outputs()[0].name]
    return [np.asarray(output)[0] for output in session.run(names, feeds)]


def frame_scores(session, values):
    """Runs the model on a normalised signal: its class scores, frames x classes."""
    return frame_outputs(session, values)[0]


def carried_listenings(session, values):
    """What a model with its own scorer hears: both listenings' class scores (the signal as it is,
    then moved by half a frame) and the encoder's embedding in each."""
    names = [session.get_outputs()[0].name, EMBEDDING_OUTPUT]
    first, embedding = frame_outputs(session, values, names)
    second, second_embedding = frame_outputs(session, shifted(values), names)
    return first, second, (embedding, second_embedding)


def recognize(session, values):
    """Runs the model on a normalised signal and returns its events."""
    return events(frame_scores(session, values))


def shifted(values):
    """The signal on a frame grid moved by half a frame."""
    padding = np.zeros(HALF_FRAME, dtype=np.float32)
    return np.concatenate((padding, values, padding))


def assess(samples, variants):
    """Scores 16 kHz mono 16-bit samples against the request's variants; returns the result object."""
    parses = usable_variants(variants)
    if not parses:
        raise Rejection(NO_USABLE_VARIANT)
    values = np.asarray(samples, dtype=np.int16).astype(np.float32) / np.float32(32768.0)
    # The lower floor's span holds the designed floor's: silence under both, and sound too long
    # under both, are answered without loading a model.
    widest, narrowest = active_span(values, SCORED_MIN_THRESHOLD), active_span(values, MIN_THRESHOLD)
    if widest is None:
        return outcome(parses, np.zeros((0, len(SYMBOLS)), dtype=np.float32))
    if narrowest is not None and narrowest[1] - narrowest[0] > MAX_TRIMMED_SAMPLES:
        raise Rejection(TOO_LONG)
    session = open_session(model_path())
    scorer = carried_scorer(session)
    span = narrowest if scorer is None else widest
    if span is None:
        return outcome(parses, np.zeros((0, len(SYMBOLS)), dtype=np.float32))
    start, end = span
    if end - start > MAX_TRIMMED_SAMPLES:
        raise Rejection(TOO_LONG)
    normalised = normalise(values[start:end])
    if scorer is not None:
        return scorer.assess(parses, *carried_listenings(session, normalised))
    first = outcome(parses, recognize(session, normalised))
    if all(cell["match"] for cell in first["alignment"]):
        return first
    # Listen again on a grid moved by half a frame and keep only what both runs heard.
    labels = [syllable["ipa"] for syllable in first["syllables"]]
    variant = next(parse for parse in parses if [group.label for group in parse.groups] == labels)
    second = outcome([variant], recognize(session, shifted(normalised)))
    return verify_differences(first, second)


# ---------------------------------------------------------------------------
# Scoring calibrated for one model
#
# A model may carry a scorer of its own, fitted to expert judgements of learner speech, in its
# metadata entry SCORER_ENTRY (JSON). Such a model is scored by goodness of pronunciation over the
# whole CTC lattice rather than by the alignment of sound events: for each phone of a variant, how
# much more likely the model finds the word as written than the word with that phone replaced by
# any other or left out. Both listenings (the frame grid as is and moved by half a frame) are pooled
# into that evidence, so a sound that falls across a frame boundary weighs in both ways instead of
# vetoing the result. Two small networks, whose weights travel in the entry, turn the evidence into
# the chance that each phone is wrong and into the word's score. A model without the entry is
# scored as above.

SCORER_ENTRY = "murmelo.scorer"
SCORER_VERSION = 6
EMBEDDING_OUTPUT = "embedding"  # the model's second output: a speech encoder's description of each frame
# The classes that the lattice takes together as the CTC blank: the padding, the word boundary and
# the space. The calibration writes them into the entry.
SCORER_BLANKS = ("[PAD]", "|", " ")
LIMIT_TIMING = 40.0  # log posteriors of a phone's frames below this say nothing more
FLOOR_LOG = -1e30  # stands for log 0 where numpy's -inf would turn sums into NaN
PHONES_AT_ONCE = 16  # phones whose replacements are summed together: memory against calls


def carried_scorer(session):
    """The scorer that the model carries in its metadata, or None; AssessorError when it cannot serve."""
    entry = session.get_modelmeta().custom_metadata_map.get(SCORER_ENTRY)
    if entry is None:
        return None
    try:
        settings = json.loads(entry)
    except RecursionError:
        raise AssessorError("the model's scorer cannot be read: it is nested too deeply") from None
    except ValueError as error:
        raise AssessorError(f"the model's scorer cannot be read: {error}") from error
    try:
        scorer = CarriedScorer(settings)
    except (ValueError, TypeError, KeyError) as error:
        raise AssessorError(f"the model's scorer cannot serve: {error}") from error
    if EMBEDDING_OUTPUT not in [output.name for output in session.get_outputs()]:
        raise AssessorError(f"the model's scorer cannot serve: the model has no output {EMBEDDING_OUTPUT!r}")
    return scorer


def log_softmax(scores):
    scores = np.asarray(scores, dtype=np.float64)
    if scores.ndim != 2:
        raise AssessorError(f"the model answered with scores of shape {scores.shape}")
    shifted_scores = scores - scores.max(axis=1, keepdims=True)
    return shifted_scores - np.log(np.exp(shifted_scores).sum(axis=1, keepdims=True))


def log_sum(values, axis):
    top = np.max(values, axis=axis, keepdims=True)
    return np.squeeze(top, axis) + np.log(np.sum(np.exp(values - top), axis=axis))


def lattice_tables(log_posteriors, blank, canonical, filler):
    """Forward and backward tables (frames x states, log, each with the frame's own emission) of the
    variant's CTC lattice.

    The word may be framed by anything (a breath, a click, a neighbouring word): before its first
    and after its last phone a filler state takes any frame at a fixed cost per frame. The states
    are: filler, blank, (phone, blank) per phone, filler."""
    n = len(canonical)
    emit = lattice_emissions(log_posteriors, blank, canonical, filler)
    states = emit.shape[1]
    skip = np.full(states, FLOOR_LOG)  # the cost of coming into a state from two states before
    skip[2] = skip[-1] = 0.0  # from the leading filler to the first phone, from the last to the filler
    if n > 1:
        skip[4:2 * n + 1:2] = np.where(canonical[1:] != canonical[:-1], 0.0, FLOOR_LOG)
    forward = forward_table(emit, skip)
    # The backward recursion is the forward one on the lattice turned round: the skip into state s
    # from s + 2 is then the skip into state s + 2 from s.
    turned = np.full(states, FLOOR_LOG)
    turned[2:] = skip[::-1][:-2]
    backward = forward_table(emit[::-1, ::-1], turned)[::-1, ::-1]
    return forward, backward


def lattice_emissions(log_posteriors, blank, canonical, filler):
    """What each state of the variant's lattice takes for each frame (log, frames x states)."""
    frames, n = log_posteriors.shape[0], len(canonical)
    emit = np.empty((frames, 2 * n + 3))
    emit[:, 0] = emit[:, -1] = filler
    emit[:, 1:-1:2] = blank[:, None]
    emit[:, 2:-1:2] = log_posteriors[:, canonical]
    return emit


def state_occupancy(forward, backward, emit, likelihood):
    """The chance of each state at each frame (frames x states), from the lattice's tables."""
    # Both tables count the frame's own emission once.
    return np.exp(np.minimum(forward + backward - emit - likelihood, 0.0))


def occupancy(log_posteriors, held, canonical, classes):
    """Where the lattice puts each phone in time, from its states' occupancy: per phone, the frames
    it is expected to hold (log), those of the pause before the next phone (log; none after the
    last), its own log posterior over its frames, how far that stands above the likeliest other
    class over the same frames, and its share (log) of the frames that the lattice gives the word
    (n x 5)."""
    phones, gaps = held[:, 2:-1:2], held[:, 3:-1:2].copy()
    # The blank after the last phone also takes the silence after the word, which says nothing of it.
    gaps[:, -1] = 0.0
    frames = phones.sum(axis=0)
    own = log_posteriors[:, canonical]
    ranked = log_posteriors[:, classes]
    order = np.argsort(ranked, axis=1)
    best, second = order[:, -1], order[:, -2]
    top = np.take_along_axis(ranked, best[:, None], axis=1)[:, 0]
    runner_up = np.take_along_axis(ranked, second[:, None], axis=1)[:, 0]
    rival = np.where(classes[best][:, None] == canonical[None, :], runner_up[:, None], top[:, None])
    weight = np.maximum(frames, 1e-6)
    mean_own = (phones * own).sum(axis=0) / weight
    pauses = gaps.sum(axis=0)
    # The word's own frames, from its first phone to its last: whatever a cut takes in around the
    # word (the ends of its neighbours in a reading, silence) falls to the fillers, not here.
    spoken = frames.sum() + pauses.sum()
    return np.c_[np.log(frames + 0.5), np.log(pauses + 0.5), mean_own,
                 mean_own - (phones * rival).sum(axis=0) / weight, np.log((frames + 0.5) / (spoken + 0.5))]


def forward_table(emit, skip):
    """The CTC forward recursion: a path starts in one of the first three states and moves at each
    frame to the same state, the next, or (where skip allows) the one after."""
    frames, states = emit.shape
    table = np.full((frames, states), FLOOR_LOG)
    table[0, :3] = emit[0, :3]
    for frame in range(1, frames):
        previous = table[frame - 1]
        into = previous.copy()
        into[1:] = np.logaddexp(into[1:], previous[:-1])
        into[2:] = np.logaddexp(into[2:], previous[:-2] + skip[2:])
        table[frame] = into + emit[frame]
    return table


def frames_needed(canonical):
    """The fewest frames that a path through the variant's lattice takes: one for each phone, and a
    blank between two equal phones."""
    return len(canonical) + int(np.count_nonzero(canonical[1:] == canonical[:-1]))


def substitution_likelihoods(log_posteriors, forward, backward, canonical, classes):
    """The likelihood of the variant with phone k replaced by each class (n x classes), from the
    tables of its own lattice.

    A path spends an unbroken run of frames a..b on phone k's state; what comes before and after
    does not depend on which sound stands there, only whether that sound may follow or precede its
    neighbours without a blank between them. So each replacement sums, over the runs, the way in
    (forward table), the replacing sound's frames (a running sum of its log posteriors) and the way
    out (backward table), all in time linear in the frames. The arrays are frames x phones x
    classes, a few phones at a time."""
    frames, n = log_posteriors.shape[0], len(canonical)
    running = np.vstack((np.zeros((1, len(classes))), np.cumsum(log_posteriors[:, classes], axis=0)))
    k = np.arange(n)
    # Into phone k's state at frame a: from the blank before it, or straight from phone k-1 (the
    # leading filler for the first phone) unless the replacing sound is phone k-1's own.
    blank_in = forward[:-1, 2 * k + 1]
    both_in = np.logaddexp(blank_in, forward[:-1, 2 * k])
    skip_in = classes[None, :] != np.concatenate(([-1], canonical[:-1]))[:, None]
    # Out of phone k's state after frame b: into the blank after it, or straight into phone k+1 (the
    # closing filler for the last phone) unless the replacing sound is phone k+1's own.
    blank_out = backward[1:, 2 * k + 3]
    both_out = np.logaddexp(blank_out, backward[1:, 2 * k + 4])
    skip_out = classes[None, :] != np.concatenate((canonical[1:], [-1]))[:, None]
    # A path may start in the first phone's state and end in the last's.
    first = np.where(k == 0, 0.0, FLOOR_LOG)
    last = np.where(k == n - 1, 0.0, FLOOR_LOG)
    substitutions = np.empty((n, len(classes)))
    for lo in range(0, n, PHONES_AT_ONCE):
        part = slice(lo, min(n, lo + PHONES_AT_ONCE))
        way_in = np.empty((frames, len(k[part]), len(classes)))
        way_in[0] = first[part, None]
        way_in[1:] = np.where(skip_in[None, part], both_in[:, part, None], blank_in[:, part, None])
        way_out = np.empty_like(way_in)
        way_out[:-1] = np.where(skip_out[None, part], both_out[:, part, None], blank_out[:, part, None])
        way_out[-1] = last[part, None]
        arrivals = np.logaddexp.accumulate(way_in - running[:-1, None, :], axis=0)
        substitutions[part] = log_sum(arrivals + running[1:, None, :] + way_out, axis=0)
    return substitutions


def deletion_likelihoods(forward, backward, canonical):
    """The likelihood of the variant with phone k left out, for each k, from the tables of its own
    lattice.

    Without phone k a path leaves phone k-1's state (or the blank after it) at one frame and comes
    into phone k+1's state at the next; the states before and after are those of the whole variant.
    Phone k-1 may lead straight into phone k+1 unless the two are the same sound; in place of phone
    k-1 the first phone has the leading filler, in place of phone k+1 the last has the closing one."""
    n = len(canonical)
    k = np.arange(n)
    before, blank_before, after = 2 * k, 2 * k + 1, 2 * k + 4
    may_skip = np.ones(n, dtype=bool)
    may_skip[1:-1] = canonical[:-2] != canonical[2:]
    onward = backward[1:, after]
    ways = np.concatenate((
        forward[:-1, blank_before] + onward,
        np.where(may_skip, forward[:-1, before], FLOOR_LOG) + onward,
        # Without the first phone a path may start in the second; without the last, end in the one before.
        np.where(k == 0, backward[0, after], FLOOR_LOG)[None, :],
        np.where(k == n - 1, forward[-1, blank_before], FLOOR_LOG)[None, :],
        np.where(k == n - 1, forward[-1, before], FLOOR_LOG)[None, :]))
    return log_sum(ways, axis=0)


Listening = namedtuple("Listening", "likelihood substitutions deletions frames free timing held")
Lattice = namedtuple("Lattice", "classes blanks filler")  # class indices a phone may turn into; the blank's


def speech_frames(log_posteriors):
    """The frames from the first to the last in which a sound of speech is likeliest (at least one).

    The word's figures are taken per frame of speech, so that silence before or after the word,
    which the lattice passes at no cost, does not dilute them."""
    spoken = np.flatnonzero(~np.isin(log_posteriors.argmax(axis=1), SPECIAL_INDICES))
    return int(spoken[-1] - spoken[0] + 1) if len(spoken) else 1


def listen(log_posteriors, phones, lattice):
    """How likely one listening finds the variant as written, with each phone replaced by each
    other class, and with each phone left out."""
    canonical = np.array([VOCAB[phone] for phone in phones])
    classes = lattice.classes
    blank = log_sum(log_posteriors[:, lattice.blanks], axis=1)
    forward, backward = lattice_tables(log_posteriors, blank, canonical, lattice.filler)
    substitutions = substitution_likelihoods(log_posteriors, forward, backward, canonical, classes)
    substitutions[classes[None, :] == canonical[:, None]] = FLOOR_LOG
    likelihood = log_sum(forward[-1, -3:], axis=0)
    emit = lattice_emissions(log_posteriors, blank, canonical, lattice.filler)
    held = state_occupancy(forward, backward, emit, likelihood)
    return Listening(likelihood=likelihood, substitutions=substitutions,
                     deletions=deletion_likelihoods(forward, backward, canonical),
                     frames=speech_frames(log_posteriors), free=float(log_posteriors.max(axis=1).sum()),
                     timing=occupancy(log_posteriors, held, canonical, classes), held=held[:, 2:-1:2])


def aligned(listening):
    """Whether the variant could be laid over the listening at all: an impossible lattice (too few
    frames for its phones, or posteriors that are no numbers) leaves its likelihood at the floor."""
    return bool(np.isfinite(listening.likelihood) and listening.likelihood > FLOOR_LOG / 2
                and not np.isnan(listening.substitutions).any() and not np.isnan(listening.deletions).any())


TIMING_WIDTH = 5  # the phone's timing figures, from occupancy


def phone_input_width(class_count):
    """The phone network's inputs: three measures of the phone and of each neighbour, five of the
    word, two of its place, its class and contrast against each class, and the timing figures of
    the phone and of each neighbour."""
    return 3 * 3 + 5 + 2 + 2 * class_count + 3 * TIMING_WIDTH


WORD_INPUT_WIDTH = 10  # word_evidence's figures


def phone_evidence(phones, listenings, classes, limit):
    """The phone network's inputs, one row per phone, pooled over the listenings; also the pooled
    goodness of each phone and the word's own figures."""
    n = len(phones)
    own_class = np.array([VOCAB[phone] for phone in phones])[:, None] == classes[None, :]
    measures, contrasts = [], []
    for heard in listenings:
        rivals = np.concatenate((np.full((n, 1), heard.likelihood), heard.substitutions, heard.deletions[:, None]), axis=1)
        measures.append(np.c_[heard.likelihood - log_sum(rivals, axis=1),
                              heard.likelihood - heard.substitutions.max(axis=1),
                              heard.likelihood - heard.deletions])
        contrasts.append(np.where(own_class, 0.0, heard.likelihood - heard.substitutions))
    own = np.maximum(np.mean(measures, axis=0), -limit)
    contrast = np.clip(np.mean(contrasts, axis=0), -limit, limit)
    likelihood = np.mean([heard.likelihood for heard in listenings])
    free = np.mean([heard.free for heard in listenings])
    frames = listenings[0].frames
    word = np.array([own[:, 0].mean(), own[:, 0].min(), likelihood / frames, (likelihood - free) / frames, np.log(n)])
    timing = np.mean([heard.timing for heard in listenings], axis=0)
    timing = np.clip(timing, -LIMIT_TIMING, LIMIT_TIMING)
    position = np.c_[np.arange(n) == 0, np.arange(n) == n - 1]
    inputs = np.c_[own, beside(own, -1), beside(own, 1), np.tile(word, (n, 1)), position, own_class, contrast,
                   timing, beside(timing, -1), beside(timing, 1)].astype(np.float64)
    return inputs, own[:, 0], word


def pooled_embedding(embedding, held):
    """Each phone's mean embedding over the frames that the lattice gives it (phones x width).

    The encoder's frames are the recogniser's 20 ms frames, from the same first sample; the
    recogniser has a frame or two more at the end, which take the encoder's last."""
    frames = np.minimum(np.arange(held.shape[0]), len(embedding) - 1)
    weights = held / np.maximum(held.sum(axis=0, keepdims=True), 1e-6)
    return weights.T @ np.asarray(embedding, dtype=np.float64)[frames]


def both_pooled(embeddings, listenings):
    """Each phone's embedding pooled in both listenings, each over its own lattice's frames, and
    averaged: a phone that falls across a frame boundary is described both ways."""
    return np.mean([pooled_embedding(embedding, heard.held) for embedding, heard in zip(embeddings, listenings)], axis=0)


def sound_evidence(sounds, embedded, own):
    """The phone network's inputs from the encoder: how likely the classifier of sounds finds the
    phone that should be there (log) and how far it stands above the likeliest other, for the
    phone and each neighbour, and the embedding along the scorer's projection axes."""
    mean, scale, weights, bias, centre, axes = sounds
    chances = log_softmax(((embedded - mean) / scale) @ weights + bias)
    mine = chances[np.arange(len(own)), own]
    rival = np.where(np.arange(chances.shape[1])[None, :] == own[:, None], FLOOR_LOG, chances).max(axis=1)
    columns = np.clip(np.c_[mine, mine - rival], -LIMIT_TIMING, LIMIT_TIMING)
    return np.c_[columns, (embedded - centre) @ axes, beside(columns, -1), beside(columns, 1)]


def class_places(classes, phones):
    """Where each phone's class stands among the lattice's classes, the order the classifier of
    sounds scores them in."""
    place = {int(index): number for number, index in enumerate(classes)}
    return np.array([place[VOCAB[phone]] for phone in phones])


def sound_input_width(axes):
    return 2 + axes + 2 * 2


def beside(rows, step):
    """Each phone's neighbour's row, before (step -1) or after (step 1), zeros at the word's edge."""
    edge = np.zeros((1, rows.shape[1]))
    return np.vstack((edge, rows[:-1])) if step < 0 else np.vstack((rows[1:], edge))


def word_evidence(wrong, goodness, word):
    """The word network's inputs: the phones' chances of being wrong, summed up, and the word's figures."""
    ordered = np.sort(wrong)
    return np.array([wrong.mean(), ordered[-1], ordered[-2] if len(wrong) > 1 else ordered[-1],
                     np.log(1.0 - wrong + 1e-4).sum(), np.log(wrong + 1e-4).mean(),
                     goodness.mean(), goodness.min(), word[2], word[3], word[4]])


def network(layers, inputs):
    """A small feed-forward network: tanh hidden layers, a logistic output."""
    values = inputs
    for weights, bias in layers[:-1]:
        values = np.tanh(values @ weights + bias)
    weights, bias = layers[-1]
    return 1.0 / (1.0 + np.exp(-(values @ weights + bias)[..., 0]))


def ensemble(stage, inputs):
    """The mean output of a stage's networks on standardised inputs."""
    mean, scale, nets = stage
    standard = (inputs - mean) / scale
    return np.mean([network(net, standard) for net in nets], axis=0)


class ScorerError(ValueError):
    """A scorer entry that cannot serve: the text names what is wrong with it."""


def _field(settings, name):
    if name not in settings:
        raise ScorerError(f"it has no {name!r}")
    return settings[name]


def _finite(value, what):
    """A JSON number that is finite, as a float."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ScorerError(f"its {what} is not a number")
    try:
        number = float(value)
    except OverflowError:
        number = float("inf")
    if not np.isfinite(number):
        raise ScorerError(f"its {what} is {number}, not a finite number")
    return number


def _array(value, dimensions, what):
    """A JSON array of finite numbers nested `dimensions` deep (rows of equal length), as float64."""
    rows = [value]
    for _ in range(dimensions):
        if not all(isinstance(row, list) for row in rows):
            raise ScorerError(f"its {what} is not an array of {dimensions} dimensions")
        if len({len(row) for row in rows}) > 1:
            raise ScorerError(f"its {what} has rows of unequal lengths")
        rows = [item for row in rows for item in row]
    for item in rows:
        _finite(item, what)
    try:
        array = np.array(value, dtype=np.float64)
    except OverflowError:
        raise ScorerError(f"its {what} holds a number beyond the range of floating point") from None
    if array.ndim != dimensions or array.size == 0:
        raise ScorerError(f"its {what} is empty")
    return array


def _symbols(settings, name):
    """A list of distinct symbols of the vocabulary."""
    symbols = _field(settings, name)
    if not isinstance(symbols, list) or not symbols or not all(isinstance(symbol, str) for symbol in symbols):
        raise ScorerError(f"its {name} are not a list of symbols")
    unknown = [symbol for symbol in symbols if symbol not in VOCAB]
    if unknown:
        raise ScorerError(f"its {name} name {unknown[0]!r:.40}, which the vocabulary lacks")
    if len(set(symbols)) != len(symbols):
        raise ScorerError(f"its {name} name a symbol twice")
    return symbols


def read_stage(settings, name, width):
    """One stage: the mean and scale that standardise its `width` inputs, and its networks, each a
    chain of layers from `width` inputs to one output."""
    stage = _field(settings, name)
    if not isinstance(stage, dict):
        raise ScorerError(f"its {name} stage is not an object")
    mean = _array(_field(stage, "mean"), 1, f"{name} mean")
    scale = _array(_field(stage, "scale"), 1, f"{name} scale")
    for what, values in (("mean", mean), ("scale", scale)):
        if len(values) != width:
            raise ScorerError(f"its {name} {what} has {len(values)} values where the {name} stage has {width} inputs")
    if not (scale > 0).all():
        raise ScorerError(f"its {name} scale is not positive throughout")
    nets = _field(stage, "nets")
    if not isinstance(nets, list) or not nets:
        raise ScorerError(f"its {name} stage has no networks")
    read = []
    for index, net in enumerate(nets):
        what = f"{name} network {index}"
        if not isinstance(net, list) or not net:
            raise ScorerError(f"its {what} has no layers")
        layers, inputs = [], width
        for number, layer in enumerate(net):
            if not isinstance(layer, list) or len(layer) != 2:
                raise ScorerError(f"layer {number} of its {what} is not a pair of weights and bias")
            weights = _array(layer[0], 2, f"{what}'s weights")
            bias = _array(layer[1], 1, f"{what}'s bias")
            if weights.shape[0] != inputs or bias.shape != weights.shape[1:]:
                raise ScorerError(f"layer {number} of its {what} is {weights.shape[0]} x {weights.shape[1]} with "
                                  f"{len(bias)} biases where {inputs} inputs arrive")
            layers.append((weights, bias))
            inputs = weights.shape[1]
        if inputs != 1:
            raise ScorerError(f"its {what} ends in {inputs} outputs, not one")
        read.append(layers)
    return mean, scale, read


def read_sounds(settings, classes):
    """The classifier of sounds over the encoder's pooled embedding: the mean and scale that
    standardise the embedding, weights and bias to one score a class, and the centre and axes of
    its projection."""
    sounds = _field(settings, "sounds")
    if not isinstance(sounds, dict):
        raise ScorerError("its sounds are not an object")
    mean = _array(_field(sounds, "mean"), 1, "sounds' mean")
    scale = _array(_field(sounds, "scale"), 1, "sounds' scale")
    weights = _array(_field(sounds, "weights"), 2, "sounds' weights")
    bias = _array(_field(sounds, "bias"), 1, "sounds' bias")
    centre = _array(_field(sounds, "centre"), 1, "sounds' centre")
    axes = _array(_field(sounds, "axes"), 2, "sounds' axes")
    width = len(mean)
    if len(scale) != width or len(centre) != width or weights.shape[0] != width or axes.shape[0] != width:
        raise ScorerError(f"its sounds do not all take the {width} values of the embedding")
    if weights.shape[1] != classes or len(bias) != classes:
        raise ScorerError(f"its sounds do not score its {classes} classes")
    if not (scale > 0).all():
        raise ScorerError("its sounds' scale is not positive throughout")
    return mean, scale, weights, bias, centre, axes


def read_scale(scale):
    """The knots that carry the word network's output (0 to 1) onto the score (0 to 100): outputs
    that rise strictly, scores that never fall, both from the first end to the other."""
    if not isinstance(scale, dict):
        raise ScorerError("its scale is not an object")
    raw, shown = _array(_field(scale, "raw"), 1, "scale's outputs"), _array(_field(scale, "shown"), 1, "scale's scores")
    if len(raw) != len(shown) or len(raw) < 2:
        raise ScorerError("its scale does not pair two or more outputs with scores")
    if np.any(np.diff(raw) <= 0) or np.any(np.diff(shown) < 0):
        raise ScorerError("its scale does not rise")
    if raw[0] > 0 or raw[-1] < 1 or shown[0] < 0 or shown[-1] > 100:
        raise ScorerError("its scale does not carry outputs from 0 to 1 onto scores from 0 to 100")
    return raw, shown


def listen_to_variant(passes, phones, lattice):
    """Both listenings of one variant, or None where it cannot be laid over either of them."""
    canonical = np.array([VOCAB[phone] for phone in phones])
    if any(len(heard) < frames_needed(canonical) for heard in passes):
        return None
    listenings = [listen(heard, phones, lattice) for heard in passes]
    return listenings if all(aligned(heard) for heard in listenings) else None


def heard_speech(passes):
    """Whether either listening (log posteriors, frames x classes) found a sound of speech likeliest
    in any frame."""
    return any(not np.isin(heard.argmax(axis=1), SPECIAL_INDICES).all() for heard in passes)


def shown_score(raw, scale):
    """The score a learner reads, 0 to 100, from the word network's output: the scale's knots carry
    the network's output onto the experts' scale (a word the experts put at 5 of 10 reads about 50)."""
    raw_knots, shown_knots = scale
    return banker_score(float(np.interp(raw, raw_knots, shown_knots)), 100)


class CarriedScorer:
    def __init__(self, settings):
        """Reads the scorer's settings and checks that they can serve; ScorerError names a fault."""
        if not isinstance(settings, dict):
            raise ScorerError("it is not a JSON object")
        version = _field(settings, "version")
        if type(version) is not int or version != SCORER_VERSION:
            raise ScorerError(f"its version {version!r:.40} is not {SCORER_VERSION}")
        classes, blanks = _symbols(settings, "classes"), _symbols(settings, "blanks")
        if set(classes) & set(blanks):
            raise ScorerError(f"it names {sorted(set(classes) & set(blanks))[0]!r} both a class and a blank")
        self.lattice = Lattice(classes=np.array([VOCAB[symbol] for symbol in classes]),
                               blanks=np.array([VOCAB[symbol] for symbol in blanks]),
                               filler=_finite(_field(settings, "filler"), "filler"))
        self.limit = _finite(_field(settings, "limit"), "limit")
        if self.limit <= 0:
            raise ScorerError(f"its limit {self.limit} is not positive")
        self.threshold = _finite(_field(settings, "threshold"), "threshold")
        if not 0 < self.threshold < 1:
            raise ScorerError(f"its threshold {self.threshold} is not between 0 and 1")
        self.sounds = read_sounds(settings, len(classes))
        self.phone = read_stage(settings, "phone", phone_input_width(len(classes)) +
                                sound_input_width(self.sounds[5].shape[1]))
        self.word = read_stage(settings, "word", WORD_INPUT_WIDTH)
        self.scale = read_scale(_field(settings, "scale"))
        self.shown = np.array([index not in SPECIAL for index in self.lattice.classes])

    def embedding_width(self):
        return len(self.sounds[0])

    def judge(self, parse, listenings, embeddings):
        """The chance that each phone is wrong, and the word's score from 0 to 1."""
        inputs, goodness, word = phone_evidence(parse.phones, listenings, self.lattice.classes, self.limit)
        own = class_places(self.lattice.classes, parse.phones)
        embedded = both_pooled(embeddings, listenings)
        inputs = np.c_[inputs, sound_evidence(self.sounds, embedded, own)]
        wrong = ensemble(self.phone, inputs)
        return wrong, float(ensemble(self.word, word_evidence(wrong, goodness, word)[None, :])[0])

    def heard_instead(self, listenings, k):
        """What the listenings heard instead of phone k: the likeliest other sound, or None when
        leaving the phone out explains the recording better."""
        substitutions = np.mean([heard.substitutions[k] for heard in listenings], axis=0)
        deletion = np.mean([heard.deletions[k] for heard in listenings])
        rival = int(np.argmax(np.where(self.shown, substitutions, FLOOR_LOG)))
        if deletion > substitutions[rival]:
            return None
        return SYMBOLS.get(int(self.lattice.classes[rival]), "?")

    def assess(self, parses, first_scores, second_scores, embeddings):
        """The reply to the variants from both listenings' class scores and the encoder's
        embeddings of both (each frames x width)."""
        embeddings = [np.asarray(embedding, dtype=np.float64) for embedding in embeddings]
        for embedding in embeddings:
            if embedding.ndim != 2 or embedding.shape[1] != self.embedding_width() or len(embedding) == 0:
                raise AssessorError(f"the model's embedding has shape {embedding.shape}, where its scorer takes "
                                    f"{self.embedding_width()} values a frame")
        passes = [log_softmax(first_scores), log_softmax(second_scores)]
        if not heard_speech(passes):
            # Neither listening heard a sound of speech: there is nothing to judge.
            return outcome(parses, np.zeros((0, len(SYMBOLS)), dtype=np.float32))
        best = None
        for parse in parses:
            listenings = listen_to_variant(passes, parse.phones, self.lattice)
            if listenings is None:
                continue
            wrong, score = self.judge(parse, listenings, embeddings)
            if best is None or shown_score(score, self.scale) > shown_score(best[2], self.scale):
                best = (parse, listenings, score, wrong)
        if best is None:
            # No variant fits the recording (a sound too short for its phones): there is nothing
            # to judge.
            return outcome(parses, np.zeros((0, len(SYMBOLS)), dtype=np.float32))
        parse, listenings, score, wrong = best
        cells = []
        for k, label in enumerate(parse.labels):
            flagged = bool(wrong[k] >= self.threshold)
            detected = self.heard_instead(listenings, k) if flagged else parse.phones[k]
            cells.append({"target": label.strip(STRESS_MARKS),
                          "detected": DISPLAY.get(detected, detected) if detected is not None else None,
                          "match": not flagged})
        right = 1.0 - wrong
        syllables = [{"ipa": group.label,
                      "score": banker_score(float(right[group.lo:group.hi].sum()), group.hi - group.lo)}
                     for group in parse.groups]
        return {"score": shown_score(score, self.scale), "syllables": syllables, "alignment": cells}


# ---------------------------------------------------------------------------
# Request, decoding and reply

_BASE64_OUTSIDE = re.compile(r"[^A-Za-z0-9+/=]")


def decode_base64(text):
    """Strict standard Base64: the alphabet, '=' padding to a multiple of 4, nothing else."""
    outside = _BASE64_OUTSIDE.search(text)
    if outside:
        raise Rejection(f"Invalid Base64 audio: character {outside.group()!r} at position "
                        f"{outside.start()} is not in the Base64 alphabet.")
    padding = text.find("=")
    if padding >= 0:
        if len(text) % 4 or padding < len(text) - 2 or padding % 4 < 2 or text[padding:].strip("="):
            raise Rejection(f"Invalid Base64 audio: misplaced padding at position {padding}.")
    elif len(text) % 4:
        raise Rejection("Invalid Base64 audio: missing padding at the end.")
    try:
        return binascii.a2b_base64(text.encode("ascii"), strict_mode=True)
    except (binascii.Error, ValueError) as error:
        raise Rejection(f"Invalid Base64 audio: {error}.") from error


def _reject_constant(name):
    raise ValueError(f"{name} is not valid JSON")


def parse_json(data, what):
    """Parses UTF-8 JSON text; a malformed text is a rejection with the reader's message."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Rejection(f"{what} is not valid UTF-8: {error}.") from error
    try:
        return json.loads(text, parse_constant=_reject_constant)
    except ValueError as error:
        raise Rejection(f"{what} is not valid JSON: {error}.") from error


def converter_path():
    config = os.path.join(FOLDER, "config.json")
    if os.path.isfile(config):
        with open(config, "rb") as stream:
            settings = parse_json(stream.read(), "config.json")
        if not isinstance(settings, dict) or "ffmpeg" not in settings:
            raise AssessorError("config.json names no converter")
        return settings["ffmpeg"]
    return os.path.join(FOLDER, CONVERTER_NAME)


def converter_arguments(source, target):
    return [
        "-nostdin",
        "-v", "error",
        "-protocol_whitelist", "file",
        "-f", "matroska",
        "-i", source,
        "-map", "0:a:0",
        "-vn",
        "-t", "61",
        "-ac", "1",
        "-ar", str(SAMPLE_RATE),
        "-acodec", "pcm_s16le",
        target,
    ]


def read_wav_samples(path):
    """The data chunk of a PCM RIFF/WAVE file as little-endian 16-bit samples."""
    with open(path, "rb") as stream:
        data = stream.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise AssessorError("the converter's output is not a RIFF/WAVE file")
    position, pcm = 12, False
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack_from("<I", data, position + 4)[0]
        body = position + 8
        if chunk == b"fmt ":
            if size < 16 or body + size > len(data):
                raise AssessorError("the converter's output has a short format chunk")
            tag = struct.unpack_from("<H", data, body)[0]
            extensible_pcm = tag == 0xFFFE and size >= 40 and data[body + 24:body + 26] == b"\x01\x00"
            if tag != 1 and not extensible_pcm:
                raise AssessorError(f"the converter's output is not PCM (format {tag})")
            pcm = True
        elif chunk == b"data":
            if not pcm:
                raise AssessorError("the converter's output has no PCM format chunk before its data")
            frames = data[body:body + size]
            return np.frombuffer(frames[:len(frames) // 2 * 2], dtype="<i2").astype(np.int16)
        position = body + size + (size & 1)
    raise AssessorError("the converter's output has no data chunk")


def decode_recording(audio, converter):
    """Writes the recording into a private folder, converts it and returns the samples; the folder goes."""
    folder = tempfile.mkdtemp(prefix=TEMPORARY_PREFIX)
    try:
        source = os.path.join(folder, "input.webm")
        target = os.path.join(folder, "decoded.wav")
        handle = os.open(source, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(handle, "wb") as stream:
            stream.write(audio)
        try:
            completed = subprocess.run([converter] + converter_arguments(source, target),
                                       stdin=None, stdout=None, stderr=subprocess.PIPE,
                                       timeout=CONVERTER_SECONDS)
        except subprocess.TimeoutExpired as error:
            raise AssessorError(f"the converter ran longer than {CONVERTER_SECONDS} seconds") from error
        except (OSError, ValueError, TypeError) as error:
            raise AssessorError(f"the converter could not be started: {error}") from error
        if completed.returncode != 0:
            raise AssessorError(f"the converter exited with status {completed.returncode}")
        try:
            return read_wav_samples(target)
        except OSError as error:
            raise AssessorError(f"the converter's output cannot be read: {error}") from error
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def handle(request):
    """Validates one request, decodes its recording and scores it; returns the reply object."""
    if not isinstance(request, dict):
        raise AssessorError("the request is not a JSON object")
    variants = request.get("variants")
    if not isinstance(variants, list) or not 1 <= len(variants) <= MAX_VARIANTS:
        raise Rejection(NO_VARIANTS)
    audio = request.get("audio")
    if not isinstance(audio, str):
        raise AssessorError("the request carries no audio text")
    recording = decode_base64(audio)
    samples = decode_recording(recording, converter_path())
    return assess(samples, variants)


def read_request(stream):
    """Reads one framed request and parses its JSON body."""
    prefix = stream.read(4)
    if len(prefix) < 4:
        raise AssessorError("the input ended before the length prefix")
    length = struct.unpack("<I", prefix)[0]
    if length == 0:
        raise Rejection(TOO_LARGE)
    if length >= MAX_FRAME:
        raise RefusedFrame(length)
    return parse_json(stream.read(length), "The request")


def write_reply(reply):
    """Writes the framed reply in one piece; its body is pure ASCII."""
    body = json.dumps(reply, ensure_ascii=True).encode("ascii")
    frame = struct.pack("<I", len(body)) + body
    view = memoryview(frame)
    while view:
        view = view[os.write(1, view):]


def discard_input(stream, length, seconds):
    """Reads and drops at most length bytes of the stream, for at most the given time.

    Chrome goes on writing a frame that was refused; had the assessor exited with the body unread,
    Chrome's write would fail and it would drop the reply with the channel. Returns False when the
    time ran out with the reader still waiting."""

    def drain():
        left = length
        while left > 0:
            chunk = stream.read1(min(left, 1 << 16)) if hasattr(stream, "read1") else stream.read(min(left, 1 << 16))
            if not chunk:
                return
            left -= len(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    reader.join(seconds)
    return not reader.is_alive()


def serve():
    refused = None
    try:
        reply = handle(read_request(sys.stdin.buffer))
    except RefusedFrame as rejection:
        _describe(rejection)
        reply = {"error": str(rejection)}
        refused = rejection.length
    except Rejection as rejection:
        _describe(rejection)
        reply = {"error": str(rejection)}
    except Exception as error:  # noqa: BLE001 - every other failure gets the fixed sentence
        _describe(f"{type(error).__name__}: {error}")
        reply = {"error": FAILED}
    write_reply(reply)
    if refused is not None and not discard_input(sys.stdin.buffer, refused, REFUSED_BODY_SECONDS):
        # The reader still holds the input's lock, which a normal exit would wait for.
        _remove_private_folder()
        os._exit(0)
    return 0


def check():
    """Proves that the model loads and that the scorer it carries can serve; the inter-op threads
    stay at the runtime's default here."""
    try:
        session = ort.InferenceSession(model_path(), sess_options=session_options(inter_op_threads=None),
                                       providers=["CPUExecutionProvider"])
    except Exception as error:  # noqa: BLE001
        _describe(f"the model cannot be loaded: {error}")
        return 1
    try:
        carried_scorer(session)
    except AssessorError as error:
        _describe(error)
        return 1
    finally:
        del session
    return 0


def _terminate(signal_number, frame):
    # Unwind so that the private temporary folder is removed.
    raise SystemExit(128 + signal_number)


def main(arguments):
    global FOLDER, HANDED_MODEL
    FOLDER = os.path.dirname(os.path.realpath(__file__))
    if len(arguments) >= 2 and arguments[0] == "--model":
        HANDED_MODEL, arguments = arguments[1], arguments[2:]
    try:
        with open(os.path.join(FOLDER, "vocab.json"), encoding="utf-8") as stream:
            load_vocabulary(stream.read())
    except (OSError, ValueError) as error:
        _describe(f"cannot load the phone vocabulary: {error}")
        return 1
    if arguments == ["--check"]:
        return check()
    signal.signal(signal.SIGTERM, _terminate)
    return serve()


if __name__ == "__main__":
    try:
        status = main(sys.argv[1:])
    finally:
        _remove_private_folder()
    sys.exit(status)
