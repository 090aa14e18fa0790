"""Reading reference IPA strings into phones, labels and syllables."""

import json
import os

import pytest

import assess
from assessor_harness import ASSESSOR

PARSES = [
    # text, phones, labels, syllable labels
    ("/ˈkæt/", ["k", "æ", "t"], ["ˈk", "æ", "t"], ["ˈkæt"]),
    ("  /ˈkæt/\u3000", ["k", "æ", "t"], ["ˈk", "æ", "t"], ["ˈkæt"]),
    ("//kæt//", ["k", "æ", "t"], ["k", "æ", "t"], ["kæt"]),
    ("əˈbaʊt", ["ə", "b", "aʊ", "t"], ["ə", "ˈb", "aʊ", "t"], ["ə", "ˈbaʊt"]),
    ("ˈwɔːtər", ["w", "ɑ", "t", "ɝ"], ["ˈw", "ɔː", "t", "ər"], ["ˈwɔː", "tər"]),
    ("ˈsɪstəm", ["s", "ɪ", "s", "t", "ə", "m"], ["ˈs", "ɪ", "s", "t", "ə", "m"], ["ˈsɪ", "stəm"]),
    ("ˈɛkstrə", ["ɛ", "k", "s", "t", "ɹ", "ə"], ["ˈɛ", "k", "s", "t", "r", "ə"], ["ˈɛk", "strə"]),
    ("ˈæŋɡri", ["æ", "ŋ", "g", "ɹ", "i"], ["ˈæ", "ŋ", "ɡ", "r", "i"], ["ˈæŋ", "ɡri"]),
    ("ˈkeɪɒs", ["k", "eɪ", "ɑ", "s"], ["ˈk", "eɪ", "ɒ", "s"], ["ˈkeɪ", "ɒs"]),
    ("ˈkeɪ.ɒs", ["k", "eɪ", "ɑ", "s"], ["ˈk", "eɪ", ".ɒ", "s"], ["ˈkeɪ", "ɒs"]),
    ("ˌʌn.ˈnoʊn", ["ə", "n", "n", "oʊ", "n"], ["ˌʌ", "n", ".ˈn", "oʊ", "n"], ["ˌʌn", "ˈnoʊn"]),
    ("tʃɪp", ["ʧ", "ɪ", "p"], ["tʃ", "ɪ", "p"], ["tʃɪp"]),
    ("t\u0361ʃɪp", ["ʧ", "ɪ", "p"], ["t\u0361ʃ", "ɪ", "p"], ["t\u0361ʃɪp"]),
    ("ʧɪp", ["ʧ", "ɪ", "p"], ["ʧ", "ɪ", "p"], ["ʧɪp"]),
    ("dʒɛt", ["ʤ", "ɛ", "t"], ["dʒ", "ɛ", "t"], ["dʒɛt"]),
    ("d\u0361ʒet", ["ʤ", "ɛ", "t"], ["d\u0361ʒ", "e", "t"], ["d\u0361ʒet"]),
    ("ːkæt", ["k", "æ", "t"], ["k", "æ", "t"], ["kæt"]),  # a length mark before any phone is dropped
    ("ɜːr", ["ɝ", "ɹ"], ["ɜː", "r"], ["ɜːr"]),  # the length mark stops "ɜr" matching as one entry
    ("ɜr", ["ɝ"], ["ɜr"], ["ɜr"]),
    ("bɜːd", ["b", "ɝ", "d"], ["b", "ɜː", "d"], ["bɜːd"]),
    ("ˈfɑːðəɹ", ["f", "ɑ", "ð", "ɝ"], ["ˈf", "ɑː", "ð", "əɹ"], ["ˈfɑː", "ðəɹ"]),
    ("ɡəʊ", ["g", "oʊ"], ["ɡ", "əʊ"], ["ɡəʊ"]),
    ("ɚ", ["ɝ"], ["ɚ"], ["ɚ"]),
    ("fɫæt", ["f", "l", "æ", "t"], ["f", "ɫ", "æ", "t"], ["fɫæt"]),
    ("kʌp", ["k", "ə", "p"], ["k", "ʌ", "p"], ["kʌp"]),
    ("kaɪt", ["k", "aɪ", "t"], ["k", "aɪ", "t"], ["kaɪt"]),
    ("kat", ["k", "ɑ", "t"], ["k", "a", "t"], ["kat"]),
    ("bɔɪ", ["b", "ɔɪ"], ["b", "ɔɪ"], ["bɔɪ"]),
    ("ˈbɔːl", ["b", "ɑ", "l"], ["ˈb", "ɔː", "l"], ["ˈbɔːl"]),
    ("siˑ", ["s", "i"], ["s", "iˑ"], ["siˑ"]),
    ("kæt.", ["k", "æ", "t"], ["k", "æ", "t"], ["kæt"]),  # marks still pending at the end are dropped
    # Consonants before the first nucleus join the first syllable, after the last the last.
    ("stɹɛŋkθs", ["s", "t", "ɹ", "ɛ", "ŋ", "k", "θ", "s"], ["s", "t", "ɹ", "ɛ", "ŋ", "k", "θ", "s"],
     ["stɹɛŋkθs"]),
    # One consonant between nuclei opens the second syllable; two vowels split between them.
    ("ˈhæpi", ["h", "æ", "p", "i"], ["ˈh", "æ", "p", "i"], ["ˈhæ", "pi"]),
    ("ˈpɪkʧɝ", ["p", "ɪ", "k", "ʧ", "ɝ"], ["ˈp", "ɪ", "k", "ʧ", "ɝ"], ["ˈpɪk", "ʧɝ"]),
    ("ɪnˈspaɪɝ", ["ɪ", "n", "s", "p", "aɪ", "ɝ"], ["ɪ", "n", "ˈs", "p", "aɪ", "ɝ"], ["ɪn", "ˈspaɪ", "ɝ"]),
    ("ˈmɪskwoʊt", ["m", "ɪ", "s", "k", "w", "oʊ", "t"], ["ˈm", "ɪ", "s", "k", "w", "oʊ", "t"],
     ["ˈmɪ", "skwoʊt"]),
    ("ˈæθlit", ["æ", "θ", "l", "i", "t"], ["ˈæ", "θ", "l", "i", "t"], ["ˈæθ", "lit"]),
    # Centring diphthongs are two vowels, so two syllables.
    ("hɪə", ["h", "ɪ", "ə"], ["h", "ɪ", "ə"], ["hɪ", "ə"]),
]

NO_PARSE = [
    "ˈvɪʒən",  # ʒ on its own
    "'kæt",  # ASCII apostrophe as stress mark
    "kæ:t",  # ASCII colon as length mark
    "kæ t",  # inner space
    "kæ/t",  # inner slash
    "kæt/ kɑt",  # two variants in one string
    "/kæt/, /kɑt/",
    "hm",  # no vowel
    "",
    "  ",
    "//",
    "ˈˌ.",
    "ː",
    "KÆT",
    "kæt\u200b",  # a zero-width space is not white space
]


@pytest.mark.parametrize("text, phones, labels, syllables", PARSES)
def test_reference_parses(text, phones, labels, syllables):
    parse = assess.reference(text)
    assert parse is not None
    assert parse.phones == phones
    assert parse.labels == labels
    assert [group.label for group in parse.groups] == syllables
    # The groups cover every phone once, in order.
    assert parse.groups[0].lo == 0 and parse.groups[-1].hi == len(phones)
    assert all(a.hi == b.lo for a, b in zip(parse.groups, parse.groups[1:]))
    assert all(phone in assess.VOCAB for phone in parse.phones)


@pytest.mark.parametrize("text", NO_PARSE)
def test_reference_gives_no_parse(text):
    assert assess.reference(text) is None


def test_reference_group_ranges():
    parse = assess.reference("ˌʌn.ˈnoʊn")
    assert [(group.lo, group.hi) for group in parse.groups] == [(0, 2), (2, 5)]


def test_inventory_has_model_phones_and_aliases_longest_first():
    assert len(assess.PHONES) == 56
    lengths = [len(entry) for entry in assess.PHONES]
    assert lengths == sorted(lengths, reverse=True)
    assert set(assess.PHONES[:2]) == {"t\u0361ʃ", "d\u0361ʒ"}
    assert set(assess.PHONES[2:13]) == {"aɪ", "aʊ", "eɪ", "oʊ", "ɔɪ", "tʃ", "dʒ", "əʊ", "əɹ", "ər", "ɜr"}


def test_vocabulary_file_has_the_42_classes():
    with open(os.path.join(ASSESSOR, "vocab.json"), encoding="utf-8") as stream:
        vocab = json.load(stream)
    assert len(vocab) == 42
    assert sorted(vocab.values()) == list(range(42))
    assert {vocab["|"], vocab["[UNK]"], vocab[" "], vocab["[PAD]"]} == {0, 40, 16, 41}
    assert vocab["g"] == 15 and vocab["\u02a7"] == 7 and vocab["\u02a4"] == 20
    assert assess.SPECIAL == {0, 16, 40, 41}


@pytest.mark.parametrize("text, problem", [
    ("[]", "not a JSON object"),
    ('{"[PAD]": 41, "[UNK]": 40, " ": 16}', "lacks"),
    ('{"[PAD]": 41, "[UNK]": 40, " ": 16, "|": "zero"}', "no class index"),
    ("{", "Expecting"),
])
def test_bad_vocabulary_is_refused(text, problem):
    saved = (assess.VOCAB, assess.SYMBOLS, assess.SPECIAL, assess.SPECIAL_INDICES, assess.PHONES,
             assess.NEAR_PARTNERS)
    with pytest.raises(ValueError, match=problem):
        assess.load_vocabulary(text)
    assert (assess.VOCAB, assess.SYMBOLS, assess.SPECIAL, assess.SPECIAL_INDICES, assess.PHONES,
            assess.NEAR_PARTNERS) == saved


@pytest.mark.parametrize("variants, usable", [
    (["ˈkæt"], 1),
    (["ˈkæt", 7, None, ["kæt"], "ˈvɪʒən", "kɑt"], 2),
    (["k" * 119 + "æ"], 1),  # 120 characters
    (["k" * 120 + "æ"], 0),  # 121 characters, parseable but too long
])
def test_usable_variants(variants, usable):
    assert len(assess.usable_variants(variants)) == usable
