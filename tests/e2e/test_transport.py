"""Transport failures as the user sees them: the trust-store message only for a
chain that leads to no trusted root, the trust variables read as OpenSSL
reads them, no proxy password in any line, and warnings of the configuration
lock and save steps that name the real cause."""

import datetime
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import quote

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

import tlsfixtures as tf
from conftest import _argv, tool_env
from helpers import SERVICE_WORD, UNKNOWN_TAIL

TRUST = ("your OS certificate trust store may be out of date or a TLS intercepting firewall "
         "may be present, while contacting ")

# A faulty server is reached as admin-fault.localhost (the service of a token
# whose URL is fault.localhost:<port>) and as fault.localhost (a pinned domain).
HOSTS = ["admin-fault.localhost", "fault.localhost"]


# ---------------------------------------------------------------- certificates

def _now():
    return datetime.datetime.now(datetime.timezone.utc)


def _cert(subject, key, issuer=None, issuer_key=None, hosts=(), ca=False, days=(-1, 30)):
    """A certificate valid from now+days[0] to now+days[1] (in days)."""
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .issuer_name(issuer.subject if issuer else
                            x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(_now() + datetime.timedelta(days=days[0]))
               .not_valid_after(_now() + datetime.timedelta(days=days[1]))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if hosts:
        builder = builder.add_extension(x509.SubjectAlternativeName([x509.DNSName(h) for h in hosts]),
                                        critical=False)
    return builder.sign(issuer_key or key, hashes.SHA256())


def _pem(*certs) -> bytes:
    return b"".join(c.public_bytes(serialization.Encoding.PEM) for c in certs)


def _key_pem(key) -> bytes:
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


# One row per certificate fault: how the leaf is made, whether it is the trust
# store's fault, and the verification's reason in a chain dial.
FAULTS = {
    "untrusted CA": dict(issuer="unknown", untrusted=True, reason="unable to get local issuer certificate"),
    "expired": dict(days=(-30, -1), reason="certificate has expired"),
    "not yet valid": dict(days=(1, 30), reason="certificate is not yet valid"),
    "wrong host": dict(hosts=["other.localhost"], reason="hostname mismatch"),
    "self-signed": dict(issuer=None, untrusted=True, reason="self.signed certificate"),
    "good": dict(),
}


@dataclass
class Faults:
    root_pem: Path        # the trusted test root
    servers: dict         # fault name -> TLSServer


@pytest.fixture(scope="session")
def faults(tmp_path_factory):
    folder = tmp_path_factory.mktemp("faults")
    root_key, unknown_key = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
    root = _cert("Transport Test Root", root_key, ca=True)
    unknown = _cert("Unknown Root", unknown_key, ca=True)
    issuers = {"root": (root, root_key), "unknown": (unknown, unknown_key)}
    servers = {}
    for name, row in FAULTS.items():
        key = ec.generate_private_key(ec.SECP256R1())
        issuer_name = row.get("issuer", "root")
        issuer, issuer_key = issuers[issuer_name] if issuer_name else (None, None)
        leaf = _cert(HOSTS[1], key, issuer, issuer_key, hosts=row.get("hosts", HOSTS),
                     days=row.get("days", (-1, 30)))
        chain, key_file = folder / f"{name}-chain.pem", folder / f"{name}.key"
        # The unknown root is not sent: the chain stops at an issuer nobody has.
        chain.write_bytes(_pem(leaf, *([issuer] if issuer_name == "root" else [])))
        key_file.write_bytes(_key_pem(key))
        servers[name] = tf.TLSServer(chain, key_file)
    root_pem = folder / "root.pem"
    root_pem.write_bytes(_pem(root))
    yield Faults(root_pem, servers)
    for server in servers.values():
        server.stop()


@pytest.fixture
def trusted(faults, standin, tmp_path):
    """A trust file and a hashed trust folder, each with the test root and the stand-in's CA."""
    pems = faults.root_pem.read_bytes() + Path(standin.ca_file).read_bytes()
    bundle = tmp_path / "bundle.pem"
    bundle.write_bytes(pems)
    folder = tmp_path / "certs"
    folder.mkdir()
    (folder / "root.pem").write_bytes(faults.root_pem.read_bytes())
    shutil.copy(standin.ca_file, folder / "standin.pem")
    subprocess.run(["openssl", "rehash", str(folder)], check=True, capture_output=True)
    return {"file": str(bundle), "folder": str(folder)}


def _service_token(standin, port):
    return standin.craft_token({"iss": "tolvane", "exp": time.time() + 999, "cst": "acme", "usr": "u",
                                "eml": "e", "rls": "", "url": f"fault.localhost:{port}"})


def _chain_pins(port):
    return ["pin", "-api", "fault.localhost", "-getCertChainPins", "-port", port]


# ---------------------------------------------------------------- certificate faults

@pytest.mark.parametrize("fault", [f for f in FAULTS if f != "good"])
def test_certificate_faults_of_a_service_request(standin, run, faults, trusted, fault):
    port = faults.servers[fault].port
    r = run([SERVICE_WORD], token_env=_service_token(standin, port), env={"SSL_CERT_FILE": trusted["file"]})
    assert r.returncode == 1
    assert r.stdout.count("\n") == 1, r.stdout
    base = f"https://admin-fault.localhost:{port}"
    if FAULTS[fault].get("untrusted"):
        assert r.stdout.startswith(TRUST + base + ", error: SSL certificate problem: "), r.stdout
    else:
        # Returned as libcurl gives it: the verb, the URL, and what is wrong.
        assert r.stdout.startswith(f'Get "{base}/ppat/status/": '), r.stdout
        assert TRUST not in r.stdout


@pytest.mark.parametrize("fault", [f for f in FAULTS if f != "good"])
def test_certificate_faults_of_a_chain_dial(standin, run, faults, trusted, fault):
    port = faults.servers[fault].port
    r = run(_chain_pins(port), token_env=standin.issue_token("acme"), env={"SSL_CERT_FILE": trusted["file"]})
    assert r.returncode == 1
    prefix = f"cannot establish TLS with fault.localhost:{port}, error: certificate verify failed: "
    assert r.stdout.startswith(prefix) and r.stdout.count("\n") == 1, r.stdout
    assert re.fullmatch(FAULTS[fault]["reason"], r.stdout[len(prefix):-1]), r.stdout


# ---------------------------------------------------------------- trust variables

MISSING = "/nonexistent/tolvane-trust"


@pytest.mark.parametrize("file,folder,trusts", [
    ("file", None, True),
    (None, "folder", True),
    (MISSING, "folder", True),
    ("file", MISSING, True),
    (MISSING, MISSING, False),
])
def test_trust_variables_as_openssl_reads_them(standin, run, faults, trusted, file, folder, trusts):
    env = {"SSL_CERT_FILE": trusted.get(file, file), "SSL_CERT_DIR": trusted.get(folder, folder)}
    request = run([SERVICE_WORD], token_env=standin.issue_token("acme"), env=env)
    dial = run(_chain_pins(faults.servers["good"].port), token_env=standin.issue_token("acme"), env=env)
    if trusts:
        assert request.stdout == UNKNOWN_TAIL
        assert dial.returncode == 0 and dial.stdout.startswith("pin "), dial.stdout
    else:
        # No root at all: the chain leads to no trusted root.
        for r in (request, dial):
            assert r.returncode == 1
            assert r.stdout.startswith(TRUST + standin.base_url("acme") + ", error: "), r.stdout


# ---------------------------------------------------------------- proxy passwords

PASSWORD = "s3cr3t@Pa55"
USER = f"alice:{quote(PASSWORD, safe='')}"


class AuthProxy:
    """An HTTP proxy on loopback that answers every request 407."""

    def __init__(self):
        self.sock, self.port = tf.listening_socket()
        self.heads = []
        threading.Thread(target=tf.accept_each, args=(self.sock, self._answer), daemon=True).start()

    def _answer(self, conn):
        with conn:
            self.heads.append(tf.read_head(conn))
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n")

    def stop(self):
        self.sock.close()


@pytest.fixture(scope="module")
def auth_proxy():
    made = AuthProxy()
    yield made
    made.stop()


PROXY_VARIABLES = ["http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]
# The shapes of a proxy URL with credentials: "{port}" is the dead port or the 407 proxy's.
PROXY_URLS = {
    "valid": "http://" + USER + "@127.0.0.1:{port}",
    "bare @ in the password": "http://alice:" + PASSWORD + "@127.0.0.1:{port}",
    "no scheme": USER + "@127.0.0.1:{port}",
    "bad port": "http://" + USER + "@127.0.0.1:99999",
    "unknown scheme": "bogus://" + USER + "@127.0.0.1:{port}",
    "no host": "http://" + USER + "@:{port}",
    "unclosed bracket": "http://" + USER + "@[::1:{port}",
}


@pytest.mark.parametrize("shape", PROXY_URLS)
@pytest.mark.parametrize("variable", PROXY_VARIABLES)
@pytest.mark.parametrize("target", ["dead port", "407 proxy"])
def test_no_line_holds_a_proxy_password(standin, run, auth_proxy, target, variable, shape):
    port = tf.closed_port() if target == "dead port" else auth_proxy.port
    url = PROXY_URLS[shape].format(port=port)
    env = {variable: url}
    token = standin.issue_token("acme")
    request = run([SERVICE_WORD], token_env=token, env=env, timeout=60)
    # The service directly, the domain through the proxy.
    dial = run(["pin", "-api", "api1.localhost", "-getCertChainPins", "-port", tf.closed_port()],
               token_env=token, env={**env, "no_proxy": "admin-acme.localhost"}, timeout=60)
    for r in (request, dial):
        for secret in (PASSWORD, quote(PASSWORD, safe="")):
            assert secret not in r.stdout + r.stderr, (r.stdout, r.stderr)
    # libcurl takes no upper case HTTP_PROXY, and no http_proxy for https.
    if variable.lower() != "http_proxy":
        assert request.returncode == 1 and request.stdout != UNKNOWN_TAIL
        assert dial.returncode == 1


def test_a_quoted_proxy_url_is_masked_not_dropped(standin, run):
    url = "http://" + USER + "@127.0.0.1:99999"
    r = run([SERVICE_WORD], token_env=standin.issue_token("acme"), env={"https_proxy": url})
    assert r.returncode == 1
    assert "http://alice:*****@127.0.0.1:99999" in r.stdout, r.stdout


# ---------------------------------------------------------------- home folder that cannot be written

NOBODY = 65534


@pytest.fixture
def locked_home(standin):
    """A home folder the tool cannot write, with a configuration whose support
    information is due for a refresh. Root writes anywhere, so as root the
    tool runs as nobody, and the folder lies outside pytest's private one."""
    as_root = os.geteuid() == 0
    if as_root and subprocess.run(["true"], user=NOBODY, group=NOBODY, extra_groups=[]).returncode != 0:
        pytest.skip("root cannot run the tool as another user here")
    home = Path(tempfile.mkdtemp(prefix="tolvane-ro-home-"))
    token = standin.issue_token("acme")
    (home / ".tolvane").write_text(json.dumps({"iac": {"acme": {"atr": {"dev": token}, "st": 1}}, "ppm": {}}))
    shutil.copy(standin.ca_file, home / "ca.pem")
    (home / "new.tok").write_text(standin.issue_token("beta", "m"))
    for path in [home, *home.iterdir()]:
        path.chmod(0o755 if path == home else 0o644)
        if as_root:
            os.chown(path, NOBODY, NOBODY)
    home.chmod(0o555)

    def run(args, lock_file=False):
        if lock_file:
            home.chmod(0o755)
            (home / ".tolvane.lock").touch(0o600)
            if as_root:
                os.chown(home / ".tolvane.lock", NOBODY, NOBODY)
            home.chmod(0o555)
        user = dict(user=NOBODY, group=NOBODY, extra_groups=[]) if as_root else {}
        return subprocess.run(_argv(args), capture_output=True, text=True, timeout=30, cwd=home,
                              env=tool_env(home, str(home / "ca.pem")), **user)

    yield home, run
    home.chmod(0o755)
    shutil.rmtree(home)


@pytest.mark.parametrize("args,lock_file,stdout", [
    ([SERVICE_WORD], False, "WARNING: Cannot get support information: {save}\n" + UNKNOWN_TAIL),
    (["init", "new.tok"], False, "{save}\n"),
    (["init", "new.tok"], True, "{save}\n"),
])
def test_home_that_cannot_be_written(locked_home, args, lock_file, stdout):
    home, run = locked_home
    r = run(args, lock_file=lock_file)
    save = f"error writing file {home}/.tolvane, error: open {home}/.tolvane: permission denied"
    # An existing lock file is opened for reading and locked all the same.
    lock = "" if lock_file else (f"WARNING: cannot lock the configuration file, open {home}/.tolvane.lock: "
                                 "permission denied\n")
    assert r.stderr == lock
    assert r.stdout == stdout.format(save=save)
    assert r.returncode == 1
