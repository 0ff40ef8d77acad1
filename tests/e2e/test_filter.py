"""The filter command: the refusals before any request, the filter records sent,
the list format, removal, and the sampling percentage."""

import pytest

import standin_filter as sf
from command_driver import PROMPT, Driver, lines

BAN_WARNING = "WARNING: using the ban or reject option will have an immediate impact on your apps in production"
SAMPLING_WARNING = "WARNING: using sampling will have an immediate impact on your apps in production"
BAD_NAME = "filter name is not valid (max 20 characters with 0-9, a-z and - only)"


class Service(Driver):
    command = ("filter",)

    @property
    def state(self) -> dict:
        return sf.filters_state(self.svc)

    def sent(self, name):
        return self.bodies("PUT", f"/filters/{name}/")


@pytest.fixture
def service(standin, run):
    return Service(standin, run)


def record(**fields):
    base = {"key": "", "matchValue": "", "conjunctionFilters": [], **{k: False for k in sf.FLAG_KEYS}}
    base.update(fields)
    return base


def test_no_options_or_stray_arguments_show_the_help(service):
    for args in ([], ["-list", "extra"]):
        result = service.run(*args)
        assert result.returncode == 0 and result.stdout == ""
        assert "  -setSamplingPercentage value\n    \tsets a sampling percentage for pre-report device " \
               "sampling to use any custom filtered security policy (e.g. 0.1 for 0.1%, 0 to disable, max 5%)\n" \
               in result.stderr
    assert service.requests() == []


@pytest.mark.parametrize("args,message", [
    (["-key", "k", "-regex", "-list"], "cannot use key option without add option"),
    (["-regex", "-ban"], "cannot use regex option without add option"),
    (["-matchValue", "v"], "cannot use matchValue option without add option"),
    (["-conjunction", "a+b", "-risky"], "cannot use conjunction option without add option"),
    (["-add", "f", "-conjunction", "a+b", "-matchValue", "v"],
     "cannot use conjunction option with either key or matchValue options"),
    (["-newInstallOnly", "-ban"], "cannot use newInstallOnly option without add option"),
    (["-ban", "-reject"], "cannot use ban option without add option"),
    (["-reject"], "cannot use reject option without add option"),
    (["-risky"], "cannot use risky option without add option"),
    (["-captureDeviceInfo"], "cannot use captureDeviceInfo option without add option"),
    (["-execFilteredSecPolicy", "-list"], "cannot use execFilteredSecPolicy option without add option"),
    (["-add", "f", "-conjunction", "a+b", "-regex"], "cannot use regex option with conjunction option"),
    (["-add", "f", "-matchValue", "v"], "key option must be used"),
    (["-add", "f", "-key", "k"], "matchValue option must be used"),
    # the operation's own checks, still before any request
    (["-add", "abcdefghij-1234567890", "-key", "k", "-matchValue", "v"], BAD_NAME),
    (["-add", "Model", "-key", "k", "-matchValue", "v"], BAD_NAME),
    (["-add", "a_b", "-key", "k", "-matchValue", "v"], BAD_NAME),
    (["-remove", "abcdefghij-1234567890"], "filter name is not valid"),
    (["-remove", "Model"], "filter name is not valid"),
    (["-remove", "a_b"], "filter name is not valid"),
    (["-add", "f", "-conjunction", "only"], "minimum of two conjunction filters required"),
    (["-add", "f", "-key", "k" * 129, "-matchValue", "v"], "filter key is too long"),
    (["-add", "f", "-key", "k", "-matchValue", "v" * 129], "match value is too long"),
    (["-add", "f", "-key", "model", "-matchValue", "Pixel (7", "-regex", "-ban"], "missing ): Pixel (7"),
    (["-add", "f", "-key", "model", "-matchValue", "a**", "-regex"], "bad repetition operator: **"),
])
def test_refusals_before_any_request(service, args, message):
    result = service.run(*args)
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert service.requests() == []


def test_longest_valid_name_and_value_are_accepted(service):
    name = "abcdefghij-123456789"
    result = service.run("-add", name, "-key", "k" * 128, "-matchValue", "v" * 128, "-risky")
    assert (result.returncode, result.stdout) == (0, f"successfully set filter {name}\n")
    assert service.state["filters"][name] == record(key="k" * 128, matchValue="v" * 128, markRisky=True)


def test_key_filter_with_risky_only_is_added_without_confirmation(service):
    result = service.run("-add", "pixel", "-key", "model", "-matchValue", "^Pixel [0-9]+$", "-regex",
                         "-risky", "-newInstallOnly", "-captureDeviceInfo", "-execFilteredSecPolicy", input="")
    assert (result.returncode, result.stdout) == (0, "successfully set filter pixel\n")
    assert service.sent("pixel") == [record(key="model", matchValue="^Pixel [0-9]+$", isRegex=True,
                                            newDIDOnly=True, markRisky=True, captureDeviceInfo=True,
                                            execFilteredSecPolicy=True)]


@pytest.mark.parametrize("flag,member", [("-ban", "doBan"), ("-reject", "doReject")])
def test_ban_or_reject_asks_for_confirmation(service, flag, member):
    refused = service.run("-add", "f1", "-key", "model", "-matchValue", "x", flag, input="no\n")
    assert refused.returncode == 1
    assert lines(refused) == [BAN_WARNING, PROMPT, "filter addition aborted"]
    assert service.requests() == []
    accepted = service.run("-add", "f1", "-key", "model", "-matchValue", "x", flag, input="YES\n")
    assert accepted.returncode == 0
    assert lines(accepted) == [BAN_WARNING, PROMPT, "successfully set filter f1"]
    assert service.sent("f1") == [record(key="model", matchValue="x", **{member: True})]


def test_conjunction_filter_is_sent_without_key_and_match_value(service):
    sf.put_filter(service.svc, "f1", key="model", matchValue="x")
    sf.put_filter(service.svc, "f2", key="os", matchValue="y", isRegex=True)
    result = service.run("-add", "both", "-conjunction", "f2+f1", "-captureDeviceInfo")
    assert (result.returncode, result.stdout) == (0, "successfully set filter both\n")
    assert service.sent("both") == [record(conjunctionFilters=["f2", "f1"], captureDeviceInfo=True)]


@pytest.mark.parametrize("conjunction,message", [
    ("f1+both", "cannot use both as it is another conjunction filter"),
    ("f1+f9", "unknown filter f9"),
])
def test_conjunction_parts_must_be_plain_existing_filters(service, conjunction, message):
    sf.put_filter(service.svc, "f1", key="model", matchValue="x")
    sf.put_filter(service.svc, "f2", key="os", matchValue="y")
    sf.put_filter(service.svc, "both", conjunctionFilters=["f1", "f2"])
    result = service.run("-add", "more", "-conjunction", conjunction, "-risky")
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert service.requests() == [("GET", "/filters/")]


def test_list_aligns_the_names_and_names_the_properties(service):
    sf.put_filter(service.svc, "abc", conjunctionFilters=["f1", "f2"])
    sf.put_filter(service.svc, "a", key="model", matchValue="x", doBan=True, doReject=True)
    result = service.run("-list")
    assert (result.returncode, result.stdout) == (0, "2 filters:\n a    model: x  ban,reject\n abc  f1+f2  \n")
    sf.filters_state(service.svc)["filters"] = {}
    assert service.run("-list").stdout == "0 filters:\n"
    sf.put_filter(service.svc, "z-9", key="k", matchValue="v", **{k: True for k in sf.FLAG_KEYS})
    assert service.run("-list").stdout == ("1 filter:\n z-9  k: v  regex,newInstallOnly,ban,reject,risky,"
                                           "captureDeviceInfo,execFilteredSecPolicy\n")


def test_actions_run_in_order_and_removal_reports_a_missing_filter(service):
    sf.put_filter(service.svc, "old", key="model", matchValue="x")
    result = service.run("-list", "-remove", "old", "-add", "new", "-key", "os", "-matchValue", "y")
    assert result.returncode == 0
    assert result.stdout == ("successfully set filter new\nsuccessfully removed filter old\n"
                             "1 filter:\n new  os: y  \n")
    again = service.run("-remove", "old")
    assert (again.returncode, again.stdout) == (1, "filter old could not be found\n")
    service.svc.set_reply("DELETE", "/filters/new/", 500)
    failed = service.run("-remove", "new")
    assert failed.stdout == "error: Internal Server Error, while removing a filter\n"


def test_list_failure_names_only_the_status(service):
    service.svc.set_reply("GET", "/filters/", 500, {"Message": "not shown"})
    result = service.run("-list")
    assert (result.returncode, result.stdout) == (1, "error: Internal Server Error, while getting filters\n")


# ---------------------------------------------------------------- sampling

def test_sampling_zero_sends_threshold_zero_and_shows_disabled(service):
    service.state["threshold"] = 4294967
    result = service.run("-setSamplingPercentage", "0", "-getSamplingPercentage", input="YES\n")
    assert result.returncode == 0
    assert lines(result) == [SAMPLING_WARNING, PROMPT, "successfully set sampling percentage",
                             "sampling is disabled"]
    assert [r.json() for r in service.svc.requests_to("/sampling/", "PUT")] == [{"threshold": 0}]


@pytest.mark.parametrize("percentage,threshold,shown", [
    ("0.0001", 4294, "sampling percentage is 0.00%"),
    ("0.1", 4294967, "sampling percentage is 0.10%"),
    ("2.5", 107374182, "sampling percentage is 2.50%"),
    ("5", 214748364, "sampling percentage is 5.00%"),
])
def test_sampling_threshold_and_shown_percentage(service, percentage, threshold, shown):
    result = service.run("-setSamplingPercentage", percentage, "-getSamplingPercentage", input="YES\n")
    assert result.returncode == 0
    assert lines(result)[-1] == shown
    assert service.state["threshold"] == threshold


@pytest.mark.parametrize("value,message", [
    ("5.01", "percentage is out of range"),
    ("-1", "percentage is out of range"),
    ("abc", "sampling percentage is invalid"),
])
def test_bad_percentages_are_refused_before_any_request(service, value, message):
    result = service.run("-setSamplingPercentage", value, input="YES\n")
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert service.requests() == []


def test_sampling_needs_admin_and_confirmation(service):
    result = service.run("-setSamplingPercentage", "1", token=service.dev, input="YES\n")
    assert (result.returncode, result.stdout) == (1, "setting the sampling percentage requires an admin role\n")
    refused = service.run("-setSamplingPercentage", "1", input="yes\n")
    assert lines(refused) == [SAMPLING_WARNING, PROMPT, "sampling change aborted"]
    assert service.requests() == []
