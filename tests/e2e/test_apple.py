"""The appattest and devicecheck commands: refusals, the authorization key file
checks, the whole-record writes and the show output."""

import subprocess

import pytest

import standin_apple as apple
from attestation_setup import CONFIRMED, b64, body_maker, put_bodies, requests
from command_driver import PROMPT, help_text

NOT_ENABLED = "AppAttest is not enabled, use -addTeamID\n"

AA_HELP = help_text([
    ("addTeamID", True, "specifies the team identifier to enable AppAttest"),
    ("remove", False, "disables AppAttest"),
    ("get", False, "gets the AppAttest information"),
    ("addAuthKey", True, "adds the authorization private key with file <AuthKey_*.p8 file> to enable fraud checks"),
    ("removeAuthKey", False, "removes the authorization private key to disable fraud checks"),
    ("setMaxRisk", True, "specifies the maximum risk metric acceptable for a fraud lookup"),
    ("setAssertionPeriod", True, "specifies the maximum period between assertions in hours, or 'always'"),
    ("setRateLimit", True, "specifies the maximum number of new attestations per hour, or 'unlimited'"),
])
DC_HELP = help_text([
    ("addAuthKey", True, "adds the authorization private key with file <AuthKey_*.p8 file>"),
    ("teamID", True, "specifies the team identifier, required with AddAuthKey option"),
    ("dev", False, "use the Apple development DeviceCheck API instead of production"),
    ("bits", True, "specifies the bit availability for DeviceCheck, may be none (the default), bit0, bit1 or both"),
    ("expiry", True, "specifies the expiry for DeviceCheck information (e.g. 3m for 3 months, default is 12m)"),
    ("remove", False, "removes the DeviceCheck information"),
    ("get", False, "gets the DeviceCheck information"),
])


def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)


@pytest.fixture
def keys(tmp_path):
    """Key files in the forms Apple issues them and in forms the tool must refuse."""
    d = tmp_path / "keys"
    d.mkdir()
    good = d / "AuthKey_ABCDE12345.p8"
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", good)
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", good, "-outform", "DER", "-out", d / "AuthKey_DER0000001.p8")
    openssl("ec", "-in", good, "-out", d / "AuthKey_SEC1000001.p8")  # EC PRIVATE KEY, not PKCS#8
    (d / "AuthKey_GARBLED001.p8").write_text("-----BEGIN PRIVATE KEY-----\nAAECAwQF\n-----END PRIVATE KEY-----\n")
    (d / "AuthKey_ABCDE12345.pem").write_bytes(good.read_bytes())
    (d / "key.p8").write_bytes(good.read_bytes())
    return d


aa_body = body_maker(TeamID="", KeyID="", PrivateKey="", FraudLookupEnabled=False, FraudLookupLimit=0,
                     AssertionPeriod=0, RateLimit=0, AllowInvalidCert=False)
dc_body = body_maker(TeamID="", KeyID="", PrivateKey="", ExpiryMonths=0, BitAvailability="", UseDevEndpoint=False)

ENABLED = dict(teamID="TEAM123456", keyID="OLDKEY0001", fraudLookupEnabled=True, fraudLookupLimit=40,
               assertionPeriod=6, rateLimit=100, allowInvalidCert=True, authorizationError="",
               privateKey=b"old key")
ENABLED_BODY = dict(TeamID="TEAM123456", KeyID="OLDKEY0001", FraudLookupEnabled=True, FraudLookupLimit=40,
                    AssertionPeriod=6, RateLimit=100, AllowInvalidCert=True)


# ---------------------------------------------------------------- options and refusals

@pytest.mark.parametrize("command,help", [("appattest", AA_HELP), ("devicecheck", DC_HELP)])
def test_help_list_without_options_or_with_stray_arguments(run, standin, tokens, command, help):
    for args in ([command], [command, "-get", "extra"]):
        r = run(args, token_env=tokens["admin"])
        assert (r.returncode, r.stdout, r.stderr) == (0, "", help)
    assert requests(standin, f"/{command}/") == []


@pytest.mark.parametrize("command,names", [
    ("appattest", ["addTeamID", "addAuthKey", "setMaxRisk", "setAssertionPeriod", "setRateLimit"]),
    ("devicecheck", ["addAuthKey", "teamID", "bits", "expiry"]),
])
def test_once_only_option_given_twice(run, tokens, command, names):
    for name in names:
        r = run([command, f"-{name}", "a", f"-{name}", "b"], token_env=tokens["admin"])
        assert (r.returncode, r.stdout) == (1, f"{name} option used multiple times\n")


@pytest.mark.parametrize("args,message", [
    # contradictory pairs come before every other check
    (["appattest", "-addTeamID", "T", "-remove", "-setMaxRisk", "0"], "cannot add and remove AppAttest"),
    (["appattest", "-addAuthKey", "key.p8", "-removeAuthKey", "-setRateLimit", "x"],
     "cannot add and remove authorization key"),
    # values are parsed before the role check and any prompt
    (["appattest", "-setMaxRisk", "0"], "max risk must be positive"),
    (["appattest", "-setMaxRisk", "-3"], "max risk must be positive"),
    (["appattest", "-setMaxRisk", "x"], "unable to parse max risk"),
    (["appattest", "-setMaxRisk", "2.5"], "unable to parse max risk"),
    (["appattest", "-setMaxRisk", "99999999999999999999"], "unable to parse max risk"),
    (["appattest", "-setAssertionPeriod", "0"], "assertion period must be positive"),
    (["appattest", "-setAssertionPeriod", "Always"], "unable to parse assertion period"),
    (["appattest", "-setRateLimit", "0"], "rate limit must be positive"),
    (["appattest", "-setRateLimit", " 5"], "unable to parse rate limit"),
    (["devicecheck", "-addAuthKey", "AuthKey_X.p8", "-remove", "-teamID", "T"], "cannot add and remove DeviceCheck key"),
    (["devicecheck", "-teamID", "T", "-dev"], "cannot use teamID option without addAuthKey"),
    (["devicecheck", "-dev", "-bits", "both", "-get"], "cannot use dev option without addAuthKey"),
    (["devicecheck", "-bits", "both", "-expiry", "3m"], "cannot use bits option without addAuthKey"),
    (["devicecheck", "-expiry", "3m", "-remove"], "cannot use expiry option without addAuthKey"),
    (["devicecheck", "-addAuthKey", "AuthKey_X.p8", "-bits", "bad"], "teamID must be specified with addAuthKey"),
    (["devicecheck", "-addAuthKey", "AuthKey_X.p8", "-teamID", "T", "-bits", "BIT0"], "option BIT0 is not valid"),
    (["devicecheck", "-addAuthKey", "AuthKey_X.p8", "-teamID", "T", "-expiry", "6"], "unable to parse expiry 6"),
    (["devicecheck", "-addAuthKey", "AuthKey_X.p8", "-teamID", "T", "-expiry", "m6"], "unable to parse expiry m6"),
])
def test_refusals_before_any_prompt_or_request(run, standin, tokens, args, message):
    r = run(args, token_env=tokens["dev"])
    assert (r.returncode, r.stdout) == (1, message + "\n")
    assert requests(standin, f"/{args[0]}/") == []


@pytest.mark.parametrize("args,message", [
    (["appattest", "-addTeamID", "T"], "adding requires an admin or delegate role"),
    (["appattest", "-remove"], "removing requires an admin or delegate role"),
    (["appattest", "-addAuthKey", "key.p8"], "adding requires an admin or delegate role"),
    (["appattest", "-removeAuthKey"], "removing requires an admin or delegate role"),
    (["appattest", "-setMaxRisk", "5"], "update requires an admin or delegate role"),
    (["appattest", "-setAssertionPeriod", "always"], "update requires an admin or delegate role"),
    (["appattest", "-setRateLimit", "unlimited"], "update requires an admin or delegate role"),
    (["devicecheck", "-addAuthKey", "key.p8", "-teamID", "T"], "adding requires an admin or delegate role"),
    (["devicecheck", "-remove"], "removing requires an admin or delegate role"),
])
def test_role_refusals(run, standin, tokens, args, message):
    r = run(args, token_env=tokens["dev"], input="YES\n")
    assert (r.returncode, r.stdout) == (1, message + "\n")
    assert requests(standin, f"/{args[0]}/") == []


@pytest.mark.parametrize("args,message", [
    (["appattest", "-addTeamID", "T"], "adding AppAttest team ID aborted"),
    (["appattest", "-remove"], "removing AppAttest aborted"),
    (["appattest", "-addAuthKey", "key.p8"], "adding AppAttest authorization aborted"),
    (["appattest", "-removeAuthKey"], "removing AppAttest authorization aborted"),
    (["appattest", "-setMaxRisk", "5"], "AppAttest max risk update aborted"),
    (["appattest", "-setAssertionPeriod", "3"], "AppAttest assertion period change aborted"),
    (["appattest", "-setRateLimit", "3"], "AppAttest rate limit change aborted"),
    (["devicecheck", "-addAuthKey", "key.p8", "-teamID", "T"], "adding devicecheck information aborted"),
    (["devicecheck", "-remove"], "removing devicecheck information aborted"),
])
def test_refused_confirmation_sends_nothing(run, standin, tokens, args, message):
    # the key file is not looked at before the answer: key.p8 would be refused
    r = run(args, token_env=tokens["delegate"], input="no\n")
    assert (r.returncode, r.stdout) == (1, CONFIRMED + message + "\n")
    assert requests(standin, f"/{args[0]}/") == []


# ---------------------------------------------------------------- App Attest writes

def test_add_team_id_keeps_the_rest_of_the_record(run, standin, tokens):
    r = run(["appattest", "-addTeamID", "NEWTEAM001"], token_env=tokens["admin"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "AppAttest team ID added\n")
    apple.set_appattest(standin, **ENABLED)
    r = run(["appattest", "-addTeamID", "OTHER"], token_env=tokens["admin"], input="YES\n")
    assert r.returncode == 0
    assert put_bodies(standin, "/appattest/") == [aa_body(TeamID="NEWTEAM001"),
                                                  aa_body(**dict(ENABLED_BODY, TeamID="OTHER"))]
    assert apple.appattest(standin)["privateKey"] == b"old key"


@pytest.mark.parametrize("args,changes,line", [
    (["-setMaxRisk", "+75"], dict(FraudLookupLimit=75), "AppAttest max risk set"),
    (["-setAssertionPeriod", "always"], dict(AssertionPeriod=0), "AppAttest assertion period set"),
    (["-setAssertionPeriod", "48"], dict(AssertionPeriod=48), "AppAttest assertion period set"),
    (["-setRateLimit", "unlimited"], dict(RateLimit=0), "AppAttest rate limit set"),
    (["-setRateLimit", "7"], dict(RateLimit=7), "AppAttest rate limit set"),
    (["-removeAuthKey"], dict(KeyID="", FraudLookupEnabled=False), "AppAttest fraud lookup authorization removed"),
])
def test_setters_change_one_field_and_carry_the_others(run, standin, tokens, args, changes, line):
    apple.set_appattest(standin, **ENABLED)
    r = run(["appattest", *args], token_env=tokens["delegate"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + line + "\n")
    assert requests(standin, "/appattest/") == [("GET", "/appattest/"), ("PUT", "/appattest/")]
    assert put_bodies(standin, "/appattest/") == [aa_body(**dict(ENABLED_BODY, **changes))]


def test_max_risk_without_fraud_lookups_warns(run, standin, tokens):
    apple.set_appattest(standin, teamID="T", assertionPeriod=2)
    r = run(["appattest", "-setMaxRisk", "30"], token_env=tokens["admin"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "WARNING: changing the max risk has no effect unless an "
                                        "authorization is added with -addAuthKey\nAppAttest max risk set\n")
    assert put_bodies(standin, "/appattest/") == [aa_body(TeamID="T", FraudLookupLimit=30, AssertionPeriod=2)]


def test_setters_need_app_attest_enabled_but_key_removal_does_not(run, standin, tokens, keys):
    for args in (["-setMaxRisk", "5"], ["-setAssertionPeriod", "1"], ["-setRateLimit", "1"],
                 ["-addAuthKey", keys / "AuthKey_ABCDE12345.p8"]):
        r = run(["appattest", *args], token_env=tokens["admin"], input="YES\n")
        assert (r.returncode, r.stdout) == (1, CONFIRMED + NOT_ENABLED)
    assert standin.requests_to("/appattest/", "PUT") == []
    apple.set_appattest(standin, rateLimit=9)
    r = run(["appattest", "-removeAuthKey"], token_env=tokens["admin"], input="YES\n")
    assert r.returncode == 0
    assert put_bodies(standin, "/appattest/") == [aa_body(RateLimit=9)]


def test_remove_writes_an_empty_record_without_reading(run, standin, tokens):
    apple.set_appattest(standin, **ENABLED)
    r = run(["appattest", "-remove"], token_env=tokens["admin"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "AppAttest disabled\n")
    assert requests(standin, "/appattest/") == [("PUT", "/appattest/")]
    assert put_bodies(standin, "/appattest/") == [aa_body()]


@pytest.mark.parametrize("limit,written", [(0, 25), (40, 40)])
def test_add_auth_key_sends_the_file_as_read(run, standin, tokens, keys, limit, written):
    apple.set_appattest(standin, teamID="TEAM1", fraudLookupLimit=limit, rateLimit=3, allowInvalidCert=True)
    key = keys / "AuthKey_ABCDE12345.p8"
    r = run(["appattest", "-addAuthKey", key], token_env=tokens["admin"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "AppAttest fraud lookup authorization added\n")
    assert put_bodies(standin, "/appattest/") == [aa_body(
        TeamID="TEAM1", KeyID="ABCDE12345", PrivateKey=b64(key), FraudLookupEnabled=True,
        FraudLookupLimit=written, RateLimit=3, AllowInvalidCert=True)]
    assert apple.appattest(standin)["privateKey"] == key.read_bytes()


def key_file_cases(keys):
    return [
        ("key.p8", "filename key.p8 not in expected format"),
        ("AuthKey_ABCDE12345.pem", "filename AuthKey_ABCDE12345.pem not in expected format"),
        (str(keys / "AuthKey_ABCDE12345.pem"), f"filename {keys / 'AuthKey_ABCDE12345.pem'} not in expected format"),
        ("AuthKey_MISSING001.p8",
         "error reading PKCS8 file: open AuthKey_MISSING001.p8: no such file or directory"),
        ("AuthKey_DER0000001.p8", "key file not in correct format (should be .p8 extension)"),
        ("AuthKey_SEC1000001.p8", None),
        ("AuthKey_GARBLED001.p8", None),
    ]


def test_key_file_checks_come_after_the_confirmation(run, standin, tokens, keys):
    apple.set_appattest(standin, **ENABLED)
    for name, message in key_file_cases(keys):
        for args in (["appattest", "-addAuthKey", name],
                     ["devicecheck", "-addAuthKey", name, "-teamID", "T"]):
            r = run(args, token_env=tokens["admin"], input="YES\n", cwd=keys)
            assert r.returncode == 1, r.stdout
            if message is None:
                assert r.stdout.startswith(CONFIRMED + "error parsing PKCS8 file: ")
                assert r.stdout.count("\n") == 2
            else:
                assert r.stdout == CONFIRMED + message + "\n"
    assert requests(standin, "/appattest/") == []
    assert requests(standin, "/devicecheck/") == []


def test_actions_run_in_their_fixed_order(run, standin, tokens):
    r = run(["appattest", "-get", "-setRateLimit", "5", "-addTeamID", "T9"], token_env=tokens["admin"],
            input="YES\nYES\n")
    assert r.returncode == 0
    assert r.stdout == (CONFIRMED + "AppAttest team ID added\n" + CONFIRMED + "AppAttest rate limit set\n"
                        "TeamID: T9\nKeyID: not set\nAssertionPeriod: always\nRateLimit: 5 per hour\n")


def test_first_error_ends_the_command_and_earlier_actions_stay(run, standin, tokens):
    r = run(["appattest", "-addTeamID", "T9", "-setMaxRisk", "5", "-get"], token_env=tokens["admin"],
            input="YES\nno\n")
    assert (r.returncode, r.stdout) == (1, CONFIRMED + "AppAttest team ID added\n" + CONFIRMED +
                                        "AppAttest max risk update aborted\n")
    assert apple.appattest(standin)["teamID"] == "T9"


# ---------------------------------------------------------------- showing and service errors

@pytest.mark.parametrize("record,lines", [
    ({}, ["no AppAttest information set"]),
    (dict(keyID="K", rateLimit=5), ["no AppAttest information set"]),
    (dict(teamID="T"), ["TeamID: T", "KeyID: not set", "AssertionPeriod: always", "RateLimit: unlimited"]),
    (dict(teamID="T", keyID="K1", fraudLookupEnabled=True, fraudLookupLimit=25, assertionPeriod=1, rateLimit=1,
          authorizationError="key revoked"),
     ["TeamID: T", "KeyID: K1", "MaxRisk: 25", "AssertionPeriod: 1 hour", "RateLimit: 1 per hour",
      "WARNING: Apple Authorization Error: key revoked"]),
    (dict(teamID="T", keyID="K1", fraudLookupLimit=25, assertionPeriod=2, rateLimit=18446744073709551615),
     ["TeamID: T", "KeyID: K1", "AssertionPeriod: 2 hours", "RateLimit: 18446744073709551615 per hour"]),
])
def test_show_app_attest(run, standin, tokens, record, lines):
    apple.set_appattest(standin, **record)
    r = run(["appattest", "-get"], token_env=tokens["dev"])
    assert (r.returncode, r.stdout) == (0, "".join(line + "\n" for line in lines))


@pytest.mark.parametrize("record,lines", [
    ({}, ["no DeviceCheck key information set"]),
    (dict(teamID="T", keyID="K", expiryMonths=12, bitAvailability="none"),
     ["TeamID: T", "KeyID: K", "Expiry: 12m", "Bits: none", "Apple Endpoint: Production"]),
    (dict(teamID="T", keyID="K", expiryMonths=-1, bitAvailability="both", useDevEndpoint=True,
          authorizationError="bad key"),
     ["TeamID: T", "KeyID: K", "Expiry: -1m", "Bits: both", "Apple Endpoint: Development",
      "WARNING: Apple Authorization Error: bad key"]),
])
def test_show_device_check(run, standin, tokens, record, lines):
    apple.set_devicecheck(standin, **record)
    r = run(["devicecheck", "-get"], token_env=tokens["dev"])
    assert (r.returncode, r.stdout) == (0, "".join(line + "\n" for line in lines))


@pytest.mark.parametrize("method,path,args,status,body,message", [
    ("GET", "/appattest/", ["appattest", "-get"], 500, {"Message": "backend down"}, "error: backend down"),
    ("GET", "/appattest/", ["appattest", "-get"], 500, None,
     "error: Internal Server Error, while trying to get AppAttest information"),
    ("GET", "/appattest/", ["appattest", "-get"], 200, "[1]", "AppAttest information: expected an object, got an array"),
    ("GET", "/appattest/", ["appattest", "-setRateLimit", "4"], 404, None,
     "error: Not Found, while trying to get AppAttest information"),
    ("PUT", "/appattest/", ["appattest", "-setRateLimit", "4"], 400, None,
     "error: Bad Request, while trying to set AppAttest information"),
    ("PUT", "/appattest/", ["appattest", "-remove"], 400, {"Message": "no"}, "error: no"),
    ("GET", "/devicecheck/", ["devicecheck", "-get"], 502, None,
     "error: Bad Gateway, while trying to get DeviceCheck information"),
    ("PUT", "/devicecheck/", ["devicecheck", "-remove"], 500, None,
     "error: Internal Server Error, while trying to remove DeviceCheck information"),
    ("PUT", "/devicecheck/", ["devicecheck", "-addAuthKey", "AuthKey_ABCDE12345.p8", "-teamID", "T"], 500, None,
     "error: Internal Server Error, while trying to set the DeviceCheck information"),
])
def test_service_errors(run, standin, tokens, keys, method, path, args, status, body, message):
    apple.set_appattest(standin, **ENABLED)
    standin.set_reply(method, path, status, body)
    r = run(args, token_env=tokens["admin"], input="YES\n", cwd=keys)
    assert r.returncode == 1
    assert r.stdout.rsplit(PROMPT, 1)[-1] == message + "\n"
    if method == "GET" and len(args) > 2:
        assert standin.requests_to(path, "PUT") == []


# ---------------------------------------------------------------- DeviceCheck writes

@pytest.mark.parametrize("extra,changes", [
    ([], dict(ExpiryMonths=12, BitAvailability="none")),
    (["-expiry", "6m", "-bits", "bit1", "-dev"], dict(ExpiryMonths=6, BitAvailability="bit1", UseDevEndpoint=True)),
    (["-expiry", "  24months", "-bits", "both"], dict(ExpiryMonths=24, BitAvailability="both")),
])
def test_device_check_add_replaces_the_record_whole(run, standin, tokens, keys, extra, changes):
    apple.set_devicecheck(standin, teamID="OLD", keyID="OLDKEY", expiryMonths=3, bitAvailability="bit0",
                          useDevEndpoint=True, privateKey=b"old")
    key = keys / "AuthKey_ABCDE12345.p8"
    r = run(["devicecheck", "-addAuthKey", key, "-teamID", "TEAM42", *extra], token_env=tokens["delegate"],
            input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "DeviceCheck information added\n")
    assert requests(standin, "/devicecheck/") == [("PUT", "/devicecheck/")]
    assert put_bodies(standin, "/devicecheck/") == [dc_body(TeamID="TEAM42", KeyID="ABCDE12345",
                                                            PrivateKey=b64(key), **changes)]


def test_device_check_remove_then_get(run, standin, tokens):
    apple.set_devicecheck(standin, teamID="T", keyID="K", expiryMonths=3, bitAvailability="bit0", privateKey=b"k")
    r = run(["devicecheck", "-get", "-remove"], token_env=tokens["admin"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, CONFIRMED + "DeviceCheck information removed\n"
                                        "no DeviceCheck key information set\n")
    assert put_bodies(standin, "/devicecheck/") == [dc_body()]


def test_key_id_is_what_follows_the_last_prefix(run, standin, tokens, keys):
    src = keys / "AuthKey_ABCDE12345.p8"
    for name, key_id in (("AuthKey_.p8", ""), ("AuthKey_AuthKey_Z9.p8", "Z9"), ("AuthKey_a.b.p8", "a.b")):
        (keys / name).write_bytes(src.read_bytes())
        standin.set_reply("PUT", "/devicecheck/", 200)  # the stand-in would refuse an empty key ID
        r = run(["devicecheck", "-addAuthKey", keys / name, "-teamID", "T"], token_env=tokens["admin"],
                input="YES\n")
        assert r.returncode == 0, r.stdout
        assert dict(put_bodies(standin, "/devicecheck/")[-1])["KeyID"] == key_id


def test_with_two_accounts_the_account_is_named_first(run, standin, write_config):
    admin = standin.issue_token("beta", "m")
    write_config({"acme": {"dev": standin.issue_token("acme")}, "beta": {"admin": admin}})
    for args in (["appattest", "-addTeamID", "T"], ["devicecheck", "-remove"]):
        r = run(args, input="no\n", env={"TOLVANE_ROLE": "admin:beta"})
        assert r.stdout.startswith("WARNING: active role is for account beta\n" + CONFIRMED), r.stdout
