"""The policy command: the security policy with its flags, the IP tracking and
ARC settings and the boolean token claim settings, against the stand-in."""

import json

import pytest

import standin_policy as sp
from command_driver import LOGIN_PATHS, PROMPT, Driver, help_text, lines

UPDATE_WARNING = "WARNING: updating the security policy will have an immediate impact on your apps in production"
ALL_WARNING = ("WARNING: we strongly recommend that you do not use the \"all\" annotation policy for the whole "
               "account. Consider setting for an individual device or using the \"ARC\" feature instead.")
SUCCESS = "security policy was set successfully"
STANDARD_SHOWN = [
    'security policy is "default,standard,none" meaning:',
    "  rules: default (checks the usual device properties)",
    "  rejection: standard (rejects rooted devices and emulators)",
    "  annotation: none",
    "device property settings:",
    "         debugger a debugger is attached",
    "  reject emulator app runs in an emulator",
    "  reject rooted   device is rooted",
]

HELP_OPTIONS = [
    ("get", False, "gets the security policy"),
    ("set", True, "sets the security policy <security-rules>,<rejection-policy>,<annotation-policy>"),
    ("addRejectFlag", True, "adds the given flag as causing a rejection for a custom rejection policy"),
    ("removeRejectFlag", True, "removes the given flag as causing a rejection for a custom rejection policy"),
    ("getIPTracking", False, "gets the IP tracking policy"),
    ("setIPTracking", True, "sets the IP tracking policy, either token, full or none"),
    ("getARC", False, "gets the ARC policy"),
    ("setARC", True, "sets the Attestation Response Code (ARC) inclusion as either on or off"),
    ("getRejectionReasons", False, "gets the rejection reasons visibility policy"),
    ("setRejectionReasons", True, "sets the rejection reasons visibility policy to either on or off"),
    ("getAudience", False, "gets the token audience policy"),
    ("setAudience", True, "sets the token audience inclusion policy to either on or off"),
    ("getIssuer", False, "gets the token issuer policy"),
    ("setIssuer", True, "sets the token issuer inclusion policy to either on or off"),
    ("getIssuedAt", False, "gets the token issuedat policy"),
    ("setIssuedAt", True, "sets the token issuedat inclusion policy to either on or off"),
    ("getSubject", False, "gets the token subject policy"),
    ("setSubject", True, "sets the token subject inclusion policy to either on or off"),
]
HELP = help_text(HELP_OPTIONS)

# option suffix, endpoint, JSON key, <subject>, success line, shown name
BOOLS = [
    ("RejectionReasons", "/rejection-reasons/", "includeRejectionReasons", "rejection reasons policy",
     "rejection reasons visibility policy was set successfully", "rejection reasons visibility policy"),
    ("Audience", "/audience/", "includeAudience", "audience policy", "audience policy was set successfully",
     "audience policy"),
    ("Issuer", "/issuer/", "includeIssuer", "issuer policy", "issuer policy was set successfully", "issuer policy"),
    ("IssuedAt", "/issuedat/", "includeIssuedAt", "issuedat policy", "issuedat policy was set successfully",
     "issuedat policy"),
    ("Subject", "/subject/", "includeSubject", "subject policy", "subject policy was set successfully",
     "subject policy"),
]


class Policy(Driver):
    command = ("policy",)
    answer = "YES\n"

    @property
    def state(self) -> dict:
        return sp.policy_state(self.svc)

    def service_requests(self, method=None):
        return [r for r in self.svc.requests if r.path_only not in LOGIN_PATHS
                and (method is None or r.method == method)]

    def put_bodies(self, path="/security/"):
        return [r.body for r in self.svc.requests_to(path, "PUT")]


@pytest.fixture
def pol(standin, run):
    return Policy(standin, run)


# ---------------------------------------------------------------- options and refusals

def test_no_options_or_stray_arguments_show_the_help(pol):
    for args in ([], ["-get", "extra"]):
        result = pol.run(*args)
        assert result.returncode == 0
        assert result.stdout == ""
        assert result.stderr.endswith(HELP)
    assert pol.service_requests() == []


@pytest.mark.parametrize("args,message", [
    (["-set", "a,b", "-get"], "policy a,b is not three comma separated items"),
    (["-set", "a,b,c,d"], "policy a,b,c,d is not three comma separated items"),
    (["-setARC", "ON", "-getIPTracking"], "illegal arc policy ON"),
    (["-setIPTracking", "Full"], "illegal IP tracking policy Full"),
] + [([f"-set{b[0]}", "yes"], f"illegal {b[3]} yes") for b in BOOLS])
def test_bad_values_are_refused_before_any_request(pol, args, message):
    result = pol.run(*args)
    assert result.returncode == 1
    assert lines(result) == [message]
    assert pol.service_requests() == []


def test_a_later_bad_value_is_refused_after_the_earlier_actions_ran(pol):
    result = pol.run("-setIssuer", "of", "-setAudience", "on", "-getAudience")
    assert result.returncode == 1
    assert lines(result) == ["WARNING: updating the audience policy will have an immediate impact on your apps "
                             "in production", PROMPT, "audience policy was set successfully", "audience policy is on",
                             "illegal issuer policy of"]
    assert pol.state["bools"]["includeAudience"] is True


def test_setters_need_the_admin_role_and_ask_nothing(pol):
    cases = [(["-set", "default,lenient,none"], "setting policy requires an admin role"),
             (["-addRejectFlag", "debugger"], "setting a custom security policy requires an admin role"),
             (["-setARC", "on"], "setting arc policy requires an admin role"),
             (["-setIPTracking", "full"], "setting IP tracking policy requires an admin role")] + [
        ([f"-set{b[0]}", "on"], f"setting {b[3]} requires an admin role") for b in BOOLS]
    for args, message in cases:
        result = pol.run(*args, token=pol.dev)
        assert (result.returncode, lines(result)) == (1, [message])
    assert pol.service_requests() == []


# ---------------------------------------------------------------- named security policy

def test_set_then_get_whatever_their_order(pol):
    result = pol.run("-get", "-set", "strict,lenient,none")
    assert result.returncode == 0, result.stdout
    assert lines(result)[:4] == [UPDATE_WARNING, PROMPT, SUCCESS,
                                 'security policy is "strict,lenient,none" meaning:']
    assert json.loads(pol.put_bodies()[0]) == {"securityPolicy": "strict", "rejectionPolicy": "lenient",
                                               "annotationPolicy": "none", "customRejectFlags": None}
    result = pol.run("-set", "default,standard,none", "-get")
    assert lines(result) == [UPDATE_WARNING, PROMPT, SUCCESS] + STANDARD_SHOWN


def test_three_empty_names_are_sent_as_typed(pol):
    result = pol.run("-set", ",,")
    assert result.returncode == 1
    assert pol.put_bodies() == [
        b'{"securityPolicy":"","rejectionPolicy":"","annotationPolicy":"","customRejectFlags":null}']
    assert lines(result)[-1] == "error: unknown security rules ''"


def test_all_annotation_warns_before_the_update_warning(pol):
    result = pol.run("-set", "default,standard,all")
    assert result.returncode == 0
    assert lines(result) == [ALL_WARNING, UPDATE_WARNING, PROMPT, SUCCESS]
    assert pol.state["annotation"] == "all"


def test_refused_confirmation_sends_nothing(pol):
    for args in (["-set", "strict,lenient,none"], ["-addRejectFlag", "debugger"]):
        result = pol.run(*args, input="yes\n")
        assert result.returncode == 1
        assert lines(result) == [UPDATE_WARNING, PROMPT, "security policy update aborted"]
    # A YES without its line end is no answer either.
    assert pol.run("-set", "strict,lenient,none", input="YES").returncode == 1
    assert pol.put_bodies() == []


def test_multiple_account_warning_comes_first_except_for_arc(pol, write_config):
    write_config({"acme": {"admin": pol.admin}, "beta": {"dev": pol.svc.issue_token("beta", "")}})
    result = pol.run("-set", "strict,lenient,none")
    assert lines(result) == ["WARNING: active role is for account acme", UPDATE_WARNING, PROMPT, SUCCESS]
    result = pol.run("-setARC", "on")
    assert lines(result) == ["WARNING: updating the arc policy will have an immediate impact on your apps in "
                             "production", PROMPT, "arc policy was set successfully"]


# ---------------------------------------------------------------- custom rejection flags

def test_adding_a_flag_starts_from_the_flags_in_force(pol):
    result = pol.run("-addRejectFlag", "debugger", "-get")
    assert result.returncode == 0, result.stdout
    assert lines(result)[:3] == [UPDATE_WARNING, PROMPT, SUCCESS]
    body = json.loads(pol.put_bodies()[0])
    assert sorted(body.pop("customRejectFlags")) == ["debugger", "emulator", "rooted"]
    assert body == {"securityPolicy": "default", "rejectionPolicy": "custom", "annotationPolicy": "none"}
    assert "  reject debugger a debugger is attached" in lines(result)


def test_removing_the_last_rejecting_flag_sends_an_empty_list(pol):
    pol.state.update(rejection="custom", custom=["rooted"])
    result = pol.run("-removeRejectFlag", "rooted")
    assert result.returncode == 0, result.stdout
    assert pol.put_bodies() == [
        b'{"securityPolicy":"default","rejectionPolicy":"custom","annotationPolicy":"none","customRejectFlags":[]}']
    assert pol.state["custom"] == []


@pytest.mark.parametrize("args,message", [
    (["-addRejectFlag", "rooted"], "flag rooted is already set to specified state"),
    (["-removeRejectFlag", "debugger"], "flag debugger is already set to specified state"),
    (["-addRejectFlag", "Rooted"], "flag Rooted is not known"),
])
def test_flag_changes_that_change_nothing_ask_nothing(pol, args, message):
    result = pol.run(*args)
    assert (result.returncode, lines(result)) == (1, [message])
    assert pol.put_bodies() == []


# ---------------------------------------------------------------- showing

def test_show_formats(pol):
    pol.state.update(flags={}, descriptions={})
    assert lines(pol.run("-get")) == ['security policy is "default,standard,none" meaning:', "  rules: default",
                                      "  rejection: standard", "  annotation: none", "device property settings:"]
    pol.state.update(flags={"bbb": "y", "a": "x"}, named_rejects={"standard": ["a"]})
    assert lines(pol.run("-get"))[-2:] == ["  reject a   x", "         bbb y"]


def test_arc_flags_are_listed_only_when_arc_is_on(pol):
    result = pol.run("-getARC")
    assert (result.returncode, lines(result)) == (0, ["ARC policy is off"])
    result = pol.run("-setARC", "on", "-getARC")
    assert result.returncode == 0
    assert pol.put_bodies("/arc/") == [b'{"arcPolicy":"on"}']
    assert lines(result)[2:] == ["arc policy was set successfully", "ARC policy is on",
                                 "flags that can be ARC encoded:", "  rooted", "  emulator"]


@pytest.mark.parametrize("suffix,path,key,subject,success,shown", BOOLS)
def test_boolean_settings(pol, suffix, path, key, subject, success, shown):
    assert lines(pol.run(f"-get{suffix}")) == [f"{shown} is off"]
    result = pol.run(f"-get{suffix}", f"-set{suffix}", "on")
    assert result.returncode == 0
    assert lines(result) == [f"WARNING: updating the {subject} will have an immediate impact on your apps in "
                             "production", PROMPT, success, f"{shown} is on"]
    assert pol.put_bodies(path) == [json.dumps({key: True}, separators=(",", ":")).encode()]
    assert pol.run(f"-set{suffix}", "on", input="no\n").stdout.endswith(f"{subject} update aborted\n")


def test_ip_tracking(pol):
    result = pol.run("-getIPTracking", "-setIPTracking", "token")
    assert result.returncode == 0
    assert lines(result)[-2:] == ["IP tracking policy was set successfully", "IP tracking policy is token"]
    assert pol.put_bodies("/iptracking/") == [b'{"ipTrackingPolicy":"token"}']


# ---------------------------------------------------------------- service errors

def test_service_errors(pol):
    svc = pol.svc
    cases = [
        (("GET", "/audience/", 500, {"Message": "ignored"}), ["-getAudience"],
         "error: Internal Server Error, while getting audience policy"),
        (("GET", "/arc/", 404, None), ["-getARC"], "error: Not Found, while getting ARC policy"),
        (("GET", "/security/", 503, None), ["-get"], "error: Service Unavailable, while getting security policy"),
        (("GET", "/security/", 503, None), ["-addRejectFlag", "debugger"],
         "error: Service Unavailable, while getting security policy"),
        (("PUT", "/security/", 502, None), ["-set", "a,b,c"], "error: Bad Gateway, while setting security policy"),
        (("PUT", "/arc/", 400, {"Message": "arc is locked"}), ["-setARC", "on"], "error: arc is locked"),
        (("PUT", "/iptracking/", 500, None), ["-setIPTracking", "full"],
         "error: Internal Server Error, while setting IP tracking policy"),
        (("GET", "/iptracking/", 200, "{not json"), ["-getIPTracking"], None),
        (("GET", "/security/", 200, {"publicFlags": {"a": {"isReject": "yes"}}}), ["-get"],
         "security policy: publicFlags: 'a': isReject: expected a boolean, got a string"),
    ]
    for (method, path, status, body), args, message in cases:
        svc.set_reply(method, path, status, body)
        result = pol.run(*args)
        assert result.returncode == 1, args
        if message is None:
            assert lines(result)[-1].startswith("invalid JSON reply: ")
        else:
            assert lines(result)[-1] == message
        svc.clear_replies()
