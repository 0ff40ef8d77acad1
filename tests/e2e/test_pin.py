"""End-to-end tests of `tolvane pin`: certificate inspection against live TLS
servers on loopback and pin management against the stand-in."""

import time

import pytest

import tlsfixtures as tf
import standin_apis
from pinning_helpers import PROMPT, out_lines, service, servers  # noqa: F401 (fixtures)

OTHER_PIN = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
THIRD_PIN = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA="


def pin_line(cert, warning=False) -> str:
    line = f"pin {tf.openssl_pin(cert)}, expiry {tf.expiry_date(cert)}, {tf.subject_rfc2253(cert)}"
    return line + (f", WARNING: {tf.SUPPORT_WARNING}" if warning else "")


def normal_domain(pins=(), port=0) -> dict:
    record = {"secretType": "account", "kid": "acme-key-1", "algorithm": "HS256", "pins": list(pins)}
    if port:
        record["monitorPort"] = port
    return record


# ---------------------------------------------------------------- certificate files

@pytest.mark.parametrize("key", sorted(tf.KEY_SPECS))
def test_cert_file_pin_matches_openssl_and_warns_outside_the_supported_layouts(service, key):
    _, leaf = service.servers.by_key[key]
    result = service.run(["pin", "-getCertPin", leaf["cert"]])
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [pin_line(leaf["cert"], warning=key not in tf.SUPPORTED)]
    assert service.domain_requests() == []


def test_cert_file_in_der_form_is_refused(service, tmp_path):
    der = tmp_path / "leaf.der"
    der.write_bytes(tf.openssl("x509", "-in", str(service.servers.good_leaf["cert"]), "-outform", "der"))
    result = service.run(["pin", "-getCertPin", der])
    assert result.returncode == 1
    assert out_lines(result) == [
        "certificate not in base64 encoded (PEM) format (usually .crt/.cer/.pem extension)"]


def test_cert_file_with_two_certificates_shows_the_first(service):
    chain = service.servers.good_leaf["chain"]   # leaf, then intermediate
    result = service.run(["pin", "-getCertPin", chain])
    assert result.returncode == 0
    assert out_lines(result) == [pin_line(service.servers.good_leaf["cert"])]


# ---------------------------------------------------------------- live chains

def test_chain_pins_list_the_verified_chain_up_to_the_root(service):
    s = service.servers
    result = service.run(["pin", "-api", "api1.localhost", "-getCertChainPins", "-port", s.good.port])
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [
        pin_line(s.good_leaf["cert"]),
        pin_line(s.pki.intermediate["cert"]),
        pin_line(s.pki.root["cert"]),
    ]


@pytest.mark.parametrize("key", sorted(set(tf.KEY_SPECS) - {"rsa1024"}))
def test_chain_pins_for_each_key_kind(service, key):
    server, leaf = service.servers.by_key[key]
    result = service.run(["pin", "-api", f"{key}.localhost", "-getCertChainPins", "-port", server.port])
    assert result.returncode == 0, result.stdout
    assert out_lines(result)[0] == pin_line(leaf["cert"], warning=key not in tf.SUPPORTED)
    assert len(out_lines(result)) == 3


def test_weak_rsa_key_is_refused_by_verification_but_listed_unverified(service):
    server, leaf = service.servers.by_key["rsa1024"]
    result = service.run(["pin", "-api", "rsa1024.localhost", "-getLeafPin", "local", "-port", server.port])
    assert result.returncode == 1
    lines = out_lines(result)
    assert lines[0] == "certificate chain:"
    assert lines[1] == f"  expiry {tf.expiry_date(leaf['cert'])}, {tf.subject_rfc2253(leaf['cert'])}"
    assert lines[-1].startswith(f"cannot establish TLS with rsa1024.localhost:{server.port}, error: ")


def test_leaf_pin_local(service):
    s = service.servers
    result = service.run(["pin", "-api", "api2.localhost", "-getLeafPin", "local", "-port", s.good.port])
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [
        f"local leaf pin for domain api2.localhost:{s.good.port} is {tf.openssl_pin(s.good_leaf['cert'])}"]


def test_leaf_pin_warns_for_unsupported_keys(service):
    server, leaf = service.servers.by_key["ed25519"]
    result = service.run(["pin", "-api", "ed25519.localhost", "-getLeafPin", "local", "-port", server.port])
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [
        f"WARNING: {tf.SUPPORT_WARNING}",
        f"local leaf pin for domain ed25519.localhost:{server.port} is {tf.openssl_pin(leaf['cert'])}"]


@pytest.mark.parametrize("which,host,reason", [
    ("expired", "expired.localhost", "certificate has expired"),
    ("unknown", "unknown.localhost", "self-signed certificate in certificate chain"),
])
def test_untrusted_leaf_shows_the_unverified_chain_then_fails(service, which, host, reason):
    server = getattr(service.servers, which)
    leaf = getattr(service.servers, which + "_leaf")
    result = service.run(["pin", "-api", host, "-getLeafPin", "local", "-port", server.port])
    assert result.returncode == 1
    assert out_lines(result) == [
        "certificate chain:",
        f"  expiry {tf.expiry_date(leaf['cert'])}, {tf.subject_rfc2253(leaf['cert'])}",
        f"  expiry {tf.expiry_date(leaf['issuer']['cert'])}, {tf.subject_rfc2253(leaf['issuer']['cert'])}",
        f"cannot establish TLS with {host}:{server.port}, error: certificate verify failed: {reason}",
    ]


def test_chain_pins_do_not_list_an_unverified_chain(service):
    server = service.servers.expired
    result = service.run(["pin", "-api", "expired.localhost", "-getCertChainPins", "-port", server.port])
    assert result.returncode == 1
    assert out_lines(result) == [f"cannot establish TLS with expired.localhost:{server.port}, error: "
                                 "certificate verify failed: certificate has expired"]


def test_wrong_host_name_fails_verification(service):
    s = service.servers
    result = service.run(["pin", "-api", "p256.localhost", "-getCertChainPins", "-port", s.good.port])
    assert result.returncode == 1
    assert out_lines(result)[-1] == (f"cannot establish TLS with p256.localhost:{s.good.port}, error: "
                                     "certificate verify failed: hostname mismatch")


def test_server_that_never_answers_the_handshake_ends_in_three_seconds(service):
    port = service.servers.silent.port
    start = time.monotonic()
    result = service.run(["pin", "-api", "api1.localhost", "-getCertChainPins", "-port", port], timeout=60)
    elapsed = time.monotonic() - start
    assert result.returncode == 1
    assert out_lines(result) == [
        f"cannot establish TLS with api1.localhost:{port}, error: TLS handshake timeout"]
    # Not early, and not stuck: the upper bound leaves room for a loaded or
    # emulated machine.
    assert 2.8 <= elapsed < 30, elapsed


def test_redirect_to_another_host_warns_and_still_pins_the_domain_asked_for(service):
    s = service.servers
    result = service.run(["pin", "-api", "redir.localhost", "-getLeafPin", "local",
                          "-port", s.redirect_other.port])
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [
        "WARNING: redir.localhost redirects to elsewhere.localhost so consider using that directly",
        f"local leaf pin for domain redir.localhost:{s.redirect_other.port} is "
        f"{tf.openssl_pin(s.redirect_leaf['cert'])}"]


def test_redirect_to_the_same_host_is_not_mentioned(service):
    s = service.servers
    result = service.run(["pin", "-api", "redir.localhost", "-getLeafPin", "local",
                          "-port", s.redirect_same.port])
    assert result.returncode == 0, result.stdout
    assert len(out_lines(result)) == 1


def test_remote_leaf_pin_comes_from_the_service_alone(service):
    # No server at all on that port: the tool must not connect.
    port = tf.closed_port()
    service.svc.set_reply("GET", f"/apis/nowhere.localhost:{port}/", 200, OTHER_PIN)
    result = service.run(["pin", "-api", "nowhere.localhost", "-getLeafPin", "remote", "-port", port])
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [f"remote leaf pin for domain nowhere.localhost:{port} is {OTHER_PIN}"]


def test_remote_leaf_pin_default_port_and_unreachable_domain(service):
    result = service.run(["pin", "-api", "gone.localhost", "-getLeafPin", "remote"])
    assert result.returncode == 1
    assert out_lines(result) == ["domain gone.localhost:443 is not accessible from Tolvane cloud server"]
    assert service.requests("/apis/gone.localhost:443/")


def test_matching_leaf_pin_needs_both_sides_to_agree(service):
    s = service.servers
    pin = tf.openssl_pin(s.good_leaf["cert"])
    ok = service.run(["pin", "-api", "api1.localhost", "-getLeafPin", "matching", "-port", s.good.port])
    assert ok.returncode == 0, ok.stdout
    assert out_lines(ok) == [f"matching leaf pin for domain api1.localhost:{s.good.port} is {pin}"]

    service.svc.set_reply("GET", f"/apis/api1.localhost:{s.good.port}/", 200, OTHER_PIN)
    bad = service.run(["pin", "-api", "api1.localhost", "-getLeafPin", "matching", "-port", s.good.port])
    assert bad.returncode == 1
    assert out_lines(bad) == [f"domain api1.localhost local pin {pin} differs from remote pin {OTHER_PIN} "
                              "(may be due to local firewall)"]


def test_remote_pin_other_failures(service):
    service.svc.set_reply("GET", "/apis/x.localhost:443/", 500, {"Message": "ignored"})
    result = service.run(["pin", "-api", "x.localhost", "-getLeafPin", "remote"])
    assert out_lines(result) == ["error: Internal Server Error, while getting pin for x.localhost"]
    service.svc.set_reply("GET", "/apis/x.localhost:443/", 200, b"")
    result = service.run(["pin", "-api", "x.localhost", "-getLeafPin", "remote"])
    assert out_lines(result) == ["no response to getting pin for x.localhost"]


# ---------------------------------------------------------------- option checks

@pytest.mark.parametrize("args,message", [
    (["-port", "8443"], "cannot use -port without -getCertChainPins, -getLeafPin or -addLeafPin"),
    (["-port", "8443", "extra"], "cannot use -port without -getCertChainPins, -getLeafPin or -addLeafPin"),
    (["-setPinningTestURL", "https://a.example/", "-removePinningTestURL"],
     "cannot use -setPinningTestURL and -removePinningTestURL"),
    (["-list"], "domain must be specified using -api"),
    (["-add", OTHER_PIN], "domain must be specified using -api"),
    (["-getCertChainPins"], "domain must be specified using -api"),
    (["-api", "api1.localhost", "-add", OTHER_PIN.rstrip("=")],
     f"add pin {OTHER_PIN.rstrip('=')} is not a valid public key hash"),
    (["-api", "api1.localhost", "-add", "A" * 40 + "AA=="],
     f"add pin {'A' * 40}AA== hash size incorrect"),
    (["-api", "api1.localhost", "-remove", "A" * 44],
     f"remove pin {'A' * 44} hash size incorrect"),
    (["-api", "api1.localhost", "-remove", "not*base64"],
     "remove pin not*base64 is not a valid public key hash"),
    (["-api", "api1.localhost", "-getLeafPin", "none"], "illegal argument to -getLeafPin option"),
    (["-api", "api1.localhost", "-addLeafPin", "default"], "illegal argument to -addLeafPin option"),
    (["-api", "api1.localhost", "-getCertChainPins", "-port", "80"], "invalid port number"),
    (["-setManagedTrustRoots", "yes"], "illegal managed trust roots policy yes"),
])
def test_refusals_before_any_service_request(service, args, message):
    result = service.run(["pin", *args])
    assert result.returncode == 1
    assert out_lines(result) == [message]
    assert service.domain_requests() == []


def test_no_options_or_stray_arguments_show_the_help(service):
    for args in (["pin"], ["pin", "-list", "extra"]):
        result = service.run(args)
        assert result.returncode == 0
        assert result.stdout == ""
        assert "  -getCertChainPins\n    \tgets the public key pins\n" in result.stderr


def test_port_of_leaf_pin_checked_after_earlier_actions(service):
    service.set_apis({"api1.localhost": normal_domain([OTHER_PIN])})
    result = service.run(["pin", "-api", "api1.localhost", "-list", "-addLeafPin", "local", "-port", "80"])
    assert result.returncode == 1
    assert out_lines(result) == [OTHER_PIN, "invalid port number"]


# ---------------------------------------------------------------- pin management

def test_list_pins(service):
    service.set_apis({"api1.localhost": normal_domain([OTHER_PIN, THIRD_PIN]),
                      "api2.localhost": normal_domain()})
    assert out_lines(service.run(["pin", "-api", "api1.localhost", "-list"])) == [OTHER_PIN, THIRD_PIN]
    assert out_lines(service.run(["pin", "-api", "api2.localhost", "-list"])) == ["unpinned"]
    result = service.run(["pin", "-api", "API1.localhost", "-list"])
    assert result.returncode == 1
    assert out_lines(result) == ["API domain API1.localhost has not been added"]


def test_add_and_remove_a_typed_pin(service):
    service.set_apis({"api1.localhost": normal_domain([OTHER_PIN], port=8443)})
    added = service.run(["pin", "-api", "api1.localhost", "-add", THIRD_PIN], input="YES\n")
    assert added.returncode == 0, added.stdout
    assert out_lines(added)[-1] == f"pin {THIRD_PIN} added to API domain api1.localhost"
    assert "WARNING: updating the pins will have an immediate impact on your apps in production" \
        in added.stdout
    assert service.state["apis2"]["api1.localhost"] == normal_domain([OTHER_PIN, THIRD_PIN], port=8443)

    removed = service.run(["pin", "-api", "api1.localhost", "-remove", OTHER_PIN], input="YES\n")
    assert removed.returncode == 0, removed.stdout
    assert out_lines(removed)[-1] == f"removed pin {OTHER_PIN} from API domain api1.localhost"
    assert service.state["apis2"]["api1.localhost"]["pins"] == [THIRD_PIN]

    last = service.run(["pin", "-api", "api1.localhost", "-remove", THIRD_PIN], input="YES\n")
    assert last.returncode == 0
    assert service.state["apis2"]["api1.localhost"]["pins"] == []


def test_pin_changes_refused_before_the_prompt(service):
    service.set_apis({"api1.localhost": normal_domain([OTHER_PIN]),
                      "restricted.localhost": {"secretType": "restricted", "algorithm": "ES256", "pins": []}})
    standin_apis.set_domain_type(service.svc, "acme", "restricted.localhost", "restricted", "ES256")
    cases = [
        (["-add", OTHER_PIN], "api1.localhost", "pin is already added"),
        (["-remove", THIRD_PIN], "api1.localhost", "pin was not found"),
        (["-add", THIRD_PIN], "restricted.localhost", "api restricted.localhost has pins which are fixed by Tolvane"),
        (["-remove", OTHER_PIN], "restricted.localhost", "api restricted.localhost has pins which are fixed by Tolvane"),
        (["-add", THIRD_PIN], "absent.localhost", "API domain absent.localhost has not been added"),
        (["-add", THIRD_PIN], "bad_name", "domain bad_name is not valid"),
    ]
    for args, domain, message in cases:
        result = service.run(["pin", "-api", domain, *args], input="YES\n")
        assert result.returncode == 1
        assert out_lines(result) == [message], args
    assert service.requests("/apis2/", "PUT") == []


def test_pin_change_needs_an_admin_after_the_checks(service):
    service.set_apis({"api1.localhost": normal_domain()})
    result = service.run(["pin", "-api", "api1.localhost", "-add", OTHER_PIN], token=service.dev)
    assert result.returncode == 1
    assert out_lines(result) == ["updating API configuration requires an admin role"]
    assert service.requests("/apis/type/api1.localhost/") and service.requests("/apis2/", "GET")


def test_pin_change_not_confirmed_sends_nothing(service):
    service.set_apis({"api1.localhost": normal_domain()})
    for answer in ("no\n", "YES"):
        result = service.run(["pin", "-api", "api1.localhost", "-add", OTHER_PIN], input=answer)
        assert result.returncode == 1
        assert out_lines(result)[-1].endswith("API configuration update aborted")
    assert service.requests("/apis2/", "PUT") == []


def test_add_leaf_pin_from_the_live_domain(service):
    s = service.servers
    service.set_apis({"api3.localhost": normal_domain([OTHER_PIN])})
    result = service.run(["pin", "-api", "api3.localhost", "-addLeafPin", "local", "-port", s.good.port],
                         input="YES\n")
    assert result.returncode == 0, result.stdout
    pin = tf.openssl_pin(s.good_leaf["cert"])
    assert out_lines(result)[-1] == f"pin {pin} added to API domain api3.localhost"
    assert service.state["apis2"]["api3.localhost"]["pins"] == [OTHER_PIN, pin]


def test_put_body_re_encodes_every_domain(service):
    service.set_apis({"api1.localhost": dict(normal_domain(), unknownKey=1), "z.localhost": None})
    result = service.run(["pin", "-api", "api1.localhost", "-add", OTHER_PIN], input="YES\n")
    assert result.returncode == 0, result.stdout
    put = service.requests("/apis2/", "PUT")[0]
    assert put.body == (b'{"api1.localhost":{"secretType":"account","kid":"acme-key-1","algorithm":"HS256",'
                        b'"pins":["' + OTHER_PIN.encode() + b'"]},"z.localhost":null}')


# ---------------------------------------------------------------- account settings

def test_force_apply_pins(service):
    result = service.run(["pin", "-forceApplyPins"], input="YES\n")
    assert result.returncode == 0, result.stdout
    assert out_lines(result)[-1] == "pin update has been forced"
    assert "WARNING: forcing pin application will have an immediate impact on your apps in production" \
        in result.stdout
    assert service.state["force_applied"] == 1

    aborted = service.run(["pin", "-forceApplyPins"], input="yes\n")
    assert out_lines(aborted)[-1] == "pin forcing aborted"
    dev = service.run(["pin", "-forceApplyPins"], token=service.dev)
    assert out_lines(dev) == ["forcing of pins requires an admin role"]
    assert service.state["force_applied"] == 1


def test_pinning_test_url_set_show_and_remove(service):
    s = service.servers
    url = f"https://api1.localhost:{s.good.port}/pin-test"
    assert out_lines(service.run(["pin", "-getPinningTestURL"])) == ["no pinning test URL has been set"]
    result = service.run(["pin", "-setPinningTestURL", url, "-getPinningTestURL"], input="YES\n")
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [
        "WARNING: updating the pinning test URL will have an immediate impact on your apps in production",
        PROMPT,
        "pinning test URL was updated successfully",
        url]
    assert service.state["pin_test_url"] == url

    removed = service.run(["pin", "-removePinningTestURL"], input="YES\n")
    assert removed.returncode == 0
    assert service.requests("/pin-test-url/", "PUT")[-1].body == b'{"testURL":""}'
    assert service.state["pin_test_url"] == ""


def test_pinning_test_url_refusals(service):
    s = service.servers
    cases = [
        ("http://api1.localhost/", ["pinning test URL scheme is not https"]),
        ("api1.localhost/x", None),
        (f"https://redir.localhost:{s.redirect_other.port}/",
         ["WARNING: http redirects not supported (redirected to https://elsewhere.localhost:9443/landing)",
          f"error: Found, while performing GET https://redir.localhost:{s.redirect_other.port}/"]),
        (f"https://expired.localhost:{s.expired.port}/", None),
    ]
    for url, expected in cases:
        result = service.run(["pin", "-setPinningTestURL", url], input="YES\n")
        assert result.returncode == 1
        if expected:
            assert out_lines(result) == expected
    invalid = service.run(["pin", "-setPinningTestURL", "api1.localhost/x"])
    assert out_lines(invalid)[0].startswith("pinning test URL is invalid: ")
    expired = service.run(["pin", "-setPinningTestURL", f"https://expired.localhost:{s.expired.port}/"])
    assert out_lines(expired)[0].startswith(f"GET https://expired.localhost:{s.expired.port}/ error: ")
    dev = service.run(["pin", "-removePinningTestURL"], token=service.dev)
    assert out_lines(dev) == ["changing the pinning test URL requires an admin role"]
    assert service.requests("/pin-test-url/", "PUT") == []


def test_managed_trust_roots_policy(service):
    assert out_lines(service.run(["pin", "-getManagedTrustRoots"])) == ["managed trust roots policy is off"]
    result = service.run(["pin", "-setManagedTrustRoots", "on", "-getManagedTrustRoots"], input="YES\n")
    assert result.returncode == 0, result.stdout
    assert out_lines(result)[-2:] == ["managed trust roots policy was set successfully",
                                      "managed trust roots policy is on"]
    assert service.requests("/managed-trust-roots/", "PUT")[0].body == b'{"useManagedTrustRoots":true}'
    dev = service.run(["pin", "-setManagedTrustRoots", "off"], token=service.dev)
    assert out_lines(dev) == ["setting managed trust roots policy requires an admin role"]
    aborted = service.run(["pin", "-setManagedTrustRoots", "off"], input="")
    assert out_lines(aborted)[-1].endswith("managed trust roots policy update aborted")
    assert service.state["managed_trust_roots"] is True


# ---------------------------------------------------------------- proxies

@pytest.fixture
def proxy():
    made = tf.ConnectProxy()
    yield made
    made.stop()


@pytest.mark.parametrize("no_proxy,tunnelled", [(None, True), ("api1.localhost", False), ("localhost", False)])
def test_chain_pins_through_a_connect_proxy_unless_no_proxy_names_the_host(service, proxy, no_proxy, tunnelled):
    s = service.servers
    env = {"https_proxy": proxy.url, "no_proxy": no_proxy}
    result = service.run(["pin", "-api", "api1.localhost", "-getCertChainPins", "-port", s.good.port], env=env)
    assert result.returncode == 0, result.stdout
    assert out_lines(result) == [
        pin_line(s.good_leaf["cert"]),
        pin_line(s.pki.intermediate["cert"]),
        pin_line(s.pki.root["cert"]),
    ]
    assert (f"api1.localhost:{s.good.port}" in proxy.targets) == tunnelled, proxy.targets


def test_a_dead_proxy_fails_the_dial(service):
    port = tf.closed_port()
    # The service itself is reached directly.
    result = service.run(["pin", "-api", "api1.localhost", "-getCertChainPins", "-port", service.servers.good.port],
                         env={"https_proxy": f"http://127.0.0.1:{port}", "no_proxy": "admin-acme.localhost"})
    assert result.returncode == 1
    assert out_lines(result)[-1].endswith(f"dial tcp 127.0.0.1:{port}: connect: connection refused")
