"""Custom devices, captured device information and token fetches of the
stand-in service.

State per account in Account.data["devices"] (see device_state):
  devices    device ID (standard base64) -> record as GET /devices/ lists it, in
             the order added
  info       device ID -> {"captureTime": RFC 3339, "info": [lines]}
  captured   "new" / "filtered" -> list of captured device records
  stream     list of (device ID, Unix time) token fetches, oldest first
  cleared    how many times DELETE /devices-clear/ was accepted

Device IDs arrive in paths URL-safe without padding and must decode to 16
bytes. Test-side helpers: device_state, add_device, add_fetch, add_captured,
set_device_info, rfc3339.
"""

import base64
import binascii
import datetime
import time

from standin import error_reply, reply

FILTERED_DEVICE = "++FilteredSecPolicy++w=="
PUT_KEYS = ["securityPolicy", "rejectionPolicy", "annotationPolicy", "pinMode", "banMode", "label", "probeURL",
            "configOptions"]


def device_state(svc, account: str = "acme") -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("devices", {
        "devices": {}, "info": {}, "captured": {"new": [], "filtered": []}, "stream": [], "cleared": 0})


def rfc3339(unix: float) -> str:
    return datetime.datetime.fromtimestamp(unix, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.123456Z")


def add_device(svc, device_id: str, account: str = "acme", **fields) -> dict:
    record = {"deviceID": device_id, "securityPolicy": "default", "rejectionPolicy": "standard",
              "annotationPolicy": "none", "pinMode": "pin", "banMode": "query", "userName": "dev-user",
              "label": "", "probeURL": "", "isPentest": False, "configOptions": []}
    record.update(fields)
    device_state(svc, account)["devices"][device_id] = record
    return record


def add_fetch(svc, device_id: str, ago: float = 0, account: str = "acme"):
    """A token fetch by the device `ago` seconds before now."""
    device_state(svc, account)["stream"].append((device_id, time.time() - ago))


def add_captured(svc, device_id: str, info, filtered=False, matched="", when=None, account: str = "acme"):
    device_state(svc, account)["captured"]["filtered" if filtered else "new"].append({
        "deviceID": device_id, "addedTime": rfc3339(time.time() if when is None else when),
        "matchedFilters": matched, "info": list(info)})


def set_device_info(svc, device_id: str, info, when, account: str = "acme"):
    device_state(svc, account)["info"][device_id] = {"captureTime": rfc3339(when), "info": list(info)}


def _state(call) -> dict:
    return device_state(call.svc, call.token.account)


def _device_id(path_id: str):
    """The standard form of a path device ID, or None when it is not one."""
    if "=" in path_id or "+" in path_id or "/" in path_id:
        return None
    try:
        raw = base64.urlsafe_b64decode(path_id + "=" * (-len(path_id) % 4))
    except (binascii.Error, ValueError):
        return None
    if len(raw) != 16 or base64.urlsafe_b64encode(raw).decode().rstrip("=") != path_id:
        return None
    return base64.b64encode(raw).decode()


def get_devices(call):
    return reply(200, list(_state(call)["devices"].values()))


def put_device(call):
    device_id = _device_id(call.params["id"])
    if device_id is None:
        return error_reply(400, "invalid device ID")
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    if not isinstance(body, dict) or list(body) != PUT_KEYS:
        return error_reply(400, f"unexpected keys {list(body) if isinstance(body, dict) else body!r}")
    if not isinstance(body["configOptions"], list) or not all(isinstance(o, str) for o in body["configOptions"]):
        return error_reply(400, "configOptions must be a list of strings")
    if body["pinMode"] not in ("pin", "unpin", "block", "blockAll") or body["banMode"] not in ("query", "ban", "unban"):
        return error_reply(400, "invalid pin or ban mode")
    if device_id == FILTERED_DEVICE and (body["pinMode"] != "pin" or body["banMode"] != "query"):
        return error_reply(400, "filtered security policy device modes are fixed")
    record = {"deviceID": device_id}
    record.update({k: body[k] for k in PUT_KEYS[:5]})
    record.update({"userName": call.token.claims.get("usr", ""), "label": body["label"],
                   "probeURL": body["probeURL"], "isPentest": "e" in call.token.rls,
                   "configOptions": body["configOptions"]})
    _state(call)["devices"][device_id] = record
    return reply(200)


def delete_device(call):
    device_id = _device_id(call.params["id"])
    devices = _state(call)["devices"]
    if device_id is None or device_id not in devices:
        return reply(404)
    del devices[device_id]
    return reply(200)


def delete_all_state(call):
    if "m" not in call.token.rls:
        return reply(403)
    _state(call)["cleared"] += 1
    return reply(200)


def get_device_info(call):
    device_id = _device_id(call.params["id"])
    if device_id is None:
        return error_reply(400, "invalid device ID")
    return reply(200, _state(call)["info"].get(device_id, {"captureTime": "0001-01-01T00:00:00Z", "info": []}))


def captured_handler(kind):
    def handle(call):
        mode = call.params["mode"]
        if mode not in ("clear", "no-clear"):
            return error_reply(404, "no such endpoint")
        entries = _state(call)["captured"][kind]
        answer = {"newDevices": list(entries)}
        if mode == "clear":
            entries.clear()
        return reply(200, answer)
    return handle


def get_stream(call):
    mode = call.params["mode"]
    if mode not in ("clear", "no-clear"):
        return error_reply(404, "no such endpoint")
    stream = _state(call)["stream"]
    answer = {"deviceStream": [{"deviceID": d, "addTime": rfc3339(t)} for d, t in stream]}
    if mode == "clear":
        stream.clear()
    return reply(200, answer)


def install(svc):
    if getattr(svc, "_device_routes_installed", False):
        return
    svc._device_routes_installed = True
    svc.add_route("GET", "/devices/", get_devices)
    svc.add_route("PUT", "/devices/{id}/", put_device)
    svc.add_route("DELETE", "/devices/{id}/", delete_device)
    svc.add_route("DELETE", "/devices-clear/", delete_all_state)
    svc.add_route("GET", "/device-info/{id}/", get_device_info)
    svc.add_route("GET", "/new-device-info/{mode}/", captured_handler("new"))
    svc.add_route("GET", "/filtered-device-info/{mode}/", captured_handler("filtered"))
    svc.add_route("GET", "/device-stream/{mode}/", get_stream)
