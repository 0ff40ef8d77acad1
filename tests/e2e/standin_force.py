"""Force-fail and force-pass endpoints of the stand-in service.

State per account in Account.data["force"] (see force_state):
  "fail_devices"  dict device ID -> Unix seconds added
  "fail_apps"     dict package/bundle name -> list of versions
  "pass_devices"  dict device ID -> Unix seconds added
  "dev_key"       the development key ("" when none is set)
  "dev_key_changes"  how many times PUT /forcepass/devkey/ made a new key

Test-side helpers: force_state(svc, account), set_device_stream(svc, entries, account).

The device stream that "latest" reads is served by standin_device.py;
set_device_stream() fills it.
"""

import base64
import binascii
import datetime
import secrets
import time

import standin_device
from standin import error_reply, reply


def force_state(svc, account: str = "acme") -> dict:
    return svc.account(account).data.setdefault("force", {
        "fail_devices": {}, "fail_apps": {}, "pass_devices": {}, "dev_key": "", "dev_key_changes": 0})


def set_device_stream(svc, entries, account: str = "acme"):
    """entries: [(deviceID, addTime RFC 3339)] or {"deviceID", "addTime"} dicts; kept by the
    device feature's module, which serves the stream."""
    pairs = [(e["deviceID"], e["addTime"]) if isinstance(e, dict) else e for e in entries]
    standin_device.device_state(svc, account)["stream"] = [
        (d, datetime.datetime.fromisoformat(t.replace("Z", "+00:00")).timestamp()) for d, t in pairs]


def _state(call) -> dict:
    return force_state(call.svc, call.token.account)


def _is_admin(call) -> bool:
    return "m" in call.token.rls


def _body(call, keys):
    """The JSON body when it is an object of exactly these string members, else None."""
    try:
        body = call.json()
    except ValueError:
        return None
    if not isinstance(body, dict) or list(body) != keys or not all(isinstance(body[k], str) for k in keys):
        return None
    return body


def _valid_device_id(text: str) -> bool:
    try:
        return len(base64.b64decode(text, validate=True)) == 16
    except (binascii.Error, ValueError):
        return False


def _device_routes(key: str):
    def get(call):
        return reply(200, _state(call)[key])

    def change(call):
        body = _body(call, ["deviceID"])
        if body is None or not _valid_device_id(body["deviceID"]):
            return error_reply(400, "body must be {\"deviceID\": <16 bytes in standard base64>}")
        devices = _state(call)[key]
        if call.record.method == "PUT":
            devices[body["deviceID"]] = int(time.time())
        elif body["deviceID"] in devices:
            del devices[body["deviceID"]]
        else:
            return reply(404)
        return reply(200)

    return get, change


def get_fail_apps(call):
    return reply(200, _state(call)["fail_apps"])


def change_fail_app(call):
    if not _is_admin(call):
        return error_reply(403, "admin role required")
    body = _body(call, ["appPackageName", "version"])
    if body is None:
        return error_reply(400, "body must be {\"appPackageName\", \"version\"}")
    apps = _state(call)["fail_apps"]
    name, version = body["appPackageName"], body["version"]
    if call.record.method == "PUT":
        if version not in apps.setdefault(name, []):
            apps[name].append(version)
        return reply(200)
    if version not in apps.get(name, []):
        return reply(404)
    apps[name].remove(version)
    if not apps[name]:
        del apps[name]
    return reply(200)


def get_dev_key(call):
    key = _state(call)["dev_key"]
    return reply(200, {"devKey": key} if key else {})


def put_dev_key(call):
    if not _is_admin(call):
        return error_reply(403, "admin role required")
    if call.record.body:
        return error_reply(400, "no body expected")
    state = _state(call)
    state["dev_key"] = secrets.token_hex(16)
    state["dev_key_changes"] += 1
    return reply(200)


def install(svc):
    for list_name, key in (("forcefail", "fail_devices"), ("forcepass", "pass_devices")):
        get, change = _device_routes(key)
        svc.add_route("GET", f"/{list_name}/devices/", get)
        svc.add_route("PUT", f"/{list_name}/devices/", change)
        svc.add_route("DELETE", f"/{list_name}/devices/", change)
    svc.add_route("GET", "/forcefail/apps/", get_fail_apps)
    svc.add_route("PUT", "/forcefail/apps/", change_fail_app)
    svc.add_route("DELETE", "/forcefail/apps/", change_fail_app)
    svc.add_route("GET", "/forcepass/devkey/", get_dev_key)
    svc.add_route("PUT", "/forcepass/devkey/", put_dev_key)
