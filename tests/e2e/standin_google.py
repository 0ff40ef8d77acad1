"""Play Integrity and SafetyNet endpoints of the stand-in service.

State per account in Account.data:
  "playintegrity"  the record as the service keeps it (the keys of its GET reply:
                   keyID, cloudProjectNumber, checkAppCert, requireVerdictsAppIntegrity,
                   requireVerdictsDeviceIntegrity, rateLimit, recheckPeriod,
                   authorizationError) plus "credentials", the decoded credentials file
  "safetynet"      {"apiKey": ...}

A Play Integrity PUT must carry the write record: every key, capitalised, in field
order; empty verdict lists as null. New credentials must be the base64 of a service
account JSON file whose private_key_id is the KeyID; an update that keeps the key ID
sends CredentialsB64 "".

Test-side helpers: playintegrity(), set_playintegrity(), safetynet().
"""

import base64
import binascii
import json

from standin import error_reply, reply
from standin_apple import check_record

PI_READ = {"keyID": "", "cloudProjectNumber": 0, "checkAppCert": False, "requireVerdictsAppIntegrity": None,
           "requireVerdictsDeviceIntegrity": None, "rateLimit": 0, "recheckPeriod": 0, "authorizationError": ""}
PI_WRITE = [("KeyID", str), ("CredentialsB64", str), ("CloudProjectNumber", "uint"), ("CheckAppCert", bool),
            ("RequireVerdictsAppIntegrity", object), ("RequireVerdictsDeviceIntegrity", object),
            ("RateLimit", "uint"), ("RecheckPeriod", "uint")]
LISTS = ("RequireVerdictsAppIntegrity", "RequireVerdictsDeviceIntegrity")


def playintegrity(svc, account: str = "acme") -> dict:
    return svc.account(account).data.setdefault("playintegrity", dict(PI_READ, credentials=None))


def set_playintegrity(svc, account: str = "acme", **fields) -> dict:
    record = playintegrity(svc, account)
    record.update(fields)
    return record


def safetynet(svc, account: str = "acme") -> dict:
    return svc.account(account).data.setdefault("safetynet", {"apiKey": ""})


def _may_write(call):
    return call.token.role in ("admin", "delegate")


def _credentials(text, key_id):
    try:
        creds = json.loads(base64.b64decode(text, validate=True))
    except (binascii.Error, ValueError):
        return "CredentialsB64 is not base64 of a JSON file", None
    if not isinstance(creds, dict) or creds.get("type") != "service_account":
        return "not service account credentials", None
    if creds.get("private_key_id") != key_id:
        return "KeyID is not the credentials' private_key_id", None
    return None, creds


def handle_get_pi(call):
    record = playintegrity(call.svc, call.account.name)
    return reply(200, {k: record[k] for k in PI_READ})


def handle_put_pi(call):
    if not _may_write(call):
        return reply(403)
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    problem = check_record(body, PI_WRITE)
    if problem:
        return error_reply(400, problem)
    for key in LISTS:
        value = body[key]
        if value is not None and (value == [] or not isinstance(value, list)
                                  or not all(isinstance(v, str) for v in value)):
            return error_reply(400, f"{key} must be null or a non-empty list of strings")
    record = playintegrity(call.svc, call.account.name)
    if all(not v for v in body.values()):
        record.clear()
        record.update(dict(PI_READ, credentials=None))
        return reply(200)
    if not body["KeyID"]:
        return error_reply(400, "a key ID is required")
    if body["CredentialsB64"]:
        problem, creds = _credentials(body["CredentialsB64"], body["KeyID"])
        if problem:
            return error_reply(400, problem)
        record["credentials"] = creds
        record["authorizationError"] = ""
    elif body["KeyID"] != record["keyID"]:
        return error_reply(400, "a new key ID needs its credentials")
    record.update(keyID=body["KeyID"], cloudProjectNumber=body["CloudProjectNumber"],
                  checkAppCert=body["CheckAppCert"], requireVerdictsAppIntegrity=body[LISTS[0]],
                  requireVerdictsDeviceIntegrity=body[LISTS[1]], rateLimit=body["RateLimit"],
                  recheckPeriod=body["RecheckPeriod"])
    return reply(200)


def handle_get_sn(call):
    return reply(200, dict(safetynet(call.svc, call.account.name)))


def handle_put_sn(call):
    if not _may_write(call):
        return reply(403)
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    problem = check_record(body, [("apiKey", str)])
    if problem:
        return error_reply(400, problem)
    safetynet(call.svc, call.account.name)["apiKey"] = body["apiKey"]
    return reply(200)


def install(svc):
    svc.add_route("GET", "/playintegrity/", handle_get_pi)
    svc.add_route("PUT", "/playintegrity/", handle_put_pi)
    svc.add_route("GET", "/safetynet/", handle_get_sn)
    svc.add_route("PUT", "/safetynet/", handle_put_sn)
