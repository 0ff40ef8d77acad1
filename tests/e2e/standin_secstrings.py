"""Secure strings endpoints of the stand-in service.

State per account in Account.data["secstrings"]: the record as last PUT,
{"isEnabled": bool, "predefined": {name: value} or None} (None at first, as
the service sends null before any string is defined). A PUT must carry exactly
those members with those types (400 otherwise) and needs the admin role (403).
The service enforces the limits too (16 entries, 64-byte names, 8192 bytes in
all) so that a tool that skipped its own checks would be caught.
"""

import standin as st

KEYS = ("isEnabled", "predefined")


def secstrings_state(svc, account: str) -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("secstrings", {"isEnabled": False, "predefined": None})


def _within_limits(predefined) -> bool:
    if predefined is None:
        return True
    if len(predefined) > 16:
        return False
    if any(len(k.encode()) > 64 for k in predefined):
        return False
    return sum(len(k.encode()) + len(v.encode()) for k, v in predefined.items()) <= 8192


def get_secstrings(call):
    return st.reply(200, secstrings_state(call.svc, call.token.account))


def put_secstrings(call):
    if "m" not in call.token.rls:
        return st.reply(403, "admin role required")
    try:
        body = call.json()
    except ValueError:
        return st.error_reply(400, "body is not JSON")
    if not isinstance(body, dict) or tuple(body) != KEYS or not isinstance(body["isEnabled"], bool):
        return st.error_reply(400, "invalid secure strings information")
    predefined = body["predefined"]
    if predefined is not None and (not isinstance(predefined, dict) or
                                   not all(isinstance(v, str) for v in predefined.values())):
        return st.error_reply(400, "invalid secure strings information")
    if not _within_limits(predefined):
        return st.error_reply(400, "secure strings limits exceeded")
    acct = call.svc.add_account(call.token.account)
    acct.data["secstrings"] = body
    return st.reply(200)


def install(svc):
    """Adds the routes once; they survive reset()."""
    if getattr(svc, "_secstrings_routes_installed", False):
        return
    svc._secstrings_routes_installed = True
    svc.add_route("GET", "/secstrings/", get_secstrings)
    svc.add_route("PUT", "/secstrings/", put_secstrings)
