"""SDK distribution endpoints of the stand-in service: the initial SDK
configuration (JWT and basic string), the library list and downloads, bitcode
marks, configuration options and client packages.

State per account in Account.data (the first two shared with the registration
module, which reads the same keys):
  "libraries"           list of records {libraryID, libraryVersion, compatibilityPlatform}
  "bitcode"             set of library IDs marked as used in bitcode mode
  "library_packages"    libraryID -> download reply body (JSON bytes)
  "not_bitcode"         set of library IDs the service refuses to mark (status 400)
  "config_options"      list of strings
  "configuration"       the configuration JWT text
  "configuration_basic" the configuration string
  "client_packages"     package ID -> download reply body (JSON bytes)

Test-side helpers: add_library(), set_configuration(), add_client_package(),
sdk_data().
"""

import base64
import hashlib
import hmac
import json

from standin import b64url, error_reply, reply

DEFAULT_RULES = {
    "attestation": [["attest", "https://attest-acme.example.com/attest", 1]],
    "api": [["api", "https://api.example.com/v1", 2, "extra"]],
}
DEFAULT_BASIC = "acme#a1b2c3#eu"


def _data(svc, account):
    return svc.account(account).data


def sdk_data(svc, account: str = "acme") -> dict:
    return _data(svc, account)


def download_body(member: str, data: bytes) -> bytes:
    """{"<member>":"<base64>"} built without a second copy of the text in a JSON encoder."""
    return b'{"' + member.encode() + b'":"' + base64.b64encode(data) + b'"}'


def add_library(svc, library_id: str, version: str, platform: str, package: bytes = b"",
                account: str = "acme", bitcode_compatible: bool = True, body: bytes = None):
    """Lists a library and serves `package` (or the raw reply `body`) at /libraries/<id>/."""
    data = _data(svc, account)
    data.setdefault("libraries", []).append(
        {"libraryID": library_id, "libraryVersion": version, "compatibilityPlatform": platform})
    data.setdefault("library_packages", {})[library_id] = (
        body if body is not None else download_body("libraryPackage", package))
    if not bitcode_compatible:
        data.setdefault("not_bitcode", set()).add(library_id)


def add_client_package(svc, package_id: str, package: bytes, account: str = "acme"):
    _data(svc, account).setdefault("client_packages", {})[package_id] = download_body(
        "clientPackage", package)


def make_jwt(claims: dict, key: bytes = b"sdk-configuration") -> str:
    header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    payload = b64url(json.dumps(claims).encode())
    signature = hmac.new(key, f"{header}.{payload}".encode(), hashlib.sha256).digest()
    return f"{header}.{payload}.{b64url(signature)}"


def set_configuration(svc, account: str = "acme", claims=None, jwt=None, basic=None):
    """The configuration JWT (given, or signed from claims) and the basic string."""
    data = _data(svc, account)
    if jwt is not None or claims is not None:
        data["configuration"] = jwt if jwt is not None else make_jwt(claims)
    if basic is not None:
        data["configuration_basic"] = basic


def _configuration(data) -> str:
    if "configuration" not in data:
        data["configuration"] = make_jwt({"iss": "tolvane", "network_rules": DEFAULT_RULES})
    return data["configuration"]


def handle_configuration(call):
    return reply(200, _configuration(call.account.data))


def handle_configuration_basic(call):
    return reply(200, call.account.data.get("configuration_basic", DEFAULT_BASIC))


def handle_libraries(call):
    return reply(200, call.account.data.get("libraries", []))


def handle_library_download(call):
    body = call.account.data.get("library_packages", {}).get(call.params["id"])
    if body is None:
        return error_reply(404, "no such library")
    return reply(200, body, {"Content-Type": "application/json"})


def handle_bitcode_list(call):
    marked = call.account.data.get("bitcode", set())
    ids = [lib["libraryID"] for lib in call.account.data.get("libraries", []) if lib["libraryID"] in marked]
    return reply(200, {"libraryIDs": ids})


def handle_bitcode_update(call):
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    if (not isinstance(body, dict) or list(body) != ["libraryID", "isBitcodeUsage"]
            or not isinstance(body["libraryID"], str) or not isinstance(body["isBitcodeUsage"], bool)):
        return error_reply(422, f"unexpected bitcode usage body {body!r}")
    data = call.account.data
    library_id = body["libraryID"]
    if library_id not in {lib["libraryID"] for lib in data.get("libraries", [])}:
        return error_reply(404, "library not found")
    marked = data.setdefault("bitcode", set())
    if body["isBitcodeUsage"]:
        if library_id in data.get("not_bitcode", set()):
            return reply(400)
        marked.add(library_id)
    else:
        marked.discard(library_id)
    return reply(200)


def handle_config_options_get(call):
    return reply(200, {"options": call.account.data.get("config_options", [])})


def handle_config_options_put(call):
    if call.token is None or "m" not in call.token.rls:
        return error_reply(403, "admin role required")
    try:
        body = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    options = body.get("options") if isinstance(body, dict) else None
    if list(body) != ["options"] or not isinstance(options, list) or not all(isinstance(o, str) for o in options):
        return error_reply(422, f"unexpected config options body {body!r}")
    call.account.data["config_options"] = options
    return reply(200)


def handle_client_package(call):
    body = call.account.data.get("client_packages", {}).get(call.params["id"])
    if body is None:
        return reply(404)
    return reply(200, body, {"Content-Type": "application/json"})


def install(svc):
    svc.add_route("GET", "/configuration/", handle_configuration)
    svc.add_route("GET", "/configuration-basic/", handle_configuration_basic)
    svc.add_route("GET", "/libraries/", handle_libraries)
    svc.add_route("GET", "/libraries/{id}/", handle_library_download)
    svc.add_route("GET", "/libraries-bitcode/", handle_bitcode_list)
    svc.add_route("PUT", "/libraries/bitcode/", handle_bitcode_update)
    svc.add_route("GET", "/config-options/", handle_config_options_get)
    svc.add_route("PUT", "/config-options/", handle_config_options_put)
    svc.add_route("GET", "/client-packages/{id}/", handle_client_package)
