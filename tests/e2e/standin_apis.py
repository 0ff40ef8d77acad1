"""Stand-in endpoints for API domains and pinning.

install(svc) adds the routes; per-account state lives in Account.data["apis"]
(see apis_state). Test-side helpers:
  apis_state(svc, account)                      the state dict below
  set_domain_type(svc, account, domain, type, algorithm)
  set_remote_pin(svc, account, "host:port", pin)  fixed answer (None: 404)

State keys: apis2 (the whole API configuration as last PUT), domain_types,
managed_trust_roots, key_id, keyset, wildcard, pin_test_url, force_applied,
remote_pins.

The remote pin endpoint connects to the domain itself, as the service does, and
answers the base64 SHA-256 of the leaf's SubjectPublicKeyInfo, or 404 when it
cannot connect. Names under .localhost are loopback.
"""

import base64
import hashlib
import socket
import ssl

from cryptography import x509
from cryptography.hazmat.primitives import serialization

import standin as st


def apis_state(svc, account: str) -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("apis", {
        "apis2": {},
        "domain_types": {},
        "managed_trust_roots": False,
        "key_id": f"{account}-key-1",
        "keyset": {},
        "wildcard": False,
        "pin_test_url": "",
        "force_applied": 0,
        "remote_pins": {},
    })


def set_domain_type(svc, account: str, domain: str, type_: str, algorithm: str = ""):
    apis_state(svc, account)["domain_types"][domain] = {"type": type_, "algorithm": algorithm}


def set_remote_pin(svc, account: str, address: str, pin):
    apis_state(svc, account)["remote_pins"][address] = pin


def _state(call: st.Call) -> dict:
    return apis_state(call.svc, call.token.account)


def _is_admin(call: st.Call) -> bool:
    return "m" in call.token.rls


def _json_body(call: st.Call):
    try:
        return call.json()
    except ValueError:
        return None


def leaf_pin(host: str, port: int, timeout: float = 3.0):
    """Pin of the leaf the server at host:port presents, or None."""
    address = "127.0.0.1" if host == "localhost" or host.endswith(".localhost") else host
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    try:
        with socket.create_connection((address, port), timeout=timeout) as sock:
            with context.wrap_socket(sock, server_hostname=host) as tls:
                der = tls.getpeercert(binary_form=True)
    except (OSError, ValueError):
        return None
    if not der:
        return None
    spki = x509.load_der_x509_certificate(der).public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return base64.b64encode(hashlib.sha256(spki).digest()).decode()


# ---------------------------------------------------------------- handlers

def get_apis2(call):
    return st.reply(200, _state(call)["apis2"])


def put_apis2(call):
    body = _json_body(call)
    if not isinstance(body, dict) or not all(v is None or isinstance(v, dict) for v in body.values()):
        return st.error_reply(400, "invalid API configuration")
    _state(call)["apis2"] = body
    return st.reply(200)


def get_domain_type(call):
    domain = call.params["domain"]
    info = _state(call)["domain_types"].get(domain, {"type": "normal", "algorithm": ""})
    return st.reply(200, info)


def get_remote_pin(call):
    address = call.params["address"]
    host, sep, port = address.rpartition(":")
    if not sep or not port.isdigit():
        return st.error_reply(400, "address must be host:port")
    overrides = _state(call)["remote_pins"]
    pin = overrides[address] if address in overrides else leaf_pin(host, int(port))
    if pin is None:
        return st.reply(404)
    return st.reply(200, pin.encode())


def get_key_id(call):
    return st.reply(200, {"keyID": _state(call)["key_id"]})


def get_keyset(call):
    return st.reply(200, _state(call)["keyset"])


def get_managed_trust_roots(call):
    return st.reply(200, {"useManagedTrustRoots": _state(call)["managed_trust_roots"]})


def put_managed_trust_roots(call):
    if not _is_admin(call):
        return st.reply(403, "admin role required")
    body = _json_body(call)
    if not isinstance(body, dict) or not isinstance(body.get("useManagedTrustRoots"), bool):
        return st.error_reply(400, "useManagedTrustRoots must be a boolean")
    _state(call)["managed_trust_roots"] = body["useManagedTrustRoots"]
    return st.reply(200)


def get_wildcard(call):
    return st.reply(200, {"enabled": _state(call)["wildcard"]})


def put_wildcard(call):
    body = _json_body(call)
    if not isinstance(body, dict) or not isinstance(body.get("enabled"), bool):
        return st.error_reply(400, "enabled must be a boolean")
    _state(call)["wildcard"] = body["enabled"]
    return st.reply(200)


def get_pin_test_url(call):
    return st.reply(200, {"testURL": _state(call)["pin_test_url"]})


def put_pin_test_url(call):
    if not _is_admin(call):
        return st.reply(403, "admin role required")
    body = _json_body(call)
    if not isinstance(body, dict) or not isinstance(body.get("testURL"), str):
        return st.error_reply(400, "testURL must be a string")
    _state(call)["pin_test_url"] = body["testURL"]
    return st.reply(200)


def post_force_apply_pins(call):
    if not _is_admin(call):
        return st.reply(403, "admin role required")
    _state(call)["force_applied"] += 1
    return st.reply(200)


def install(svc):
    """Adds the routes once; they survive reset()."""
    if getattr(svc, "_apis_routes_installed", False):
        return
    svc._apis_routes_installed = True
    svc.add_route("GET", "/apis2/", get_apis2)
    svc.add_route("PUT", "/apis2/", put_apis2)
    svc.add_route("GET", "/apis/type/{domain}/", get_domain_type)
    # Later routes win: the fixed paths below take precedence over {address}.
    svc.add_route("GET", "/apis/{address}/", get_remote_pin)
    svc.add_route("GET", "/apis/wildcard/", get_wildcard)
    svc.add_route("PUT", "/apis/wildcard/", put_wildcard)
    svc.add_route("POST", "/apis/force-apply-pins/", post_force_apply_pins)
    svc.add_route("GET", "/keyid/", get_key_id)
    svc.add_route("GET", "/keyset/", get_keyset)
    svc.add_route("GET", "/managed-trust-roots/", get_managed_trust_roots)
    svc.add_route("PUT", "/managed-trust-roots/", put_managed_trust_roots)
    svc.add_route("GET", "/pin-test-url/", get_pin_test_url)
    svc.add_route("PUT", "/pin-test-url/", put_pin_test_url)
