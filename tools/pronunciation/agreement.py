"""How far the assessor's judgements agree with expert raters on learner speech.

The speech is single words cut from the speechocean762 corpus (its README describes the clips and
the columns of words.tsv); it lives outside the project, in ../shared/speech/speechocean762-train.
The calibration of the carried phone model and the quality benchmark both measure with these
functions, so that their figures mean the same.

Words: "perfect" when all five experts gave 10, "poor" when their median is at most 5. Phones:
"marked" when a majority of the experts marked the phone wrong or found no phone of theirs for it,
"passed" when none did."""

import csv
import math
import os

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CORPUS = os.environ.get("MURMELO_SPEECH", os.path.join(ROOT, "..", "shared", "speech", "speechocean762-train"))
FOLDS = 5
FOLD_SEED = 7


def words(corpus=CORPUS):
    """The rows of words.tsv, or None when the corpus is not there."""
    table = os.path.join(corpus, "words.tsv")
    if not os.path.isfile(table):
        return None
    with open(table, encoding="utf-8", newline="") as stream:
        return list(csv.DictReader(stream, delimiter="\t"))


def folds(rows, count=FOLDS):
    """Speaker -> fold, from a seeded shuffle of the speakers: the folds share no speaker."""
    speakers = sorted({row["speaker"] for row in rows})
    order = np.random.default_rng(FOLD_SEED).permutation(len(speakers))
    return {speaker: int(order[index]) % count for index, speaker in enumerate(speakers)}


def perfect(row):
    return all(row[f"acc{expert}"] == "10" for expert in range(1, 6))


def poor(row):
    return float(row["acc_median"]) <= 5


def phone_verdicts(row):
    """Per canonical phone: 1 marked, 0 passed, None neither."""
    verdicts = []
    for marks in row["phone_marks"].split():
        against = sum(mark in "0-" for mark in marks)
        verdicts.append(1 if against >= 3 else 0 if against == 0 else None)
    return verdicts


def wrong_share(row):
    """The share of the experts' marks against each phone: a soft verdict."""
    return [sum(mark in "0-" for mark in marks) / len(marks) for marks in row["phone_marks"].split()]


def auc(positives, negatives):
    """The chance that a random positive ranks above a random negative (ties count half)."""
    values = np.concatenate((np.asarray(positives, float), np.asarray(negatives, float)))
    if len(positives) == 0 or len(negatives) == 0:
        return math.nan
    order = np.argsort(values, kind="mergesort")
    ranks = np.empty(len(values))
    sorted_values = values[order]
    start = 0
    while start < len(values):
        end = start
        while end + 1 < len(values) and sorted_values[end + 1] == sorted_values[start]:
            end += 1
        ranks[order[start:end + 1]] = (start + end) / 2 + 1
        start = end + 1
    count = len(positives)
    return (ranks[:count].sum() - count * (count + 1) / 2) / (count * len(negatives))


# Bands of the experts' median word accuracy; a word's score should read about ten times the band's
# middle (a word the experts put at 4 or 5 of 10 reads about 45).
BANDS = ((0, 3), (4, 5), (6, 7), (8, 9), (10, 10))
POOR_HIGH = 70  # a poorly said word must not read as good: the share of poor words at or above this


def band_target(band):
    return 10 * (band[0] + band[1]) / 2


def reading(reply, targets):
    """(score or None, per-phone flagged or None) of an assessor's reply, as a learner reads it.

    A withheld score flags nothing: the reply then shows no verdict on the phones. None for both
    when the reply is an error."""
    if "error" in reply:
        return None, None
    if reply["score"] is None:
        return None, None
    flagged = [not cell["match"] for cell in reply["alignment"] if cell["target"] is not None]
    return reply["score"], flagged[:targets]


def figures(judged, failed=0):
    """The agreement figures of judged words: (row, score or None, per-phone flagged or None).

    Words whose assessment failed are counted apart (failed) and left out of every other figure."""
    scored = [(score, float(row["acc_median"])) for row, score, _ in judged if score is not None]
    perfect_scores = [-1 if score is None else score for row, score, _ in judged if perfect(row)]
    poor_scores = [-1 if score is None else score for row, score, _ in judged if poor(row)]
    marked, passed = [], []
    for row, _, flagged in judged:
        if flagged is None:
            continue
        for verdict, flag in zip(phone_verdicts(row), flagged):
            if verdict == 1:
                marked.append(flag)
            elif verdict == 0:
                passed.append(flag)
    pairs = np.array(scored, dtype=float).reshape(-1, 2)
    bands = {}
    for band in BANDS:
        inside = [score for score, median in scored if band[0] <= median <= band[1]]
        bands[band] = float(np.median(inside)) if inside else math.nan
    poor_scored = [score for score in poor_scores if score >= 0]
    return {
        "words": len(judged),
        "failed": failed,
        "bands": bands,
        "band_error": max((abs(bands[band] - band_target(band)) for band in BANDS if not math.isnan(bands[band])),
                          default=math.nan),
        "poor_high": float(np.mean([score >= POOR_HIGH for score in poor_scored])) if poor_scored else math.nan,
        # The other way to mislead a learner: a word the experts all passed that reads below where poor words stop.
        "perfect_low": float(np.mean([score < POOR_HIGH for score in perfect_scores if score >= 0]))
        if any(score >= 0 for score in perfect_scores) else math.nan,
        "median_perfect": float(np.median([s for s in perfect_scores if s >= 0])) if perfect_scores else math.nan,
        "median_poor": float(np.median(poor_scored)) if poor_scored else math.nan,
        "pearson": float(np.corrcoef(pairs[:, 0], pairs[:, 1])[0, 1]) if len(pairs) > 2 else math.nan,
        "withheld_perfect": float(np.mean([score < 0 for score in perfect_scores])) if perfect_scores else math.nan,
        "withheld_poor": float(np.mean([score < 0 for score in poor_scores])) if poor_scores else math.nan,
        "auc": auc(perfect_scores, poor_scores),
        "flagged_marked": float(np.mean(marked)) if marked else math.nan,
        "flagged_passed": float(np.mean(passed)) if passed else math.nan,
    }


# Goals on speakers (and words) that the fitting never saw.
TARGETS = {
    "pearson": (">=", 0.65),
    "auc": (">=", 0.95),
    "withheld_perfect": ("<=", 0.01),
    "flagged_marked": (">=", 0.85),
    "flagged_passed": ("<=", 0.08),
    "band_error": ("<=", 10.0),
    "poor_high": ("<=", 0.10),
}


def holds(key, value):
    relation, bound = TARGETS[key]
    return value >= bound if relation == ">=" else value <= bound


def line(name, values):
    parts = [f"{name:<26}", f"words {values['words']:>5}"]
    for key in ("pearson", "auc", "withheld_perfect", "withheld_poor", "flagged_marked", "flagged_passed",
                "median_perfect", "median_poor", "poor_high", "perfect_low"):
        parts.append(f"{key} {values[key]:.3f}")
    parts.append("bands " + "/".join(f"{values['bands'][band]:.0f}" for band in BANDS))
    if values.get("failed"):
        parts.append(f"failed {values['failed']}")
    return "  ".join(parts)


def word_folds(rows):
    """Word -> fold, from a seeded shuffle of the words: a fold's words are never fitted on when
    measuring words unseen."""
    spellings = sorted({row["word"] for row in rows})
    order = np.random.default_rng(FOLD_SEED + 1).permutation(len(spellings))
    return {spelling: int(order[index]) % FOLDS for index, spelling in enumerate(spellings)}


def meaning(judged, scores=(40, 70, 90), width=5):
    """What a score tells of the experts' judgement: for words scored within width of each of the
    scores, how many there are and the shares the experts put at 10, at 6 to 9 and at 5 or below."""
    table = []
    for shown in scores:
        medians = [float(row["acc_median"]) for row, score, _ in judged
                   if score is not None and abs(score - shown) <= width]
        share = (lambda keep: float(np.mean([keep(m) for m in medians])) if medians else math.nan)
        table.append((shown, len(medians), share(lambda m: m == 10), share(lambda m: 6 <= m < 10),
                      share(lambda m: m <= 5)))
    return table
