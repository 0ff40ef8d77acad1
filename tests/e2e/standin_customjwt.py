"""Custom JWT endpoints of the stand-in service.

State per account in Account.data["customjwt"]: the record as last PUT,
{"isEnabled": bool, "keySetKID": str}. A PUT must carry exactly those two
members with those types (400 otherwise) and needs the admin role (403).
"""

import standin as st

KEYS = ("isEnabled", "keySetKID")


def customjwt_state(svc, account: str) -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("customjwt", {"isEnabled": False, "keySetKID": ""})


def get_customjwt(call):
    return st.reply(200, customjwt_state(call.svc, call.token.account))


def put_customjwt(call):
    if "m" not in call.token.rls:
        return st.reply(403, "admin role required")
    try:
        body = call.json()
    except ValueError:
        return st.error_reply(400, "body is not JSON")
    if not isinstance(body, dict) or tuple(body) != KEYS or not isinstance(body["isEnabled"], bool) \
            or not isinstance(body["keySetKID"], str):
        return st.error_reply(400, "invalid custom JWT information")
    acct = call.svc.add_account(call.token.account)
    acct.data["customjwt"] = body
    return st.reply(200)


def install(svc):
    """Adds the routes once; they survive reset()."""
    if getattr(svc, "_customjwt_routes_installed", False):
        return
    svc._customjwt_routes_installed = True
    svc.add_route("GET", "/customjwt/", get_customjwt)
    svc.add_route("PUT", "/customjwt/", put_customjwt)
