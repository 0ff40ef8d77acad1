"""App Attest and DeviceCheck endpoints of the stand-in service.

State per account in Account.data, each a record as the service keeps it
(the keys of its GET reply) plus "privateKey", the decoded key file:
  "appattest"    teamID, keyID, fraudLookupEnabled, fraudLookupLimit, assertionPeriod,
                 rateLimit, allowInvalidCert, authorizationError
  "devicecheck"  teamID, keyID, expiryMonths, bitAvailability, useDevEndpoint,
                 authorizationError

A PUT must carry the write record: every key, capitalised, in field order, with
the types the service expects. A new key ID must come with its key file (base64 of
a PEM PKCS#8 private key); an update that keeps the key ID sends PrivateKey "".

Test-side helpers: appattest(), set_appattest(), devicecheck(), set_devicecheck().
"""

import base64
import binascii

from cryptography.hazmat.primitives import serialization

from standin import error_reply, reply

AA_READ = {"teamID": "", "keyID": "", "fraudLookupEnabled": False, "fraudLookupLimit": 0,
           "assertionPeriod": 0, "rateLimit": 0, "allowInvalidCert": False, "authorizationError": ""}
AA_WRITE = [("TeamID", str), ("KeyID", str), ("PrivateKey", str), ("FraudLookupEnabled", bool),
            ("FraudLookupLimit", int), ("AssertionPeriod", "uint"), ("RateLimit", "uint"),
            ("AllowInvalidCert", bool)]
DC_READ = {"teamID": "", "keyID": "", "expiryMonths": 0, "bitAvailability": "", "useDevEndpoint": False,
           "authorizationError": ""}
DC_WRITE = [("TeamID", str), ("KeyID", str), ("PrivateKey", str), ("ExpiryMonths", int),
            ("BitAvailability", str), ("UseDevEndpoint", bool)]
BITS = ("none", "bit0", "bit1", "both")


def check_record(body, fields):
    """The problem with a write record, or None."""
    if not isinstance(body, dict) or list(body) != [k for k, _ in fields]:
        return f"unexpected record keys {list(body) if isinstance(body, dict) else body!r}"
    for key, kind in fields:
        value = body[key]
        if kind is bool:
            ok = isinstance(value, bool)
        elif kind in (int, "uint"):
            ok = isinstance(value, int) and not isinstance(value, bool) and (kind is int or value >= 0)
        else:
            ok = isinstance(value, kind)
        if not ok:
            return f"{key} has the wrong type"
    return None


def key_file_problem(text):
    try:
        data = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return "PrivateKey is not base64", None
    if b"-----BEGIN PRIVATE KEY-----" not in data:
        return "PrivateKey is not a PEM PKCS#8 key file", None
    try:
        serialization.load_pem_private_key(data, password=None)
    except (ValueError, TypeError):
        return "PrivateKey does not parse", None
    return None, data


def _store(account, name, defaults) -> dict:
    return account.data.setdefault(name, dict(defaults, privateKey=None))


def _read_reply(record, defaults):
    return reply(200, {k: record[k] for k in defaults})


def _may_write(call):
    return call.token.role in ("admin", "delegate")


def _put_keyed(call, name, fields, defaults, apply):
    if not _may_write(call):
        return reply(403)
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    problem = check_record(body, fields)
    if problem:
        return error_reply(400, problem)
    record = _store(call.account, name, defaults)
    if all(not v for v in body.values()):
        record.clear()
        record.update(dict(defaults, privateKey=None))
        return reply(200)
    if body["PrivateKey"]:
        problem, key = key_file_problem(body["PrivateKey"])
        if problem:
            return error_reply(400, problem)
        if not body["KeyID"]:
            return error_reply(400, "a key ID is required with a private key")
        record["privateKey"] = key
        record["authorizationError"] = ""
    elif body["KeyID"] and body["KeyID"] != record["keyID"]:
        return error_reply(400, "a new key ID needs its private key")
    elif not body["KeyID"]:
        record["privateKey"] = None
        record["authorizationError"] = ""
    problem = apply(record, body)
    if problem:
        return error_reply(400, problem)
    return reply(200)


def _apply_appattest(record, body):
    if body["FraudLookupEnabled"] and not body["KeyID"]:
        return "fraud lookups need an authorization key"
    record.update(teamID=body["TeamID"], keyID=body["KeyID"], fraudLookupEnabled=body["FraudLookupEnabled"],
                  fraudLookupLimit=body["FraudLookupLimit"], assertionPeriod=body["AssertionPeriod"],
                  rateLimit=body["RateLimit"], allowInvalidCert=body["AllowInvalidCert"])
    return None


def _apply_devicecheck(record, body):
    if body["BitAvailability"] not in BITS:
        return f"bad bit availability {body['BitAvailability']!r}"
    if not body["TeamID"] or not body["PrivateKey"]:
        return "DeviceCheck needs a team ID and its private key"
    record.update(teamID=body["TeamID"], keyID=body["KeyID"], expiryMonths=body["ExpiryMonths"],
                  bitAvailability=body["BitAvailability"], useDevEndpoint=body["UseDevEndpoint"])
    return None


def appattest(svc, account: str = "acme") -> dict:
    return _store(svc.account(account), "appattest", AA_READ)


def set_appattest(svc, account: str = "acme", **fields) -> dict:
    record = appattest(svc, account)
    record.update(fields)
    return record


def devicecheck(svc, account: str = "acme") -> dict:
    return _store(svc.account(account), "devicecheck", DC_READ)


def set_devicecheck(svc, account: str = "acme", **fields) -> dict:
    record = devicecheck(svc, account)
    record.update(fields)
    return record


def install(svc):
    svc.add_route("GET", "/appattest/",
                  lambda call: _read_reply(_store(call.account, "appattest", AA_READ), AA_READ))
    svc.add_route("PUT", "/appattest/",
                  lambda call: _put_keyed(call, "appattest", AA_WRITE, AA_READ, _apply_appattest))
    svc.add_route("GET", "/devicecheck/",
                  lambda call: _read_reply(_store(call.account, "devicecheck", DC_READ), DC_READ))
    svc.add_route("PUT", "/devicecheck/",
                  lambda call: _put_keyed(call, "devicecheck", DC_WRITE, DC_READ, _apply_devicecheck))
