#!/usr/bin/python3
"""Stand-in for the Tolvane administration and onboarding service.

Serves HTTPS on 127.0.0.1 for the e2e tests of the tolvane tool. Every account
host is named admin-<account>.localhost; libcurl resolves *.localhost to
loopback, and the server certificate lists each host explicitly because
OpenSSL does not honour *.localhost wildcards.

Used in-process by the pytest harness (see conftest.py) or standalone:

    python3 tests/e2e/standin.py --port 8443 --ca-out /tmp/standin-ca.pem

Test-side API, in short (issue tokens after start(), the port is in their url):
  issue_token / craft_token            management tokens (craft: any header/claims)
  set_password / clear_password / rotate_session_key / revoke / login_entry
  reset_code(token)                    the last e-mailed reset code
  add_onboarding_code(account, roles)  codes for `tolvane init`; onboarding_domain
  requests, requests_to(path), connections, emails
  set_reply(method, path, status, body, times)   canned replies before any check
  latest_version, upgrade_message, set_support(account, lines)

New endpoints are added with Standin.add_route(); see install_core_routes()
for the pattern. Per-feature account state goes in Account.data.
"""

import argparse
import atexit
import base64
import datetime
import hashlib
import hmac
import http.client
import http.server
import ipaddress
import json
import os
import queue
import re
import secrets
import signal
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Callable, Optional

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
from jwcrypto import jwe, jwk

def _project_version() -> str:
    """The tool's version, from its one source: the CMake project version."""
    cmake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(cmake, encoding="utf-8") as f:
        return re.search(r"^project\(tolvane VERSION ([0-9.]+)", f.read(), re.M).group(1)


TOOL_VERSION = _project_version()
DEFAULT_ACCOUNTS = ("acme", "beta", "demo")
ONBOARDING_HOST_LABEL = "onboard"
TOKEN_LIFETIME = 90 * 24 * 3600
SESSION_LIFETIME = 8 * 3600
RESET_CODE_INTERVAL = 60
RESET_CODE_LIFETIME = 15 * 60
DEFAULT_UPGRADE_MESSAGE = "a newer version of the tolvane tool is available, please upgrade"

# Route credential policies.
AUTH_NONE = "none"   # no credential (onboarding)
AUTH_BARE = "bare"   # bare token accepted even when password protected
AUTH_PPAT = "ppat"   # only a verified password-protected access token
AUTH_FULL = "full"   # PPAT when a password is set, else the bare token

ROLE_LETTERS = (("s", "support"), ("m", "admin"), ("l", "delegate"),
                ("e", "pentest"), ("a", "automation"))


# ---------------------------------------------------------------- encodings

def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def sha256(data: bytes) -> bytes:
    return hashlib.sha256(data).digest()


def token_key(token: str) -> str:
    """Index of a token's password state; also the kid of its PPATs."""
    return b64(sha256(token.encode()))


def salted_password_hash(password: str, salt: str) -> bytes:
    return sha256(password.encode() + salt.encode())


def password_proof(salted_hash: bytes, public_key_pem: str) -> str:
    return b64(hmac.new(salted_hash, public_key_pem.encode(), hashlib.sha256).digest())


def endpoint_hash(method: str, path: str) -> str:
    return b64(sha256(f"{method} {path}".encode()))


def role_name(rls: str) -> str:
    for letter, name in ROLE_LETTERS:
        if letter in rls:
            return name
    return "dev"


def json_bytes(value) -> bytes:
    return json.dumps(value, separators=(",", ":")).encode()


# ---------------------------------------------------------------- certificates

class CertificateAuthority:
    """Throwaway CA that signs the server certificate."""

    def __init__(self):
        self.key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "tolvane stand-in test CA")])
        now = datetime.datetime.now(datetime.timezone.utc)
        self.cert = (
            x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(self.key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(
                digital_signature=True, key_cert_sign=True, crl_sign=True,
                content_commitment=False, key_encipherment=False, data_encipherment=False,
                key_agreement=False, encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(self.key.public_key()),
                           critical=False)
            .sign(self.key, hashes.SHA256())
        )

    def pem(self) -> bytes:
        return self.cert.public_bytes(serialization.Encoding.PEM)

    def issue_server_cert(self, dns_names) -> tuple:
        """(certificate PEM, private key PEM) for the given host names and 127.0.0.1."""
        key = ec.generate_private_key(ec.SECP256R1())
        now = datetime.datetime.now(datetime.timezone.utc)
        names = [x509.DNSName(n) for n in dns_names]
        names.append(x509.IPAddress(ipaddress.ip_address("127.0.0.1")))
        cert = (
            x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
            .issuer_name(self.cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.SubjectAlternativeName(names), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(self.key.public_key()),
                           critical=False)
            .sign(self.key, hashes.SHA256())
        )
        key_pem = key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption())
        return cert.public_bytes(serialization.Encoding.PEM), key_pem


class RSAKeyPool:
    """2048-bit session keys. Each takes a good fraction of a second to make, so
    a fixed few are handed out in turn: consecutive keys differ, and a key is
    never handed out again right after the one it replaces. Given `keys`, those
    are the few; otherwise `size` are made in the background."""

    def __init__(self, size=12, keys=None):
        self._cond = threading.Condition()
        self._keys = list(keys or [])
        self._size = max(size, len(self._keys))
        self._next = 0
        self._stop = threading.Event()
        self._thread = None
        if len(self._keys) < self._size:
            self._thread = threading.Thread(target=self._fill, name="rsa-key-pool", daemon=True)
            self._thread.start()
            # A daemon thread still inside OpenSSL at interpreter exit can crash the process.
            atexit.register(self.stop)

    def _fill(self):
        while not self._stop.is_set() and len(self._keys) < self._size:
            key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
            with self._cond:
                self._keys.append(key)
                self._cond.notify_all()

    def take(self, avoid=None):
        with self._cond:
            # Two keys are enough to hand out different ones in turn.
            while len(self._keys) < 2:
                if self._thread is None or not self._thread.is_alive():
                    self._keys.append(rsa.generate_private_key(public_exponent=65537, key_size=2048))
                else:
                    self._cond.wait(0.2)
            key = self._keys[self._next % len(self._keys)]
            self._next = (self._next + 1) % len(self._keys)
            if key is avoid:
                key = self._keys[self._next]
                self._next = (self._next + 1) % len(self._keys)
            return key

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join()


# ---------------------------------------------------------------- service state

@dataclass
class TokenState:
    token: str
    account: str
    claims: dict
    key: str                           # token key (kid of its PPATs)
    salt: str
    salted_hash: Optional[bytes] = None
    require_password: bool = False
    revoked: bool = False
    soft_expiry: int = 0
    session_key: Optional[rsa.RSAPrivateKey] = None
    previous_session_key: Optional[rsa.RSAPrivateKey] = None  # a new session's key differs
    reset_code: Optional[bytes] = None
    reset_code_time: float = 0.0       # when the last code was requested

    @property
    def rls(self) -> str:
        value = self.claims.get("rls")
        return value if isinstance(value, str) else ""

    @property
    def role(self) -> str:
        return role_name(self.rls)

    @property
    def email(self) -> str:
        value = self.claims.get("eml")
        return value if isinstance(value, str) else ""

    @property
    def password_set(self) -> bool:
        return self.salted_hash is not None

    def expired(self, now: float) -> bool:
        exp = self.claims.get("exp")
        return isinstance(exp, (int, float)) and exp < now


@dataclass
class OnboardingCode:
    code: str
    account: str
    user: str
    email: str
    recovery_pin: str
    roles: list                        # [(rls, require_password)]
    expired: bool = False
    tokens: list = field(default_factory=list)   # TokenState, once exchanged
    passwords_set: bool = False

    @property
    def code_hash(self) -> str:
        return b64(sha256(self.code.encode()))

    @property
    def passwords_key(self) -> bytes:
        return sha256(self.code.encode() + self.account.encode())


@dataclass
class Account:
    name: str
    support: list
    onboarding_codes: list = field(default_factory=list)
    recovery_requests: list = field(default_factory=list)   # dicts: email, pin, matched
    # Free-form per-feature state for later endpoints (apis, registrations, ...).
    data: dict = field(default_factory=dict)


@dataclass
class PPATCheck:
    ok: bool
    reason: str = ""
    header: Optional[dict] = None
    claims: Optional[dict] = None
    plaintext: Optional[bytes] = None
    token: Optional[TokenState] = None


@dataclass
class RequestRecord:
    conn_id: int
    method: str
    path: str                          # as sent, with any query
    host: str
    headers: list                      # [(name, value)] as received
    body: bytes
    has_body: bool                     # a Content-Length or chunked body was sent
    credential: str = "none"           # none | token | ppat | other
    token: Optional[TokenState] = None
    ppat: Optional[PPATCheck] = None
    status: int = 0
    reply: bytes = b""

    def header(self, name: str) -> Optional[str]:
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    @property
    def path_only(self) -> str:
        return self.path.split("?", 1)[0]

    def json(self):
        return json.loads(self.body)


@dataclass
class Reply:
    status: int
    body: bytes = b""
    headers: dict = field(default_factory=dict)


def reply(status: int, body=None, headers=None) -> Reply:
    """Reply from a handler; body may be None, bytes, str or a JSON value."""
    hdrs = dict(headers or {})
    if body is None:
        data = b""
    elif isinstance(body, bytes):
        data = body
    elif isinstance(body, str):
        data = body.encode()
    else:
        data = json_bytes(body)
        hdrs.setdefault("Content-Type", "application/json")
    return Reply(status, data, hdrs)


def error_reply(status: int, message: str) -> Reply:
    return reply(status, {"Message": message})


@dataclass
class Call:
    """What a route handler sees of one request."""
    svc: "Standin"
    record: RequestRecord
    params: dict
    query: dict
    token: Optional[TokenState]
    account: Optional[Account]

    @property
    def body(self) -> bytes:
        return self.record.body

    def json(self):
        return json.loads(self.record.body)


@dataclass
class Route:
    method: str
    pattern: str
    regex: re.Pattern
    handler: Callable
    auth: str


def compile_pattern(pattern: str) -> re.Pattern:
    """'/apis/{domain}/' -> regex with named groups, one path segment each."""
    parts = re.split(r"(\{\w+\})", pattern)
    rx = "".join(f"(?P<{p[1:-1]}>[^/]+)" if p.startswith("{") else re.escape(p) for p in parts)
    return re.compile(rx + r"\Z")


# ---------------------------------------------------------------- the service

class Standin:
    def __init__(self, accounts=DEFAULT_ACCOUNTS, port=0, ca_out=None, bind="127.0.0.1",
                 strict_headers=True, session_keys=None):
        self._lock = threading.RLock()
        self._bind = bind
        self._requested_port = port
        self._initial_accounts = tuple(accounts)
        self.secret = secrets.token_bytes(32)
        self.strict_headers = strict_headers
        self.routes: list = []
        self._keys = RSAKeyPool(keys=session_keys)
        self._tmpdir = tempfile.TemporaryDirectory(prefix="tolvane-standin-")
        self.ca = CertificateAuthority()
        self.ca_file = ca_out or os.path.join(self._tmpdir.name, "ca.pem")
        with open(self.ca_file, "wb") as f:
            f.write(self.ca.pem())
        self._cert_hosts: set = set()
        self._ssl = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._server = None
        self._thread = None
        self.port = 0
        self._reset_state()
        install_core_routes(self)

    # ---- lifecycle

    def start(self) -> "Standin":
        self._server = _HTTPSServer((self._bind, self._requested_port), _Handler, self)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        name="standin", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
        self._keys.stop()
        self._tmpdir.cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def reset(self):
        """Back to the state right after start (accounts, no tokens, empty logs)."""
        with self._lock:
            self._reset_state()

    def _reset_state(self):
        self.accounts: dict = {}
        self.tokens: dict = {}           # token string -> TokenState
        self._by_key: dict = {}          # token key -> TokenState
        self.requests: list = []
        self.emails: list = []           # dicts: to, kind, account, ...
        self.handshakes = 0
        self.handshake_failures: list = []
        self._conn_seq = 0
        self._forced: dict = {}          # (method, path) -> [Reply, remaining or None]
        self.latest_version = TOOL_VERSION
        self.upgrade_message = DEFAULT_UPGRADE_MESSAGE
        self.session_lifetime = SESSION_LIFETIME
        self.reset_code_interval = RESET_CODE_INTERVAL
        self.reset_code_lifetime = RESET_CODE_LIFETIME
        for name in self._initial_accounts:
            self.add_account(name)

    # ---- addresses

    def domain(self, account: str) -> str:
        """The `url` claim of the account's tokens."""
        return f"{account}.localhost:{self.port}"

    def base_url(self, account: str) -> str:
        return f"https://admin-{self.domain(account)}"

    @property
    def onboarding_domain(self) -> str:
        """Third argument of `tolvane init` to reach this stand-in."""
        return self.domain(ONBOARDING_HOST_LABEL)

    @property
    def connections(self) -> int:
        """TLS connections accepted (completed handshakes)."""
        return self.handshakes

    # ---- accounts

    def add_account(self, name: str, support=None) -> Account:
        with self._lock:
            if name not in self.accounts:
                lines = support if support is not None else [
                    f"Tolvane support for account {name}", "email: support@tolvane.example"]
                self.accounts[name] = Account(name=name, support=list(lines))
                self._ensure_cert({name})
            return self.accounts[name]

    def account(self, name: str) -> Account:
        return self.accounts[name]

    def set_support(self, account: str, lines):
        self.add_account(account).support = list(lines)

    def _ensure_cert(self, accounts):
        hosts = {f"admin-{a}.localhost" for a in accounts} | {
            f"admin-{ONBOARDING_HOST_LABEL}.localhost", "localhost"}
        if hosts <= self._cert_hosts:
            return
        self._cert_hosts |= hosts
        cert_pem, key_pem = self.ca.issue_server_cert(sorted(self._cert_hosts))
        cert_path = os.path.join(self._tmpdir.name, "server.pem")
        key_path = os.path.join(self._tmpdir.name, "server.key")
        with open(cert_path, "wb") as f:
            f.write(cert_pem)
        with open(key_path, "wb") as f:
            f.write(key_pem)
        # Takes effect for new connections.
        self._ssl.load_cert_chain(cert_path, key_path)

    # ---- tokens

    def craft_token(self, claims: dict, header=None, signature=None, register=False,
                    raw_header: Optional[str] = None, raw_payload: Optional[str] = None) -> str:
        """Any JWT: header defaults to HS256; signed with the service secret unless
        `signature` (bytes) is given. With register=True the service accepts it."""
        hdr = raw_header if raw_header is not None else json.dumps(
            header if header is not None else {"alg": "HS256", "typ": "JWT"},
            separators=(",", ":"))
        payload = raw_payload if raw_payload is not None else json.dumps(claims, separators=(",", ":"))
        signing_input = f"{b64url(hdr.encode())}.{b64url(payload.encode())}"
        if signature is None:
            signature = hmac.new(self.secret, signing_input.encode(), hashlib.sha256).digest()
        token = f"{signing_input}.{b64url(signature)}"
        if register:
            account = claims.get("cst") if isinstance(claims.get("cst"), str) else ""
            if account:
                self.add_account(account)
            self._register(token, account, claims)
        return token

    def issue_token(self, account: str, rls: str = "", user=None, email=None, exp=None,
                    password: Optional[str] = None, require_password: bool = False,
                    **extra_claims) -> str:
        self.add_account(account)
        claims = {
            "iss": "tolvane",
            "exp": int(time.time()) + TOKEN_LIFETIME if exp is None else exp,
            "cst": account,
            "usr": user if user is not None else f"{role_name(rls)}-user",
            "eml": email if email is not None else f"{role_name(rls)}-user@{account}.example",
            "rls": rls,
            "url": self.domain(account),
            "jti": b64url(secrets.token_bytes(9)),   # keeps equal-looking tokens distinct
        }
        claims.update(extra_claims)
        token = self.craft_token(claims, register=True)
        state = self.tokens[token]
        state.require_password = require_password
        if password is not None:
            self.set_password(token, password)
        return token

    def _register(self, token: str, account: str, claims: dict) -> TokenState:
        with self._lock:
            state = TokenState(token=token, account=account, claims=dict(claims),
                               key=token_key(token), salt=b64(secrets.token_bytes(12)))
            self.tokens[token] = state
            self._by_key[state.key] = state
            return state

    def token_state(self, token: str) -> TokenState:
        return self.tokens[token]

    def public_key_pem(self, token: str) -> str:
        with self._lock:
            return self._public_pem(self.tokens[token])

    def _session_key(self, state: TokenState):
        if state.session_key is None:
            state.session_key = self._keys.take(avoid=state.previous_session_key)
        return state.session_key

    @staticmethod
    def _end_session(state: TokenState):
        if state.session_key is not None:
            state.previous_session_key = state.session_key
        state.session_key = None

    def _public_pem(self, state: TokenState) -> str:
        return self._session_key(state).public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.PKCS1).decode()

    def set_password(self, token: str, password: str):
        with self._lock:
            state = self.tokens[token]
            self._set_salted_hash(state, salted_password_hash(password, state.salt))

    def clear_password(self, token: str):
        with self._lock:
            self._set_salted_hash(self.tokens[token], None)

    def _set_salted_hash(self, state: TokenState, salted_hash: Optional[bytes]):
        # A new password starts a new session: old proofs must stop working.
        state.salted_hash = salted_hash
        self._end_session(state)
        if salted_hash is not None:
            state.require_password = False
            state.soft_expiry = int(time.time()) + self.session_lifetime
        else:
            state.soft_expiry = 0

    def rotate_session_key(self, token: str):
        with self._lock:
            self._end_session(self.tokens[token])

    def revoke(self, token: str):
        with self._lock:
            self.tokens[token].revoked = True

    def login_entry(self, token: str, password: str) -> tuple:
        """(token key, ppm entry) for a configuration already logged in with `password`."""
        with self._lock:
            state = self.tokens[token]
            pem = self._public_pem(state)
            proof = password_proof(salted_password_hash(password, state.salt), pem)
            return state.key, {"pubk": pem, "sphp": proof}

    def reset_code(self, token: str, urlsafe: bool = True) -> Optional[str]:
        """The last reset code sent for the token, as the user would receive it."""
        code = self.tokens[token].reset_code
        if code is None:
            return None
        return b64url(code) if urlsafe else b64(code)

    # ---- onboarding

    def add_onboarding_code(self, account: str, roles=(("", False),), user="new-user",
                            email=None, recovery_pin=None, code=None,
                            expired=False) -> str:
        """An onboarding code for `account`; roles lists (rls, require_password) per token."""
        with self._lock:
            acct = self.add_account(account)
            entry = OnboardingCode(
                code=code or b64url(secrets.token_bytes(18)), account=account, user=user,
                email=email or f"{user}@{account}.example",
                recovery_pin=recovery_pin or f"{secrets.randbelow(10**6):06d}",
                roles=list(roles), expired=expired)
            acct.onboarding_codes.append(entry)
            return entry.code

    def onboarding(self, code: str) -> OnboardingCode:
        for acct in self.accounts.values():
            for entry in acct.onboarding_codes:
                if entry.code == code:
                    return entry
        raise KeyError(code)

    # ---- test control

    def set_reply(self, method: str, path: str, status: int, body=None, times: Optional[int] = 1,
                  headers=None):
        """Force the next `times` replies (None: all) to method+path (query ignored),
        before any credential check; works for paths without a route too."""
        with self._lock:
            self._forced[(method, path)] = [reply(status, body, headers), times]

    def clear_replies(self):
        with self._lock:
            self._forced.clear()

    def requests_to(self, path: Optional[str] = None, method: Optional[str] = None) -> list:
        with self._lock:
            return [r for r in self.requests
                    if (path is None or r.path_only == path) and (method is None or r.method == method)]

    def clear_requests(self):
        with self._lock:
            self.requests.clear()

    def add_route(self, method: str, pattern: str, handler: Callable,
                  auth: str = AUTH_FULL) -> Route:
        """handler(call: Call) -> Reply. Later routes with the same method and pattern win.
        Routes survive reset()."""
        route = Route(method, pattern, compile_pattern(pattern), handler, auth)
        with self._lock:
            self.routes.insert(0, route)
        return route

    def remove_route(self, route: Route):
        with self._lock:
            self.routes.remove(route)

    # ---- request processing

    def _next_conn_id(self) -> int:
        with self._lock:
            self._conn_seq += 1
            self.handshakes += 1
            return self._conn_seq

    def handle(self, record: RequestRecord) -> Reply:
        with self._lock:
            self.requests.append(record)
            result = self._dispatch(record)
            record.status = result.status
            record.reply = result.body
            return result

    def _dispatch(self, record: RequestRecord) -> Reply:
        token, ppat = self._identify(record)
        record.token, record.ppat = token, ppat

        if self.strict_headers:
            if record.header("Tolvane-Cli-Version") != TOOL_VERSION:
                return error_reply(400, "missing or wrong Tolvane-CLI-Version header")
            if record.header("Content-Type") != "application/json":
                return error_reply(400, "missing or wrong Content-Type header")

        forced = self._forced.get((record.method, record.path_only))
        if forced:
            canned, remaining = forced
            if remaining is not None:
                forced[1] = remaining - 1
                if forced[1] <= 0:
                    del self._forced[(record.method, record.path_only)]
            return canned

        path, _, query = record.path.partition("?")
        for route in self.routes:
            match = route.regex.match(path)
            if route.method == record.method and match:
                break
        else:
            return error_reply(404, "no such endpoint")

        refusal = self._authorise(route.auth, record, token, ppat)
        if refusal:
            return refusal
        call = Call(svc=self, record=record,
                    params={k: urllib.parse.unquote(v) for k, v in match.groupdict().items()},
                    query=dict(urllib.parse.parse_qsl(query, keep_blank_values=True)),
                    token=token,
                    account=self.accounts.get(token.account) if token else None)
        return route.handler(call)

    def _identify(self, record: RequestRecord):
        """Who the credential names, and the PPAT check result if it is one."""
        auth = record.header("Authorization")
        if auth is None:
            record.credential = "none"
            return None, None
        if not auth.startswith("Bearer "):
            record.credential = "other"
            return None, None
        cred = auth[len("Bearer "):]
        parts = cred.split(".")
        if len(parts) == 5:
            record.credential = "ppat"
            check = self._check_ppat(cred, record)
            return check.token, check
        record.credential = "token" if len(parts) == 3 else "other"
        return self.tokens.get(cred), None

    def _check_ppat(self, ppat: str, record: RequestRecord) -> PPATCheck:
        try:
            header = json.loads(b64url_decode(ppat.split(".")[0]))
        except ValueError as e:
            return PPATCheck(False, f"bad protected header: {e}")
        state = self._by_key.get(header.get("kid")) if isinstance(header, dict) else None
        if state is None:
            return PPATCheck(False, "unknown kid", header=header)
        check = PPATCheck(False, header=header, token=state)
        if set(header) != {"alg", "enc", "kid"}:
            check.reason = f"unexpected header fields {sorted(header)}"
            return check
        if header["alg"] != "RSA-OAEP" or header["enc"] != "A128GCM":
            check.reason = f"wrong algorithms {header['alg']}/{header['enc']}"
            return check
        try:
            token = jwe.JWE()
            token.allowed_algs = ["RSA-OAEP", "A128GCM"]
            token.deserialize(ppat, key=jwk.JWK.from_pyca(self._session_key(state)))
            check.plaintext = token.payload
            claims = json.loads(check.plaintext)
        except Exception as e:  # jwcrypto raises several unrelated types
            check.reason = f"cannot decrypt: {e!r}"
            return check
        check.claims = claims
        check.reason = self._ppat_claims_problem(claims, state, record)
        check.ok = check.reason == ""
        return check

    def _ppat_claims_problem(self, claims, state: TokenState, record: RequestRecord) -> str:
        if not isinstance(claims, dict):
            return "claims are not an object"
        allowed = {"managementToken", "saltedPasswordHashProof", "endpointHash", "bodyHash"}
        if not set(claims) <= allowed:
            return f"unexpected claims {sorted(set(claims) - allowed)}"
        if claims.get("managementToken") != state.token:
            return "managementToken does not match kid"
        if state.salted_hash is None:
            return "no password set for token"
        if claims.get("saltedPasswordHashProof") != password_proof(state.salted_hash,
                                                                   self._public_pem(state)):
            return "saltedPasswordHashProof mismatch"
        if claims.get("endpointHash") != endpoint_hash(record.method, record.path):
            return "endpointHash mismatch"
        if "bodyHash" in claims:
            if claims["bodyHash"] != b64(sha256(record.body)):
                return "bodyHash mismatch"
        elif record.body:
            return "bodyHash missing for a request with a body"
        return ""

    def _authorise(self, policy: str, record: RequestRecord, token: Optional[TokenState],
                   ppat: Optional[PPATCheck]) -> Optional[Reply]:
        if policy == AUTH_NONE:
            return None
        if record.credential in ("none", "other"):
            return reply(401)
        if token is None or token.revoked or token.expired(time.time()):
            return reply(403)
        if ppat is not None:
            return None if ppat.ok else reply(403)
        # A bare management token.
        if policy == AUTH_PPAT:
            return reply(403)
        if policy == AUTH_FULL and (token.password_set or token.require_password):
            return reply(401)
        return None

    # ---- handler helpers

    def ppat_status(self, state: TokenState) -> dict:
        status = {}
        if state.password_set:
            status["passwordSet"] = True
        if state.require_password:
            status["requirePassword"] = True
        status["publicKeyPEM"] = self._public_pem(state)
        if state.salt:
            status["passwordSalt"] = state.salt
        status["toolVersion"] = {"latestVersion": self.latest_version,
                                 "upgradeMessage": self.upgrade_message}
        if state.soft_expiry:
            status["softExpiryTime"] = state.soft_expiry
        return status


# ---------------------------------------------------------------- core routes

def install_core_routes(svc: Standin):
    svc.add_route("GET", "/ppat/status/", handle_ppat_status, AUTH_BARE)
    svc.add_route("GET", "/verify-access/", handle_verify_access, AUTH_PPAT)
    svc.add_route("POST", "/ppat/new-session/", handle_new_session, AUTH_PPAT)
    svc.add_route("GET", "/support/", handle_support, AUTH_BARE)
    svc.add_route("POST", "/ppat/request/", handle_reset_code_request, AUTH_BARE)
    svc.add_route("POST", "/ppat/reset/", handle_password_reset, AUTH_BARE)
    svc.add_route("PUT", "/onboarding/", handle_onboarding, AUTH_NONE)


def handle_ppat_status(call: Call) -> Reply:
    return reply(200, call.svc.ppat_status(call.token))


def handle_verify_access(call: Call) -> Reply:
    return reply(200)


def handle_new_session(call: Call) -> Reply:
    call.token.soft_expiry = int(time.time()) + call.svc.session_lifetime
    return reply(200)


def handle_support(call: Call) -> Reply:
    return reply(200, call.account.support if call.account else [])


def handle_reset_code_request(call: Call) -> Reply:
    state, svc = call.token, call.svc
    now = time.time()
    if state.reset_code_time and now - state.reset_code_time < svc.reset_code_interval:
        return reply(429)
    state.reset_code = secrets.token_bytes(32)
    state.reset_code_time = now
    svc.emails.append({"to": state.email, "kind": "reset-code", "account": state.account,
                       "code": b64url(state.reset_code)})
    return reply(200)


def handle_password_reset(call: Call) -> Reply:
    state, svc = call.token, call.svc
    if state.reset_code is None or time.time() - state.reset_code_time > svc.reset_code_lifetime:
        return error_reply(400, "no valid reset code")
    try:
        claims = decrypt_key_wrapped(call.body.decode("ascii"), state.reset_code)
    except Exception:
        return error_reply(400, "cannot decrypt password change")
    if not isinstance(claims, dict) or not set(claims) <= {"saltedPasswordHash"}:
        return error_reply(400, "unexpected password change claims")
    if "saltedPasswordHash" in claims:
        salted = decode_salted_hash(claims["saltedPasswordHash"])
        if salted is None:
            return error_reply(400, "saltedPasswordHash is not a base64 SHA-256 digest")
    else:
        salted = None
    svc._set_salted_hash(state, salted)
    state.reset_code = None   # one use only
    return reply(200)


def decrypt_key_wrapped(compact: str, key: bytes):
    """Payload JSON of a compact A256GCMKW/A256GCM JWE without a kid."""
    header = json.loads(b64url_decode(compact.split(".")[0]))
    if not set(header) <= {"alg", "enc", "iv", "tag"}:
        raise ValueError(f"unexpected header fields {sorted(header)}")
    token = jwe.JWE()
    token.allowed_algs = ["A256GCMKW", "A256GCM"]
    token.deserialize(compact, key=jwk.JWK(kty="oct", k=b64url(key)))
    if token.jose_header.get("alg") != "A256GCMKW" or token.jose_header.get("enc") != "A256GCM":
        raise ValueError("wrong algorithms")
    return json.loads(token.payload)


def decode_salted_hash(text) -> Optional[bytes]:
    if not isinstance(text, str):
        return None
    try:
        raw = base64.b64decode(text, validate=True)
    except ValueError:
        return None
    return raw if len(raw) == 32 and b64(raw) == text else None


def handle_onboarding(call: Call) -> Reply:
    svc = call.svc
    try:
        request = call.json()
    except ValueError:
        return error_reply(400, "body is not JSON")
    if not isinstance(request, dict) or not isinstance(request.get("accountID"), str):
        return error_reply(400, "no accountID")
    account = svc.accounts.get(request["accountID"])

    if "emailRecovery" in request:
        return onboarding_recovery(svc, account, request)
    entry = None
    if account is not None:
        entry = next((c for c in account.onboarding_codes
                      if c.code_hash == request.get("onboardingCodeHash")), None)
    if "initialPasswordsJWE" in request:
        return onboarding_passwords(svc, entry, request["initialPasswordsJWE"])
    if entry is None or entry.expired:
        return reply(200, {"recoveryPIN": "", "requestedAccessTokens": []})
    if not entry.tokens:
        for rls, require_password in entry.roles:
            token = svc.issue_token(entry.account, rls, user=entry.user, email=entry.email,
                                    require_password=require_password)
            entry.tokens.append(svc.tokens[token])
    return reply(200, {
        "recoveryPIN": entry.recovery_pin,
        "requestedAccessTokens": [{
            "accessToken": t.token,
            "isPasswordProtected": t.require_password or t.password_set,
            "requirePassword": t.require_password,
            "passwordSalt": t.salt,
        } for t in entry.tokens],
    })


def onboarding_passwords(svc: Standin, entry: Optional[OnboardingCode], compact) -> Reply:
    if entry is None or entry.expired or not entry.tokens:
        return error_reply(400, "unknown onboarding code")
    try:
        claims = decrypt_key_wrapped(compact, entry.passwords_key)
    except Exception:
        return error_reply(400, "cannot decrypt initial passwords")
    passwords = claims.get("passwords") if isinstance(claims, dict) else None
    if not isinstance(passwords, dict):
        return error_reply(400, "no passwords")
    by_key = {t.key: t for t in entry.tokens}
    hashes_ = {}
    for key, text in passwords.items():
        salted = decode_salted_hash(text)
        if key not in by_key or salted is None:
            return error_reply(400, "bad initial password entry")
        hashes_[key] = salted
    if any(t.require_password and t.key not in hashes_ for t in entry.tokens):
        return error_reply(400, "initial password missing for a token")
    for key, salted in hashes_.items():
        svc._set_salted_hash(by_key[key], salted)
    entry.passwords_set = True
    return reply(200)


def onboarding_recovery(svc: Standin, account: Optional[Account], request: dict) -> Reply:
    email, pin = request.get("emailRecovery"), request.get("recoveryPIN")
    matched = None
    if account is not None:
        matched = next((c for c in account.onboarding_codes
                        if c.email == email and c.recovery_pin == pin), None)
        account.recovery_requests.append({"email": email, "pin": pin, "matched": bool(matched)})
    if matched:
        code = svc.add_onboarding_code(account.name, matched.roles, user=matched.user,
                                       email=matched.email, recovery_pin=matched.recovery_pin)
        svc.emails.append({"to": email, "kind": "onboarding", "account": account.name,
                           "code": code})
    # Same answer either way, so the PIN cannot be probed.
    return reply(200)


# ---------------------------------------------------------------- HTTP plumbing

class _HTTPSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, address, handler, svc: Standin):
        self.svc = svc
        super().__init__(address, handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        # Handshake in the connection's own thread so a stuck client blocks nobody.
        return self.svc._ssl.wrap_socket(sock, server_side=True,
                                         do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ssl.SSLError, ConnectionError, socket.timeout)):
            return
        super().handle_error(request, client_address)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60
    # Headers and body go out in two writes: with Nagle's algorithm the body
    # waits for the client's delayed ACK, 40 ms on every reply.
    disable_nagle_algorithm = True

    def setup(self):
        self.conn_id = 0
        try:
            self.request.settimeout(10)
            self.request.do_handshake()
        except (ssl.SSLError, OSError) as e:
            with self.server.svc._lock:
                self.server.svc.handshake_failures.append(repr(e))
            self.handshake_ok = False
        else:
            self.handshake_ok = True
            self.conn_id = self.server.svc._next_conn_id()
        super().setup()

    def handle(self):
        if self.handshake_ok:
            super().handle()

    def log_message(self, format, *args):
        pass

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return data, True
                data += self.rfile.read(size)
                self.rfile.readline()
        length = self.headers.get("Content-Length")
        if length is None:
            return b"", False
        return self.rfile.read(int(length)), True

    def _serve(self):
        body, has_body = self._read_body()
        record = RequestRecord(
            conn_id=self.conn_id, method=self.command, path=self.path,
            host=self.headers.get("Host", ""), headers=list(self.headers.items()),
            body=body, has_body=has_body)
        result = self.server.svc.handle(record)
        self.send_response(result.status)
        for name, value in result.headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(result.body)))
        self.end_headers()
        self.wfile.write(result.body)

    do_GET = do_PUT = do_POST = do_DELETE = do_PATCH = do_HEAD = _serve


# ---------------------------------------------------------------- test client

class _LoopbackHTTPSConnection(http.client.HTTPSConnection):
    """Connects to 127.0.0.1 but verifies and sends SNI for the named host, since the
    system resolver need not map *.localhost to loopback."""

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


def client_connection(svc: Standin, account: str = "acme",
                      timeout: float = 10) -> http.client.HTTPSConnection:
    """A keep-alive connection to admin-<account>.localhost trusting the stand-in CA."""
    context = ssl.create_default_context(cafile=svc.ca_file)
    return _LoopbackHTTPSConnection(f"admin-{account}.localhost", svc.port,
                                    context=context, timeout=timeout)


def client_request(svc: Standin, method: str, path: str, credential: Optional[str] = None,
                   body: Optional[bytes] = None, account: str = "acme", headers=None,
                   conn: Optional[http.client.HTTPSConnection] = None) -> tuple:
    """One request as the tool sends it; returns (status, body bytes). A header given
    as None is left out."""
    hdrs = {"Content-Type": "application/json", "Tolvane-CLI-Version": TOOL_VERSION}
    if credential is not None:
        hdrs["Authorization"] = f"Bearer {credential}"
    hdrs.update(headers or {})
    hdrs = {k: v for k, v in hdrs.items() if v is not None}
    own = conn is None
    conn = conn or client_connection(svc, account)
    try:
        conn.request(method, path, body=body, headers=hdrs)
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        if own:
            conn.close()


# ---------------------------------------------------------------- standalone mode

def install_route_modules(svc):
    """Every standin_<feature>.py beside this file adds its endpoints with install(svc)."""
    import importlib
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    for name in sorted(os.listdir(here)):
        if name.startswith("standin_") and name.endswith(".py"):
            importlib.import_module(name[:-3]).install(svc)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Serve the tolvane service stand-in until killed. Prints, one per line: "
                    "the CA file path, a dev token and an admin token for account acme, and an "
                    "onboarding code for account demo (init domain onboard.localhost:<port>). "
                    "GET /standin/stats/ (no credential) gives the connection and request counts.")
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--ca-out", help="where to write the CA certificate (PEM)")
    args = parser.parse_args(argv)

    svc = Standin(port=args.port, ca_out=args.ca_out)
    install_route_modules(svc)
    # For benchmarks: completed TLS handshakes and requests so far (this request included).
    svc.add_route("GET", "/standin/stats/", lambda call: reply(200, {
        "connections": call.svc.connections, "requests": len(call.svc.requests)}), AUTH_NONE)
    svc.start()
    print(svc.ca_file)
    print(svc.issue_token("acme", ""))
    print(svc.issue_token("acme", "m"))
    print(svc.add_onboarding_code("demo", roles=(("", False), ("m", True)), user="demo-user"))
    sys.stdout.flush()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(3600):
        pass
    svc.stop()


if __name__ == "__main__":
    main()
