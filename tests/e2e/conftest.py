"""Harness for the end-to-end tests of the tolvane binary.

Fixtures:
  standin       the service stand-in (one server per session, state reset per test)
  home          a fresh HOME directory per test
  run           run(args, token_env=None, input=None, env=None, timeout=30, cwd=None)
                runs the tool (cwd defaults to home)
  spawn         spawn(args, ...) runs the tool under a pseudo-terminal (pexpect)
  write_config  write_config({"acme": {"dev": token}}, ppm=None) writes ~/.tolvane
  read_config   read_config() -> the parsed ~/.tolvane
  tokens        {"dev", "admin", "delegate"}: a token of each role of account acme

Tests that do not need the binary carry the marker `no_tool`; all others are
skipped when the binary is missing.
"""

import json
import os
import shlex
import subprocess
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import serialization

import standin as standin_module
from once import made_once

REPO_ROOT = Path(__file__).resolve().parents[2]
TOOL_BIN = Path(os.environ.get("TOLVANE_BIN") or REPO_ROOT / "build" / "tolvane")

_PROXY_VARS = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy"}


def pytest_configure(config):
    config.addinivalue_line("markers", "no_tool: test does not run the tolvane binary")


def pytest_collection_modifyitems(config, items):
    if TOOL_BIN.is_file() and os.access(TOOL_BIN, os.X_OK):
        return
    skip = pytest.mark.skip(reason=f"tolvane binary not found at {TOOL_BIN} "
                                   "(build it, or set TOLVANE_BIN)")
    for item in items:
        if item.get_closest_marker("no_tool") is None:
            item.add_marker(skip)


def _make_session_keys(folder: Path, count=12):
    # One openssl per core at a time: each key takes a good fraction of a second.
    names = [folder / f"session-{i}.pem" for i in range(count)]
    jobs = os.cpu_count() or 1
    for at in range(0, count, jobs):
        running = [subprocess.Popen(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                     "rsa_keygen_bits:2048", "-out", str(n)]) for n in names[at:at + jobs]]
        for p in running:
            if p.wait() != 0:
                raise RuntimeError("openssl genpkey failed")


@pytest.fixture(scope="session")
def _standin_server(tmp_path_factory):
    keys = made_once(tmp_path_factory, "session-keys", _make_session_keys)
    svc = standin_module.Standin(session_keys=[
        serialization.load_pem_private_key(p.read_bytes(), password=None)
        for p in sorted(keys.glob("session-*.pem"))])
    standin_module.install_route_modules(svc)
    svc.start()
    yield svc
    svc.stop()


@pytest.fixture
def standin(_standin_server):
    _standin_server.reset()
    return _standin_server


@pytest.fixture
def tokens(standin):
    return {"dev": standin.issue_token("acme", ""), "admin": standin.issue_token("acme", "m"),
            "delegate": standin.issue_token("acme", "l")}


@pytest.fixture
def home(tmp_path):
    path = tmp_path / "home"
    path.mkdir()
    return path


def tool_env(home: Path, ca_file: str, token_env=None, extra=None) -> dict:
    """Environment of one tool run: nothing of the caller's TOLVANE_* or proxies leaks in.
    In `extra`, a value of None removes the variable."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TOLVANE_") and k.lower() not in _PROXY_VARS}
    env["HOME"] = str(home)
    env["SSL_CERT_FILE"] = ca_file
    if token_env is not None:
        env["TOLVANE_MANAGEMENT_TOKEN"] = token_env
    for key, value in (extra or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def _argv(args) -> list:
    args = shlex.split(args) if isinstance(args, str) else [str(a) for a in args]
    return [str(TOOL_BIN)] + args


@pytest.fixture
def run(standin, home):
    def run(args, token_env=None, input=None, env=None, timeout=30, cwd=None):
        return subprocess.run(_argv(args), input=input, capture_output=True, text=True,
                              timeout=timeout, cwd=cwd or home,
                              env=tool_env(home, standin.ca_file, token_env, env))
    return run


@pytest.fixture
def spawn(standin, home):
    """For prompts that read from the terminal: returns a pexpect.spawn."""
    import pexpect
    children = []

    def spawn(args, token_env=None, env=None, timeout=30):
        argv = _argv(args)
        child = pexpect.spawn(argv[0], argv[1:], cwd=str(home), encoding="utf-8",
                              timeout=timeout,
                              env=tool_env(home, standin.ca_file, token_env, env))
        children.append(child)
        return child

    yield spawn
    for child in children:
        if child.isalive():
            child.terminate(force=True)


def config_path(home: Path) -> Path:
    return home / ".tolvane"


@pytest.fixture
def write_config(home):
    """write_config({account: {role: token}}, ppm=None, raw=None): writes ~/.tolvane
    (owner-only) from account tokens and stored logins, or `raw` text as given."""
    def write(accounts=None, ppm=None, raw=None):
        path = config_path(home)
        if raw is None:
            data = {"iac": {acct: {"atr": dict(roles)} for acct, roles in (accounts or {}).items()},
                    "ppm": dict(ppm or {})}
            raw = json.dumps(data, indent=2, sort_keys=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(raw)
        return path
    return write


@pytest.fixture
def read_config(home):
    def read():
        return json.loads(config_path(home).read_text())
    return read
