"""Real-life trouble: a service that goes silent, a write that fails part way
or is interrupted, output that cannot be written, and an unusual
configuration file. No run hangs, no older file is lost, no failure passes
for success."""

import io
import os
import re
import resource
import signal
import stat
import subprocess
import time
import zipfile

import pytest

from conftest import _argv, tool_env
from helpers import SERVICE_WORD, UNKNOWN_TAIL, config_file
from stalling import StallingServer
from standin_sdk import add_library
from test_sdk import PACKAGE, binary, read_tree
from tlsfixtures import SilentServer

SHORT_LIMITS = {"TOLVANE_HTTP_CONNECT_TIMEOUT": "2", "TOLVANE_HTTP_LOW_SPEED_TIME": "2"}


@pytest.fixture
def dev(standin, write_config):
    token = standin.issue_token("acme")
    write_config({"acme": {"dev": token}})
    return token


def popen(standin, home, args, env=None, **kwargs):
    return subprocess.Popen(_argv(args), cwd=home, env=tool_env(home, standin.ca_file, None, env), **kwargs)


def leftovers(folder):
    return [n for n in os.listdir(folder) if ".tmp" in n]


# ---------------------------------------------------------------- a silent service

@pytest.mark.parametrize("stall_at, what", [
    ("handshake", "no TLS connection within 2 seconds"),
    ("request", "no data received for 2 seconds"),
    ("body", "no data received for 2 seconds"),
])
def test_silent_service_ends_the_command(run, standin, home, stall_at, what):
    server = SilentServer() if stall_at == "handshake" else StallingServer(standin._ssl, stall_at)
    try:
        token = standin.issue_token("acme", url=f"acme.localhost:{server.port}")
        started = time.monotonic()
        r = run(["sdk", "-getLibrary", "T.aar"], token_env=token, env=SHORT_LIMITS, timeout=60)
        elapsed = time.monotonic() - started
    finally:
        server.stop()
    assert r.returncode == 1, r.stdout
    line = re.escape(f"https://admin-acme.localhost:{server.port}/")
    assert re.fullmatch(f'Get "{line}[^"]*": {what}\n', r.stdout), r.stdout
    assert elapsed < 20
    assert not (home / "T.aar").exists() and leftovers(home) == []


# ---------------------------------------------------------------- writes that fail part way

def limited_file_size(limit):
    def cap():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return cap


@pytest.mark.parametrize("dest, platform, package, failing", [
    ("T.aar", "Android", binary("aar", 60000), "T.aar"),
    ("T.xcframework", "iOS-universal", PACKAGE, "T.xcframework/ios-arm64/Tolvane.framework/Tolvane"),
], ids=["library", "xcframework"])
def test_write_failing_part_way_keeps_the_older(standin, home, dev, dest, platform, package, failing):
    add_library(standin, "12", "3.1.0", platform, package)
    older = home / dest
    if dest.endswith(".xcframework"):
        (older / "Headers").mkdir(parents=True)
        (older / "Headers" / "Old.h").write_text("// older\n")
    else:
        older.write_bytes(b"older library")
    before = older.read_bytes() if older.is_file() else read_tree(older)
    p = popen(standin, home, ["sdk", "-getLibrary", dest], stdout=subprocess.PIPE, text=True,
              preexec_fn=limited_file_size(20000))
    out, _ = p.communicate(timeout=60)
    assert p.returncode == 1, out
    assert out.rstrip("\n").rsplit("\n", 1)[-1] == f"write {failing}: file too large"
    assert (older.read_bytes() if older.is_file() else read_tree(older)) == before
    assert leftovers(home) == []


def zeros_package(files=4, size=48 << 20) -> bytes:
    """An xcframework whose files inflate to much more than is downloaded."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("native.xcframework/", b"")
        for i in range(files):
            z.writestr(f"native.xcframework/part{i}", bytes(size))
    return buf.getvalue()


def test_interrupt_during_a_folder_write_keeps_the_older(standin, home, dev):
    add_library(standin, "12", "3.1.0", "iOS-universal", zeros_package())
    older = home / "T.xcframework"
    older.mkdir()
    (older / "Info.plist").write_text("<plist>older</plist>\n")
    before = read_tree(older)
    p = popen(standin, home, ["sdk", "-getLibrary", "T.xcframework"], stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    holder = None
    while p.poll() is None and time.monotonic() < deadline:
        holder = next((n for n in os.listdir(home) if n.startswith(".T.xcframework.tmp")), None)
        if holder and os.path.exists(home / holder / "T.xcframework" / "part0"):
            break
    p.send_signal(signal.SIGINT)
    p.wait(timeout=30)
    assert holder, "the folder was never started"
    assert p.returncode == -signal.SIGINT
    assert read_tree(older) == before
    assert leftovers(home) == []


# ---------------------------------------------------------------- output that cannot be written

@pytest.mark.parametrize("args", [
    ["whoami"],
    ["sdk", "-list"],
    ["sdk", "-getLibrary", "lib.jar"],  # the error line itself cannot be written
])
def test_full_standard_output_fails_the_run(standin, home, dev, args):
    add_library(standin, "12", "3.1.0", "Android")
    with open("/dev/full", "w") as full:
        p = popen(standin, home, args, stdout=full, stderr=subprocess.PIPE, text=True)
        _, err = p.communicate(timeout=30)
    assert (p.returncode, err) == (1, "tolvane: write error: No space left on device\n")


@pytest.mark.parametrize("sigpipe, status, err", [
    (signal.SIG_DFL, -signal.SIGPIPE, ""),  # the usual quiet end
    (signal.SIG_IGN, 1, "tolvane: write error: Broken pipe\n"),
])
def test_reader_gone(standin, home, dev, sigpipe, status, err):
    read_end, write_end = os.pipe()
    os.close(read_end)
    p = popen(standin, home, ["whoami"], stdout=write_end, stderr=subprocess.PIPE, text=True,
              preexec_fn=lambda: signal.signal(signal.SIGPIPE, sigpipe))
    os.close(write_end)
    _, got = p.communicate(timeout=30)
    assert (p.returncode, got) == (status, err)


# ---------------------------------------------------------------- an unusual configuration file

def fifo(path):
    os.mkfifo(path)


def dev_zero(path):
    os.symlink("/dev/zero", path)


def huge_sparse(path):
    with open(path, "wb") as f:
        f.truncate(2 << 30)


def folder(path):
    path.mkdir()


@pytest.mark.parametrize("make, reason", [
    (fifo, "not a regular file"),
    (dev_zero, "not a regular file"),
    (huge_sparse, "larger than 16 MiB"),
    (folder, "not a regular file"),
])
def test_unusual_configuration_file_is_refused_at_once(run, standin, home, make, reason):
    path = config_file(home)
    make(path)
    before = os.lstat(path)
    r = run(["whoami"], token_env=standin.issue_token("acme"), timeout=30)
    assert (r.returncode, r.stdout) == (
        1, f"cannot load configuration file: error reading file {path}, error: read {path}: {reason}\n")
    after = os.lstat(path)
    assert (after.st_mode, after.st_size, after.st_ino) == (before.st_mode, before.st_size, before.st_ino)


@pytest.mark.skipif(os.geteuid() != 0, reason="only root saves another user's file")
def test_save_by_root_keeps_the_owner(standin, home):
    token = standin.issue_token("acme")
    standin.set_support("acme", ["help for acme"])
    path = config_file(home)
    path.write_text('{"iac": {"acme": {"atr": {"dev": "%s"}, "st": 1, "si": ["old"]}}, "ppm": {}}' % token)
    os.chown(path, 12345, 23456)
    path.chmod(0o600)
    p = popen(standin, home, [SERVICE_WORD], {"TOLVANE_ROLE": "dev:acme"}, stdout=subprocess.PIPE, text=True)
    out, _ = p.communicate(timeout=30)
    assert out == UNKNOWN_TAIL
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (12345, 23456, 0o600)
    assert "help for acme" in path.read_text()
