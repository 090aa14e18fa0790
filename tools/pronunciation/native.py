"""Real recordings of single English words, each said alone by a native speaker, for the benchmark.

The learner clips of tools/pronunciation/agreement.py and the words cut from readings in spoken.py
are not this: a word said on its own, the way a learner says it into the extension. Two Debian
packages carry such recordings, and tools/pronunciation/native-words.sh fetches them, pinned by version
and SHA-256 (PACKAGES), and unpacks them into the cache:

- asterisk-core-sounds-en-g722: the telephone prompts that Allison Smith, a professional voice of
  US English, recorded for Asterisk; its digits, numbers, ordinals, days, months, letters, spelling
  alphabet and single-word prompts are single words (the prompts that turned out to be sentences
  are left out). One voice. G.722, 16 kHz. CC-BY-SA 3.0.
- ktuberling-data: KDE's Potato Guy names each picture aloud in English (parts of the face,
  clothes, and the things of its other playgrounds), in a British voice: non-rhotic, with the
  vowels of grass and tomato in father. Ogg Vorbis, 44.1 kHz stereo. GPL 2 or later.

Each IPA string is written as the project writes reference IPA from CMU phones (see
../shared/speech/speechocean762-train/README.md, "Reference IPA strings"), ˈ and ˌ on words of two
or more syllables: General American for Asterisk's words, British dictionary forms (with ː, ɒ and
əʊ, which the assessor reads) for Potato Guy's, so that each reference is what its speaker says.
The letters are their names.

Usage: native.py pins   (prints, for the set-up step, each package's pins and what it unpacks,
                         tab-separated)
       native.py        (prints how many words are installed, or why none are)
"""

import os
import subprocess
import sys

# Package, version, SHA-256 and size of the .deb, and the members of it that are unpacked.
PACKAGES = {
    "asterisk-core-sounds-en-g722": (
        "1.6.1-1", "38c5261820b406dcb0ecb37675720da2b0864850690690352ca52707eb623806", 10565860,
        ("./usr/share/asterisk/sounds/en_US_f_Allison", "./usr/share/doc/asterisk-core-sounds-en-g722")),
    "ktuberling-data": (
        "4:22.12.3-1", "fba44c875bfa31ea488dadd9263e87a4dcaea0bd47d28817f6c0dc6d2af970ed", 46661752,
        ("./usr/share/ktuberling/sounds/en", "./usr/share/doc/ktuberling-data")),
}

ASTERISK = "usr/share/asterisk/sounds/en_US_f_Allison"
KTUBERLING = "usr/share/ktuberling/sounds/en"

# (package, recording relative to the package's sound folder, word, IPA).
WORDS = [
    ("asterisk-core-sounds-en-g722", f"digits/{name}.g722", word, ipa) for name, word, ipa in (
        ("0", "zero", "ˈzɪɹoʊ"), ("1", "one", "wʌn"), ("2", "two", "tu"), ("3", "three", "θɹi"),
        ("4", "four", "fɔɹ"), ("5", "five", "faɪv"), ("6", "six", "sɪks"), ("7", "seven", "ˈsɛvən"),
        ("8", "eight", "eɪt"), ("9", "nine", "naɪn"), ("10", "ten", "tɛn"), ("11", "eleven", "ɪˈlɛvən"),
        ("12", "twelve", "twɛlv"), ("13", "thirteen", "θɝˈtin"), ("14", "fourteen", "fɔɹˈtin"),
        ("15", "fifteen", "fɪfˈtin"), ("16", "sixteen", "sɪkˈstin"), ("17", "seventeen", "ˌsɛvənˈtin"),
        ("18", "eighteen", "eɪˈtin"), ("19", "nineteen", "naɪnˈtin"), ("20", "twenty", "ˈtwɛnti"),
        ("30", "thirty", "ˈθɝti"), ("40", "forty", "ˈfɔɹti"), ("50", "fifty", "ˈfɪfti"),
        ("60", "sixty", "ˈsɪksti"), ("70", "seventy", "ˈsɛvənti"), ("80", "eighty", "ˈeɪti"),
        ("90", "ninety", "ˈnaɪnti"), ("hundred", "hundred", "ˈhʌndɹəd"), ("thousand", "thousand", "ˈθaʊzənd"),
        ("million", "million", "ˈmɪljən"), ("billion", "billion", "ˈbɪljən"), ("minus", "minus", "ˈmaɪnəs"),
        ("dollars", "dollars", "ˈdɑlɚz"), ("pound", "pound", "paʊnd"), ("star", "star", "stɑɹ"),
        ("today", "today", "təˈdeɪ"), ("tomorrow", "tomorrow", "təˈmɑɹoʊ"),
        ("yesterday", "yesterday", "ˈjɛstɚˌdeɪ"), ("oh", "oh", "oʊ"), ("oclock", "o'clock", "əˈklɑk"),
        ("day-0", "Sunday", "ˈsʌndeɪ"), ("day-1", "Monday", "ˈmʌndeɪ"), ("day-2", "Tuesday", "ˈtuzdeɪ"),
        ("day-3", "Wednesday", "ˈwɛnzdeɪ"), ("day-4", "Thursday", "ˈθɝzdeɪ"), ("day-5", "Friday", "ˈfɹaɪdeɪ"),
        ("day-6", "Saturday", "ˈsætɚdeɪ"), ("mon-0", "January", "ˈdʒænjuˌɛɹi"),
        ("mon-1", "February", "ˈfɛbjuˌɛɹi"), ("mon-2", "March", "mɑɹtʃ"), ("mon-3", "April", "ˈeɪpɹəl"),
        ("mon-4", "May", "meɪ"), ("mon-5", "June", "dʒun"), ("mon-6", "July", "dʒuˈlaɪ"),
        ("mon-7", "August", "ˈɑɡəst"), ("mon-8", "September", "sɛpˈtɛmbɚ"), ("mon-9", "October", "ɑkˈtoʊbɚ"),
        ("mon-10", "November", "noʊˈvɛmbɚ"), ("mon-11", "December", "dɪˈsɛmbɚ"),
        ("h-1", "first", "fɝst"), ("h-2", "second", "ˈsɛkənd"), ("h-3", "third", "θɝd"),
        ("h-4", "fourth", "fɔɹθ"), ("h-5", "fifth", "fɪfθ"), ("h-6", "sixth", "sɪksθ"),
        ("h-7", "seventh", "ˈsɛvənθ"), ("h-8", "eighth", "eɪθ"), ("h-9", "ninth", "naɪnθ"),
        ("h-10", "tenth", "tɛnθ"), ("h-11", "eleventh", "ɪˈlɛvənθ"), ("h-12", "twelfth", "twɛlfθ"),
        ("h-13", "thirteenth", "θɝˈtinθ"), ("h-14", "fourteenth", "fɔɹˈtinθ"),
        ("h-15", "fifteenth", "fɪfˈtinθ"), ("h-16", "sixteenth", "sɪkˈstinθ"),
        ("h-17", "seventeenth", "ˌsɛvənˈtinθ"), ("h-18", "eighteenth", "eɪˈtinθ"),
        ("h-19", "nineteenth", "naɪnˈtinθ"), ("h-20", "twentieth", "ˈtwɛntiəθ"),
        ("h-30", "thirtieth", "ˈθɝtiəθ"), ("h-40", "fortieth", "ˈfɔɹtiəθ"), ("h-50", "fiftieth", "ˈfɪftiəθ"),
        ("h-60", "sixtieth", "ˈsɪkstiəθ"), ("h-70", "seventieth", "ˈsɛvəntiəθ"),
        ("h-80", "eightieth", "ˈeɪtiəθ"), ("h-90", "ninetieth", "ˈnaɪntiəθ"),
        ("h-hundred", "hundredth", "ˈhʌndɹədθ"), ("h-thousand", "thousandth", "ˈθaʊzəndθ"),
        ("h-million", "millionth", "ˈmɪljənθ"), ("h-billion", "billionth", "ˈbɪljənθ"),
    )
] + [
    ("asterisk-core-sounds-en-g722", f"letters/{name}.g722", word, ipa) for name, word, ipa in (
        ("a", "A", "eɪ"), ("b", "B", "bi"), ("c", "C", "si"), ("d", "D", "di"), ("e", "E", "i"),
        ("f", "F", "ɛf"), ("g", "G", "dʒi"), ("h", "H", "eɪtʃ"), ("i", "I", "aɪ"), ("j", "J", "dʒeɪ"),
        ("k", "K", "keɪ"), ("l", "L", "ɛl"), ("m", "M", "ɛm"), ("n", "N", "ɛn"), ("o", "O", "oʊ"),
        ("p", "P", "pi"), ("q", "Q", "kju"), ("r", "R", "ɑɹ"), ("s", "S", "ɛs"), ("t", "T", "ti"),
        ("u", "U", "ju"), ("v", "V", "vi"), ("w", "W", "ˈdʌbəlju"), ("x", "X", "ɛks"), ("y", "Y", "waɪ"),
        ("z", "Z", "zi"), ("zed", "zed", "zɛd"), ("asterisk", "asterisk", "ˈæstɚɪsk"), ("at", "at", "æt"),
        ("dash", "dash", "dæʃ"), ("dollar", "dollar", "ˈdɑlɚ"), ("dot", "dot", "dɑt"),
        ("equals", "equals", "ˈikwəlz"), ("plus", "plus", "plʌs"), ("slash", "slash", "slæʃ"),
        ("space", "space", "speɪs"),
    )
] + [
    ("asterisk-core-sounds-en-g722", f"phonetic/{name}_p.g722", word, ipa) for name, word, ipa in (
        ("a", "alfa", "ˈælfə"), ("b", "bravo", "ˈbɹɑvoʊ"), ("c", "Charlie", "ˈtʃɑɹli"), ("d", "delta", "ˈdɛltə"),
        ("e", "echo", "ˈɛkoʊ"), ("f", "foxtrot", "ˈfɑkstɹɑt"), ("g", "golf", "ɡɑlf"), ("h", "hotel", "hoʊˈtɛl"),
        ("i", "India", "ˈɪndiə"), ("j", "Juliet", "ˈdʒuliˌɛt"), ("k", "kilo", "ˈkiloʊ"), ("l", "Lima", "ˈlimə"),
        ("m", "Mike", "maɪk"), ("n", "November", "noʊˈvɛmbɚ"), ("o", "Oscar", "ˈɑskɚ"), ("p", "papa", "ˈpɑpə"),
        ("q", "Quebec", "kwəˈbɛk"), ("r", "Romeo", "ˈɹoʊmiˌoʊ"), ("s", "Sierra", "siˈɛɹə"),
        ("t", "tango", "ˈtæŋɡoʊ"), ("u", "uniform", "ˈjunəˌfɔɹm"), ("v", "Victor", "ˈvɪktɚ"),
        ("w", "whiskey", "ˈwɪski"), ("x", "x-ray", "ˈɛksˌɹeɪ"), ("y", "Yankee", "ˈjæŋki"), ("z", "Zulu", "ˈzulu"),
        ("9", "niner", "ˈnaɪnɚ"),
    )
] + [
    ("asterisk-core-sounds-en-g722", f"{name}.g722", word, ipa) for name, word, ipa in (
        ("activated", "activated", "ˈæktəˌveɪtɪd"), ("added", "added", "ˈædəd"), ("calling", "calling", "ˈkɔlɪŋ"),
        ("cancelled", "cancelled", "ˈkænsəld"), ("de-activated", "deactivated", "diˈæktəˌveɪtɪd"),
        ("disabled", "disabled", "dɪˈseɪbəld"), ("enabled", "enabled", "ɛˈneɪbəld"),
        ("extension", "extension", "ɪkˈstɛnʃən"), ("goodbye", "goodbye", "ɡʊdˈbaɪ"), ("hello", "hello", "həˈloʊ"),
        ("hours", "hours", "ˈaʊɚz"), ("location", "location", "loʊˈkeɪʃən"),
        ("minute", "minute", "ˈmɪnət"), ("minutes", "minutes", "ˈmɪnəts"), ("number", "number", "ˈnʌmbɚ"),
        ("removed", "removed", "ɹiˈmuvd"), ("second", "second", "ˈsɛkənd"), ("seconds", "seconds", "ˈsɛkəndz"),
        ("time", "time", "taɪm"),
        ("for", "for", "fɔɹ"), ("is", "is", "ɪz"), ("with", "with", "wɪð"), ("your", "your", "jɔɹ"),
        ("lowercase", "lowercase", "ˈloʊɚˌkeɪs"), ("uppercase", "uppercase", "ˈʌpɚˌkeɪs"),
        ("vm-and", "and", "ænd"), ("vm-first", "first", "fɝst"), ("vm-last", "last", "læst"),
        ("vm-from", "from", "fɹʌm"), ("vm-message", "message", "ˈmɛsɪdʒ"), ("vm-messages", "messages", "ˈmɛsɪdʒɪz"),
        ("vm-no", "no", "noʊ"), ("vm-Old", "old", "oʊld"), ("vm-INBOX", "new", "nu"),
        ("vm-Urgent", "urgent", "ˈɝdʒənt"), ("vm-Work", "work", "wɝk"), ("vm-Family", "family", "ˈfæməli"),
        ("vm-Friends", "friends", "fɹɛndz"), ("vm-received", "received", "ɹɪˈsivd"), ("vm-saved", "saved", "seɪvd"),
        ("vm-password", "password", "ˈpæsˌwɝd"),
        ("vm-goodbye", "goodbye", "ɡʊdˈbaɪ"), ("vm-minutes", "minutes", "ˈmɪnəts"),
        ("dictate/pause", "pause", "pɔz"), ("dictate/paused", "paused", "pɔzd"),
        ("dictate/playback", "playback", "ˈpleɪˌbæk"), ("dictate/record", "record", "ɹɪˈkɔɹd"),
    )
] + [
    ("ktuberling-data", f"{name}.ogg", word, ipa) for name, word, ipa in (
        ("ball", "ball", "bɔːl"), ("bow", "bow", "bəʊ"), ("coat", "coat", "kəʊt"), ("ear", "ear", "ˈɪə"),
        ("earring", "earring", "ˈɪəɹɪŋ"), ("eye", "eye", "aɪ"), ("eyebrow", "eyebrow", "ˈaɪˌbɹaʊ"),
        ("flower", "flower", "ˈflaʊə"), ("hair", "hair", "hɛː"), ("hat", "hat", "hæt"),
        ("moustache", "moustache", "ˈmʌstæʃ"), ("mouth", "mouth", "maʊθ"), ("nose", "nose", "nəʊz"),
        ("shoe", "shoe", "ʃuː"), ("shorts", "shorts", "ʃɔːts"), ("skirt", "skirt", "skɜːt"),
        ("spectacles", "spectacles", "ˈspɛktəkəlz"), ("stick", "stick", "stɪk"),
        ("sunglasses", "sunglasses", "ˈsʌnˌɡlæsɪz"), ("tie", "tie", "taɪ"), ("umbrella", "umbrella", "ʌmˈbɹɛlə"),
        ("egypt_bridge", "bridge", "bɹɪdʒ"), ("egypt_birds", "birds", "bɜːdz"), ("egypt_grass", "grass", "ɡɹɑːs"),
        ("egypt_camel", "camel", "ˈkæməl"), ("egypt_road", "road", "ɹəʊd"), ("egypt_cart", "cart", "kɑːt"),
        ("egypt_sphynx", "sphinx", "sfɪŋks"), ("egypt_column", "column", "ˈkɒləm"), ("egypt_girl", "girl", "ɡɜːl"),
        ("egypt_well", "well", "wɛl"), ("egypt_pyramid", "pyramid", "ˈpɪɹəmɪd"), ("egypt_man", "man", "mæn"),
        ("egypt_arch", "arch", "ɑːtʃ"), ("egypt_oasis", "oasis", "əʊˈeɪsɪs"), ("egypt_woman", "woman", "ˈwʊmən"),
        ("egypt_boy", "boy", "bɔɪ"), ("egypt_donkey", "donkey", "ˈdɒŋki"), ("tv_car", "car", "kɑː"),
        ("tv_cyclist", "cyclist", "ˈsaɪklɪst"), ("tv_bicycle", "bicycle", "ˈbaɪsɪkəl"), ("tv_train", "train", "tɹeɪn"),
        ("tv_tree", "tree", "tɹi"), ("moon_sign", "sign", "saɪn"), ("moon_planet", "planet", "ˈplænɪt"),
        ("moon_satellite", "satellite", "ˈsætəˌlaɪt"), ("moon_radar", "radar", "ˈɹeɪdɑː"),
        ("moon_moonwalker", "moonwalker", "ˈmuːnˌwɔːkə"), ("moon_rocket", "rocket", "ˈɹɒkɪt"),
        ("moon_hotel", "hotel", "həʊˈtɛl"), ("moon_astronaut", "astronaut", "ˈæstɹənɔːt"),
        ("moon_monster", "monster", "ˈmɒnstə"), ("moon_alien", "alien", "ˈeɪliən"), ("moon_earth", "earth", "ɜːθ"),
        ("moon_star", "star", "stɑː"), ("pizzeria_anchovy", "anchovy", "ˈæntʃəvi"),
        ("pizzeria_bacon", "bacon", "ˈbeɪkən"), ("pizzeria_broccolli", "broccoli", "ˈbɹɒkəli"),
        ("pizzeria_cheese", "cheese", "tʃiz"), ("pizzeria_cucumber", "cucumber", "ˈkjuːkʌmbə"),
        ("pizzeria_mushroom", "mushroom", "ˈmʌʃɹʊm"), ("pizzeria_olive", "olive", "ˈɒlɪv"),
        ("pizzeria_onion", "onion", "ˈʌnjən"), ("pizzeria_oregano", "oregano", "ˌɒɹɪˈɡɑːnəʊ"),
        ("pizzeria_pepper", "pepper", "ˈpɛpə"), ("pizzeria_pepperoni", "pepperoni", "ˌpɛpəˈɹəʊni"),
        ("pizzeria_pineapple", "pineapple", "ˈpaɪˌnæpəl"), ("pizzeria_salami", "salami", "səˈlɑmi"),
        ("pizzeria_tomato", "tomato", "təˈmɑːtəʊ"),
    )
]

SOUNDS = {"asterisk-core-sounds-en-g722": ASTERISK, "ktuberling-data": KTUBERLING}

# A recording gets this much silence before and after, as a browser's recording of one word has
# around it; the packages' recordings are cut close to the word.
SILENCE_SECONDS = 0.3


def cache():
    """The set-up's cache folder, as tools/env.sh names it."""
    if os.environ.get("MURMELO_CACHE"):
        return os.environ["MURMELO_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "murmelo-build")


def folder(package):
    """Where the set-up unpacks a package: its name, version (without epoch) and checksum."""
    version, sha256, _, _ = PACKAGES[package]
    return os.path.join(cache(), "native-words", f"{package}_{version.split(':')[-1]}_{sha256[:16]}")


def missing():
    """Why the recordings cannot be used, or None when every package is in place."""
    for package in PACKAGES:
        if not os.path.isfile(os.path.join(folder(package), ".complete")):
            return (f"{package} is not in the cache at {folder(package)} "
                    f"(bash tools/pronunciation/native-words.sh fetches it)")
    return None


def words():
    """Every recording as (path, word, IPA), or None when the packages are not installed
    (missing() says why)."""
    if missing() is not None:
        return None
    rows = []
    for package, recording, word, ipa in WORDS:
        path = os.path.join(folder(package), SOUNDS[package], recording)
        if not os.path.isfile(path):
            raise FileNotFoundError(f"{package} has no {recording}")
        rows.append((path, word, ipa))
    return rows


def source(path):
    """The package that a recording of words() comes from."""
    return next(package for package in PACKAGES if path.startswith(folder(package) + os.sep))


def webm(path, output, converter="ffmpeg"):
    """Encodes one recording as a browser sends it, WebM with Opus, mono, 48 kHz, 32 kb/s, with
    silence around the word; returns the bytes."""
    source = ["-f", "g722"] if path.endswith(".g722") else []  # raw G.722 has no header to probe
    silence = int(SILENCE_SECONDS * 1000)
    subprocess.run([converter, "-nostdin", "-v", "error", "-y", *source, "-i", path,
                    "-af", f"adelay={silence}:all=1,apad=pad_dur={SILENCE_SECONDS}",
                    "-ac", "1", "-ar", "48000", "-c:a", "libopus", "-b:a", "32k", "-f", "webm", output],
                   check=True)
    with open(output, "rb") as stream:
        return stream.read()


def recording(path, output, converter="ffmpeg"):
    """webm() of the recording into output; returns output's path."""
    webm(path, output, converter)
    return output


def main(arguments):
    if arguments == ["pins"]:
        for package, (version, sha256, size, members) in PACKAGES.items():
            print(*(package, version, sha256, size, folder(package), *members), sep="\t")
        return
    if arguments:
        sys.exit("usage: native.py [pins]")
    rows = words()
    if rows is None:
        print(f"no native words: {missing()}")
        return
    print(f"{len(rows)} recordings of {len({word.lower() for _, word, _ in rows})} words "
          f"from {len({source(path) for path, _, _ in rows})} packages")


if __name__ == "__main__":
    main(sys.argv[1:])
