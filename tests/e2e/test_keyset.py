"""The keyset command: adding, importing and removing keys, the key list, the
public keys as JWKS and PEM files, and the JWKS URI policy."""

import json

import pytest
from cryptography.hazmat.primitives import serialization
from jwcrypto import jwk

import standin_keyset as sk
from helpers import mode

HELP = "".join(f"  -{name}{' value' if value else ''}\n    \t{text}\n" for name, value, text in sorted([
    ("kid", True, "specifies key ID to use in conjunction with -add, -getPEM or -remove"),
    ("add", True, "adds a new key with the given algorithm (may be HS256, HS384, HS512, RS256, RS384, RS512, "
                  "PS256, PS384, PS512, ES256, ES384, ES512 or A256GCMKW)"),
    ("keyLength", True, "sets a key length override for RSA or symmetric keys in conjunction with the add option"),
    ("list", False, "list all of the current keys in the keyset"),
    ("getJWKS", True, "writes the JWKS (public keys only) to the given file"),
    ("getPEM", True, "writes the PEM (public key only) for the given -kid to the given file"),
    ("remove", False, "remove the key ID specified with -kid"),
    ("import", True, "import a private key JWK from the specified file"),
    ("getJWKSURI", False, "gets the JWKS URI enablement policy"),
    ("setJWKSURI", True, "sets the JWKS URI enablement policy to either on or off"),
], key=lambda t: t[0]))

PROMPT = "ATTENTION: If you wish to continue then please type YES and return: "
REMOVE_WARNING = "WARNING: it is not possible to undo a remove key operation\n"
JWKSURI_WARNING = "WARNING: updating the JWKS URI policy will have an immediate impact on your apps in production\n"


@pytest.fixture
def tokens(standin):
    return {"dev": standin.issue_token("acme", ""), "admin": standin.issue_token("acme", "m")}


@pytest.fixture
def keyset(run, tokens):
    """Runs `tolvane keyset ...`, as the admin unless told."""
    def go(*args, input=None, token=None):
        return run(["keyset", *args], token_env=token or tokens["admin"], input=input)
    return go


def keyset_requests(standin):
    return [r for r in standin.requests if r.path_only.startswith("/keyset/")]


def jwks_uri(standin):
    return f"{standin.base_url('acme')}/keyset/acme/jwks.json"


# ---------------------------------------------------------------- options and refusals

def test_help_list_without_options_or_with_stray_arguments(keyset, standin):
    for args in ([], ["-list", "extra"]):
        r = keyset(*args)
        assert (r.returncode, r.stdout, r.stderr) == (0, "", HELP)
    assert keyset_requests(standin) == []


@pytest.mark.parametrize("args,message", [
    (["-kid", "k1"], "cannot use kid option without add, getPEM or remove option"),
    (["-kid", "k1", "-list", "-keyLength", "2k"], "cannot use kid option without add, getPEM or remove option"),
    (["-keyLength", "2k", "-list"], "cannot use keyLength option without add"),
    (["-keyLength", "2048", "-getPEM", "k.pem", "-kid", "k1"], "cannot use keyLength option without add"),
    (["-add", "RS256", "-keyLength", "2k"], "keyLength format is invalid"),
    (["-add", "RS256", "-keyLength", "2048.0", "-list"], "keyLength format is invalid"),
    (["-setJWKSURI", "yes"], "illegal JWKS URI policy yes"),
    (["-getPEM", "k.pem"], "kid option required to specify which key to obtain PEM for"),
    (["-remove"], "kid option required to specify which key to remove"),
])
def test_refusals_before_any_request(keyset, standin, args, message):
    r = keyset(*args)
    assert (r.returncode, r.stdout) == (1, message + "\n")
    assert keyset_requests(standin) == []


def test_admin_operations_are_refused_locally(keyset, standin, tokens, home):
    (home / "k.json").write_text("{}")
    for args, message in [
            (["-getJWKS", "k.jwks"], "getting the keyset JWKS requires an admin role"),
            (["-remove", "-kid", "k1"], "removing a key requires an admin role"),
            (["-import", "k.json"], "importing a key requires an admin role"),
            (["-setJWKSURI", "on"], "setting JWKS URI policy requires an admin role")]:
        r = keyset(*args, token=tokens["dev"], input="YES\n")
        assert (r.returncode, r.stdout) == (1, message + "\n")
    assert keyset_requests(standin) == []


# ---------------------------------------------------------------- adding and listing

def test_add_then_list_comes_last(keyset, standin):
    r = keyset("-list", "-add", "RS256", "-keyLength", "3072", "-kid", "rsa-1")
    assert r.stdout == "successfully added key\n1 key:\n rsa-1  alg:RS256\n"
    [post] = standin.requests_to("/keyset/", "POST")
    assert post.body == b'{"keyID":"rsa-1","algorithm":"RS256","keyLength":3072}'
    assert sk.keyset_state(standin)["keys"]["rsa-1"]["n"]  # a 3072-bit key was made
    r = keyset("-add", "HS256")
    assert r.stdout == "successfully added key\n"
    assert standin.requests_to("/keyset/", "POST")[-1].body == b'{"keyID":"","algorithm":"HS256","keyLength":0}'


def test_add_failures(keyset, standin):
    assert keyset("-add", "XS256").stdout == "error: unsupported algorithm XS256\n"
    standin.set_reply("POST", "/keyset/", 503)
    assert keyset("-add", "HS256").stdout == "error: Service Unavailable, while adding key\n"


def test_list_aligns_key_ids_and_shows_apis(keyset, standin):
    assert keyset("-list").stdout == "no keys have been added to the keyset\n"
    sk.add_key(standin, "a", "HS256")
    sk.add_key(standin, "long", "ES256", apis=["x", "y"])
    sk.listing(standin)["long"]["algorithm"] = "RS256"
    assert keyset("-list").stdout == "2 keys:\n a     alg:HS256\n long  alg:RS256  apis:x,y\n"
    standin.set_reply("GET", "/keyset/", 500, {"Message": "not shown"})
    assert keyset("-list").stdout == "error: Internal Server Error, while getting keyset\n"


# ---------------------------------------------------------------- JWKS and PEM

def test_jwks_rewritten_sorted_at_every_level(keyset, standin, home):
    sk.add_key(standin, "ec-1", "ES256")
    sk.add_key(standin, "rsa-1", "PS256")
    sk.add_key(standin, "sym", "HS256")
    r = keyset("-getJWKS", "k.jwks")
    assert (r.returncode, r.stdout) == (0, "jwks file written to k.jwks\n")
    text = (home / "k.jwks").read_text()
    expected = sk.public_jwks(standin)
    assert text == json.dumps(expected, indent=2, sort_keys=True)
    assert [k["kid"] for k in json.loads(text)["keys"]] == ["ec-1", "rsa-1"]
    assert mode(home / "k.jwks") == 0o644
    # The stand-in sent every member in reverse order.
    [get] = standin.requests_to("/keyset/jwks/")
    assert get.reply.startswith(b'{"keys":[{"y":')


def test_jwks_numbers_and_nesting(keyset, standin, home):
    standin.set_reply("GET", "/keyset/jwks/", 200,
                      b'{"z":{"b":[3,1.50,1e21,1E-7,{"y":[],"x":{}}],"a":"<&>"},"keys":[]}')
    assert keyset("-getJWKS", "k.jwks").returncode == 0
    assert (home / "k.jwks").read_text() == (
        '{\n  "keys": [],\n  "z": {\n    "a": "\\u003c\\u0026\\u003e",\n    "b": [\n      3,\n      1.5,\n'
        '      1e+21,\n      1e-7,\n      {\n        "x": {},\n        "y": []\n      }\n    ]\n  }\n}')
    standin.set_reply("GET", "/keyset/jwks/", 200, b'{"keys": [')
    r = keyset("-getJWKS", "k.jwks")
    assert r.returncode == 1 and r.stdout.startswith("invalid JSON reply: ")
    standin.set_reply("GET", "/keyset/jwks/", 404, {"Message": "not shown"})
    assert keyset("-getJWKS", "k.jwks").stdout == "error: Not Found, while getting keyset jwks\n"


def test_pem_of_one_key(keyset, standin, home):
    key = sk.add_key(standin, "ec-1", "ES384")
    sk.add_key(standin, "sym", "A256GCMKW")
    r = keyset("-getPEM", "k.pem", "-kid", "ec-1")
    assert (r.returncode, r.stdout) == (0, "PEM file written to k.pem\n")
    assert (home / "k.pem").read_bytes() == key.export_to_pem(private_key=False)
    serialization.load_pem_public_key((home / "k.pem").read_bytes())
    assert mode(home / "k.pem") == 0o644
    assert keyset("-getPEM", "s.pem", "-kid", "sym").stdout == \
        "key sym is not of a type for which PEM can be generated\n"
    assert keyset("-getPEM", "s.pem", "-kid", "none").stdout == "key none not found\n"
    standin.set_reply("GET", "/keyset/pem/ec-1/", 500, {"Message": "not shown"})
    assert keyset("-getPEM", "s.pem", "-kid", "ec-1").stdout == "error: Internal Server Error, while getting keyset PEM\n"
    assert not (home / "s.pem").exists()


def test_key_id_stays_one_path_segment(keyset, standin):
    r = keyset("-getPEM", "k.pem", "-kid", "../../apis2")
    assert r.stdout == "key ../../apis2 not found\n"
    [get] = standin.requests_to(method="GET")[-1:]
    assert get.path == "/keyset/pem/..%2F..%2Fapis2/"


# ---------------------------------------------------------------- removing

def test_remove_without_kid_fails_at_its_turn(keyset, standin, home):
    r = keyset("-remove", "-add", "HS256", "-getJWKS", "k2.jwks")
    assert r.stdout == "successfully added key\njwks file written to k2.jwks\n" \
                       "kid option required to specify which key to remove\n"
    assert (home / "k2.jwks").exists()
    assert standin.requests_to(method="DELETE") == []


def test_remove_needs_yes(keyset, standin):
    sk.add_key(standin, "k1", "HS512")
    r = keyset("-remove", "-kid", "k1", input="yes\n")
    assert (r.returncode, r.stdout) == (1, REMOVE_WARNING + PROMPT + "key remove operation aborted\n")
    assert standin.requests_to(method="DELETE") == []
    r = keyset("-remove", "-kid", "k1", "-list", input="YES\n")
    assert r.stdout == REMOVE_WARNING + PROMPT + "key k1 removed\nno keys have been added to the keyset\n"
    r = keyset("-remove", "-kid", "k1", input="YES\n")
    assert r.stdout == REMOVE_WARNING + PROMPT + "error: key k1 not found\n"
    standin.set_reply("DELETE", "/keyset/k1/", 500)
    r = keyset("-remove", "-kid", "k1", input="YES\n")
    assert r.stdout.endswith(PROMPT + "error: Internal Server Error, while removing key\n")


# ---------------------------------------------------------------- importing

def test_import_sends_the_file_unchanged(keyset, standin, home):
    private = jwk.JWK.generate(kty="EC", crv="P-256", kid="imported", alg="ES256")
    text = private.export_private() + "\n"
    (home / "key.jwk").write_text(text)
    r = keyset("-import", "key.jwk", "-list")
    assert r.stdout == "private key imported\n1 key:\n imported  alg:ES256\n"
    [post] = standin.requests_to("/keyset/import/")
    assert post.body == text.encode()
    # Any JSON value passes the local test; the service judges the key.
    (home / "one.json").write_text("1")
    assert keyset("-import", "one.json").stdout == "error: not a JWK\n"
    assert standin.requests_to("/keyset/import/")[-1].body == b"1"
    standin.set_reply("POST", "/keyset/import/", 400)
    assert keyset("-import", "one.json").stdout == "error: Bad Request, while importing key\n"


def test_import_refuses_files_that_are_not_json(keyset, standin, home):
    (home / "bad.jwk").write_text('{"kty": "EC",')
    assert keyset("-import", "bad.jwk").stdout == "file bad.jwk is not valid JSON\n"
    r = keyset("-import", "missing.jwk")
    assert r.returncode == 1 and r.stdout.startswith("open missing.jwk: ")
    assert keyset_requests(standin) == []


# ---------------------------------------------------------------- JWKS URI policy

def test_jwks_uri_policy(keyset, standin):
    assert keyset("-getJWKSURI").stdout == "JWKS URI is disabled\n"
    r = keyset("-setJWKSURI", "on", input="NO\n")
    assert r.stdout == JWKSURI_WARNING + PROMPT + "JWKS URI policy update aborted\n"
    assert standin.requests_to("/keyset/jwksuri/", "PUT") == []
    r = keyset("-getJWKSURI", "-setJWKSURI", "on", input="YES\n")
    assert r.stdout == JWKSURI_WARNING + PROMPT + "JWKS URI policy was updated successfully\n" \
        f"JWKS URI: {jwks_uri(standin)}\nJWKS URI: {jwks_uri(standin)}\n"
    r = keyset("-setJWKSURI", "off", input="YES\n")
    assert r.stdout == JWKSURI_WARNING + PROMPT + "JWKS URI policy was updated successfully\n"
    assert [p.body for p in standin.requests_to("/keyset/jwksuri/", "PUT")] == \
        [b'{"enableJWKSURI":true}', b'{"enableJWKSURI":false}']
    standin.set_reply("PUT", "/keyset/jwksuri/", 400, {"Message": "not allowed"})
    assert keyset("-setJWKSURI", "on", input="YES\n").stdout.endswith(PROMPT + "error: not allowed\n")
    standin.set_reply("GET", "/keyset/jwksuri/", 500, {"Message": "not shown"})
    assert keyset("-getJWKSURI").stdout == "error: Internal Server Error, while getting JWKS URI policy\n"
