"""Security policy and token claim settings of the stand-in service.

State per account in Account.data["policy"] (see policy_state):
  rules, rejection, annotation   the names in force
  custom                         rejecting flags under the "custom" rejection policy
  named_rejects                  rejection policy name -> the flags it rejects
  descriptions                   name -> description, for all three kinds of name
  flags                          public flag name -> description
  iptracking, arc, arc_flags     the IP tracking and ARC settings
  bools                          includeRejectionReasons, includeAudience, ... -> bool

PUT /security/ accepts only known names and known flags; a named rejection
policy must come with a null customRejectFlags, "custom" with a list.
Setters answer 403 to tokens without the admin role.
"""

from standin import error_reply, reply

BOOL_ENDPOINTS = {
    "/rejection-reasons/": "includeRejectionReasons",
    "/audience/": "includeAudience",
    "/issuer/": "includeIssuer",
    "/issuedat/": "includeIssuedAt",
    "/subject/": "includeSubject",
}
SECURITY_KEYS = ["securityPolicy", "rejectionPolicy", "annotationPolicy", "customRejectFlags"]


def policy_state(svc, account: str = "acme") -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("policy", {
        "rules": "default", "rejection": "standard", "annotation": "none",
        "custom": [],
        "named_rejects": {"standard": ["emulator", "rooted"], "lenient": [], "custom": None},
        "descriptions": {
            "default": "checks the usual device properties",
            "strict": "checks every device property",
            "standard": "rejects rooted devices and emulators",
            "lenient": "rejects nothing",
            "custom": "rejects the flags chosen one by one",
            "none": "",
            "all": "reports every flagged property",
        },
        "rule_names": ["default", "strict"],
        "annotation_names": ["none", "all"],
        "flags": {"emulator": "app runs in an emulator", "rooted": "device is rooted",
                  "debugger": "a debugger is attached"},
        "iptracking": "none", "arc": "off", "arc_flags": ["rooted", "emulator"],
        "bools": {key: False for key in BOOL_ENDPOINTS.values()},
    })


def rejecting(state: dict) -> list:
    if state["rejection"] == "custom":
        return list(state["custom"])
    return list(state["named_rejects"].get(state["rejection"]) or [])


def _state(call) -> dict:
    return policy_state(call.svc, call.token.account)


def _is_admin(call) -> bool:
    return "m" in call.token.rls


def _body(call):
    try:
        return call.json()
    except ValueError:
        return None


def get_security(call):
    s = _state(call)
    record = {"securityPolicy": s["rules"], "rejectionPolicy": s["rejection"], "annotationPolicy": s["annotation"]}
    for key, name in (("rulesDescription", s["rules"]), ("rejectionDescription", s["rejection"]),
                      ("annotationDescription", s["annotation"])):
        if s["descriptions"].get(name):
            record[key] = s["descriptions"][name]
    rejects = rejecting(s)
    if s["flags"]:
        record["publicFlags"] = {name: {"description": text, "isReject": name in rejects}
                                 for name, text in s["flags"].items()}
    return reply(200, record)


def put_security(call):
    if not _is_admin(call):
        return reply(403)
    s = _state(call)
    body = _body(call)
    if not isinstance(body, dict) or list(body) != SECURITY_KEYS:
        return error_reply(400, f"unexpected keys {list(body) if isinstance(body, dict) else body!r}")
    rules, rejection, annotation, custom = (body[k] for k in SECURITY_KEYS)
    if rules not in s["rule_names"]:
        return error_reply(400, f"unknown security rules {rules!r}")
    if rejection not in s["named_rejects"]:
        return error_reply(400, f"unknown rejection policy {rejection!r}")
    if annotation not in s["annotation_names"]:
        return error_reply(400, f"unknown annotation policy {annotation!r}")
    if rejection == "custom":
        if not isinstance(custom, list) or not all(isinstance(f, str) and f in s["flags"] for f in custom):
            return error_reply(400, "customRejectFlags must list known flags")
        s["custom"] = list(custom)
    elif custom is not None:
        return error_reply(400, "customRejectFlags only with the custom rejection policy")
    s["rules"], s["rejection"], s["annotation"] = rules, rejection, annotation
    return reply(200)


def get_iptracking(call):
    return reply(200, {"ipTrackingPolicy": _state(call)["iptracking"]})


def put_iptracking(call):
    if not _is_admin(call):
        return reply(403)
    body = _body(call)
    if not isinstance(body, dict) or list(body) != ["ipTrackingPolicy"] or \
            body["ipTrackingPolicy"] not in ("none", "token", "full"):
        return error_reply(400, "invalid IP tracking policy")
    _state(call)["iptracking"] = body["ipTrackingPolicy"]
    return reply(200)


def get_arc(call):
    s = _state(call)
    record = {"arcPolicy": s["arc"]}
    if s["arc_flags"]:
        record["arcEncodedFlags"] = list(s["arc_flags"])
    return reply(200, record)


def put_arc(call):
    if not _is_admin(call):
        return reply(403)
    body = _body(call)
    if not isinstance(body, dict) or list(body) != ["arcPolicy"] or body["arcPolicy"] not in ("on", "off"):
        return error_reply(400, "invalid arc policy")
    _state(call)["arc"] = body["arcPolicy"]
    return reply(200)


def bool_handlers(key):
    def get(call):
        return reply(200, {key: _state(call)["bools"][key]})

    def put(call):
        if not _is_admin(call):
            return reply(403)
        body = _body(call)
        if not isinstance(body, dict) or list(body) != [key] or not isinstance(body[key], bool):
            return error_reply(400, f"{key} must be a boolean")
        _state(call)["bools"][key] = body[key]
        return reply(200)
    return get, put


def install(svc):
    if getattr(svc, "_policy_routes_installed", False):
        return
    svc._policy_routes_installed = True
    svc.add_route("GET", "/security/", get_security)
    svc.add_route("PUT", "/security/", put_security)
    svc.add_route("GET", "/iptracking/", get_iptracking)
    svc.add_route("PUT", "/iptracking/", put_iptracking)
    svc.add_route("GET", "/arc/", get_arc)
    svc.add_route("PUT", "/arc/", put_arc)
    for path, key in BOOL_ENDPOINTS.items():
        get, put = bool_handlers(key)
        svc.add_route("GET", path, get)
        svc.add_route("PUT", path, put)
