"""App registration endpoints of the stand-in service.

State per account in Account.data:
  "registrations"  list of dicts in the service's order (the records the tool lists)
  "libraries"      list of library records, for GET /libraries/ when no other module serves it
  "appsigncerts"   dict fingerprint -> certificate text, for GET /appsigncerts/ likewise
  "bitcode"        set of library IDs marked for bitcode, for PUT /libraries/bitcode/ likewise

Test-side helpers: registrations(), add_registration(), set_libraries(), set_appsigncerts().
"""

import base64
import time

from standin import error_reply, reply


def path_safe(signature: str) -> str:
    return signature.replace("/", "_").replace("+", "-").replace("=", "")


def _regs(account):
    return account.data.setdefault("registrations", [])


def registrations(svc, account: str = "acme") -> list:
    return _regs(svc.account(account))


def add_registration(svc, account: str = "acme", *, library_id="1234", signature=None, app_name="com.example.app",
                     version="1.0(1)", registered=None, user="dev-user", expiry=0) -> dict:
    """Puts a registration straight into the service's list; gives the record."""
    if signature is None:
        signature = base64.b64encode(f"{app_name}{version}{len(registrations(svc, account))}".encode()).decode()
    record = {"libraryID": library_id, "appSignature": signature, "appName": app_name,
              "lastMiningTimestamp": int(time.time()) if registered is None else registered,
              "appVersion": version, "userName": user, "expiryTime": expiry}
    registrations(svc, account).append(record)
    return record


def set_libraries(svc, libraries, account: str = "acme"):
    """libraries: [(libraryID, version, platform)] or record dicts."""
    svc.account(account).data["libraries"] = [
        lib if isinstance(lib, dict) else
        {"libraryID": lib[0], "libraryVersion": lib[1], "compatibilityPlatform": lib[2]}
        for lib in libraries]


def set_appsigncerts(svc, certs: dict, account: str = "acme"):
    svc.account(account).data["appsigncerts"] = dict(certs)


def handle_register(call):
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    expected = ["libraryID", "appSignature", "appName", "appVersion", "expiryTime"]
    keys = list(body) if isinstance(body, dict) else []
    if keys[:5] != expected or not set(keys) <= set(expected) | {"lastMiningTimestamp"}:
        return error_reply(400, f"unexpected registration members {keys}")
    regs = _regs(call.account)
    for record in regs:
        if record["libraryID"] == body["libraryID"] and record["appSignature"] == body["appSignature"]:
            if record["expiryTime"] == 0 and body["expiryTime"] == 0:
                return error_reply(409, "app registration already exists")
            record["expiryTime"] = body["expiryTime"]
            return reply(201)
    regs.append({"libraryID": body["libraryID"], "appSignature": body["appSignature"],
                 "appName": body["appName"],
                 "lastMiningTimestamp": body.get("lastMiningTimestamp") or int(time.time()),
                 "appVersion": body["appVersion"], "userName": call.token.claims.get("usr", ""),
                 "expiryTime": body["expiryTime"]})
    return reply(201)


def handle_list(call):
    return reply(200, _regs(call.account))


def handle_delete(call):
    regs = _regs(call.account)
    for i, record in enumerate(regs):
        if record["libraryID"] == call.params["lib"] and path_safe(record["appSignature"]) == call.params["sig"]:
            del regs[i]
            return reply(200)
    return error_reply(404, "registration not found")


def handle_libraries(call):
    return reply(200, call.account.data.get("libraries", []))


def handle_bitcode(call):
    body = call.json()
    marked = call.account.data.setdefault("bitcode", set())
    if body.get("isBitcodeUsage"):
        marked.add(body.get("libraryID"))
    else:
        marked.discard(body.get("libraryID"))
    return reply(200)


def handle_appsigncerts(call):
    return reply(200, call.account.data.get("appsigncerts", {}))


def install(svc):
    svc.add_route("POST", "/registrations/registerapp/", handle_register)
    svc.add_route("GET", "/registrations/", handle_list)
    svc.add_route("DELETE", "/registrations/{lib}/{sig}/", handle_delete)
    # Endpoints owned by other features: served here only when nobody else does.
    present = {(r.method, r.pattern) for r in svc.routes}
    for method, pattern, handler in (("GET", "/libraries/", handle_libraries),
                                     ("PUT", "/libraries/bitcode/", handle_bitcode),
                                     ("GET", "/appsigncerts/", handle_appsigncerts)):
        if (method, pattern) not in present:
            svc.add_route(method, pattern, handler)
