"""Cloning of registrations into other accounts, and the app information that
devices captured, for the stand-in service.

POST /registrations/clone/ takes a delegate token of the target account and
adds the cloned registrations to that account's list (the registration
module's Account.data["registrations"]).

State per account in Account.data:
  "clones"          the decoded bodies of the clone requests the account received
  "clone_refusal"   (status, body) to answer clone requests with instead

Test-side helpers: set_device_info() (kept by the device module), refuse_clones().
"""

import datetime

import standin_device
from standin import error_reply, reply
from standin_registration import registrations

REG_KEYS = ["libraryID", "appSignature", "appName", "appVersion", "expiryTime"]


def set_device_info(svc, device_id: str, info, capture_time: int = 0, account: str = "acme", raw=None):
    """What the device (standard base64 ID) last reported; `raw` replaces the whole reply."""
    stamp = datetime.datetime.fromtimestamp(capture_time, datetime.timezone.utc)
    record = raw if raw is not None else {"captureTime": stamp.strftime("%Y-%m-%dT%H:%M:%SZ"), "info": list(info)}
    standin_device.device_state(svc, account)["info"][device_id] = record


def refuse_clones(svc, account: str, status: int, body=None):
    svc.account(account).data["clone_refusal"] = (status, body)


def _registration_problem(item) -> str:
    if not isinstance(item, dict):
        return "registration is not an object"
    keys = list(item)
    if keys[:5] != REG_KEYS or not set(keys) <= set(REG_KEYS) | {"lastMiningTimestamp"}:
        return f"unexpected registration members {keys}"
    if item["expiryTime"] != 0:
        return "cloned registrations must be permanent"
    if "lastMiningTimestamp" in item and not item["lastMiningTimestamp"]:
        return "lastMiningTimestamp 0 must be left out"
    return ""


def handle_clone(call):
    if "l" not in call.token.rls:
        return error_reply(403, "delegate role required")
    refusal = call.account.data.get("clone_refusal")
    if refusal:
        return reply(refusal[0], refusal[1])
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    if not isinstance(body, dict) or list(body) != ["sourceAccount", "registrations"] \
            or not isinstance(body["registrations"], list):
        return error_reply(422, f"unexpected clone body {body!r}")
    if body["sourceAccount"] == call.account.name:
        return error_reply(400, "cannot clone into the source account")
    for item in body["registrations"]:
        problem = _registration_problem(item)
        if problem:
            return error_reply(422, problem)
    call.account.data.setdefault("clones", []).append(body)
    regs = registrations(call.svc, call.account.name)
    for item in body["registrations"]:
        if any(r["libraryID"] == item["libraryID"] and r["appSignature"] == item["appSignature"] for r in regs):
            continue
        regs.append({"libraryID": item["libraryID"], "appSignature": item["appSignature"],
                     "appName": item["appName"], "lastMiningTimestamp": item.get("lastMiningTimestamp", 0),
                     "appVersion": item["appVersion"], "userName": call.token.claims.get("usr", ""),
                     "expiryTime": 0})
    return reply(201)


def install(svc):
    svc.add_route("POST", "/registrations/clone/", handle_clone)
