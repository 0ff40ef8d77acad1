"""Version check, the cached support information, `support` and `whoami`."""

import json
import time

import pytest

from helpers import SERVICE_WORD, UNKNOWN_TAIL, config_file, mode, token_id

UPGRADE = "a newer version of the tolvane tool is available, please upgrade\n"
FORMAT_ERROR = "latest tools version format error\n"
DAY = 24 * 3600


@pytest.mark.parametrize("latest, printed", [
    ("3.2.0", UNKNOWN_TAIL),
    ("3.10.0", UPGRADE + UNKNOWN_TAIL),
    ("3.1.99", UNKNOWN_TAIL),
    ("3.2.1", UPGRADE + UNKNOWN_TAIL),
    ("4.0.0", UPGRADE + UNKNOWN_TAIL),
    ("2.99.999", UNKNOWN_TAIL),
    ("3.2.1 beta", UPGRADE + UNKNOWN_TAIL),
    ("3.2.1\tbeta", UPGRADE + UNKNOWN_TAIL),
    (" 3. 2. 1", UPGRADE + UNKNOWN_TAIL),
    ("4.0", FORMAT_ERROR),
    ("3.2.1-beta", FORMAT_ERROR),
    ("3.2.1\n", FORMAT_ERROR),
    ("v3.2.1", FORMAT_ERROR),
    ("", FORMAT_ERROR),
])
def test_version_check(standin, run, latest, printed):
    standin.latest_version = latest
    r = run([SERVICE_WORD], token_env=standin.issue_token("acme"))
    assert r.stdout == printed
    assert r.returncode == 1


def test_custom_upgrade_message_is_printed_as_given(standin, run):
    standin.latest_version, standin.upgrade_message = "9.0.0", "get 9.0.0 from the portal"
    r = run([SERVICE_WORD], token_env=standin.issue_token("acme"))
    assert r.stdout == "get 9.0.0 from the portal\n" + UNKNOWN_TAIL


def write_cached(home, token, st=None, si=None, account="acme"):
    entry = {"atr": {"dev": token}}
    if st is not None:
        entry["st"] = st
    if si is not None:
        entry["si"] = si
    path = config_file(home)
    path.write_text(json.dumps({"iac": {account: entry}, "ppm": {}}))
    path.chmod(0o600)


@pytest.mark.parametrize("age, fetched", [
    (0, False), (DAY - 60, False), (DAY + 60, True), (None, True),
])
def test_support_information_is_refreshed_once_a_day(standin, run, home, read_config,
                                                     age, fetched):
    token = standin.issue_token("acme")
    st = None if age is None else int(time.time()) - age
    write_cached(home, token, st=st, si=["old line"])
    standin.set_support("acme", ["new line 1", "new line 2"])
    assert run([SERVICE_WORD]).stdout == UNKNOWN_TAIL
    assert len(standin.requests_to("/support/")) == int(fetched)
    entry = read_config()["iac"]["acme"]
    if fetched:
        assert entry["si"] == ["new line 1", "new line 2"]
        assert abs(entry["st"] - time.time()) < 30
        assert standin.requests_to("/support/")[0].credential == "token"
    else:
        assert entry == {"atr": {"dev": token}, "st": st, "si": ["old line"]}
    assert mode(config_file(home)) == 0o600


def test_refresh_skipped_for_an_account_not_on_this_machine(standin, run, write_config):
    write_config({"beta": {"admin": standin.issue_token("beta", "m")}})
    assert run([SERVICE_WORD], token_env=standin.issue_token("acme")).stdout == UNKNOWN_TAIL
    assert standin.requests_to("/support/") == []


def test_saved_configuration_is_sorted_and_indented(standin, run, home, write_config):
    tokens = {a: {r: standin.issue_token(a, rls) for r, rls in (("dev", ""), ("admin", "m"))}
              for a in ("beta", "acme")}
    write_config(tokens, ppm={"zz": {"sphp": "p", "pubk": "k"}, "aa": {"sphp": "q", "pubk": "j"}})
    run([SERVICE_WORD], env={"TOLVANE_ROLE": "dev:acme"})
    entry = json.loads(config_file(home).read_text())["iac"]["acme"]
    # Map keys ascending; the members of a record in their own order.
    expected = {"iac": {
        "acme": {"atr": {"admin": tokens["acme"]["admin"], "dev": tokens["acme"]["dev"]},
                 "st": entry["st"], "si": entry["si"]},
        "beta": {"atr": {"admin": tokens["beta"]["admin"], "dev": tokens["beta"]["dev"]}}},
        "ppm": {"aa": {"pubk": "j", "sphp": "q"}, "zz": {"pubk": "k", "sphp": "p"}}}
    assert config_file(home).read_text() == json.dumps(expected, indent=2)


def test_existing_configuration_keeps_its_permissions(standin, run, home):
    write_cached(home, standin.issue_token("acme"))
    config_file(home).chmod(0o640)
    run([SERVICE_WORD])
    assert "st" in json.loads(config_file(home).read_text())["iac"]["acme"]
    assert mode(config_file(home)) == 0o640


def test_support_shows_the_service_lines(standin, run, home, read_config):
    token = standin.issue_token("acme")
    write_cached(home, token, si=["cached"])
    standin.set_support("acme", ["call 555", "mail help@example"])
    r = run(["support"])
    assert r.stdout == "AccountID: acme\n\ncall 555\nmail help@example\n"
    assert r.returncode == 0
    # The command does not update the cache.
    assert read_config()["iac"]["acme"] == {"atr": {"dev": token}, "si": ["cached"]}


@pytest.mark.parametrize("fault", ["status-500", "empty-body", "untrusted"])
@pytest.mark.parametrize("cached, expected", [
    (["cached 1", "cached 2"], "AccountID: acme\n\ncached 1\ncached 2\n"),
    (None, "no support information cached\n"),
])
def test_support_falls_back_to_the_cache(standin, run, home, fault, cached, expected):
    write_cached(home, standin.issue_token("acme"), st=1, si=cached)
    env = None
    if fault == "status-500":
        standin.set_reply("GET", "/support/", 500)
    elif fault == "empty-body":
        standin.set_reply("GET", "/support/", 200, "")
    else:
        env = {"SSL_CERT_FILE": None}
    r = run(["support"], env=env)
    assert r.stdout == expected
    assert r.returncode == (0 if cached else 1)


def test_support_for_an_account_not_on_this_machine(standin, run):
    standin.set_reply("GET", "/support/", 503)
    r = run(["support"], token_env=standin.issue_token("beta"))
    assert r.stdout == "account beta not initialized\n"
    assert r.returncode == 1


def test_support_reply_that_does_not_decode(standin, run):
    standin.set_reply("GET", "/support/", 200, "{\"lines\": []}")
    r = run(["support"], token_env=standin.issue_token("acme"))
    assert r.returncode == 1
    assert "AccountID" not in r.stdout


@pytest.mark.parametrize("tz, exp_text, soft_text", [
    ("UTC", "2030-01-01 00:00:00", "2030-03-17 17:46:40"),
    ("EST5", "2029-12-31 19:00:00", "2030-03-17 12:46:40"),
])
@pytest.mark.parametrize("soft", [False, True])
def test_whoami_lines(standin, run, home, tz, exp_text, soft_text, soft):
    token = standin.issue_token("acme", "m", user="Ann", email="ann@acme.example",
                                exp=1893456000)
    if soft:
        standin.token_state(token).soft_expiry = 1900000000
    r = run(["whoami"], token_env=token, env={"TZ": tz})
    assert r.stdout == (f"admin: {standin.base_url('acme')}\n"
                        f"configuration: {config_file(home)}\n"
                        "account: acme\nrole: admin\n"
                        f"ID: {token_id(token, 'admin')}\n"
                        "name: Ann\nemail: ann@acme.example\n"
                        f"expiry: {soft_text if soft else exp_text}\n")
    assert r.returncode == 0


def test_whoami_shows_the_token_expiry_when_the_status_fails(standin, run):
    token = standin.issue_token("acme", exp=1893456000)
    standin.token_state(token).soft_expiry = 1900000000
    standin.set_reply("GET", "/ppat/status/", 500)
    r = run(["whoami"], token_env=token, env={"TZ": "UTC"})
    assert r.stdout.endswith("expiry: 2030-01-01 00:00:00\n")
    assert r.returncode == 0
