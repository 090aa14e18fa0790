"""What the two recogniser builds are made of: the instruction sets each may use,
and the libraries each needs on the user's machine."""

import re
import subprocess

import pytest

OBJDUMP = "/usr/bin/objdump"

# The host picks the AVX2 build after testing for AVX, AVX2, FMA, F16C and the
# operating system's AVX state, and the generic build everywhere else. So the
# generic build must hold no VEX-coded instruction at all, and neither build
# may use AVX-512 or BMI2, which the host does not test for.
BMI2 = {"shlx", "shrx", "sarx", "pdep", "pext", "bzhi", "mulx", "rorx"}
ALWAYS_FORBIDDEN = {"zmm registers": lambda m, o: "%zmm" in o, "BMI2": lambda m, o: m in BMI2}
INSTRUCTION_CASES = [
    (
        "whisper-cli",
        {"SSE2 arithmetic": lambda m, o: m == "mulps"},
        {
            "ymm registers": lambda m, o: "%ymm" in o,
            "VEX-coded instructions": lambda m, o: m.startswith("v") and m not in ("verr", "verw"),
        },
    ),
    (
        "whisper-cli-avx2",
        {
            "ymm registers": lambda m, o: "%ymm" in o,
            "FMA": lambda m, o: m.startswith("vfmadd"),
            "F16C": lambda m, o: m == "vcvtph2ps",
            "AVX2 integer lanes": lambda m, o: m in ("vpbroadcastd", "vpermq", "vinserti128"),
        },
        {},
    ),
]

# Everything else, ggml and the C++ runtime included, is linked in.
ALLOWED_LIBRARIES = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libpthread.so.0", "libdl.so.2"}

INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+([a-z][a-z0-9.]*)\s*(.*)$")


def instructions(path):
    listing = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", str(path)],
                             check=True, capture_output=True, text=True, timeout=300).stdout
    for line in listing.splitlines():
        if m := INSTRUCTION.match(line):
            yield m.group(1), m.group(2)


@pytest.mark.parametrize("build,required,forbidden", INSTRUCTION_CASES, ids=[c[0] for c in INSTRUCTION_CASES])
def test_instruction_sets(whisper, build, required, forbidden):
    checks = {**required, **forbidden, **ALWAYS_FORBIDDEN}
    found = {name: 0 for name in checks}
    for mnemonic, operands in instructions(whisper.builds[build]):
        for name, matches in checks.items():
            if matches(mnemonic, operands):
                found[name] += 1
    assert {name: found[name] for name in required if not found[name]} == {}
    assert {name: found[name] for name in {**forbidden, **ALWAYS_FORBIDDEN} if found[name]} == {}


@pytest.mark.parametrize("build", ["whisper-cli", "whisper-cli-avx2"])
def test_needs_only_the_c_library(whisper, build):
    headers = subprocess.run([OBJDUMP, "-p", str(whisper.builds[build])],
                             check=True, capture_output=True, text=True, timeout=60).stdout
    needed = set(re.findall(r"^\s*NEEDED\s+(\S+)$", headers, re.MULTILINE))
    assert needed and needed <= ALLOWED_LIBRARIES, needed
