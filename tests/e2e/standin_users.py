"""Management token endpoints of the stand-in service: the account's token
list, issuing access to new users (an onboarding code e-mailed, or an
automation token handed back), revocation and onboarding resends.

Every live token of an account (Standin.tokens, issue order) is in its list.
What the endpoints received is kept in Account.data:
  "access_token_requests"  the decoded bodies of POST /access-tokens/
Issued onboarding codes go to Account.onboarding_codes and Standin.emails
(kind "onboarding"), so `tolvane init` can use them.

Test-side helpers: revocable_token() (a token not issued at signup), listed().
"""

from standin import error_reply, reply

ADD_KEYS = ["userEmail", "userName", "isAdmin", "isDelegate", "isPentest", "isAutomation", "expiryTime",
            "requirePassword"]
ROLE_FLAGS = (("isAdmin", "m"), ("isDelegate", "l"), ("isPentest", "e"), ("isAutomation", "a"))


def revocable_token(svc, account: str = "acme", rls: str = "", **kwargs) -> str:
    """A token issued through the tool rather than at signup (iss "tolvane-cli")."""
    return svc.issue_token(account, rls, iss="tolvane-cli", **kwargs)


def listed(svc, account: str):
    return [t for t in svc.tokens.values() if t.account == account and not t.revoked]


def _is_admin(call) -> bool:
    return call.token is not None and "m" in call.token.rls


def handle_list(call):
    if not _is_admin(call):
        return error_reply(403, "admin role required")
    return reply(200, [{"accessToken": t.token, "isPasswordProtected": t.password_set or t.require_password}
                       for t in listed(call.svc, call.account.name)])


def handle_add(call):
    if not _is_admin(call):
        return error_reply(403, "admin role required")
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    if not isinstance(body, dict) or list(body) != ADD_KEYS:
        return error_reply(422, f"unexpected access token request {body!r}")
    call.account.data.setdefault("access_token_requests", []).append(body)
    rls = "".join(letter for key, letter in ROLE_FLAGS if body[key] is True)
    if len(rls) > 1:
        return error_reply(400, "only one role may be given")
    svc, name = call.svc, call.account.name
    if body["isAutomation"]:
        token = svc.issue_token(name, rls, user=body["userName"], email=body["userEmail"],
                                exp=body["expiryTime"], iss="tolvane-cli")
        return reply(201, {"accessToken": token, "isPasswordProtected": False})
    code = svc.add_onboarding_code(name, roles=((rls, body["requirePassword"]),), user=body["userName"],
                                   email=body["userEmail"])
    svc.emails.append({"to": body["userEmail"], "kind": "onboarding", "account": name, "code": code})
    return reply(201, {"userEmail": body["userEmail"]})


def handle_revoke(call):
    if not _is_admin(call):
        return error_reply(403, "admin role required")
    body = call.json()
    if not isinstance(body, dict) or list(body) != ["accessToken", "isPasswordProtected"]:
        return error_reply(422, f"unexpected revocation {body!r}")
    for state in listed(call.svc, call.account.name):
        if state.token == body["accessToken"]:
            state.revoked = True
            return reply(200)
    return error_reply(404, "management token not found")


def handle_resend(call):
    if not _is_admin(call):
        return error_reply(403, "admin role required")
    body = call.json()
    if not isinstance(body, dict) or list(body) != ["userEmail"]:
        return error_reply(422, f"unexpected resend request {body!r}")
    email = body["userEmail"]
    svc, name = call.svc, call.account.name
    known = [t for t in listed(svc, name) if t.email == email]
    if not known:
        return error_reply(404, "no such user")
    code = svc.add_onboarding_code(name, roles=((known[0].rls, False),), user=known[0].claims.get("usr", ""),
                                   email=email)
    svc.emails.append({"to": email, "kind": "onboarding", "account": name, "code": code})
    return reply(200)


def install(svc):
    svc.add_route("GET", "/access-tokens/", handle_list)
    svc.add_route("POST", "/access-tokens/", handle_add)
    svc.add_route("PUT", "/access-tokens/", handle_revoke)
    svc.add_route("POST", "/access-tokens-resend/", handle_resend)
