"""Attribute filter and sampling endpoints of the stand-in service.

State per account in Account.data["filters"] (see filters_state):
  "filters"    dict name -> Attributes record as last PUT
  "threshold"  the sampling threshold (0: sampling disabled)

Test-side helpers: filters_state(svc, account), put_filter(svc, name, account, **fields).
"""

import re

from standin import error_reply, reply

ATTRIBUTE_KEYS = ["key", "matchValue", "conjunctionFilters", "isRegex", "newDIDOnly", "doBan", "doReject",
                  "markRisky", "captureDeviceInfo", "execFilteredSecPolicy"]
FLAG_KEYS = ATTRIBUTE_KEYS[3:]
NAME = re.compile(r"[a-z0-9-]{1,20}\Z")


def filters_state(svc, account: str = "acme") -> dict:
    return svc.account(account).data.setdefault("filters", {"filters": {}, "threshold": 0})


def put_filter(svc, name: str, account: str = "acme", **fields) -> dict:
    """Stores a filter as if added earlier: a key filter unless conjunctionFilters is given."""
    record = {"key": "", "matchValue": "", "conjunctionFilters": [], **{k: False for k in FLAG_KEYS}}
    record.update(fields)
    filters_state(svc, account)["filters"][name] = record
    return record


def _state(call) -> dict:
    return filters_state(call.svc, call.token.account)


def _attributes_problem(body) -> str:
    if not isinstance(body, dict) or list(body) != ATTRIBUTE_KEYS:
        return f"unexpected filter members {list(body) if isinstance(body, dict) else body!r}"
    if not isinstance(body["key"], str) or not isinstance(body["matchValue"], str):
        return "key and matchValue must be strings"
    if len(body["key"].encode()) > 128 or len(body["matchValue"].encode()) > 128:
        return "key or matchValue too long"
    conj = body["conjunctionFilters"]
    if not isinstance(conj, list) or not all(isinstance(n, str) for n in conj):
        return "conjunctionFilters must be a list of strings"
    if conj and (body["key"] or body["matchValue"] or body["isRegex"]):
        return "a conjunction filter has no key, matchValue or regex"
    if not conj and not (body["key"] and body["matchValue"]):
        return "a key filter needs key and matchValue"
    if not all(isinstance(body[k], bool) for k in FLAG_KEYS):
        return "filter flags must be booleans"
    return ""


def get_filters(call):
    return reply(200, _state(call)["filters"])


def put_filter_route(call):
    name = call.params["name"]
    if not NAME.match(name):
        return error_reply(400, "invalid filter name")
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    problem = _attributes_problem(body)
    if problem:
        return error_reply(400, problem)
    filters = _state(call)["filters"]
    for part in body["conjunctionFilters"]:
        if part not in filters or filters[part]["conjunctionFilters"]:
            return error_reply(400, f"bad conjunction part {part}")
    filters[name] = body
    return reply(200)


def delete_filter(call):
    if call.record.body:
        return error_reply(400, "DELETE carries no body")
    filters = _state(call)["filters"]
    if call.params["name"] not in filters:
        return reply(404)
    del filters[call.params["name"]]
    return reply(200)


def get_sampling(call):
    return reply(200, {"threshold": _state(call)["threshold"]})


def put_sampling(call):
    if "m" not in call.token.rls:
        return error_reply(403, "admin role required")
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    value = body.get("threshold") if isinstance(body, dict) and list(body) == ["threshold"] else None
    if not isinstance(value, int) or isinstance(value, bool) or not 0 <= value <= 0xFFFFFFFF:
        return error_reply(400, "threshold must be an unsigned 32-bit integer")
    _state(call)["threshold"] = value
    return reply(200)


def install(svc):
    svc.add_route("GET", "/filters/", get_filters)
    svc.add_route("PUT", "/filters/{name}/", put_filter_route)
    svc.add_route("DELETE", "/filters/{name}/", delete_filter)
    svc.add_route("GET", "/sampling/", get_sampling)
    svc.add_route("PUT", "/sampling/", put_sampling)
