"""App signing certificate endpoints of the stand-in service.

State per account in Account.data:
  "appsigncertsinfo"  dict fingerprint (hyphen form) -> record as the service keeps it
                      (certB64, updateTime, isAutoRegistration, isDevelopment, spki,
                      userName, label)
GET /appsigncerts/ answers fingerprint -> certB64 for these, merged with any
"appsigncerts" entries other tests put there directly.

Test-side helpers: appsigncerts(), put_appsigncert(), fingerprint().
"""

import base64
import binascii
import hashlib
import time

from cryptography import x509
from cryptography.hazmat.primitives import serialization

from standin import error_reply, reply

RECORD_KEYS = ["certB64", "updateTime", "isAutoRegistration", "isDevelopment", "spki", "userName", "label"]


def fingerprint(der: bytes, sep: str = ":") -> str:
    return sep.join(f"{b:02X}" for b in hashlib.sha256(der).digest()[:8])


def spki_text(der: bytes) -> str:
    cert = x509.load_der_x509_certificate(der)
    return base64.b64encode(cert.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)).decode()


def _certs(account) -> dict:
    return account.data.setdefault("appsigncertsinfo", {})


def appsigncerts(svc, account: str = "acme") -> dict:
    return _certs(svc.account(account))


def put_appsigncert(svc, der: bytes, account: str = "acme", **fields) -> str:
    """Stores a certificate as if added earlier; gives its hyphen-form fingerprint."""
    key = fingerprint(der, "-")
    record = {"certB64": base64.b64encode(der).decode(), "updateTime": int(time.time()),
              "isAutoRegistration": False, "isDevelopment": False, "spki": spki_text(der),
              "userName": "dev-user", "label": ""}
    record.update(fields)
    appsigncerts(svc, account)[key] = record
    return key


def handle_put_info(call):
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    if not isinstance(body, dict) or list(body) != RECORD_KEYS:
        return error_reply(400, f"unexpected record keys {list(body) if isinstance(body, dict) else body!r}")
    if body["updateTime"] != 0 or body["spki"] != "" or body["userName"] != "":
        return error_reply(400, "service-owned fields must be sent empty")
    if not all(isinstance(body[k], bool) for k in ("isAutoRegistration", "isDevelopment")) \
            or not isinstance(body["label"], str):
        return error_reply(400, "wrong field types")
    try:
        der = base64.b64decode(body["certB64"], validate=True)
        x509.load_der_x509_certificate(der)
    except (binascii.Error, ValueError, TypeError):
        return error_reply(400, "certB64 is not a base64 DER certificate")
    key = call.params["fp"]
    if key != fingerprint(der, "-"):
        return error_reply(400, "fingerprint does not match the certificate")
    record = dict(body)
    record["updateTime"] = int(time.time())
    record["spki"] = spki_text(der)
    record["userName"] = call.token.claims.get("usr", "")
    _certs(call.account)[key] = record
    return reply(200)


def handle_get_info(call):
    return reply(200, _certs(call.account))


def handle_get_present(call):
    present = dict(call.account.data.get("appsigncerts", {}))
    present.update({k: v["certB64"] for k, v in _certs(call.account).items()})
    return reply(200, present)


def handle_delete(call):
    if call.token.role not in ("admin", "delegate"):
        return reply(403)
    certs = _certs(call.account)
    if call.params["fp"] not in certs:
        return reply(404)
    del certs[call.params["fp"]]
    return reply(200)


def install(svc):
    svc.add_route("PUT", "/appsigncertsinfo/{fp}/", handle_put_info)
    svc.add_route("GET", "/appsigncertsinfo/", handle_get_info)
    svc.add_route("GET", "/appsigncerts/", handle_get_present)
    svc.add_route("DELETE", "/appsigncerts/{fp}/", handle_delete)
