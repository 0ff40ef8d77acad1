"""The metrics command: the link from the service handed to the URL opener
found on PATH, shared dashboard links cut down to their time range, and the
failures."""

import base64
import errno
import os
import time

import pytest

import standin_monitoring as mon
from hostile_urls import PORT_TEXT, UNPARSABLE, malformed, reasons

HELP = ("  -url value\n    \tif provided, the url specifies the target metrics URL to open "
        "(paste a link shared from Grafana)\n")


@pytest.fixture
def admin(standin):
    return standin.issue_token("acme", "m")


@pytest.fixture
def opener(tmp_path):
    """A recording xdg-open in a directory of its own; .out gets $# and each argument."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    out = tmp_path / "opener.out"

    def make(gate=None):
        script = bin_dir / "xdg-open"
        script.write_text("#!/bin/sh\n"
                          + (f"read x < '{gate}'\n" if gate else "")
                          + f"printf '%s\\n' \"$#\" \"$@\" > '{out}.tmp'\n"
                          f"mv '{out}.tmp' '{out}'\n"
                          "echo opener noise; echo opener noise >&2\n")
        script.chmod(0o755)
        return {"PATH": f"{bin_dir}:/usr/bin:/bin"}
    make.out = out
    return make


def wait_for(path, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if path.exists():
            return path.read_text()
        time.sleep(0.05)
    raise AssertionError(f"{path} was not written")


def open_gate(gate, seconds=60):
    """Lets the opener held at the FIFO gate go on; fails, rather than hangs,
    when no opener ever waits there."""
    deadline = time.time() + seconds
    while True:
        try:
            fd = os.open(gate, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as e:
            if e.errno != errno.ENXIO or time.time() > deadline:
                raise AssertionError(f"no opener waits at {gate}") from e
            time.sleep(0.05)
    os.write(fd, b"go\n")
    os.close(fd)


def metrics_requests(standin):
    return standin.requests_to("/metrics/usage/")


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)).decode()


def test_the_link_is_the_openers_only_argument(run, standin, admin, opener):
    link = mon.metrics_link(standin, "acme")
    result = run(["metrics"], token_env=admin, env=opener())
    assert (result.returncode, result.stdout, result.stderr) == (0, f"opening {link}\n", "")
    assert wait_for(opener.out) == f"1\n{link}\n"
    assert [r.path for r in metrics_requests(standin)] == ["/metrics/usage/"]


def test_the_tool_does_not_wait_for_the_opener(run, standin, admin, opener, tmp_path):
    # The opener keeps running after the tool, held at a gate until the tool
    # has ended: captured output would hang if the opener held the tool's
    # standard output, and the run would time out if the tool waited for it.
    gate = tmp_path / "gate"
    os.mkfifo(gate)
    result = run(["metrics"], token_env=admin, env=opener(gate=gate), timeout=60)
    assert result.returncode == 0 and result.stdout.startswith("opening ")
    assert not opener.out.exists()
    open_gate(gate)
    assert wait_for(opener.out, seconds=60).startswith("1\n")


def test_without_an_opener_the_link_is_shown_then_the_error(run, standin, admin, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    link = mon.metrics_link(standin, "acme")
    result = run(["metrics"], token_env=admin, env={"PATH": str(empty)})
    assert result.returncode == 1
    assert result.stdout == f"opening {link}\ncannot start xdg-open: no such file or directory\n"


@pytest.mark.parametrize("shared,forwarded", [
    ("https://grafana.localhost/d/abc/overview?orgId=1&from=now-6h&to=now&var-host=h1",
     "https://grafana.localhost/d/abc/overview?from=now-6h&to=now"),
    # First values only, empty values dropped, keys sorted, query escaping, fragment kept.
    ("https://grafana.localhost:3000/d/x?to=&from=2024-01-01T00:00:00Z&from=later&to=a b#panel-2",
     "https://grafana.localhost:3000/d/x?from=2024-01-01T00%3A00%3A00Z#panel-2"),
    ("http://g.localhost/d/x/y?to=now%2Fd&var-a=1", "http://g.localhost/d/x/y?to=now%2Fd"),
    ("https://g.localhost/d/only", "https://g.localhost/d/only"),
])
def test_a_shared_dashboard_link_keeps_only_its_time_range(run, standin, admin, opener, shared, forwarded):
    result = run(["metrics", "-url", shared], token_env=admin, env=opener())
    assert result.returncode == 0, result.stdout
    (request,) = metrics_requests(standin)
    prefix = "/metrics/usage/?url="
    assert request.path.startswith(prefix)
    value = request.path[len(prefix):]
    assert "=" not in value and "+" not in value and "/" not in value
    assert unb64(value) == forwarded
    assert result.stdout == f"opening {forwarded}\n"
    assert wait_for(opener.out) == f"1\n{forwarded}\n"


@pytest.mark.parametrize("shared,message", [
    ("https://grafana.localhost/explore?left=x",
     "failed url parsing, only dashboard paths are permitted: https://grafana.localhost/explore?left=x"),
    ("grafana.localhost/d/abc", "failed to parse url, only full URLs are acceptable: grafana.localhost/d/abc"),
    ("/d/abc", "failed to parse url, only full URLs are acceptable: /d/abc"),
    ("https://", "failed to parse url, only full URLs are acceptable: https://"),
    ("://g.localhost/d/abc", "failed to parse url, only full URLs are acceptable: ://g.localhost/d/abc"),
    # Three slashes read as two, as browsers read them: the host is "d".
    ("https:///d/abc", "failed url parsing, only dashboard paths are permitted: https:///d/abc"),
    ("https://g.localhost:x1/d/abc",
     f"failed to parse URL: https://g.localhost:x1/d/abc: {PORT_TEXT}"),
])
def test_links_that_are_not_full_dashboard_urls_are_refused(run, standin, admin, opener, shared, message):
    result = run(["metrics", "-url", shared], token_env=admin, env=opener())
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert metrics_requests(standin) == []


# Unparsable text, and URLs whose dashboard path holds only before the dot
# segments are removed or in the fragment, never reach the service.
@pytest.mark.parametrize("shared,why", UNPARSABLE + [
    ("https://g.localhost/d/x\x01", malformed("Bad path")),
    ("https://g.localhost/d/../admin", None),
    ("https://g.localhost#@evil.localhost/d/x", None),
])
def test_hostile_links_are_refused(run, standin, admin, opener, shared, why):
    result = run(["metrics", "-url", shared], token_env=admin, env=opener())
    shown = shared.replace("\x01", "\\x01")
    messages = ([f"failed to parse URL: {shown}: {text}\n" for text in reasons(why)] if why else
                [f"failed url parsing, only dashboard paths are permitted: {shown}\n"])
    assert result.returncode == 1
    assert result.stdout in messages
    assert metrics_requests(standin) == []


@pytest.mark.parametrize("status,body,message", [
    (404, None, "metrics not available for this account"),
    (500, {"Message": "not shown"}, "could not get metrics link, error: Internal Server Error"),
    (200, None, "could not get metrics link, error: OK"),
])
def test_replies_without_a_link(run, standin, admin, opener, status, body, message):
    standin.set_reply("GET", "/metrics/usage/", status, body)
    result = run(["metrics"], token_env=admin, env=opener())
    assert (result.returncode, result.stdout) == (1, message + "\n")
    time.sleep(0.2)
    assert not opener.out.exists()


def test_stray_arguments_show_the_usage_and_open_nothing(run, standin, admin, opener):
    result = run(["metrics", "extra-arg"], token_env=admin, env=opener())
    assert (result.returncode, result.stdout) == (0, "")
    assert result.stderr == ("no further command line arguments are accepted\n"
                             "Usage of tolvane metrics:\n" + HELP)
    assert metrics_requests(standin) == []
