"""The installer on a file system without "rename unless the name is taken" in
one call (NFS, CIFS, some FUSE homes), where renameat2 answers EINVAL: strace
injects that answer into every renameat2 of the installer and its setup."""
import subprocess

import pytest

from installer_harness import FAILED, INSTALLER, Home, dead_port, payload_names

PAYLOAD_FILES = payload_names()


def install_without_renameat2(home, **env):
    process = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=renameat2",
                              "-e", "inject=renameat2:error=EINVAL", str(INSTALLER)],
                             input=b"\n", capture_output=True, env=home.env(**env), cwd=home.base, timeout=600)
    return process.returncode, process.stdout.decode(), process.stderr.decode()


def empty_bin_folder(home):
    home.bin.mkdir(parents=True)


def bin_folder_with_a_file_of_its_own(home):
    home.bin.mkdir(parents=True)
    (home.bin / "something-else").write_text("kept")


@pytest.mark.parametrize("before", [None, empty_bin_folder, bin_folder_with_a_file_of_its_own],
                         ids=["fresh", "empty-bin-folder", "bin-folder-with-a-file"])
def test_unpacking_falls_back_to_a_rename_that_never_replaces(home, before):
    """A missing bin folder comes into place as a whole, the entries a bin folder lacks one by one:
    the folder and the files both by the fallback. Only setup's download then fails, at the dead port."""
    if before:
        before(home)
    status, out, err = install_without_renameat2(home, MURMELO_TEST_MIRROR_PORT=dead_port())
    assert status == 1
    assert "rename" not in err, err
    assert "Could not prepare the English model: " in err and FAILED in err, err
    assert sorted(p.name for p in home.bin.iterdir() if p.name in PAYLOAD_FILES) == PAYLOAD_FILES
    if before is bin_folder_with_a_file_of_its_own:
        assert (home.bin / "something-else").read_text() == "kept"
    assert home.setup_leftovers() == []
