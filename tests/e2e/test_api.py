"""End-to-end tests of `tolvane api` against the stand-in and live TLS servers."""

import json
import os
import stat

import pytest

import standin_apis
import tlsfixtures as tf
from pinning_helpers import PROMPT, ipv4_loopback, out_lines, service, servers  # noqa: F401 (fixtures)

PIN_A = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
ADD_WARNING = "WARNING: adding the API will have an immediate impact on your apps in production"


def monitoring_line(domain, port):
    return (f"enabled continuous monitoring for https://{domain}:{port} "
            "(remove using `tolvane monitoring -removeAPI`)")


def good_pin(service):
    return tf.openssl_pin(service.servers.good_leaf["cert"])


def add(service, *args, token=None, input="YES\n"):
    return service.run(["api", "-add", *args], token=token, input=input)


# ---------------------------------------------------------------- options

def test_no_options_or_stray_arguments_show_the_help(service):
    for args in (["api"], ["api", "-list", "extra"]):
        result = service.run(args)
        assert result.returncode == 0
        assert result.stdout == ""
        assert "  -pinType value\n    \tsets the type of pin to be obtained, either matching, local, " \
               "remote or none\n" in result.stderr
    assert service.domain_requests() == []


@pytest.mark.parametrize("args,message", [
    (["-pinType", "local"], "illegal use of pinType option"),
    (["-noTolvaneToken"], "noTolvaneToken cannot be used unless adding an API domain"),
    (["-jwe"], "jwe cannot be used unless adding an API domain"),
    (["-allowWeb"], "allowWeb cannot be used unless adding an API domain"),
    (["-keySetKID", "k1"], "keySetKID cannot be used unless adding an API domain"),
    (["-add", "a.localhost", "-keySetKID", "k1", "-jwe"], "keySetKID cannot be used with jwe option"),
    (["-add", "a.localhost", "-noTolvaneToken", "-allowWeb"],
     "noTolvaneToken cannot be used with jwe, allowWeb or keySetKID options"),
    (["-add", "a.localhost", "-noTolvaneToken", "-jwe"],
     "noTolvaneToken cannot be used with jwe, allowWeb or keySetKID options"),
    (["-setAll", "x.json", "-remove", "a.localhost"], "setAll cannot be used with add or remove options"),
    (["-add", "a.localhost", "-pinType", "default"], "illegal pinType option default"),
    (["-add", "a.localhost", "-pinType", "Local"], "illegal pinType option Local"),
    (["-add", "a.localhost", "-pinType", "none", "-port", "8443"],
     "port option cannot be used with -pinType none"),
    (["-add", "a.localhost", "-port", "80"], "invalid port number"),
    (["-add", "a.localhost", "-port", "1023"], "invalid port number"),
    (["-add", "a.localhost", "-port", "65536"], "invalid port number"),
    (["-add", "https://a.localhost"], "domain https://a.localhost is not valid (must not be a URL)"),
    (["-add", "http://a.localhost"], "domain http://a.localhost is not valid"),
    (["-add", "*.localhost"], "domain *.localhost is not valid"),
    (["-add", "a_b.localhost"], "domain a_b.localhost is not valid"),
    (["-add", "a" * 129], f"domain {'a' * 129} is not valid"),
])
def test_refusals_before_any_service_request(service, args, message):
    result = service.run(["api", *args])
    assert result.returncode == 1
    assert out_lines(result) == [message]
    assert service.domain_requests() == []


def test_port_alone_does_nothing(service):
    result = service.run(["api", "-port", "8443"])
    assert result.returncode == 0
    assert result.stdout == ""
    assert service.domain_requests() == []


def test_setall_file_that_is_not_an_object_is_refused_before_any_request(service, tmp_path):
    for text in ('["a.localhost"]', "{not json", '{"a.localhost":{"pins":"x"}}'):
        path = tmp_path / "apis.json"
        path.write_text(text)
        result = service.run(["api", "-setAll", path])
        assert result.returncode == 1
        assert out_lines(result) == [f"file {path} is not valid JSON"]
    assert service.domain_requests() == []
    missing = service.run(["api", "-setAll", tmp_path / "missing.json"])
    assert missing.returncode == 1 and "missing.json" in missing.stdout


# ---------------------------------------------------------------- adding

def test_add_default_pins_the_matching_leaf_and_monitors(service):
    port = service.servers.good.port
    result = add(service, "api1.localhost", "-port", port)
    assert result.returncode == 0, result.stdout
    pin = good_pin(service)
    assert out_lines(result) == [
        ADD_WARNING, PROMPT,
        f"added API domain api1.localhost with type:account, alg:HS256, kid:acme-key-1, pin:{pin}",
        monitoring_line("api1.localhost", port)]
    assert service.state["apis2"] == {"api1.localhost": {
        "secretType": "account", "kid": "acme-key-1", "algorithm": "HS256", "pins": [pin],
        "monitorPort": port}}
    assert service.requests(f"/apis/api1.localhost:{port}/")


def test_add_default_needs_local_and_remote_to_agree(service):
    port = service.servers.good.port
    standin_apis.set_remote_pin(service.svc, "acme", f"api1.localhost:{port}", PIN_A)
    result = add(service, "api1.localhost", "-port", port)
    assert result.returncode == 1
    assert out_lines(result) == [f"domain api1.localhost local pin {good_pin(service)} differs from remote "
                                 f"pin {PIN_A} (may be due to local firewall)"]
    assert service.requests("/apis2/", "PUT") == []


def test_add_local_pin_is_not_monitored(service):
    port = service.servers.good.port
    result = add(service, "api2.localhost", "-pinType", "local", "-port", port, "-allowWeb")
    assert result.returncode == 0, result.stdout
    assert out_lines(result)[-1] == (f"added API domain api2.localhost with type:account, alg:HS256, "
                                     f"kid:acme-key-1, pin:{good_pin(service)}")
    assert service.state["apis2"]["api2.localhost"] == {
        "secretType": "account", "allowWeb": True, "kid": "acme-key-1", "algorithm": "HS256",
        "pins": [good_pin(service)]}
    assert service.requests(f"/apis/api2.localhost:{port}/") == []


def test_add_remote_pin_makes_no_local_connection(service):
    port = tf.closed_port()
    standin_apis.set_remote_pin(service.svc, "acme", f"api3.localhost:{port}", PIN_A)
    result = add(service, "api3.localhost", "-pinType", "remote", "-port", port, "-jwe")
    assert result.returncode == 0, result.stdout
    assert out_lines(result)[-2:] == [
        f"added API domain api3.localhost with type:account, alg:A256GCMKW, pin:{PIN_A}",
        monitoring_line("api3.localhost", port)]
    assert service.state["apis2"]["api3.localhost"]["monitorPort"] == port


def test_add_none_pin_makes_no_connection(service):
    server = service.servers.good
    before = server.handshakes
    result = add(service, "api1.localhost", "-pinType", "none")
    assert result.returncode == 0, result.stdout
    assert out_lines(result)[-1] == "added API domain api1.localhost with type:account, alg:HS256, " \
                                    "kid:acme-key-1, unpinned"
    assert service.state["apis2"]["api1.localhost"] == {
        "secretType": "account", "kid": "acme-key-1", "algorithm": "HS256", "pins": []}
    assert server.handshakes == before
    assert service.requests("/managed-trust-roots/") and service.requests("/keyid/")


def test_add_with_managed_trust_roots_and_a_reachable_domain(service):
    service.state["managed_trust_roots"] = True
    port = service.servers.good.port
    result = add(service, "api1.localhost", "-port", port)
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [
        "using managed trust roots rather than pinning to protect the API channel",
        ADD_WARNING, PROMPT,
        "added API domain api1.localhost with type:account, alg:HS256, kid:acme-key-1, unpinned",
        monitoring_line("api1.localhost", port)]
    assert service.state["apis2"]["api1.localhost"]["pins"] == []
    assert service.state["apis2"]["api1.localhost"]["monitorPort"] == port


def test_add_with_managed_trust_roots_and_an_unreachable_domain(service):
    service.state["managed_trust_roots"] = True
    port = tf.closed_port()
    confirmed = add(service, "api1.localhost", "-port", port, input="YES\nYES\n")
    assert confirmed.returncode == 0, confirmed.stdout
    lines = ipv4_loopback(out_lines(confirmed))
    assert lines[0] == "using managed trust roots rather than pinning to protect the API channel"
    assert lines[1] == (f"WARNING: cannot establish TLS with api1.localhost:{port}, error: dial tcp "
                        f"127.0.0.1:{port}: connect: connection refused")
    assert lines[2:] == [PROMPT, ADD_WARNING, PROMPT,
                         "added API domain api1.localhost with type:account, alg:HS256, "
                         "kid:acme-key-1, unpinned"]
    assert "monitorPort" not in service.state["apis2"]["api1.localhost"]

    service.state["apis2"] = {}
    refused = add(service, "api1.localhost", "-port", port, input="no\n")
    assert refused.returncode == 1
    assert out_lines(refused)[-1] == "adding API update aborted"
    assert len(service.requests("/apis2/", "PUT")) == 1


def test_add_on_a_restricted_domain(service):
    standin_apis.set_domain_type(service.svc, "acme", "restricted.localhost", "restricted", "ES256")
    before = service.servers.good.handshakes
    result = add(service, "restricted.localhost", "-port", service.servers.good.port)
    assert result.returncode == 0, result.stdout
    assert out_lines(result)[-1] == "added API domain restricted.localhost with type:restricted, alg:ES256"
    assert service.state["apis2"]["restricted.localhost"] == {
        "secretType": "restricted", "algorithm": "ES256", "pins": []}
    assert service.servers.good.handshakes == before

    for option in (["-jwe"], ["-keySetKID", "k1"]):
        refused = add(service, "restricted.localhost", *option)
        assert out_lines(refused) == [
            "API domain restricted.localhost is restricted so JWE or keyset KID cannot be used"]

    none = add(service, "restricted.localhost", "-noTolvaneToken")
    assert none.returncode == 0, none.stdout
    assert out_lines(none)[-1] == "added API domain restricted.localhost with type:none, unpinned"


def test_add_with_a_key_set_key(service):
    service.state["keyset"] = {"k1": {"keyUsage": "sig", "keyType": "EC", "algorithm": "ES256",
                                      "apis": []}}
    result = add(service, "api1.localhost", "-pinType", "none", "-keySetKID", "k1")
    assert result.returncode == 0, result.stdout
    assert out_lines(result)[-1] == "added API domain api1.localhost with type:keyset, alg:ES256, kid:k1, unpinned"
    unknown = add(service, "api2.localhost", "-pinType", "none", "-keySetKID", "k2")
    assert out_lines(unknown) == ["keySetKID k2 is unknown"]


def test_add_without_token_protection_on_a_normal_domain_is_still_pinned(service):
    port = service.servers.good.port
    result = add(service, "api1.localhost", "-pinType", "local", "-port", port, "-noTolvaneToken")
    assert result.returncode == 0, result.stdout
    assert out_lines(result)[-1] == f"added API domain api1.localhost with type:none, pin:{good_pin(service)}"


def test_existing_domain_needs_an_admin_and_is_replaced_whole(service):
    service.set_apis({"api1.localhost": {"secretType": "account", "algorithm": "HS256", "kid": "old",
                                         "allowWeb": True, "pins": [PIN_A], "monitorPort": 8443}})
    dev = add(service, "api1.localhost", "-pinType", "none", token=service.dev)
    assert dev.returncode == 1
    assert out_lines(dev) == ["modification to existing API domain api1.localhost requires an admin role"]
    assert service.requests("/keyid/") == []

    new = add(service, "api2.localhost", "-pinType", "none", token=service.dev)
    assert new.returncode == 0, new.stdout

    admin = add(service, "api1.localhost", "-pinType", "none", "-jwe")
    assert admin.returncode == 0, admin.stdout
    assert service.state["apis2"]["api1.localhost"] == {"secretType": "account", "algorithm": "A256GCMKW",
                                                        "pins": []}


def test_add_not_confirmed_sends_nothing(service):
    for answer in ("yes\n", "YES"):
        result = add(service, "api1.localhost", "-pinType", "none", input=answer)
        assert result.returncode == 1
        assert out_lines(result)[-1] == "adding API update aborted"
    assert service.requests("/apis2/", "PUT") == []


def test_add_reports_service_failures(service):
    service.svc.set_reply("GET", "/keyid/", 500, {"Message": "not shown"})
    result = add(service, "api1.localhost", "-pinType", "none")
    assert out_lines(result) == ["error: Internal Server Error, while getting key ID"]
    service.svc.set_reply("PUT", "/apis2/", 400, {"Message": "domain refused"})
    result = add(service, "api1.localhost", "-pinType", "none")
    assert out_lines(result)[-1] == "error: domain refused"
    service.svc.set_reply("PUT", "/apis2/", 400)
    result = add(service, "api1.localhost", "-pinType", "none")
    assert out_lines(result)[-1] == "error: Bad Request, while setting APIs"


# ---------------------------------------------------------------- remove, list, export, import

def test_remove(service):
    service.set_apis({"api1.localhost": {"secretType": "none", "algorithm": "", "pins": []},
                      "api2.localhost": {"secretType": "none", "algorithm": "", "pins": []}})
    assert out_lines(service.run(["api", "-remove", "api1.localhost"], token=service.dev)) == [
        "remove API requires an admin role"]
    assert out_lines(service.run(["api", "-remove", "api9.localhost"])) == ["API domain api9.localhost not present"]
    aborted = service.run(["api", "-remove", "api1.localhost"], input="no\n")
    assert out_lines(aborted)[-1] == "remove API aborted"
    done = service.run(["api", "-remove", "api1.localhost"], input="YES\n")
    assert done.returncode == 0, done.stdout
    assert out_lines(done) == [
        "WARNING: removing the API will have an immediate impact on your apps in production", PROMPT,
        "removed API domain api1.localhost"]
    assert list(service.state["apis2"]) == ["api2.localhost"]


def test_list(service):
    service.set_apis({})
    assert out_lines(service.run(["api", "-list"])) == ["0 API domains:"]
    service.set_apis({"one.localhost": {"secretType": "none", "algorithm": "", "pins": []}})
    assert out_lines(service.run(["api", "-list"])) == ["1 API domain:", " one.localhost  type:none"]
    service.set_apis({
        "api1.localhost": {"secretType": "account", "algorithm": "HS256", "kid": "acme-key-1",
                           "pins": [PIN_A], "monitorPort": 443, "allowWeb": True},
        "a.localhost": {"secretType": "restricted", "algorithm": "ES256", "pins": []},
    })
    assert out_lines(service.run(["api", "-list"])) == [
        "2 API domains:",
        " a.localhost     type:restricted, alg:ES256",
        " api1.localhost  type:account, alg:HS256, kid:acme-key-1, allowWeb, monitorPort:443"]


def test_get_all_writes_an_indented_0644_export(service, home):
    service.set_apis({"b.localhost": {"secretType": "none", "algorithm": "", "pins": [], "extra": 1},
                      "a.localhost": {"secretType": "account", "kid": "k", "algorithm": "HS256",
                                      "pins": [PIN_A], "monitorPort": 8443}})
    path = home / "apis.json"
    result = service.run(["api", "-getAll", path])
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [f"API information written to JSON file {path}"]
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o644
    assert path.read_text() == (
        '{\n  "a.localhost": {\n    "secretType": "account",\n    "kid": "k",\n    "algorithm": "HS256",\n'
        f'    "pins": [\n      "{PIN_A}"\n    ],\n    "monitorPort": 8443\n  }},\n'
        '  "b.localhost": {\n    "secretType": "none",\n    "algorithm": "",\n    "pins": []\n  }\n}')


def test_set_all_checks_each_domain_and_sends_the_file_unchanged(service, tmp_path):
    s = service.servers
    text = json.dumps({
        "api2.localhost": {"secretType": "none", "algorithm": "", "pins": [PIN_A], "monitorPort": s.good.port},
        "api1.localhost": {"secretType": "none", "algorithm": "", "pins": [good_pin(service)],
                           "monitorPort": s.good.port, "unknownKey": [1, 2]},
        "api3.localhost": None,
    }, indent=4)
    path = tmp_path / "apis.json"
    path.write_text(text)
    assert out_lines(service.run(["api", "-setAll", path], token=service.dev)) == [
        "setAll APIs requires an admin role"]
    result = service.run(["api", "-setAll", path], input="YES\n")
    assert result.returncode == 0, result.stdout
    assert ipv4_loopback(out_lines(result)) == [
        f"api1.localhost: matched pin {good_pin(service)}",
        "api2.localhost: no pin match",
        "api3.localhost: cannot establish TLS with api3.localhost:443, error: dial tcp 127.0.0.1:443: "
        "connect: connection refused",
        "WARNING: problem detected with APIs, we do NOT recommend you proceed (unless caused by known local "
        "firewall issue)",
        "WARNING: updating the APIs will have an immediate impact on your apps in production", PROMPT,
        "APIs set successfully"]
    assert service.requests("/apis2/", "PUT")[0].body == text.encode()


# ---------------------------------------------------------------- check

def test_check(service):
    s = service.servers
    inter = tf.openssl_pin(s.pki.intermediate["cert"])
    leaf = good_pin(service)
    service.set_apis({
        "api1.localhost": {"secretType": "none", "algorithm": "", "pins": [PIN_A, inter],
                           "monitorPort": s.good.port},
        "api2.localhost": {"secretType": "none", "algorithm": "", "pins": [], "monitorPort": s.good.port},
    })
    result = service.run(["api", "-check"])
    assert result.returncode == 0, result.stdout
    leaf_subject = tf.subject_rfc2253(s.good_leaf["cert"])
    inter_subject = tf.subject_rfc2253(s.pki.intermediate["cert"])
    assert out_lines(result) == [
        f"api1.localhost (port {s.good.port}):",
        "  certificate chain:",
        f"    {leaf} {leaf_subject}",
        f"    {inter} {inter_subject}",
        "  pins:",
        f"    {PIN_A}",
        f"    {inter}",
        f"  matched pin {inter}",
        f"api2.localhost (port {s.good.port}):",
        "  no pins defined",
        "API checking succeeded"]


def test_check_fails_for_an_unreachable_or_unmatched_domain(service):
    s = service.servers
    service.set_apis({
        "api1.localhost": {"secretType": "none", "algorithm": "", "pins": [PIN_A], "monitorPort": s.good.port},
        "unreachable.localhost": {"secretType": "none", "algorithm": "", "pins": []},
    })
    result = service.run(["api", "-check"])
    assert result.returncode == 1
    assert ipv4_loopback(out_lines(result)) == [
        f"api1.localhost (port {s.good.port}):",
        "  certificate chain:",
        f"    {good_pin(service)} {tf.subject_rfc2253(s.good_leaf['cert'])}",
        f"    {tf.openssl_pin(s.pki.intermediate['cert'])} {tf.subject_rfc2253(s.pki.intermediate['cert'])}",
        "  pins:",
        f"    {PIN_A}",
        "  no pin match",
        "unreachable.localhost:",
        "  cannot establish TLS with unreachable.localhost:443, error: dial tcp 127.0.0.1:443: connect: "
        "connection refused",
        "API checking failed"]


def test_check_with_no_domains_and_with_a_failing_read(service):
    assert out_lines(service.run(["api", "-check"])) == ["API checking succeeded"]
    service.svc.set_reply("GET", "/apis2/", 503)
    result = service.run(["api", "-check"])
    assert result.returncode == 0
    assert out_lines(result) == ["status error: Service Unavailable, while getting API information"]


# ---------------------------------------------------------------- wildcard mode

def test_wildcard_mode(service):
    result = service.run(["api", "-setWildcardMode", "on", "-getWildcardMode"])
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == ["wildcard mode was set successfully", "wildcard mode is on"]
    assert service.requests("/apis/wildcard/", "PUT")[0].body == b'{"enabled":true}'
    off = service.run(["api", "-setWildcardMode", "off", "-getWildcardMode"], token=service.dev)
    assert out_lines(off) == ["wildcard mode was set successfully", "wildcard mode is off"]


def test_wildcard_value_checked_after_earlier_actions(service):
    result = service.run(["api", "-setWildcardMode", "yes", "-list"])
    assert result.returncode == 1
    assert out_lines(result) == ["0 API domains:", "wildcard mode must be set to either on or off"]
    assert service.requests("/apis/wildcard/") == []


def test_add_dials_the_domain_through_a_connect_proxy(service):
    proxy = tf.ConnectProxy()
    server = service.servers.good
    # Known to the service already, so that only the tool connects to the domain.
    standin_apis.set_remote_pin(service.svc, "acme", f"api1.localhost:{server.port}", good_pin(service))
    before = server.handshakes
    try:
        port = server.port
        result = service.run(["api", "-add", "api1.localhost", "-port", port], input="YES\n",
                             env={"https_proxy": proxy.url})
    finally:
        proxy.stop()
    assert result.returncode == 0, result.stdout
    pin = good_pin(service)
    assert out_lines(result)[2] == f"added API domain api1.localhost with type:account, alg:HS256, kid:acme-key-1, pin:{pin}"
    assert service.state["apis2"]["api1.localhost"]["pins"] == [pin]
    # Every connection to the domain (the redirect probe and the pin dial) went through the tunnel.
    assert proxy.targets.count(f"api1.localhost:{port}") == server.handshakes - before >= 2
