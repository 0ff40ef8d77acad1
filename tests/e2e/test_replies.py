"""Broken replies give one short line in one style, whatever the command."""

import pytest

LONG_NUMBER = "1" + "0" * 400

# (command, method, path, body, expected line)
CASES = [
    (["api", "-list"], "GET", "/apis2/", "[1, 2", "invalid JSON reply: unexpected end of input at byte 5"),
    (["api", "-list"], "GET", "/apis2/", "[]", "API configuration: expected an object, got an array"),
    (["api", "-list"], "GET", "/apis2/", '{"a.localhost": {"pins": "x"}}',
     "API configuration: pins: expected a list of strings, got a string"),
    (["api", "-list"], "GET", "/apis2/", "[" * 5000, "invalid JSON reply: nested deeper than 256 levels"),
    (["api", "-list"], "GET", "/apis2/", '{"a": ' + LONG_NUMBER + "}", "invalid JSON reply: number out of range"),
    (["api", "-list"], "GET", "/apis2/", b'{"a": \x1b]0;owned\x07}',
     "invalid JSON reply: unexpected '\\x1b]0;owne...' at byte 6"),
    (["sdk", "-list"], "GET", "/libraries/", "{}", "library list: expected an array, got an object"),
    (["registration", "-list"], "GET", "/registrations/", '[{"appName": 7}]',
     "registration: appName: expected a string, got a number"),
    (["device", "-list"], "GET", "/devices/", b"[\"\xff\xfe\"]", "invalid JSON reply: invalid UTF-8 at byte 2"),
    (["policy", "-get"], "GET", "/security/", "nope", "invalid JSON reply: unexpected 'nope' at byte 0"),
]


@pytest.mark.parametrize("args, method, path, body, expected", CASES)
def test_broken_reply_is_one_short_line(standin, run, args, method, path, body, expected):
    token = standin.issue_token("acme", rls="admin")
    # Replies the command reads before the broken one stay well formed.
    standin.set_reply(method, path, 200, body.encode() if isinstance(body, str) else body, times=None)
    r = run(args, token_env=token)
    assert r.returncode == 1, r.stdout
    last = r.stdout.splitlines()[-1]
    assert expected in last, r.stdout
    assert len(last) < 120
    assert "json.exception" not in r.stdout and "\x1b" not in r.stdout


def test_service_message_cannot_drive_the_terminal(standin, run):
    standin.set_reply("DELETE", "/devices/AAECAwQFBgcICQoLDA0ODw/", 400,
                      {"Message": "\x1b[2J\x1b]0;owned\x07gone"})
    r = run(["device", "-remove", "AAECAwQFBgcICQoLDA0ODw=="], token_env=standin.issue_token("acme", rls="admin"))
    assert r.returncode == 1
    assert r.stdout.splitlines()[-1] == "error: \\x1b[2J\\x1b]0;owned\\x07gone"
