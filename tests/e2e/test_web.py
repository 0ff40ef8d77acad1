"""The web command: token lifetimes, the listing, and the Fingerprint,
hCaptcha and reCAPTCHA integration forms, each change a confirmed
read-modify-write of the whole web configuration."""

import json

import pytest

import standin_web as sw

PROMPT = "ATTENTION: If you wish to continue then please type YES and return: "
WARNING = "WARNING: changing the web configuration will have an immediate impact in production"
CONFIRMED = f"{WARNING}\n{PROMPT}"

WEB_USAGE = ("Usage:\n  tolvane web <integration> [integration specific options]...\n"
             "  tolvane web [web specific options]...\n\nHelp for Integration Options:\n"
             "  tolvane web <integration>\n\nIntegrations:\n"
             "  -fingerprint  browser fingerprinting\n"
             "  -hcaptcha     hCaptcha independent CAPTCHA service\n"
             "  -recaptcha    Google reCAPTCHA solution (v2 and v3)\n\nWeb Specific Options:\n")
WEB_HELP = ("  -list\n    \tshow web integrations\n"
            "  -setRefreshTokenLifetime value\n    \tsets the refresh token lifetime in seconds for web integrations\n"
            "  -setTokenLifetime value\n    \tsets the Tolvane token lifetime in seconds for web integrations\n")

SITE_DEFAULTS = {"minScore": 0, "rateLimit": 0, "includeIP": False, "embedResult": False, "overrideURL": "",
                 "resultLifetimeSecs": 0, "resultGraceSecs": 0}


@pytest.fixture
def tokens(standin):
    return {"admin": standin.issue_token("acme", "m"), "dev": standin.issue_token("acme", "")}


@pytest.fixture
def web(run, tokens):
    def go(*args, role="admin", input="YES\n"):
        return run(["web", *args], token_env=tokens[role], input=input)
    return go


def stored(standin):
    return sw.web_state(standin, "acme")["config"]


def web_requests(standin):
    return standin.requests_to("/web2/")


def web_puts(standin):
    return standin.requests_to("/web2/", "PUT")


# ---------------------------------------------------------------- help and dispatch

def test_usage_of_web_and_of_each_form(web, standin):
    for args in ([], ["-list", "extra"]):
        result = web(*args)
        assert (result.returncode, result.stdout, result.stderr) == (0, WEB_USAGE, WEB_HELP)
    for word, shown in (("-fingerprint", "-fingerprint"), ("-fingerprintjs", "-fingerprint"),
                        ("-hcaptcha", "-hcaptcha"), ("-recaptcha", "-recaptcha")):
        result = web(word)
        assert result.returncode == 0
        assert result.stdout == f"Usage:\n  tolvane web {shown} [options]...\n\n"
        assert "  -setRequired\n" in result.stderr and "Usage of" not in result.stderr
    fp = web("-fingerprint").stderr
    assert "  -apiToken value\n    \tdeprecated, use -secret option to specify the secret API key\n" in fp
    assert "-domain" not in fp and "-includeIP" not in fp and "-action" not in fp
    hc = web("-hcaptcha", "-list", "stray").stderr
    assert "  -domain value\n    \twith -add option, specify the domain of a site protected by hCaptcha\n" in hc
    assert "-action" not in hc and "-region" not in hc
    assert "  -action value\n" in web("-recaptcha").stderr
    assert web_requests(standin) == []


def test_the_parser_names_the_integration_word(web):
    result = web("-hcaptcha", "-region", "EU")
    assert result.returncode == 2
    assert result.stderr.startswith("flag provided but not defined: -region\nUsage of -hcaptcha:\n")


# ---------------------------------------------------------------- refusals

@pytest.mark.parametrize("args,message", [
    (["-setTokenLifetime", "-1"], "Cannot parse Tolvane token lifetime"),
    (["-setTokenLifetime", "4294967296", "-list"], "Cannot parse Tolvane token lifetime"),
    (["-setRefreshTokenLifetime", "0"], "Refresh token lifetime must be greater than 0"),
    (["-setRefreshTokenLifetime", "+5"], "Cannot parse refresh token lifetime"),
    # Fingerprint
    (["-fingerprint", "-setRequired", "-setOptional", "-region", "EU"],
     "-setRequired and -setOptional cannot be used together"),
    (["-fingerprint", "-apiToken", "s", "-region", "EU"], "-secret (or the deprecated -apiToken) cannot be used without -add"),
    (["-fingerprint", "-region", "EU", "-maxBotProbability", "1"], "-region cannot be used without -add"),
    (["-fingerprint", "-maxBotProbability", "1", "-rateLimit", "1"], "-maxBotProbability cannot be used without -add"),
    (["-fingerprint", "-rateLimit", "1", "-maxElapsedTime", "1"], "-rateLimit cannot be used without -add"),
    (["-fingerprint", "-maxElapsedTime", "1", "-embedResult"], "-maxElapsedTime cannot be used without -add"),
    (["-fingerprint", "-embedResult", "-maxResultLifetime", "1"], "-embedResult cannot be used without -add"),
    (["-fingerprint", "-maxResultLifetime", "1", "-list"], "-maxResultLifetime cannot be used without -add"),
    (["-fingerprint", "-add", "pk", "-region", "EU"], "-secret must be specified with -add"),
    (["-fingerprint", "-add", "pk", "-secret", "s"], "-region must be specified with -add"),
    (["-fingerprint", "-add", "pk", "-secret", "s", "-apiToken", "t", "-region", "EU"],
     "secret option used multiple times"),
    (["-fingerprint", "-add", "pk", "-secret", "s", "-region", "EU", "-maxBotProbability", "high"],
     "cannot parse maxBotProbability"),
    (["-fingerprint", "-add", "pk", "-secret", "s", "-region", "EU", "-maxBotProbability", "1.01"],
     "maxBotProbability must be between 0.0 and 1.0"),
    (["-fingerprint", "-add", "pk", "-secret", "s", "-region", "EU", "-maxBotProbability", "nan"],
     "maxBotProbability must be between 0.0 and 1.0"),
    (["-fingerprint", "-add", "pk", "-secret", "s", "-region", "EU", "-rateLimit", "4294967296"],
     "cannot parse rateLimit"),
    (["-fingerprint", "-add", "pk", "-secret", "s", "-region", "EU", "-maxElapsedTime", "2s"],
     "cannot parse maxElapsedTime"),
    (["-fingerprint", "-add", "pk", "-secret", "s", "-region", "EU", "-maxElapsedTime", "-0.5"],
     "maxElapsedTime cannot be negative"),
    (["-fingerprint", "-add", "pk", "-secret", "s", "-region", "EU", "-maxResultLifetime", "-1"],
     "cannot parse maxResultLifetime"),
    # reCAPTCHA, in the order of the checks
    (["-recaptcha", "-setRequired", "-setOptional"], "-setRequired and -setOptional cannot be used together"),
    (["-recaptcha", "-secret", "s", "-domain", "a.example"], "-secret cannot be used without -add"),
    (["-recaptcha", "-domain", "a.example", "-action", "login"], "-domain cannot be used without -add"),
    (["-recaptcha", "-action", "login", "-minScore", "0.5"], "-action cannot be used without -add"),
    (["-recaptcha", "-minScore", "0.5", "-rateLimit", "3"], "-minScore cannot be used without -add"),
    (["-recaptcha", "-rateLimit", "3", "-includeIP"], "-rateLimit cannot be used without -add"),
    (["-recaptcha", "-includeIP", "-embedResult"], "-includeIP cannot be used without -add"),
    (["-recaptcha", "-embedResult", "-maxResultLifetime", "5"], "-embedResult cannot be used without -add"),
    (["-recaptcha", "-maxResultLifetime", "5", "-remove", "k"], "-maxResultLifetime cannot be used without -add"),
    (["-recaptcha", "-add", "k", "-domain", "a.example"], "-secret must be specified with -add"),
    (["-recaptcha", "-add", "k", "-secret", "s", "-minScore", "1.5"], "minScore must be between 0.0 and 1.0"),
    (["-recaptcha", "-add", "k", "-secret", "s", "-minScore", " 0.5"], "cannot parse minScore"),
    (["-recaptcha", "-add", "k", "-secret", "s", "-rateLimit", "1e3"], "cannot parse rateLimit"),
    (["-recaptcha", "-add", "k", "-secret", "s", "-maxResultLifetime", "4294967296"],
     "cannot parse maxResultLifetime"),
    # hCaptcha has no actions
    (["-hcaptcha", "-secret", "s"], "-secret cannot be used without -add"),
    (["-hcaptcha", "-minScore", "-1", "-domain", "a"], "-domain cannot be used without -add"),
    (["-hcaptcha", "-add", "k", "-secret", "s", "-minScore", "-0.1"], "minScore must be between 0.0 and 1.0"),
])
def test_refusals_before_any_request(web, standin, args, message):
    result = web(*args)
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert web_requests(standin) == []


# ---------------------------------------------------------------- web

def test_lifetimes_change_only_their_members(web, standin):
    before = dict(stored(standin))
    result = web("-setRefreshTokenLifetime", "7200", "-setTokenLifetime", "4294967295", "-list",
                 input="YES\nYES\n")
    assert result.returncode == 0, result.stdout
    assert result.stdout == (CONFIRMED + CONFIRMED + "Site Key: site-acme\n"
                             "Tolvane Token Lifetime: 4294967295 seconds\n"
                             "Refresh Token Lifetime: 7200 seconds\n")
    first, second = [r.json() for r in web_puts(standin)]
    assert first == dict(before, tokenLifetimeSecs=4294967295)
    assert second == dict(before, tokenLifetimeSecs=4294967295, refreshTokenLifetimeSecs=7200)


def test_a_bad_refresh_lifetime_fails_after_the_token_lifetime_change(web, standin):
    before = dict(stored(standin))
    result = web("-setTokenLifetime", "10", "-setRefreshTokenLifetime", "1.5", input="YES\n")
    assert (result.returncode, result.stdout) == (1, CONFIRMED + "Cannot parse refresh token lifetime\n")
    assert [r.json() for r in web_puts(standin)] == [dict(before, tokenLifetimeSecs=10)]


def test_refused_confirmation_sends_nothing(web, standin):
    for args in (["-setTokenLifetime", "10"], ["-hcaptcha", "-add", "k", "-secret", "s"],
                 ["-fingerprint", "-setOptional"]):
        stored(standin)["fingerprintjs"] = {"optional": False, "subscriptions": None}
        result = web(*args, input="no\n")
        assert (result.returncode, result.stdout) == (1, CONFIRMED + "web configuration update aborted\n")
    assert web_puts(standin) == []


def test_changes_need_an_admin_token_but_reads_do_not(web, standin):
    result = web("-recaptcha", "-add", "k", "-secret", "s", role="dev")
    assert (result.returncode, result.stdout) == (1, "changing the web configuration requires an admin role\n")
    assert web_puts(standin) == []
    assert web("-recaptcha", "-list", role="dev").stdout == "reCAPTCHA not configured\n"


def test_service_failures(web, standin):
    standin.set_reply("GET", "/web2/", 500, {"Message": "not shown"})
    assert web("-list").stdout == "error: Internal Server Error, while getting web configuration\n"
    standin.set_reply("PUT", "/web2/", 400, {"Message": "lifetime too long"})
    assert web("-setTokenLifetime", "99").stdout == CONFIRMED + "error: lifetime too long\n"
    standin.set_reply("PUT", "/web2/", 502)
    assert web("-setTokenLifetime", "99").stdout == (CONFIRMED + "error: Bad Gateway, while setting the "
                                                     "web configuration\n")
    standin.set_reply("GET", "/web2/", 200, {"siteKey": "k", "tokenLifetimeSecs": -1})
    assert web("-list").stdout == "web configuration: tokenLifetimeSecs: number out of range\n"


# ---------------------------------------------------------------- integrations

def test_hcaptcha_site_added_with_its_domains_in_order(web, standin):
    result = web("-hcaptcha", "-add", "site-1", "-secret", "hc-secret-1", "-domain", "b.example",
                 "-domain", "a.example")
    assert (result.returncode, result.stdout) == (0, CONFIRMED + "hCaptcha site site-1 added\n")
    (put,) = web_puts(standin)
    body = put.json()
    assert body["hcaptcha"] == {"optional": True, "sites": {"site-1": dict(
        SITE_DEFAULTS, secret="hc-secret-1", domains=["b.example", "a.example"])}}
    assert "recaptcha" not in body and "fingerprintjs" not in body
    assert list(body["hcaptcha"]["sites"]["site-1"])[:2] == ["secret", "domains"]
    assert "hc-secret-1" not in web("-hcaptcha", "-list").stdout


def test_recaptcha_site_with_every_option_then_replaced_whole(web, standin):
    result = web("-recaptcha", "-add", "rk", "-secret", "rc-secret", "-domain", "shop.example",
                 "-action", "login", "-action", "checkout", "-minScore", "0.5", "-rateLimit", "4294967295",
                 "-includeIP", "-embedResult", "-maxResultLifetime", "600")
    assert result.returncode == 0, result.stdout
    assert stored(standin)["recaptcha"] == {"optional": True, "sites": {"rk": {
        "secret": "rc-secret", "domains": ["shop.example"], "actions": ["login", "checkout"], "minScore": 0.5,
        "rateLimit": 4294967295, "includeIP": True, "embedResult": True, "overrideURL": "",
        "resultLifetimeSecs": 600, "resultGraceSecs": 0}}}
    assert web("-recaptcha", "-list").stdout == ("Optional: true\n"
                                                 "Site Key: rk\n"
                                                 "  Domains:\n"
                                                 "    shop.example\n"
                                                 "  Actions:\n"
                                                 "    login\n"
                                                 "    checkout\n"
                                                 "  Min Score: 0.50\n"
                                                 "  Rate Limit: 4294967295 per minute\n"
                                                 "  Include IP: true\n"
                                                 "  Embed Result: true\n"
                                                 "  Max Result Lifetime: 600s\n")
    # Without -domain and -action the lists are null, and nothing of the old site is kept.
    stored(standin)["recaptcha"]["optional"] = False
    assert web("-recaptcha", "-add", "rk", "-secret", "other").returncode == 0
    assert stored(standin)["recaptcha"] == {"optional": False, "sites": {"rk": dict(
        SITE_DEFAULTS, secret="other", domains=None, actions=None)}}


def test_fingerprint_subscription_with_the_deprecated_option(web, standin):
    result = web("-fingerprintjs", "-add", "pub-1", "-apiToken", "fp-secret", "-region", "RoW",
                 "-maxElapsedTime", "1.5", "-embedResult", "-maxResultLifetime", "30")
    assert (result.returncode, result.stdout) == (0, CONFIRMED + "Fingerprint subscription pub-1 added\n")
    assert stored(standin)["fingerprintjs"] == {"optional": True, "subscriptions": {"pub-1": {
        "apiToken": "fp-secret", "region": "RoW", "maxElapsedTimeMillis": 1500, "maxBotProbability": 1.0,
        "rateLimit": 0, "embedResult": True, "overrideURL": "", "resultLifetimeSecs": 30, "resultGraceSecs": 0}}}
    web("-fingerprint", "-add", "pub-2", "-secret", "fp-2", "-region", "EU", "-maxBotProbability", "0.25",
        "-rateLimit", "12", "-maxElapsedTime", "0.0019")
    assert stored(standin)["fingerprintjs"]["subscriptions"]["pub-2"]["maxElapsedTimeMillis"] == 1
    listing = web("-fingerprint", "-list").stdout
    assert "fp-secret" not in listing and "fp-2" not in listing
    assert listing == ("Optional: true\n"
                       "Subscription Key: pub-1\n"
                       "  Region: RoW\n"
                       "  Max Elapsed Time: 1.50s\n"
                       "  Max Bot Probability: 1.00\n"
                       "  Embed Result: true\n"
                       "  Max Result Lifetime: 30s\n"
                       "Subscription Key: pub-2\n"
                       "  Region: EU\n"
                       "  Max Elapsed Time: 0.00s\n"
                       "  Max Bot Probability: 0.25\n"
                       "  Rate Limit: 12 per minute\n"
                       "  Embed Result: false\n"
                       "  Max Result Lifetime: 0s\n")


def test_fields_the_tool_does_not_change_go_back_as_received(web, standin):
    recaptcha = {"optional": False, "sites": {"old": {
        "secret": "kept", "domains": [], "actions": None, "minScore": 0.7, "rateLimit": 18446744073709551615,
        "includeIP": False, "embedResult": True, "overrideURL": "https://verify.localhost/",
        "resultLifetimeSecs": 5, "resultGraceSecs": 7}}}
    fingerprint = {"optional": True, "subscriptions": None}
    sw.set_web_config(standin, "acme", fingerprintjs=fingerprint, recaptcha=recaptcha)
    before = json.loads(json.dumps(stored(standin)))
    assert web("-hcaptcha", "-add", "new", "-secret", "s").returncode == 0
    after = stored(standin)
    assert {k: v for k, v in after.items() if k != "hcaptcha"} == before
    assert list(after) == list(before)[:-1] + ["hcaptcha", "recaptcha"]


def test_remove_and_required_and_optional(web, standin):
    sw.set_web_config(standin, "acme", hcaptcha={"optional": True, "sites": {
        "a": dict(SITE_DEFAULTS, secret="1", domains=None), "b": dict(SITE_DEFAULTS, secret="2", domains=None)}})
    unknown = web("-hcaptcha", "-remove", "zz")
    assert (unknown.returncode, unknown.stdout) == (1, "hCaptcha site zz is unknown\n")
    assert web_puts(standin) == []
    result = web("-hcaptcha", "-setRequired", "-remove", "a", "-list", input="YES\nYES\n")
    assert result.stdout == (CONFIRMED + "hCaptcha site a removed\n" + CONFIRMED + "hCaptcha is now required\n"
                             "Optional: false\nSite Key: b\n  Min Score: 0.00\n  Include IP: false\n"
                             "  Embed Result: false\n  Max Result Lifetime: 0s\n")
    assert list(stored(standin)["hcaptcha"]["sites"]) == ["b"]
    result = web("-hcaptcha", "-setOptional")
    assert result.stdout == CONFIRMED + "hCaptcha is now optional\n"
    assert stored(standin)["hcaptcha"]["optional"] is True


@pytest.mark.parametrize("word,required,absent,unknown", [
    ("-recaptcha", "ReCaptcha not configured", "reCAPTCHA not configured", "reCAPTCHA site k is unknown"),
    ("-hcaptcha", "HCaptcha not configured", "hCaptcha not configured", "hCaptcha site k is unknown"),
    ("-fingerprint", "Fingerprint not configured", "Fingerprint not configured",
     "Fingerprint subscription k is unknown"),
])
def test_integrations_not_configured(web, standin, word, required, absent, unknown):
    for args, message in ((["-setRequired"], required), (["-setOptional"], required), (["-remove", "k"], unknown)):
        result = web(word, *args)
        assert (result.returncode, result.stdout) == (1, message + "\n")
    result = web(word, "-list")
    assert (result.returncode, result.stdout) == (0, absent + "\n")
    assert web_puts(standin) == []


def test_web_list_shows_every_integration_with_a_prefix(web, standin):
    sw.set_web_config(standin, "acme", fingerprintjs={"optional": False, "subscriptions": {"p": {
        "apiToken": "secret-a", "region": "EU", "maxElapsedTimeMillis": 2500, "maxBotProbability": 0.333,
        "rateLimit": 0, "embedResult": False, "overrideURL": "", "resultLifetimeSecs": 9, "resultGraceSecs": 0}}},
        hcaptcha={"optional": True, "sites": None},
        recaptcha={"optional": True, "sites": {"r": dict(SITE_DEFAULTS, secret="secret-b", domains=["d.example"],
                                                         actions=[], rateLimit=5)}})
    result = web("-list")
    assert result.returncode == 0
    assert result.stdout == ("Site Key: site-acme\n"
                             "Tolvane Token Lifetime: 300 seconds\n"
                             "Refresh Token Lifetime: 3600 seconds\n"
                             "Fingerprint:\n"
                             "  Optional: false\n"
                             "  Subscription Key: p\n"
                             "    Region: EU\n"
                             "    Max Elapsed Time: 2.50s\n"
                             "    Max Bot Probability: 0.33\n"
                             "    Embed Result: false\n"
                             "    Max Result Lifetime: 9s\n"
                             "hCaptcha:\n"
                             "  Optional: true\n"
                             "reCAPTCHA:\n"
                             "  Optional: true\n"
                             "  Site Key: r\n"
                             "    Domains:\n"
                             "      d.example\n"
                             "    Min Score: 0.00\n"
                             "    Rate Limit: 5 per minute\n"
                             "    Include IP: false\n"
                             "    Embed Result: false\n"
                             "    Max Result Lifetime: 0s\n")
    assert "secret" not in result.stdout
