"""The playintegrity and safetynet commands: refusals, the credentials file
checks, the whole-record writes and the show output."""

import json

import pytest

import standin_google as google
from attestation_setup import CONFIRMED, b64, body_maker, put_bodies, requests
from command_driver import PROMPT, help_text

NOT_ENABLED = "Play Integrity is not enabled, use -addCredentials\n"

PI_HELP = help_text([
    ("addCredentials", True, "specifies the file holding Google credentials to access the Play Integrity API"),
    ("remove", False, "disables PlayIntegrity"),
    ("get", False, "gets the PlayIntegrity information"),
    ("setCloudProjectNumber", True, "sets an explicit Google cloud project number"),
    ("clearCloudProjectNumber", False, "removes the explicit Google cloud project number"),
    ("setRequireAppCert", True, "specifies whether app certificate checking should be on or off"),
    ("setRequireAppIntegrity", True, 'specifies a "|" separated list of acceptable app integrity verdicts'),
    ("clearRequireAppIntegrity", False, "removes all app integrity verdict requirements"),
    ("setRequireDeviceIntegrity", True, 'specifies a "|" separated list of acceptable device integrity verdicts'),
    ("clearRequireDeviceIntegrity", False, "removes all device integrity verdict requirements"),
    ("setRateLimit", True, "specifies the maximum number of new attestations per hour, or 'unlimited'"),
    ("setRecheckPeriod", True, "specifies the number of hours before a Play Integrity recheck is required, or 'never'"),
])
SN_HELP = help_text([
    ("set", True, "set the SafetyNet API key"),
    ("remove", False, "removes the SafetyNet API key"),
    ("get", False, "gets the SafetyNet API key"),
])

SERVICE_ACCOUNT = {
    "type": "service_account", "project_id": "acme-play", "private_key_id": "0123456789abcdef",
    "private_key": "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----\n",
    "client_email": "integrity@acme-play.iam.gserviceaccount.com",
}


@pytest.fixture
def creds(tmp_path):
    d = tmp_path / "creds"
    d.mkdir()
    # indented and with a trailing newline: the file is sent byte for byte
    (d / "service.json").write_text(json.dumps(SERVICE_ACCOUNT, indent=2) + "\n")
    (d / "creds.txt").write_text(json.dumps(SERVICE_ACCOUNT))
    (d / "user.json").write_text(json.dumps(dict(SERVICE_ACCOUNT, type="authorized_user")))
    (d / "nokeyid.json").write_text(json.dumps({k: v for k, v in SERVICE_ACCOUNT.items() if k != "private_key_id"}))
    (d / "emptykeyid.json").write_text(json.dumps(dict(SERVICE_ACCOUNT, private_key_id="")))
    (d / "notjson.json").write_text("type=service_account\n")
    (d / "truncated.json").write_text(json.dumps(SERVICE_ACCOUNT)[:60])
    (d / "array.json").write_text("[]")
    (d / "numbertype.json").write_text(json.dumps(dict(SERVICE_ACCOUNT, type=1)))
    return d


pi_body = body_maker(KeyID="", CredentialsB64="", CloudProjectNumber=0, CheckAppCert=False,
                     RequireVerdictsAppIntegrity=None, RequireVerdictsDeviceIntegrity=None, RateLimit=0,
                     RecheckPeriod=0)


ENABLED = dict(keyID="KEY1", cloudProjectNumber=18446744073709551615, checkAppCert=True,
               requireVerdictsAppIntegrity=["PLAY_RECOGNIZED"],
               requireVerdictsDeviceIntegrity=["MEETS_DEVICE_INTEGRITY", "MEETS_STRONG_INTEGRITY"],
               rateLimit=50, recheckPeriod=24, authorizationError="", credentials={"type": "service_account"})
ENABLED_BODY = dict(KeyID="KEY1", CloudProjectNumber=18446744073709551615, CheckAppCert=True,
                    RequireVerdictsAppIntegrity=["PLAY_RECOGNIZED"],
                    RequireVerdictsDeviceIntegrity=["MEETS_DEVICE_INTEGRITY", "MEETS_STRONG_INTEGRITY"],
                    RateLimit=50, RecheckPeriod=24)


# ---------------------------------------------------------------- options and refusals

@pytest.mark.parametrize("command,help", [("playintegrity", PI_HELP), ("safetynet", SN_HELP)])
def test_help_list_without_options_or_with_stray_arguments(run, standin, tokens, command, help):
    for args in ([command], [command, "-get", "extra"]):
        r = run(args, token_env=tokens["admin"])
        assert (r.returncode, r.stdout, r.stderr) == (0, "", help)
    assert requests(standin, f"/{command}/") == []


@pytest.mark.parametrize("command,names", [
    ("playintegrity", ["addCredentials", "setCloudProjectNumber", "setRequireAppCert", "setRequireAppIntegrity",
                       "setRequireDeviceIntegrity", "setRateLimit", "setRecheckPeriod"]),
    ("safetynet", ["set"]),
])
def test_once_only_option_given_twice(run, tokens, command, names):
    for name in names:
        r = run([command, f"-{name}", "a", f"-{name}", "b"], token_env=tokens["admin"])
        assert (r.returncode, r.stdout) == (1, f"{name} option used multiple times\n")


@pytest.mark.parametrize("args,message", [
    (["playintegrity", "-addCredentials", "c.txt", "-remove", "-setCloudProjectNumber", "x",
      "-clearCloudProjectNumber"], "cannot add and remove Play Integrity"),
    (["playintegrity", "-setCloudProjectNumber", "x", "-clearCloudProjectNumber", "-setRequireAppIntegrity", "A",
      "-clearRequireAppIntegrity"], "cannot set and clear cloud project number"),
    (["playintegrity", "-setRequireAppIntegrity", "A", "-clearRequireAppIntegrity", "-setRequireDeviceIntegrity",
      "B", "-clearRequireDeviceIntegrity"], "cannot set and clear app integrity requirements"),
    (["playintegrity", "-setRequireDeviceIntegrity", "B", "-clearRequireDeviceIntegrity", "-setRateLimit", "0"],
     "cannot set and clear device integrity requirements"),
    (["playintegrity", "-setCloudProjectNumber", "-5"], "unable to parse cloud project number"),
    (["playintegrity", "-setCloudProjectNumber", "12a"], "unable to parse cloud project number"),
    (["playintegrity", "-setCloudProjectNumber", "+12"], "unable to parse cloud project number"),
    (["playintegrity", "-setCloudProjectNumber", "18446744073709551616"], "unable to parse cloud project number"),
    (["playintegrity", "-setRequireAppCert", "yes"], "invalid state request, should be `on` or `off`"),
    (["playintegrity", "-setRequireAppCert", "ON"], "invalid state request, should be `on` or `off`"),
    (["playintegrity", "-setRateLimit", "0"], "rate limit must be positive"),
    (["playintegrity", "-setRateLimit", "lots"], "unable to parse rate limit"),
    (["playintegrity", "-setRecheckPeriod", "-1"], "recheck period must be positive"),
    (["playintegrity", "-setRecheckPeriod", "Never"], "unable to parse recheck period"),
    (["safetynet", "-set", "K", "-remove"], "cannot set and remove SafetyNet API key"),
])
def test_refusals_before_any_prompt_or_request(run, standin, tokens, args, message):
    r = run(args, token_env=tokens["dev"])
    assert (r.returncode, r.stdout) == (1, message + "\n")
    assert requests(standin, f"/{args[0]}/") == []


@pytest.mark.parametrize("args,message", [
    (["playintegrity", "-addCredentials", "creds.txt"], "adding requires an admin or delegate role"),
    (["playintegrity", "-remove"], "removing requires an admin or delegate role"),
    (["playintegrity", "-clearCloudProjectNumber"], "update requires an admin or delegate role"),
    (["playintegrity", "-setRequireAppCert", "on"], "update requires an admin or delegate role"),
    (["playintegrity", "-clearRequireAppIntegrity"], "update requires an admin or delegate role"),
    (["playintegrity", "-setRequireDeviceIntegrity", "X"], "update requires an admin or delegate role"),
    (["playintegrity", "-setRateLimit", "unlimited"], "update requires an admin or delegate role"),
    (["playintegrity", "-setRecheckPeriod", "never"], "update requires an admin or delegate role"),
    (["safetynet", "-set", "K"], "setting requires an admin or delegate role"),
    (["safetynet", "-remove"], "removing requires an admin or delegate role"),
])
def test_role_refusals(run, standin, tokens, args, message):
    r = run(args, token_env=tokens["dev"], input="YES\n")
    assert (r.returncode, r.stdout) == (1, message + "\n")
    assert requests(standin, f"/{args[0]}/") == []


@pytest.mark.parametrize("args,message", [
    (["playintegrity", "-addCredentials", "service.json"], "adding Play Integrity API access credentials aborted"),
    (["playintegrity", "-remove"], "removing Play Integrity aborted"),
    (["playintegrity", "-setCloudProjectNumber", "7"], "Play Integrity cloud project number change aborted"),
    (["playintegrity", "-setRequireAppCert", "off"], "setting Play Integrity app certificate check aborted"),
    (["playintegrity", "-setRequireAppIntegrity", "A"],
     "setting Play Integrity app integrity required verdicts aborted"),
    (["playintegrity", "-clearRequireDeviceIntegrity"],
     "setting Play Integrity device integrity required verdicts aborted"),
    (["playintegrity", "-setRateLimit", "3"], "Play Integrity rate limit change aborted"),
    (["playintegrity", "-setRecheckPeriod", "3"], "Play Integrity recheck period change aborted"),
    (["safetynet", "-set", "K"], "setting safety net API key aborted"),
    (["safetynet", "-remove"], "removing safety net API key aborted"),
])
def test_refused_confirmation_sends_nothing(run, standin, tokens, creds, args, message):
    r = run(args, token_env=tokens["delegate"], input="no\n", cwd=creds)
    assert (r.returncode, r.stdout) == (1, CONFIRMED + message + "\n")
    assert requests(standin, f"/{args[0]}/") == []


# ---------------------------------------------------------------- credentials

def test_credentials_file_checks_come_before_the_confirmation(run, standin, tokens, creds):
    for name, message in [
        ("creds.txt", "filename creds.txt not in expected format"),
        ("service.JSON", "filename service.JSON not in expected format"),
        ("missing.json", "error reading credentials file: open missing.json: no such file or directory"),
        ("user.json", "expected service_account credentials type"),
        ("nokeyid.json", "expected credentials to have a private_key_id"),
        ("emptykeyid.json", "expected credentials to have a private_key_id"),
        ("array.json", "credentials file: expected an object, got an array"),
        ("numbertype.json", "credentials file: type: expected a string, got a number"),
    ]:
        r = run(["playintegrity", "-addCredentials", name], token_env=tokens["admin"], input="YES\n", cwd=creds)
        assert (r.returncode, r.stdout) == (1, message + "\n")
    for name in ("notjson.json", "truncated.json"):
        r = run(["playintegrity", "-addCredentials", name], token_env=tokens["admin"], input="YES\n", cwd=creds)
        assert r.returncode == 1
        assert r.stdout.count("\n") == 1 and "parse error" in r.stdout
        assert "PRIVATE" not in r.stdout and "json.exception" not in r.stdout
    assert requests(standin, "/playintegrity/") == []


def test_add_credentials_sends_the_file_as_read_and_keeps_the_settings(run, standin, tokens, creds):
    path = creds / "service.json"
    r = run(["playintegrity", "-addCredentials", path], token_env=tokens["admin"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "Play Integrity API access credentials added\n")
    google.set_playintegrity(standin, **ENABLED)
    r = run(["playintegrity", "-addCredentials", path], token_env=tokens["delegate"], input="YES\n")
    assert r.returncode == 0, r.stdout
    sent = b64(path)
    assert put_bodies(standin, "/playintegrity/") == [
        pi_body(KeyID="0123456789abcdef", CredentialsB64=sent),
        pi_body(**dict(ENABLED_BODY, KeyID="0123456789abcdef", CredentialsB64=sent)),
    ]
    assert google.playintegrity(standin)["credentials"] == SERVICE_ACCOUNT


# ---------------------------------------------------------------- setters

@pytest.mark.parametrize("args,changes,line", [
    (["-setCloudProjectNumber", "987654321012"], dict(CloudProjectNumber=987654321012),
     "Play Integrity cloud project number set"),
    (["-clearCloudProjectNumber"], dict(CloudProjectNumber=0), "Play Integrity cloud project number set"),
    (["-setRequireAppCert", "off"], dict(CheckAppCert=False), "Play Integrity app certificate check state set"),
    (["-setRequireAppIntegrity", "A|B"], dict(RequireVerdictsAppIntegrity=["A", "B"]),
     "Play Integrity required app integrity required verdicts set"),
    (["-setRequireAppIntegrity", "A||B "], dict(RequireVerdictsAppIntegrity=["A", "", "B "]),
     "Play Integrity required app integrity required verdicts set"),
    (["-clearRequireAppIntegrity"], dict(RequireVerdictsAppIntegrity=None),
     "Play Integrity required app integrity required verdicts set"),
    (["-setRequireDeviceIntegrity", "MEETS_BASIC_INTEGRITY"],
     dict(RequireVerdictsDeviceIntegrity=["MEETS_BASIC_INTEGRITY"]),
     "Play Integrity device integrity required verdicts set"),
    (["-clearRequireDeviceIntegrity"], dict(RequireVerdictsDeviceIntegrity=None),
     "Play Integrity device integrity required verdicts set"),
    (["-setRateLimit", "unlimited"], dict(RateLimit=0), "Play Integrity rate limit set"),
    (["-setRateLimit", "12"], dict(RateLimit=12), "Play Integrity rate limit set"),
    (["-setRecheckPeriod", "never"], dict(RecheckPeriod=0), "Play Integrity recheck period set"),
    (["-setRecheckPeriod", "1"], dict(RecheckPeriod=1), "Play Integrity recheck period set"),
])
def test_setters_change_one_field_and_carry_the_others(run, standin, tokens, args, changes, line):
    google.set_playintegrity(standin, **ENABLED)
    r = run(["playintegrity", *args], token_env=tokens["delegate"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + line + "\n")
    assert requests(standin, "/playintegrity/") == [("GET", "/playintegrity/"), ("PUT", "/playintegrity/")]
    assert put_bodies(standin, "/playintegrity/") == [pi_body(**dict(ENABLED_BODY, **changes))]


def test_setters_need_credentials(run, standin, tokens):
    google.set_playintegrity(standin, rateLimit=5)
    for args in (["-setCloudProjectNumber", "1"], ["-clearCloudProjectNumber"], ["-setRequireAppCert", "on"],
                 ["-setRequireAppIntegrity", "A"], ["-clearRequireDeviceIntegrity"], ["-setRateLimit", "1"],
                 ["-setRecheckPeriod", "1"]):
        r = run(["playintegrity", *args], token_env=tokens["admin"], input="YES\n")
        assert (r.returncode, r.stdout) == (1, CONFIRMED + NOT_ENABLED)
    assert standin.requests_to("/playintegrity/", "PUT") == []


def test_remove_writes_an_empty_record_without_reading(run, standin, tokens):
    google.set_playintegrity(standin, **ENABLED)
    r = run(["playintegrity", "-remove", "-get"], token_env=tokens["admin"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "Play Integrity disabled\nno Play Integrity information set\n")
    assert requests(standin, "/playintegrity/") == [("PUT", "/playintegrity/"), ("GET", "/playintegrity/")]
    assert put_bodies(standin, "/playintegrity/") == [pi_body()]


def test_actions_run_in_their_fixed_order(run, standin, tokens, creds):
    r = run(["playintegrity", "-get", "-setRecheckPeriod", "2", "-clearRequireAppIntegrity",
             "-setRequireAppIntegrity", "", "-setRequireDeviceIntegrity", "X|Y", "-setRequireAppCert", "on",
             "-setCloudProjectNumber", "77", "-addCredentials", "service.json"],
            token_env=tokens["admin"], input="YES\n" * 6, cwd=creds)
    assert r.returncode == 0, r.stdout
    assert r.stdout == (
        CONFIRMED + "Play Integrity API access credentials added\n"
        + CONFIRMED + "Play Integrity cloud project number set\n"
        + CONFIRMED + "Play Integrity app certificate check state set\n"
        + CONFIRMED + "Play Integrity required app integrity required verdicts set\n"
        + CONFIRMED + "Play Integrity device integrity required verdicts set\n"
        + CONFIRMED + "Play Integrity recheck period set\n"
        "KeyID: 0123456789abcdef\nCloudProjectNumber: 77\nRequireAppCert: on\nRequireDeviceIntegrity: X|Y\n"
        "RateLimit: unlimited\nRecheckPeriod: 2 hours\n")


# ---------------------------------------------------------------- showing and service errors

@pytest.mark.parametrize("record,lines", [
    ({}, ["no Play Integrity information set"]),
    (dict(rateLimit=3, checkAppCert=True), ["no Play Integrity information set"]),
    (dict(keyID="K"), ["KeyID: K", "RequireAppCert: off", "RateLimit: unlimited", "RecheckPeriod: never"]),
    (dict(ENABLED, requireVerdictsAppIntegrity=["A", "", "B"], recheckPeriod=1, rateLimit=1,
          authorizationError="permission denied"),
     ["KeyID: KEY1", "CloudProjectNumber: 18446744073709551615", "RequireAppCert: on", "RequireAppIntegrity: A||B",
      "RequireDeviceIntegrity: MEETS_DEVICE_INTEGRITY|MEETS_STRONG_INTEGRITY", "RateLimit: 1 per hour",
      "RecheckPeriod: 1 hour", "WARNING: Google Authorization Error: permission denied"]),
    (dict(keyID="K", requireVerdictsAppIntegrity=[], recheckPeriod=48, rateLimit=9),
     ["KeyID: K", "RequireAppCert: off", "RateLimit: 9 per hour", "RecheckPeriod: 48 hours"]),
])
def test_show_play_integrity(run, standin, tokens, record, lines):
    google.set_playintegrity(standin, **record)
    r = run(["playintegrity", "-get"], token_env=tokens["dev"])
    assert (r.returncode, r.stdout) == (0, "".join(line + "\n" for line in lines))


def test_safetynet_set_show_remove(run, standin, tokens):
    r = run(["safetynet", "-get"], token_env=tokens["dev"])
    assert (r.returncode, r.stdout) == (0, "no SafetyNet API key is set\n")
    r = run(["safetynet", "-get", "-set", "AIza-key <&>"], token_env=tokens["admin"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "SafetyNet API key set\nAPIKey: AIza-key <&>\n")
    r = run(["safetynet", "-get", "-remove"], token_env=tokens["delegate"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "SafetyNet information removed\nno SafetyNet API key is set\n")
    assert put_bodies(standin, "/safetynet/") == [[("apiKey", "AIza-key <&>")], [("apiKey", "")]]


@pytest.mark.parametrize("method,path,args,status,body,message", [
    ("GET", "/playintegrity/", ["playintegrity", "-get"], 500, {"Message": "backend down"}, "error: backend down"),
    ("GET", "/playintegrity/", ["playintegrity", "-get"], 500, None,
     "error: Internal Server Error, while trying to get Play Integrity information"),
    ("GET", "/playintegrity/", ["playintegrity", "-get"], 200, '{"rateLimit":-1}',
     "Play Integrity information: rateLimit: negative number"),
    ("GET", "/playintegrity/", ["playintegrity", "-setRateLimit", "4"], 404, None,
     "error: Not Found, while trying to get Play Integrity information"),
    ("GET", "/playintegrity/", ["playintegrity", "-addCredentials", "service.json"], 404, None,
     "error: Not Found, while trying to get Play Integrity information"),
    ("PUT", "/playintegrity/", ["playintegrity", "-setRateLimit", "4"], 400, None,
     "error: Bad Request, while trying to set Play Integrity information"),
    ("PUT", "/playintegrity/", ["playintegrity", "-remove"], 400, {"Message": "no"}, "error: no"),
    ("GET", "/safetynet/", ["safetynet", "-get"], 502, None,
     "error: Bad Gateway, while trying to get SafetyNet information"),
    ("GET", "/safetynet/", ["safetynet", "-get"], 200, '{"apiKey":5}',
     "SafetyNet information: apiKey: expected a string, got a number"),
    ("PUT", "/safetynet/", ["safetynet", "-set", "K"], 500, None,
     "error: Internal Server Error, while trying to set the SafetyNet information"),
    ("PUT", "/safetynet/", ["safetynet", "-remove"], 500, None,
     "error: Internal Server Error, while trying to remove SafetyNet information"),
])
def test_service_errors(run, standin, tokens, creds, method, path, args, status, body, message):
    google.set_playintegrity(standin, **ENABLED)
    standin.set_reply(method, path, status, body)
    r = run(args, token_env=tokens["admin"], input="YES\n", cwd=creds)
    assert r.returncode == 1
    assert r.stdout.rsplit(PROMPT, 1)[-1] == message + "\n"
    if method == "GET" and len(args) > 2:
        assert standin.requests_to(path, "PUT") == []


def test_with_two_accounts_the_account_is_named_first(run, standin, write_config, creds):
    admin = standin.issue_token("beta", "m")
    write_config({"acme": {"dev": standin.issue_token("acme")}, "beta": {"admin": admin}})
    for args in (["playintegrity", "-addCredentials", creds / "service.json"], ["safetynet", "-set", "K"]):
        r = run(args, input="no\n", env={"TOLVANE_ROLE": "admin:beta"})
        assert r.stdout.startswith("WARNING: active role is for account beta\n" + CONFIRMED), r.stdout
