"""The monitoring command: recipients, summaries, alert recipient and
emergency contact by read-modify-write of the whole configuration, continuous
monitoring of API domains, the health check URL, the metrics link and test
e-mails."""

import pytest

import standin_apis
import standin_monitoring as mon

PROMPT = "ATTENTION: If you wish to continue then please type YES and return: "
REFRESH_WARNING = ("WARNING: refreshing the metrics link will revoke all previous links sent in "
                   "onboarding emails")


@pytest.fixture
def tokens(standin):
    return {"admin": standin.issue_token("acme", "m"), "dev": standin.issue_token("acme", "")}


@pytest.fixture
def mon_run(run, tokens):
    def go(*args, role="admin", input=None):
        return run(["monitoring", *args], token_env=tokens[role], input=input)
    return go


def state(standin):
    return mon.monitoring_state(standin, "acme")


def config(standin):
    return state(standin)["config"]


def feature_requests(standin):
    return [(r.method, r.path) for r in standin.requests
            if r.path_only not in ("/ppat/status/", "/support/", "/version/", "/supportinfo/")
            and not r.path_only.startswith("/ppat")]


def puts(standin):
    return standin.requests_to("/monitoring/", "PUT")


def test_no_options_or_stray_arguments_show_the_help(mon_run, standin):
    for args in ([], ["-get", "extra"]):
        result = mon_run(*args)
        assert (result.returncode, result.stdout) == (0, "")
        assert "  -addAPI value\n    \tadd continuous monitoring for the given API domain\n" in result.stderr
        assert "  -selectMonthlySummary\n    \tselect monthly summaries only (default)\n" in result.stderr
    assert standin.requests_to("/monitoring/") == []


@pytest.mark.parametrize("args,message", [
    (["-selectMonthlySummary", "-selectDailySummary", "-addAPI", "a", "-removeAPI", "a"],
     "cannot select daily and monthly summaries"),
    (["-addAPI", "a", "-removeAPI", "a", "-port", "8443"], "cannot use addAPI and removeAPI together"),
    (["-port", "8443", "-get"], "port option can only be used with -addAPI"),
    (["-add", "Dev@acme.example"], "Dev@acme.example is not a validly formatted email address"),
    (["-add", "dev@acme"], "dev@acme is not a validly formatted email address"),
    (["-addAlert", "ops@acme.example.toolongtldabcdefghijklmnop"],
     "ops@acme.example.toolongtldabcdefghijklmnop is not a validly formatted email address"),
    (["-addAPI", "api.localhost", "-port", "80"], "invalid port number"),
])
def test_refusals_before_any_request(mon_run, standin, args, message):
    result = mon_run(*args)
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert standin.requests_to("/monitoring/") == [] and standin.requests_to("/apis2/") == []


def test_recipients_added_and_removed_with_the_listing(mon_run, standin):
    assert mon_run("-get").stdout == "no monitoring configuration set\n"
    for address in ("ops@acme.example", "dev.team+alerts@mail.acme.example", "third@acme.io"):
        result = mon_run("-add", address)
        assert (result.returncode, result.stdout) == (0, "new email recipient added\n")
    assert config(standin)["monitoringRecipients"] == [
        "ops@acme.example", "dev.team+alerts@mail.acme.example", "third@acme.io"]

    again = mon_run("-add", "ops@acme.example")
    assert (again.returncode, again.stdout) == (1, "ops@acme.example has already been added\n")
    missing = mon_run("-remove", "nobody@acme.example")
    assert (missing.returncode, missing.stdout) == (1, "monitoring recipient not found\n")
    assert len(puts(standin)) == 3

    result = mon_run("-remove", "dev.team+alerts@mail.acme.example", "-get")
    assert result.returncode == 0
    assert result.stdout == ("email recipient removed\n"
                             "monitoring emails will be sent to:\n"
                             "  ops@acme.example\n"
                             "  third@acme.io\n"
                             "summary frequency: monthly\n")
    # The whole record goes back with every member.
    assert puts(standin)[-1].json() == {
        "sendDailyMonitoring": False, "monitoringRecipients": ["ops@acme.example", "third@acme.io"],
        "alertRecipient": "", "emergencyContact": "", "updateAPINotificationEpoch": False}


def test_remove_drops_every_equal_entry_and_keeps_the_others(mon_run, standin):
    config(standin)["monitoringRecipients"] = ["a@x.io", "b@x.io", "a@x.io", "A@x.io"]
    assert mon_run("-remove", "a@x.io").stdout == "email recipient removed\n"
    assert config(standin)["monitoringRecipients"] == ["b@x.io", "A@x.io"]


def test_actions_run_in_order_and_each_writes_the_whole_record(mon_run, standin):
    result = mon_run("-get", "-addAlert", "alerts@acme.example", "-add", "ops@acme.example",
                     "-selectDailySummary", "-setEmergencyContact", "call +44 1234 (night desk)",
                     "-resumeAPINotifications")
    assert result.returncode == 0, result.stdout
    assert result.stdout == ("emergency contact set\n"
                             "monitoring frequency set\n"
                             "new email recipient added\n"
                             "monitoring emails will be sent to:\n"
                             "  ops@acme.example\n"
                             "summary frequency: daily\n"
                             "emergency contact: call +44 1234 (night desk)\n"
                             "new alert email recipient added\n"
                             "API monitoring notifications resumed\n")
    bodies = [r.json() for r in puts(standin)]
    assert [b["emergencyContact"] for b in bodies] == ["call +44 1234 (night desk)"] * 5
    assert [b["sendDailyMonitoring"] for b in bodies] == [False, True, True, True, True]
    assert [b["updateAPINotificationEpoch"] for b in bodies] == [False] * 4 + [True]
    assert state(standin)["notifications_resumed"] == 1

    result = mon_run("-removeAlert", "-selectMonthlySummary", "-get")
    assert result.stdout == ("monitoring frequency set\n"
                             "monitoring emails will be sent to:\n"
                             "  ops@acme.example\n"
                             "summary frequency: monthly\n"
                             "alert recipient: alerts@acme.example\n"
                             "emergency contact: call +44 1234 (night desk)\n"
                             "alert email recipient removed\n")
    assert config(standin)["alertRecipient"] == ""


def test_alert_and_contact_alone_are_listed(mon_run, standin):
    config(standin).update(alertRecipient="alerts@acme.example", emergencyContact="ring Bo")
    assert mon_run("-get").stdout == "alert recipient: alerts@acme.example\nemergency contact: ring Bo\n"


def test_monitoring_needs_an_admin_token(mon_run, standin):
    for args, message in [(["-get"], "getting monitoring configuration requires an admin role"),
                          (["-add", "ops@acme.example"], "getting monitoring configuration requires an admin role"),
                          (["-removeAlert"], "getting monitoring configuration requires an admin role"),
                          (["-addAPI", "api.localhost"], "updating API monitoring requires an admin role"),
                          (["-refreshMetricsLink"], "refreshing the metrics link requires an admin role")]:
        result = mon_run(*args, role="dev", input="YES\n")
        assert (result.returncode, result.stdout) == (1, message + "\n")
    assert standin.requests_to("/monitoring/") == [] and standin.requests_to("/apis2/") == []
    assert standin.requests_to("/refresh-metrics-token/") == []


def test_failed_reads_and_writes(mon_run, standin):
    standin.set_reply("GET", "/monitoring/", 500, {"Message": "not shown"})
    result = mon_run("-add", "ops@acme.example")
    assert result.stdout == "error: Internal Server Error, while getting monitoring configuration\n"
    assert puts(standin) == []
    standin.set_reply("PUT", "/monitoring/", 400, {"Message": "recipient limit reached"})
    assert mon_run("-add", "ops@acme.example").stdout == "error: recipient limit reached\n"
    standin.set_reply("PUT", "/monitoring/", 502)
    assert mon_run("-removeAlert").stdout == "error: Bad Gateway, while setting monitoring configuration\n"
    standin.set_reply("GET", "/monitoring/", 200, {"monitoringRecipients": "ops@acme.example"})
    result = mon_run("-get")
    assert result.returncode == 1
    assert result.stdout == "monitoring configuration: monitoringRecipients: expected a list of strings, got a string\n"


def test_continuous_monitoring_of_api_domains(mon_run, standin):
    apis = standin_apis.apis_state(standin, "acme")
    apis["apis2"] = {
        "api.localhost": {"secretType": "account", "kid": "k1", "algorithm": "HS256", "pins": ["p1"]},
        "other.localhost": {"secretType": "none", "algorithm": "", "pins": [], "monitorPort": 443},
    }
    for port, expected in ((None, 443), ("8443", 8443), ("443", 443), ("1024", 1024)):
        args = ["-addAPI", "api.localhost"] + (["-port", port] if port else [])
        result = mon_run(*args)
        assert (result.returncode, result.stdout) == (0, "API monitoring updated successfully\n")
        assert apis["apis2"]["api.localhost"] == {"secretType": "account", "kid": "k1", "algorithm": "HS256",
                                                  "pins": ["p1"], "monitorPort": expected}
    result = mon_run("-removeAPI", "other.localhost")
    assert result.returncode == 0
    # Switched off: the key is left out; the other domain is sent back unchanged.
    assert apis["apis2"] == {
        "api.localhost": {"secretType": "account", "kid": "k1", "algorithm": "HS256", "pins": ["p1"],
                          "monitorPort": 1024},
        "other.localhost": {"secretType": "none", "algorithm": "", "pins": []}}

    puts_before = len(standin.requests_to("/apis2/", "PUT"))
    for domain in ("API.localhost", "missing.localhost"):
        result = mon_run("-removeAPI", domain)
        assert (result.returncode, result.stdout) == (1, f"domain {domain} has not been added to the account\n")
    assert len(standin.requests_to("/apis2/", "PUT")) == puts_before

    standin.set_reply("GET", "/apis2/", 503)
    assert mon_run("-addAPI", "api.localhost").stdout == ("error: Service Unavailable, while getting API "
                                                          "information\n")
    standin.set_reply("PUT", "/apis2/", 400, {"Message": "bad port"})
    assert mon_run("-addAPI", "api.localhost").stdout == "error: bad port\n"


def test_health_check_url(mon_run, standin):
    result = mon_run("-getHealthCheckURL")
    assert (result.returncode, result.stdout) == (0, "https://health.localhost/check/acme\n")
    standin.set_reply("GET", "/health-check/", 500, {"Message": "not shown"})
    result = mon_run("-getHealthCheckURL")
    assert (result.returncode, result.stdout) == (1, "error: Internal Server Error, while getting health check URL\n")


def test_refreshing_the_metrics_link_asks_first(mon_run, standin):
    refused = mon_run("-refreshMetricsLink", input="yes\n")
    assert (refused.returncode, refused.stdout) == (1, f"{REFRESH_WARNING}\n{PROMPT}metrics link refresh aborted\n")
    assert standin.requests_to("/refresh-metrics-token/") == []

    result = mon_run("-refreshMetricsLink", input="YES\n")
    assert result.returncode == 0
    assert result.stdout == (f"{REFRESH_WARNING}\n{PROMPT}metrics link has been refreshed and the new link is:\n"
                             "https://metrics.localhost/acme/g2/d/overview\n")
    (post,) = standin.requests_to("/refresh-metrics-token/", "POST")
    assert post.body == b""


@pytest.mark.parametrize("method,path,status,message", [
    ("POST", "/refresh-metrics-token/", 500, "error: Internal Server Error, while refreshing the metrics token"),
    ("GET", "/metrics/usage/", 404, "metrics not available for this account"),
    ("GET", "/metrics/usage/", 409, "could not get metrics link, error: Conflict"),
])
def test_refresh_failures(mon_run, standin, method, path, status, message):
    standin.set_reply(method, path, status, {"Message": "not shown"} if status == 500 else None)
    result = mon_run("-refreshMetricsLink", input="YES\n")
    assert result.returncode == 1
    assert result.stdout.endswith(PROMPT + message + "\n")


def test_test_emails(mon_run, standin):
    config(standin).update(monitoringRecipients=["ops@acme.example"], alertRecipient="alerts@acme.example")
    result = mon_run("-sendTestEmail")
    assert (result.returncode, result.stdout) == (0, "test email has been sent\n")
    assert state(standin)["test_emails"] == [["ops@acme.example", "alerts@acme.example"]]
    (post,) = standin.requests_to("/monitoring/send-test-email/")
    assert post.body == b""
    config(standin).update(monitoringRecipients=[], alertRecipient="")
    result = mon_run("-sendTestEmail")
    assert (result.returncode, result.stdout) == (1, "could not send test email, error: Conflict\n")
