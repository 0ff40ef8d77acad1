"""Stand-in endpoints for the web configuration and its integrations.

install(svc) adds GET and PUT /web2/; per-account state lives in
Account.data["web"] (see web_state). Test-side helpers:
  web_state(svc, account)    {"config": the record as last PUT, "puts": raw PUT bodies}
  set_web_config(svc, account, **members)   changes members of the stored record

A PUT must carry the whole record with its keys in the record's order, every
member of the right type, and integrations only with their own keys.
"""

import json

import standin as st

U32 = (0, 2 ** 32 - 1)
U64 = (0, 2 ** 64 - 1)

CONFIG_KEYS = [("siteKey", str), ("tokenLifetimeSecs", U32), ("tokenGraceSecs", U32),
               ("nonceLifetimeSecs", U32), ("nonceGraceSecs", U32),
               ("refreshTokenLifetimeSecs", U32), ("refreshTokenGraceSecs", U32)]
SUBS_KEYS = [("apiToken", str), ("region", str), ("maxElapsedTimeMillis", (-2 ** 63, 2 ** 63 - 1)),
             ("maxBotProbability", float), ("rateLimit", U64), ("embedResult", bool),
             ("overrideURL", str), ("resultLifetimeSecs", U32), ("resultGraceSecs", U32)]
SITE_HEAD = [("secret", str), ("domains", "list")]
SITE_TAIL = [("minScore", float), ("rateLimit", U64), ("includeIP", bool), ("embedResult", bool),
             ("overrideURL", str), ("resultLifetimeSecs", U32), ("resultGraceSecs", U32)]
HCAPTCHA_SITE_KEYS = SITE_HEAD + SITE_TAIL
RECAPTCHA_SITE_KEYS = SITE_HEAD + [("actions", "list")] + SITE_TAIL


def default_config(account: str) -> dict:
    return {"siteKey": f"site-{account}", "tokenLifetimeSecs": 300, "tokenGraceSecs": 30,
            "nonceLifetimeSecs": 60, "nonceGraceSecs": 10, "refreshTokenLifetimeSecs": 3600,
            "refreshTokenGraceSecs": 60}


def web_state(svc, account: str) -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("web", {"config": default_config(account), "puts": []})


def set_web_config(svc, account: str, **members):
    web_state(svc, account)["config"].update(members)


def _check(value, kind, where):
    if kind is str or kind is bool:
        ok = isinstance(value, kind)
    elif kind is float:
        ok = isinstance(value, (int, float)) and not isinstance(value, bool)
    elif kind == "list":
        ok = value is None or (isinstance(value, list) and all(isinstance(v, str) for v in value))
    else:
        ok = isinstance(value, int) and not isinstance(value, bool) and kind[0] <= value <= kind[1]
    if not ok:
        raise ValueError(f"{where} has the wrong type or range")


def _check_record(value, keys, where):
    if not isinstance(value, dict):
        raise ValueError(f"{where} must be an object")
    if list(value) != [k for k, _ in keys]:
        raise ValueError(f"{where} keys {list(value)} are not {[k for k, _ in keys]}")
    for key, kind in keys:
        _check(value[key], kind, f"{where}.{key}")


def _check_integration(value, map_key, item_keys, where):
    if not isinstance(value, dict) or list(value) != ["optional", map_key]:
        raise ValueError(f"{where} must hold optional and {map_key}")
    _check(value["optional"], bool, f"{where}.optional")
    items = value[map_key]
    if items is None:
        return
    if not isinstance(items, dict):
        raise ValueError(f"{where}.{map_key} must be an object")
    for key, item in items.items():
        _check_record(item, item_keys, f"{where}.{map_key}[{key}]")


def check_config(body):
    if not isinstance(body, dict):
        raise ValueError("web configuration must be an object")
    head = [k for k, _ in CONFIG_KEYS]
    if list(body)[:len(head)] != head:
        raise ValueError(f"web configuration keys {list(body)} do not start with {head}")
    rest = list(body)[len(head):]
    order = ["fingerprintjs", "hcaptcha", "recaptcha"]
    if [k for k in order if k in rest] != rest:
        raise ValueError(f"unexpected or misordered keys {rest}")
    for key, kind in CONFIG_KEYS:
        _check(body[key], kind, key)
    if "fingerprintjs" in body:
        _check_integration(body["fingerprintjs"], "subscriptions", SUBS_KEYS, "fingerprintjs")
    if "hcaptcha" in body:
        _check_integration(body["hcaptcha"], "sites", HCAPTCHA_SITE_KEYS, "hcaptcha")
    if "recaptcha" in body:
        _check_integration(body["recaptcha"], "sites", RECAPTCHA_SITE_KEYS, "recaptcha")


def get_web2(call):
    return st.reply(200, web_state(call.svc, call.token.account)["config"])


def put_web2(call):
    if "m" not in call.token.rls:
        return st.error_reply(403, "admin role required")
    try:
        body = json.loads(call.body)
        check_config(body)
    except ValueError as e:
        return st.error_reply(400, str(e))
    state = web_state(call.svc, call.token.account)
    state["puts"].append(call.body)
    state["config"] = body
    return st.reply(200)


def install(svc):
    """Adds the routes once; they survive reset()."""
    if getattr(svc, "_web_routes_installed", False):
        return
    svc._web_routes_installed = True
    svc.add_route("GET", "/web2/", get_web2)
    svc.add_route("PUT", "/web2/", put_web2)
