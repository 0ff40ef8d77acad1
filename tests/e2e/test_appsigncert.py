"""The appsigncert command: adding certificates from certificate files and
keystores made by keytool and openssl, listing, removal and the refusals."""

import base64
import shutil
import subprocess

import pytest
from cryptography import x509

import standin_appsigncert as asc
from command_driver import PROMPT, help_text
from once import made_once

HELP = help_text([
    ("add", True, "adds the public signing certificate in the specified .der/.cer/.pem/.keystore/.jks file"),
    ("remove", True, "remove the app signing certificate with the given fingerprint"),
    ("list", False, "list the added app signing certificates"),
    ("autoReg", False, "marks a newly added app signing certificate as auto-registering"),
    ("dev", False, "marks a newly added app signing certificate as being used for development"),
    ("alias", True, "specifies a key alias when using add for a JKS format .keystore/.jks file"),
    ("storePassword", True, "specifies an optional password when adding from a .keystore/.jks file"),
    ("label", True, "specifies an optional label when adding an app signing certificate"),
])

REMOVE_WARNING = ("WARNING: removing an app signing certificate will have an immediate impact "
                  "on your apps in production\n")
PASSWORD = "storepass1"
JKS_HINT = " (use -alias if file might be in Java JKS format)"


def sh(*args, **kw):
    subprocess.run(list(args), check=True, capture_output=True, **kw)


@pytest.fixture(scope="session")
def stores(tmp_path_factory):
    """Keystores and certificate files, made once by keytool and openssl."""
    if shutil.which("keytool") is None:
        pytest.skip("keytool not installed")
    return made_once(tmp_path_factory, "appsigncert", make_stores)


def make_stores(d):
    kt = ["keytool", "-storepass", PASSWORD, "-keypass", PASSWORD]
    jks = d / "release.jks"
    sh(*kt, "-genkeypair", "-storetype", "JKS", "-keystore", jks, "-alias", "alpha", "-keyalg", "RSA",
       "-keysize", "2048", "-dname", "CN=Alpha Signer, O=Tolvane Test, C=SE", "-validity", "3650")
    sh(*kt, "-genkeypair", "-storetype", "JKS", "-keystore", jks, "-alias", "beta", "-keyalg", "EC",
       "-groupname", "secp256r1", "-dname", "CN=Beta", "-validity", "3650")
    sh("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", d / "cert.key", "-out", d / "cert.pem", "-subj", "/CN=Upload Key/O=Acme/C=GB", "-days", "800")
    sh(*kt, "-importcert", "-noprompt", "-keystore", jks, "-alias", "ca", "-file", d / "cert.pem")
    sh(*kt, "-exportcert", "-keystore", jks, "-alias", "alpha", "-file", d / "alpha.der")
    sh(*kt, "-exportcert", "-keystore", jks, "-alias", "beta", "-file", d / "beta.der")
    shutil.copy(jks, d / "release.keystore")
    sh(*kt, "-genkeypair", "-storetype", "PKCS12", "-keystore", d / "upload.keystore", "-alias", "upload",
       "-keyalg", "EC", "-groupname", "secp256r1", "-dname", "CN=Play Upload", "-validity", "3650")
    sh(*kt, "-exportcert", "-keystore", d / "upload.keystore", "-alias", "upload", "-file", d / "upload.der")
    sh("openssl", "pkcs12", "-export", "-in", d / "cert.pem", "-inkey", d / "cert.key",
       "-out", d / "nopass.jks", "-passout", "pass:")
    sh("openssl", "x509", "-in", d / "cert.pem", "-outform", "DER", "-out", d / "cert.der")
    shutil.copy(d / "cert.der", d / "cert.cer")
    shutil.copy(d / "cert.der", d / "cert")
    shutil.copy(d / "cert.pem", d / "cert.PEM")


def cert_requests(standin):
    return [r for r in standin.requests if r.path_only.startswith("/appsigncert")]


def fp(path) -> str:
    return asc.fingerprint(path.read_bytes())


def subject(der: bytes) -> str:
    return x509.load_der_x509_certificate(der).subject.rfc4514_string()


def expiry(der: bytes) -> str:
    cert = x509.load_der_x509_certificate(der)
    # cryptography 42 deprecates the naive property; Debian 12 has only that one.
    after = cert.not_valid_after_utc if hasattr(cert, "not_valid_after_utc") else cert.not_valid_after
    return after.strftime("%d %b %Y")


def added(result, path):
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout == f"successfully added {fp(path)}\n"


# ---------------------------------------------------------------- options and refusals

def test_help_list_without_options_or_with_stray_arguments(run, standin, tokens):
    for args in (["appsigncert"], ["appsigncert", "-list", "extra"]):
        r = run(args, token_env=tokens["dev"])
        assert r.returncode == 0
        assert r.stdout == ""
        assert r.stderr == HELP
    assert cert_requests(standin) == []


def test_once_only_option_given_twice(run, standin, tokens):
    for name in ("add", "remove", "alias", "storePassword", "label"):
        r = run(["appsigncert", f"-{name}", "a", f"-{name}", "b", "-list"], token_env=tokens["dev"])
        assert r.returncode == 1
        assert r.stdout == f"{name} option used multiple times\n"
    assert cert_requests(standin) == []


@pytest.mark.parametrize("args,message", [
    (["-dev"], "cannot use autoReg or dev without add"),
    (["-autoReg", "-list"], "cannot use autoReg or dev without add"),
    (["-autoReg", "-alias", "k", "-label", "x"], "cannot use autoReg or dev without add"),
    (["-alias", "k"], "alias option can only be used with add for a .keystore/.jks file"),
    (["-add", "cert.pem", "-alias", "k"], "alias option can only be used with add for a .keystore/.jks file"),
    (["-add", "release.JKS", "-alias", "k"], "alias option can only be used with add for a .keystore/.jks file"),
    (["-alias", "k", "-storePassword", "p"], "alias option can only be used with add for a .keystore/.jks file"),
    (["-storePassword", "p", "-label", "x"],
     "storePassword option can only be used with add for a .keystore/.jks file"),
    (["-add", "cert.der", "-storePassword", "p"],
     "storePassword option can only be used with add for a .keystore/.jks file"),
    (["-label", "x"], "label option can only be used with add"),
    (["-label", "x", "-remove", "AA"], "label option can only be used with add"),
])
def test_refusals_in_order_before_any_request(run, standin, tokens, args, message):
    r = run(["appsigncert", *args], token_env=tokens["admin"])
    assert r.returncode == 1
    assert r.stdout == message + "\n"
    assert cert_requests(standin) == []


def test_empty_values_count_as_not_given(run, standin, tokens, stores):
    r = run(["appsigncert", "-add", stores / "cert.der", "-alias=", "-storePassword=", "-label="],
            token_env=tokens["dev"])
    added(r, stores / "cert.der")


# ---------------------------------------------------------------- adding

def test_jks_with_alias_sends_the_first_certificate_of_the_key(run, standin, tokens, stores):
    r = run(["appsigncert", "-add", stores / "release.jks", "-alias", "alpha", "-storePassword", PASSWORD,
             "-autoReg", "-label", "release key"], token_env=tokens["dev"])
    added(r, stores / "alpha.der")
    [put] = cert_requests(standin)
    assert put.method == "PUT"
    assert put.path == f"/appsigncertsinfo/{asc.fingerprint((stores / 'alpha.der').read_bytes(), '-')}/"
    assert put.body.decode() == (
        '{"certB64":"' + base64.b64encode((stores / "alpha.der").read_bytes()).decode() + '",'
        '"updateTime":0,"isAutoRegistration":true,"isDevelopment":false,"spki":"","userName":"",'
        '"label":"release key"}')


def test_jks_without_password_and_keystore_ending(run, standin, tokens, stores):
    r = run(["appsigncert", "-add", stores / "release.keystore", "-alias", "beta", "-dev"],
            token_env=tokens["dev"])
    added(r, stores / "beta.der")
    [record] = asc.appsigncerts(standin).values()
    assert record["isDevelopment"] is True and record["isAutoRegistration"] is False


@pytest.mark.parametrize("args,message", [
    (["-alias", "alpha", "-storePassword", "wrong-password"],
     "keystore integrity check failed (store password may be incorrect)"),
    (["-alias", "gamma"], "key alias gamma not found, options are: alpha, beta"),
    # A trusted certificate entry is not a key, and aliases match exactly.
    (["-alias", "ca", "-storePassword", PASSWORD], "key alias ca not found, options are: alpha, beta"),
    (["-alias", "Alpha"], "key alias Alpha not found, options are: alpha, beta"),
])
def test_jks_failures(run, standin, tokens, stores, args, message):
    r = run(["appsigncert", "-add", stores / "release.jks", *args], token_env=tokens["dev"])
    assert r.returncode == 1
    assert r.stdout == message + "\n"
    assert cert_requests(standin) == []


def test_jks_without_alias_is_read_as_pkcs12_and_hints(run, standin, tokens, stores):
    r = run(["appsigncert", "-add", stores / "release.jks", "-storePassword", PASSWORD], token_env=tokens["dev"])
    assert r.returncode == 1
    assert "error reading" in r.stdout
    assert r.stdout.endswith(JKS_HINT + "\n")
    assert cert_requests(standin) == []


def test_pkcs12_keystores(run, standin, tokens, stores):
    r = run(["appsigncert", "-add", stores / "upload.keystore", "-storePassword", PASSWORD],
            token_env=tokens["dev"])
    added(r, stores / "upload.der")
    r = run(["appsigncert", "-add", stores / "nopass.jks"], token_env=tokens["dev"])
    added(r, stores / "cert.der")
    r = run(["appsigncert", "-add", stores / "upload.keystore", "-storePassword", "nope"], token_env=tokens["dev"])
    assert r.returncode == 1
    assert r.stdout == "PKCS#12 decryption password incorrect\n"
    assert len(cert_requests(standin)) == 2


def test_pem_der_and_other_endings_give_one_fingerprint(run, standin, tokens, stores):
    for name in ("cert.pem", "cert.der", "cert.cer", "cert"):
        r = run(["appsigncert", "-add", stores / name], token_env=tokens["dev"])
        added(r, stores / "cert.der")
    # Adding again sends the same request again.
    assert [r.path for r in cert_requests(standin)] == \
        [f"/appsigncertsinfo/{asc.fingerprint((stores / 'cert.der').read_bytes(), '-')}/"] * 4
    assert len(asc.appsigncerts(standin)) == 1


def test_file_kind_messages(run, standin, tokens, stores, tmp_path):
    r = run(["appsigncert", "-add", stores / "cert.PEM"], token_env=tokens["dev"])
    assert r.returncode == 1
    assert r.stdout.startswith("certificate not in DER format: ")
    (tmp_path / "empty.pem").write_text("no block here\n")
    r = run(["appsigncert", "-add", tmp_path / "empty.pem"], token_env=tokens["dev"])
    assert r.stdout == "PEM file could not be decoded\n"
    shutil.copy(stores / "cert.key", tmp_path / "key.pem")
    r = run(["appsigncert", "-add", tmp_path / "key.pem"], token_env=tokens["dev"])
    assert r.returncode == 1
    assert r.stdout.startswith("decoded PEM certificate not in DER format: ")
    r = run(["appsigncert", "-add", tmp_path / "missing.der"], token_env=tokens["dev"])
    assert r.returncode == 1
    assert r.stdout == f"open {tmp_path / 'missing.der'}: no such file or directory\n"
    assert cert_requests(standin) == []


def test_add_rejected_by_the_service(run, standin, tokens, stores):
    key = asc.fingerprint((stores / "cert.der").read_bytes(), "-")
    colon = fp(stores / "cert.der")
    standin.set_reply("PUT", f"/appsigncertsinfo/{key}/", 400, {"Message": "certificate is expired"})
    r = run(["appsigncert", "-add", stores / "cert.pem"], token_env=tokens["dev"])
    assert r.returncode == 1
    assert r.stdout == f"error: certificate is expired, while adding app signing certificate {colon}\n"
    standin.set_reply("PUT", f"/appsigncertsinfo/{key}/", 409)
    r = run(["appsigncert", "-add", stores / "cert.pem"], token_env=tokens["dev"])
    assert r.stdout == f"error: Conflict, while adding app signing certificate {colon}\n"


# ---------------------------------------------------------------- listing

def test_list_shows_every_detail(run, standin, tokens, stores):
    alpha, cert = (stores / "alpha.der").read_bytes(), (stores / "cert.der").read_bytes()
    asc.put_appsigncert(standin, alpha, updateTime=1700000000, userName="dev-user@acme.example",
                        isAutoRegistration=True, isDevelopment=True, label="release")
    asc.put_appsigncert(standin, cert, updateTime=0, userName="", spki="S" * 70)
    r = run(["appsigncert", "-list"], token_env=tokens["dev"], env={"TZ": "UTC"})
    assert r.returncode == 0, r.stdout
    spki = asc.spki_text(alpha)
    entries = {
        asc.fingerprint(alpha): [
            f" {asc.fingerprint(alpha)} (release)",
            f"   Subject: {subject(alpha)}",
            f"   Expiry: {expiry(alpha)}",
            "   Auto-Registering",
            "   Development",
            f"   SPKI: {spki[:32]}...{spki[-32:]}",
            "   Updated: 2023-11-14 22:13:20",
            "   Added By: dev-user@acme.example",
        ],
        asc.fingerprint(cert): [
            f" {asc.fingerprint(cert)}",
            f"   Subject: {subject(cert)}",
            f"   Expiry: {expiry(cert)}",
            "   SPKI: " + "S" * 70,
        ],
    }
    lines = ["2 app signing certificates:"] + [l for k in sorted(entries) for l in entries[k]]
    assert r.stdout == "\n".join(lines) + "\n"
    assert subject(alpha) == "CN=Alpha Signer,O=Tolvane Test,C=SE"


def test_list_after_add_counts_and_fails_on_errors(run, standin, tokens, stores):
    r = run(["appsigncert", "-list"], token_env=tokens["dev"])
    assert r.stdout == "0 app signing certificates:\n"
    run(["appsigncert", "-add", stores / "cert.der", "-label", "upload"], token_env=tokens["dev"])
    r = run(["appsigncert", "-list"], token_env=tokens["dev"])
    assert r.stdout.startswith(f"1 app signing certificate:\n {fp(stores / 'cert.der')} (upload)\n"
                               "   Subject: C=GB,O=Acme,CN=Upload Key\n")  # RFC 2253 order: last RDN first
    assert "   Added By: dev-user\n" in r.stdout
    standin.set_reply("GET", "/appsigncertsinfo/", 500, {"Message": "not shown"})
    r = run(["appsigncert", "-list"], token_env=tokens["dev"])
    assert r.returncode == 1
    assert r.stdout == "error: Internal Server Error, while getting app signing certificates\n"


def test_list_of_a_broken_record(run, standin, tokens):
    standin.set_reply("GET", "/appsigncertsinfo/", 200, {"AA-BB": {"certB64": "@@@@"}})
    r = run(["appsigncert", "-list"], token_env=tokens["dev"])
    assert r.returncode == 1
    assert r.stdout == "1 app signing certificate:\ncertificate not in base64: illegal base64 data at input byte 0\n"


# ---------------------------------------------------------------- removal

def test_remove_in_colon_or_hyphen_form(run, standin, tokens, stores):
    der = (stores / "cert.der").read_bytes()
    for typed, role in ((asc.fingerprint(der), "admin"), (asc.fingerprint(der, "-"), "delegate")):
        asc.put_appsigncert(standin, der)
        r = run(["appsigncert", "-remove", typed], token_env=tokens[role], input="YES\n")
        assert r.returncode == 0, r.stdout
        assert r.stdout == REMOVE_WARNING + PROMPT + \
            f"successfully removed app signing certificate with fingerprint {typed}\n"
        assert asc.appsigncerts(standin) == {}
    assert [(r.method, r.path) for r in cert_requests(standin)] == \
        [("DELETE", f"/appsigncerts/{asc.fingerprint(der, '-')}/")] * 2
    assert all(r.body == b"" for r in cert_requests(standin))


def test_remove_refused_or_aborted_sends_nothing(run, standin, tokens):
    r = run(["appsigncert", "-remove", "AA:BB"], token_env=tokens["dev"], input="YES\n")
    assert r.returncode == 1
    assert r.stdout == "remove requires an admin or delegate role\n"
    for answer in ("no\n", "yes\n", "YES"):
        r = run(["appsigncert", "-remove", "AA:BB"], token_env=tokens["admin"], input=answer)
        assert r.returncode == 1
        assert r.stdout == REMOVE_WARNING + PROMPT + "removal of app signing certificate aborted\n"
    assert cert_requests(standin) == []


def test_remove_failures(run, standin, tokens):
    r = run(["appsigncert", "-remove", "00:11:22:33:44:55:66:77"], token_env=tokens["admin"], input="YES\n")
    assert r.returncode == 1
    assert r.stdout.endswith(PROMPT + "certificate with fingerprint 00:11:22:33:44:55:66:77 could not be found\n")
    standin.set_reply("DELETE", "/appsigncerts/AA-BB/", 404, {"Message": "gone already"})
    r = run(["appsigncert", "-remove", "AA:BB"], token_env=tokens["admin"], input="YES\n")
    assert r.stdout.endswith(PROMPT + "error: gone already\n")
    standin.set_reply("DELETE", "/appsigncerts/AA-BB/", 500)
    r = run(["appsigncert", "-remove", "AA-BB"], token_env=tokens["admin"], input="YES\n")
    assert r.stdout.endswith(PROMPT + "error: Internal Server Error, while removing an app signing certificate\n")


def test_mistyped_fingerprint_stays_in_its_path_segment(run, standin, tokens):
    r = run(["appsigncert", "-remove", "../../apis2/?x"], token_env=tokens["admin"], input="YES\n")
    assert r.returncode == 1
    [delete] = [q for q in standin.requests if q.method == "DELETE"]
    assert delete.path == "/appsigncerts/..%2F..%2Fapis2%2F%3Fx/"


def test_actions_run_add_then_remove_then_list(run, standin, tokens, stores):
    old = asc.put_appsigncert(standin, (stores / "alpha.der").read_bytes())
    new = fp(stores / "cert.der")
    r = run(["appsigncert", "-list", "-remove", old, "-add", stores / "cert.der"], token_env=tokens["admin"],
            input="YES\n")
    assert r.returncode == 0, r.stdout
    assert r.stdout.startswith(f"successfully added {new}\n" + REMOVE_WARNING + PROMPT +
                               f"successfully removed app signing certificate with fingerprint {old}\n"
                               f"1 app signing certificate:\n {new}\n")
    assert [q.method for q in cert_requests(standin)] == ["PUT", "DELETE", "GET"]


def test_registration_sees_added_certificates(standin, tokens, stores):
    from standin import client_request
    status, body = client_request(standin, "GET", "/appsigncerts/", tokens["dev"])
    assert (status, body) == (200, b"{}")
    key = asc.put_appsigncert(standin, (stores / "cert.der").read_bytes())
    status, body = client_request(standin, "GET", "/appsigncerts/", tokens["dev"])
    assert status == 200 and key.encode() in body
