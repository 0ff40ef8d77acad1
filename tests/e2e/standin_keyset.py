"""Stand-in endpoints for the account's key set and its JWKS URI policy.

State per account in Account.data["keyset"]:
  keys     kid -> jwcrypto JWK holding the private (or symmetric) key
  jwksuri  whether the public keys are published at the JWKS URI
The listing (kid -> KeyAttr record) is standin_apis' "keyset" state, which
also serves GET /keyset/; it is kept in step here.

GET /keyset/jwks/ writes every member in reverse name order, so that a client
that keeps the order it received shows it.

Test-side helpers: keyset_state(), add_key(), listing().
"""

import json
import secrets

from cryptography.hazmat.primitives.asymmetric import ec, rsa
from jwcrypto import jwk

import standin as st
import standin_apis

CURVES = {"ES256": ec.SECP256R1, "ES384": ec.SECP384R1, "ES512": ec.SECP521R1}
HMAC_BITS = {"HS256": 256, "HS384": 384, "HS512": 512, "A256GCMKW": 256}
RSA_ALGS = ("RS256", "RS384", "RS512", "PS256", "PS384", "PS512")


def keyset_state(svc, account: str = "acme") -> dict:
    acct = svc.add_account(account)
    return acct.data.setdefault("keyset", {"keys": {}, "jwksuri": False})


def listing(svc, account: str = "acme") -> dict:
    return standin_apis.apis_state(svc, account)["keyset"]


def _usage(alg: str) -> str:
    return "enc" if alg == "A256GCMKW" else "sig"


def _store(svc, account: str, kid: str, key: jwk.JWK, alg: str, apis=()):
    keyset_state(svc, account)["keys"][kid] = key
    listing(svc, account)[kid] = {"keyUsage": _usage(alg), "keyType": key["kty"],
                                  "algorithm": alg, "apis": list(apis)}


def generate(alg: str, length: int) -> jwk.JWK:
    if alg in HMAC_BITS:
        bits = length or HMAC_BITS[alg]
        return jwk.JWK(kty="oct", k=st.b64url(secrets.token_bytes(bits // 8)))
    if alg in RSA_ALGS:
        return jwk.JWK.from_pyca(rsa.generate_private_key(public_exponent=65537, key_size=length or 2048))
    return jwk.JWK.from_pyca(ec.generate_private_key(CURVES[alg]()))


def add_key(svc, kid: str, alg: str, account: str = "acme", apis=(), length: int = 0) -> jwk.JWK:
    key = generate(alg, length)
    _store(svc, account, kid, key, alg, apis)
    return key


def _reversed(value):
    if isinstance(value, dict):
        return {k: _reversed(value[k]) for k in sorted(value, reverse=True)}
    if isinstance(value, list):
        return [_reversed(v) for v in value]
    return value


def public_jwks(svc, account: str = "acme") -> dict:
    keys = []
    for kid, key in keyset_state(svc, account)["keys"].items():
        if key["kty"] == "oct":
            continue
        public = json.loads(key.export_public())
        public.update(kid=kid, alg=listing(svc, account)[kid]["algorithm"], use="sig")
        keys.append(public)
    return {"keys": keys}


def _admin_refusal(call):
    if "m" not in call.token.rls:
        return st.error_reply(403, "admin role required")
    return None


def post_keyset(call):
    try:
        body = call.json()
    except ValueError:
        body = None
    if not isinstance(body, dict) or list(body) != ["keyID", "algorithm", "keyLength"]:
        return st.error_reply(400, "body must be keyID, algorithm, keyLength")
    kid, alg, length = body["keyID"], body["algorithm"], body["keyLength"]
    if not isinstance(kid, str) or not isinstance(alg, str) or type(length) is not int:
        return st.error_reply(400, "wrong field types")
    if alg not in HMAC_BITS and alg not in RSA_ALGS and alg not in CURVES:
        return st.error_reply(400, f"unsupported algorithm {alg}")
    if length and (alg in CURVES or length < 0 or length % 8
                   or (alg in RSA_ALGS and not 2048 <= length <= 4096)):
        return st.error_reply(400, f"key length {length} not allowed for {alg}")
    account = call.token.account
    kid = kid or f"key-{len(keyset_state(call.svc, account)['keys']) + 1}"
    if kid in keyset_state(call.svc, account)["keys"]:
        return st.error_reply(409, f"key ID {kid} already exists")
    add_key(call.svc, kid, alg, account, length=length)
    return st.reply(200)


def get_jwks(call):
    refusal = _admin_refusal(call)
    if refusal:
        return refusal
    text = json.dumps(_reversed(public_jwks(call.svc, call.token.account)), separators=(",", ":"))
    return st.reply(200, text.encode(), {"Content-Type": "application/json"})


def get_pem(call):
    key = keyset_state(call.svc, call.token.account)["keys"].get(call.params["kid"])
    if key is None:
        return st.reply(404)
    if key["kty"] == "oct":
        return st.reply(200)
    return st.reply(200, key.export_to_pem(private_key=False))


def delete_key(call):
    refusal = _admin_refusal(call)
    if refusal:
        return refusal
    kid = call.params["kid"]
    keys = keyset_state(call.svc, call.token.account)["keys"]
    if kid not in keys:
        return st.error_reply(404, f"key {kid} not found")
    del keys[kid]
    listing(call.svc, call.token.account).pop(kid, None)
    return st.reply(200)


def post_import(call):
    refusal = _admin_refusal(call)
    if refusal:
        return refusal
    try:
        fields = json.loads(call.body)
        key = jwk.JWK(**fields)
    except (ValueError, TypeError, jwk.InvalidJWKValue):
        return st.error_reply(400, "not a JWK")
    if not key.has_private or not fields.get("kid") or not fields.get("alg"):
        return st.error_reply(400, "a private key JWK with kid and alg is required")
    _store(call.svc, call.token.account, fields["kid"], key, fields["alg"])
    return st.reply(200)


def get_jwksuri(call):
    return st.reply(200, {"enableJWKSURI": keyset_state(call.svc, call.token.account)["jwksuri"]})


def put_jwksuri(call):
    refusal = _admin_refusal(call)
    if refusal:
        return refusal
    try:
        body = call.json()
    except ValueError:
        body = None
    if not isinstance(body, dict) or list(body) != ["enableJWKSURI"] or not isinstance(body["enableJWKSURI"], bool):
        return st.error_reply(400, "body must be {\"enableJWKSURI\": <boolean>}")
    keyset_state(call.svc, call.token.account)["jwksuri"] = body["enableJWKSURI"]
    return st.reply(200)


def install(svc):
    """Adds the routes once; they survive reset()."""
    if getattr(svc, "_keyset_routes_installed", False):
        return
    svc._keyset_routes_installed = True
    svc.add_route("POST", "/keyset/", post_keyset)
    svc.add_route("DELETE", "/keyset/{kid}/", delete_key)
    svc.add_route("GET", "/keyset/pem/{kid}/", get_pem)
    svc.add_route("GET", "/keyset/jwks/", get_jwks)
    svc.add_route("POST", "/keyset/import/", post_import)
    svc.add_route("GET", "/keyset/jwksuri/", get_jwksuri)
    svc.add_route("PUT", "/keyset/jwksuri/", put_jwksuri)
