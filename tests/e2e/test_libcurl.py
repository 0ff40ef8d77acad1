"""libcurl is opened on first use: a libcurl that cannot be loaded, is too old
or lacks a function ends the run with one line naming it, and exit status 1."""

import os
import subprocess

import pytest

FAKE = r"""
#include <curl/curl.h>
static curl_version_info_data info = {CURLVERSION_NOW, VERSION, VERSION_NUM};
curl_version_info_data* curl_version_info(CURLversion v) { return &info; }
"""


def fake_libcurl(folder, version=None, version_num=None):
    """A libcurl.so.4 in folder: a compiled library with only curl_version_info,
    or, without a version, a file that is no library at all."""
    lib = folder / "libcurl.so.4"
    if version is None:
        lib.write_text("not a library\n")
        return folder
    src = folder / "fake.c"
    src.write_text(FAKE)
    subprocess.run(["cc", "-shared", "-fPIC", f'-DVERSION="{version}"', f"-DVERSION_NUM={version_num:#x}",
                    "-o", str(lib), str(src)], check=True)
    return folder


@pytest.mark.parametrize("version, version_num, line", [
    (None, None, "tolvane: cannot load libcurl: {lib}: file too short"),
    ("7.74.0", 0x074A00, "tolvane: libcurl 7.74.0 is too old: 7.85.0 or later is needed"),
    ("7.88.1", 0x075801, "tolvane: libcurl.so.4 has no curl_global_init: libcurl 7.85.0 or later is needed"),
])
def test_an_unusable_libcurl_is_one_line_and_exit_1(run, tokens, tmp_path, version, version_num, line):
    if os.environ.get("TOLVANE_BIN"):
        pytest.skip("the fake library is built for this machine, not for the tool under test")
    folder = fake_libcurl(tmp_path, version, version_num)
    r = run(["policy", "-get"], token_env=tokens["admin"], env={"LD_LIBRARY_PATH": str(folder)})
    assert r.returncode == 1
    assert r.stderr == line.format(lib=folder / "libcurl.so.4") + "\n"
    assert r.stdout == ""


def test_runs_that_make_no_request_never_load_libcurl(run, tmp_path):
    r = run([], env={"LD_LIBRARY_PATH": str(fake_libcurl(tmp_path))})
    assert r.stdout.startswith("Tolvane Tool ")
    assert "libcurl" not in r.stderr
