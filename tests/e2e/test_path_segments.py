"""A typed or received value placed in a request path stays one segment: "."
and ".." are refused before any request, naming the option; everything else
is percent-encoded, so "/", "?", "#" and blanks cannot lead the request to
another endpoint."""

import urllib.parse

import pytest

import standin_registration as reg
from command_driver import LOGIN_PATHS
from standin_sdk import add_library

HOSTILE = ["..", ".", "a/b", "x?y=1", "a#b", "%2e%2e", " "]
# The stand-in decodes nothing in what it records: the path as sent.
ENCODED = {v: urllib.parse.quote(v, safe="-._~") for v in HOSTILE}


@pytest.fixture
def admin(standin):
    return standin.issue_token("acme", "m", user="alice")


def sent(standin):
    return [(r.method, r.path) for r in standin.requests if r.path_only not in LOGIN_PATHS]


# argv with {} for the value, the option a refusal names, and the request
# expected, with {} for the encoded value.
COMMANDS = [
    (["sdk", "-getClientPackage", "p.zip", "-packageID", "{}"], "packageID", "GET", "/client-packages/{}/"),
    (["keyset", "-getPEM", "k.pem", "-kid", "{}"], "kid", "GET", "/keyset/pem/{}/"),
    (["keyset", "-remove", "-kid", "{}"], "kid", "DELETE", "/keyset/{}/"),
    (["appsigncert", "-remove", "{}"], "remove", "DELETE", "/appsigncerts/{}/"),
]


@pytest.mark.parametrize("argv,option,method,path", COMMANDS, ids=lambda v: v[0] if isinstance(v, list) else None)
def test_typed_values_stay_one_segment(run, standin, admin, argv, option, method, path):
    for value in HOSTILE:
        standin.clear_requests()
        args = [a.replace("{}", value) for a in argv]
        r = run(args, token_env=admin, input="YES\n")
        if value in (".", ".."):
            assert (r.returncode, r.stdout) == (1, f'{option} option cannot be "{value}"\n'), value
            assert sent(standin) == [], value
        elif argv[0] == "sdk" and "/" in value:
            # A slash in a package ID is refused as the option's own rule.
            assert (r.returncode, r.stdout) == (1, "invalid packageID\n")
            assert sent(standin) == []
        else:
            assert (method, path.format(ENCODED[value])) in sent(standin), (value, sent(standin))
            assert [m for m, _ in sent(standin)].count(method) == 1, value


# Values the options' own rules refuse (dots by the segment rule) before any
# request; {} in a message stands for the value.
@pytest.mark.parametrize("argv,dots,others", [
    (["filter", "-remove", "{}"], "filter name is not valid", "filter name is not valid"),
    (["api", "-add", "{}"], 'add option cannot be "{}"', "domain {} is not valid"),
    (["pin", "-api", "{}", "-add", "A" * 43 + "="], 'api option cannot be "{}"', "domain {} is not valid"),
    (["device", "-remove", "{}"], None, None),   # not a device ID, each in its own words
], ids=lambda v: v[0] if isinstance(v, list) else None)
def test_checked_values_never_reach_a_path(run, standin, admin, argv, dots, others):
    for value in HOSTILE:
        standin.clear_requests()
        r = run([a.replace("{}", value) for a in argv], token_env=admin, input="YES\n")
        message = dots if value in (".", "..") else others
        assert r.returncode == 1 and len(r.stdout.splitlines()) == 1, (value, r.stdout)
        if message:
            assert r.stdout == message.replace("{}", value) + "\n", value
        assert sent(standin) == [], value


def test_a_chosen_library_id_stays_one_segment(run, standin):
    for value in HOSTILE:
        standin.reset()
        admin = standin.issue_token("acme", "m", user="alice")
        add_library(standin, value, "3.1.0", "Android", b"PK")
        r = run(["sdk", "-getLibrary", "l.aar", "-libraryID", value], token_env=admin)
        gets = [p for m, p in sent(standin) if m == "GET"]
        if value in (".", ".."):
            assert (r.returncode, r.stdout) == (1, f'libraryID option cannot be "{value}"\n')
            assert gets == []
        else:
            assert gets == ["/libraries/", f"/libraries/{ENCODED[value]}/"], value


def test_received_registration_values_stay_one_segment(run, standin):
    for value in HOSTILE:
        standin.reset()
        admin = standin.issue_token("acme", "m", user="alice")
        reg.add_registration(standin, library_id=value, signature="ab+/c=", user="alice")
        r = run(["registration", "-remove", "ab"], token_env=admin, input="YES\n")
        deletes = [p for m, p in sent(standin) if m == "DELETE"]
        if value in (".", ".."):
            assert r.returncode == 1
            assert r.stdout.endswith(f'library ID cannot be "{value}"\n')
            assert deletes == []
        else:
            assert deletes == [f"/registrations/{ENCODED[value]}/ab-_c/"], value
