"""Certificates made by openssl at test time and small TLS servers on loopback,
for the tests of certificate inspection, pinning and API domains.

Host names are under .localhost; the tool and the stand-in both map those to
127.0.0.1. Each leaf names its hosts explicitly (OpenSSL ignores *.localhost).
"""

import base64
import datetime
import hashlib
import os
import socket
import ssl
import subprocess
import threading
from pathlib import Path

KEY_SPECS = {
    "rsa1024": "rsa:1024",
    "rsa2048": "rsa:2048",
    "rsa3072": "rsa:3072",
    "rsa4096": "rsa:4096",
    "p256": "ec -pkeyopt ec_paramgen_curve:P-256",
    "p384": "ec -pkeyopt ec_paramgen_curve:P-384",
    "p521": "ec -pkeyopt ec_paramgen_curve:P-521",
    "ed25519": "ed25519",
}
# Key layouts the iOS pinning frameworks take.
SUPPORTED = {"rsa2048", "rsa3072", "rsa4096", "p256", "p384"}
SUPPORT_WARNING = ("Certificate not compatible with iOS pinning frameworks (only RSA2048, RSA3072, "
                   "RSA4096, ECSDASecp256r1, ECSDASecp384r1 supported)")


def openssl(*args, input=None) -> bytes:
    return subprocess.run(["openssl", *args], input=input, capture_output=True, check=True).stdout


def openssl_pin(cert: Path) -> str:
    """The pin as the openssl pipeline derives it."""
    pub = openssl("x509", "-in", str(cert), "-pubkey", "-noout")
    der = openssl("pkey", "-pubin", "-outform", "der", input=pub)
    digest = openssl("dgst", "-sha256", "-binary", input=der)
    return base64.b64encode(digest).decode()


def subject_rfc2253(cert: Path) -> str:
    out = openssl("x509", "-in", str(cert), "-noout", "-subject", "-nameopt", "RFC2253").decode()
    return out.strip().split("=", 1)[1]


def expiry_date(cert: Path) -> str:
    out = openssl("x509", "-in", str(cert), "-noout", "-enddate", "-dateopt", "iso_8601").decode()
    return out.strip().split("=", 1)[1][:10]


class PKI:
    """A root, an intermediate signed by it, and leaves signed by the intermediate;
    plus a second root that nobody trusts. Files already in the folder are
    taken as they are, so parallel workers can share one made under a lock."""

    def __init__(self, directory: Path):
        self.dir = Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.root = self._self_signed("root", "/O=Tolvane Test/CN=Pin Test Root CA")
        self.intermediate = self._signed("intermediate", "/O=Tolvane Test/CN=Pin Test Intermediate CA",
                                         self.root, ca=True, key_spec=KEY_SPECS["p384"])
        self.unknown_root = self._self_signed("unknown-root", "/CN=Unknown Root CA")

    def _key(self, name: str, key_spec: str) -> Path:
        key = self.dir / f"{name}.key"
        if not key.exists():
            openssl("genpkey", *self._genpkey_args(key_spec), "-out", str(key))
        return key

    @staticmethod
    def _genpkey_args(spec: str) -> list:
        if spec.startswith("rsa:"):
            return ["-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{spec[4:]}"]
        if spec.startswith("ec "):
            return ["-algorithm", "EC", *spec.split()[1:]]
        return ["-algorithm", spec]

    def _self_signed(self, name: str, subject: str) -> dict:
        key = self._key(name, "ec -pkeyopt ec_paramgen_curve:P-256")
        cert = self.dir / f"{name}.pem"
        if not cert.exists():
            openssl("req", "-x509", "-new", "-key", str(key), "-out", str(cert), "-days", "30",
                    "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        return {"name": name, "cert": cert, "key": key}

    def _signed(self, name: str, subject: str, issuer: dict, ca=False, hosts=(), key_spec="rsa:2048",
                days="20") -> dict:
        key = self._key(name, key_spec)
        csr = self.dir / f"{name}.csr"
        cert = self.dir / f"{name}.pem"
        if cert.exists():
            return {"name": name, "cert": cert, "key": key, "issuer": issuer}
        openssl("req", "-new", "-key", str(key), "-out", str(csr), "-subj", subject)
        ext = self.dir / f"{name}.ext"
        if ca:
            ext.write_text("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
        else:
            ext.write_text("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                           "subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
        if days == "expired":
            self._sign_expired(csr, issuer, cert, ext)
        else:
            openssl("x509", "-req", "-in", str(csr), "-CA", str(issuer["cert"]), "-CAkey", str(issuer["key"]),
                    "-CAcreateserial", "-out", str(cert), "-days", days, "-extfile", str(ext))
        return {"name": name, "cert": cert, "key": key, "issuer": issuer}

    def _sign_expired(self, csr: Path, issuer: dict, cert: Path, ext: Path):
        """Valid from two days ago until yesterday. `openssl ca` takes both
        dates; newer openssl refuses `x509 -days -1` (an end before the start)."""
        work = self.dir / f"{cert.stem}-ca"
        work.mkdir(exist_ok=True)
        (work / "index.txt").write_text("")
        (work / "serial").write_text("1000\n")
        config = work / "ca.cnf"
        config.write_text("[ca]\ndefault_ca = tv\n"
                          f"[tv]\ndatabase = {work}/index.txt\nnew_certs_dir = {work}\nserial = {work}/serial\n"
                          "default_md = sha256\npolicy = any\npreserve = yes\nunique_subject = no\n"
                          "[any]\norganizationName = optional\ncommonName = optional\n")
        now = datetime.datetime.now(datetime.timezone.utc)
        stamp = lambda t: t.strftime("%Y%m%d%H%M%SZ")
        openssl("ca", "-batch", "-notext", "-config", str(config), "-cert", str(issuer["cert"]),
                "-keyfile", str(issuer["key"]), "-in", str(csr), "-out", str(cert), "-extfile", str(ext),
                "-startdate", stamp(now - datetime.timedelta(days=2)),
                "-enddate", stamp(now - datetime.timedelta(days=1)))

    def leaf(self, name: str, hosts, key_spec="rsa:2048", expired=False, issuer=None) -> dict:
        """A server certificate for `hosts`; its chain file holds leaf and issuer."""
        issuer = issuer or self.intermediate
        leaf = self._signed(name, f"/O=Tolvane Test/CN={hosts[0]}", issuer, hosts=hosts,
                            key_spec=key_spec, days="expired" if expired else "20")
        chain = self.dir / f"{name}-chain.pem"
        if not chain.exists():
            chain.write_bytes(leaf["cert"].read_bytes() + issuer["cert"].read_bytes())
        leaf["chain"] = chain
        return leaf

    def leaf_signed_by_unknown_root(self, name: str, hosts) -> dict:
        return self.leaf(name, hosts, issuer=self.unknown_root)

    def bundle(self, *extra_pem_files) -> Path:
        """A trust store file holding the test root and the given CA files."""
        # Per process: the extra files (a stand-in's CA) differ between workers.
        path = self.dir / f"bundle-{os.getpid()}-{len(extra_pem_files)}.pem"
        data = self.root["cert"].read_bytes()
        for f in extra_pem_files:
            data += Path(f).read_bytes()
        path.write_bytes(data)
        return path


def read_head(sock) -> bytes:
    """What arrives up to the blank line after the headers (less when the peer stops)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def listening_socket(reuse_address=False):
    """A TCP socket listening on 127.0.0.1 at a free port, and that port."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if reuse_address:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    return sock, sock.getsockname()[1]


def accept_each(sock, handle, running=lambda: True):
    """Hands each accepted connection to `handle` on a thread of its own, until the socket closes."""
    while running():
        try:
            conn, _ = sock.accept()
        except OSError:
            return
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


class TLSServer:
    """Serves HTTPS on 127.0.0.1 with a given chain; every request gets `response`
    (bytes of a whole HTTP reply). Counts completed handshakes."""

    def __init__(self, chain: Path, key: Path, response: bytes = None):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        # Weak test keys (RSA 1024) must still be served.
        self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
        self.context.load_cert_chain(str(chain), str(key))
        self.response = response or http_reply(200, b"ok")
        self.sock, self.port = listening_socket(reuse_address=True)
        self.handshakes = 0
        self._lock = threading.Lock()
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        accept_each(self.sock, self._handle, lambda: not self._stop)

    def _handle(self, conn):
        conn.settimeout(5)
        try:
            tls = self.context.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            conn.close()
            return
        with self._lock:
            self.handshakes += 1
        try:
            data = read_head(tls)
            if data:
                tls.sendall(self.response)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def stop(self):
        self._stop = True
        self.sock.close()


class SilentServer:
    """Accepts TCP connections and never answers."""

    def __init__(self):
        self.sock, self.port = listening_socket()

    def stop(self):
        self.sock.close()


class ConnectProxy:
    """An HTTP proxy on 127.0.0.1 that only tunnels (CONNECT), to loopback
    whatever the name; `.targets` lists each CONNECT's host:port in order."""

    def __init__(self):
        self.sock, self.port = listening_socket()
        self.url = f"http://127.0.0.1:{self.port}"
        self.targets = []
        threading.Thread(target=accept_each, args=(self.sock, self._tunnel), daemon=True).start()

    def _tunnel(self, conn):
        with conn:
            head = read_head(conn)
            if b"\r\n\r\n" not in head:
                return
            method, target = head.split(b" ")[:2]
            if method != b"CONNECT":
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            self.targets.append(target.decode())
            try:
                upstream = socket.create_connection(("127.0.0.1", int(target.rsplit(b":", 1)[1])), timeout=5)
            except OSError:
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            with upstream:
                threading.Thread(target=self._pump, args=(upstream, conn), daemon=True).start()
                self._pump(conn, upstream)

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def stop(self):
        self.sock.close()


def http_reply(status: int, body: bytes = b"", headers=None) -> bytes:
    reason = {200: "OK", 302: "Found", 301: "Moved Permanently", 404: "Not Found"}.get(status, "X")
    lines = [f"HTTP/1.1 {status} {reason}", f"Content-Length: {len(body)}", "Connection: close"]
    lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def closed_port() -> int:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def spki_pin_of_der_cert(der: bytes) -> str:
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    cert = x509.load_der_x509_certificate(der)
    spki = cert.public_key().public_bytes(serialization.Encoding.DER,
                                          serialization.PublicFormat.SubjectPublicKeyInfo)
    return base64.b64encode(hashlib.sha256(spki).digest()).decode()
