"""Fixtures shared by the pin and api tests: a PKI and TLS servers made once
per session, the stand-in's API routes, and a tool runner that trusts both the
test root and the stand-in."""

import json
from dataclasses import dataclass

import pytest

import standin_apis
from command_driver import LOGIN_PATHS, PROMPT, lines
from once import made_once
import tlsfixtures as tf

# Host names each server's leaf certificate carries.
GOOD_HOSTS = ["api1.localhost", "api2.localhost", "api3.localhost", "restricted.localhost"]


@dataclass
class Servers:
    pki: tf.PKI
    good: tf.TLSServer          # leaf (RSA 2048) + intermediate, for GOOD_HOSTS
    good_leaf: dict
    by_key: dict                # key name -> (TLSServer, leaf)
    expired: tf.TLSServer
    expired_leaf: dict
    unknown: tf.TLSServer       # signed by an untrusted root
    unknown_leaf: dict
    redirect_other: tf.TLSServer  # 302 to another host
    redirect_same: tf.TLSServer   # 302 to the same host, another port
    redirect_leaf: dict
    silent: tf.SilentServer


@pytest.fixture(scope="session")
def servers(tmp_path_factory):
    def leaves(pki):
        return (pki.leaf("good", GOOD_HOSTS),
                {name: pki.leaf(f"key-{name}", [f"{name}.localhost"], key_spec=spec)
                 for name, spec in tf.KEY_SPECS.items()},
                pki.leaf("expired", ["expired.localhost"], expired=True),
                pki.leaf_signed_by_unknown_root("unknown", ["unknown.localhost"]),
                pki.leaf("redirect", ["redir.localhost"]))

    # The keys (RSA 4096 among them) are made once for all workers.
    pki = tf.PKI(made_once(tmp_path_factory, "pki", lambda d: leaves(tf.PKI(d))))
    good_leaf, leaf_by_key, expired_leaf, unknown_leaf, redirect_leaf = leaves(pki)
    by_key = {name: (tf.TLSServer(leaf["chain"], leaf["key"]), leaf) for name, leaf in leaf_by_key.items()}
    made = Servers(
        pki=pki,
        good=tf.TLSServer(good_leaf["chain"], good_leaf["key"]), good_leaf=good_leaf,
        by_key=by_key,
        expired=tf.TLSServer(expired_leaf["chain"], expired_leaf["key"]), expired_leaf=expired_leaf,
        unknown=tf.TLSServer(unknown_leaf["chain"], unknown_leaf["key"]), unknown_leaf=unknown_leaf,
        redirect_other=tf.TLSServer(redirect_leaf["chain"], redirect_leaf["key"], tf.http_reply(
            302, headers={"Location": "https://elsewhere.localhost:9443/landing"})),
        redirect_same=tf.TLSServer(redirect_leaf["chain"], redirect_leaf["key"], tf.http_reply(
            302, headers={"Location": "https://redir.localhost:9443/other/path"})),
        redirect_leaf=redirect_leaf,
        silent=tf.SilentServer(),
    )
    yield made
    for server in [made.good, made.expired, made.unknown, made.redirect_other, made.redirect_same,
                   made.silent] + [s for s, _ in by_key.values()]:
        server.stop()


class Service:
    """The stand-in with the API routes, tokens of account acme, and a runner."""

    def __init__(self, standin, run, servers):
        standin_apis.install(standin)
        self.svc = standin
        self._run = run
        self.servers = servers
        self.admin = standin.issue_token("acme", "m")
        self.dev = standin.issue_token("acme", "")
        self.bundle = servers.pki.bundle(standin.ca_file)

    @property
    def state(self) -> dict:
        return standin_apis.apis_state(self.svc, "acme")

    def run(self, args, token=None, input=None, timeout=30, env=None):
        extra = {"SSL_CERT_FILE": str(self.bundle)}
        extra.update(env or {})
        return self._run(args, token_env=token or self.admin, input=input, env=extra, timeout=timeout)

    def set_apis(self, apis: dict):
        self.state["apis2"] = json.loads(json.dumps(apis))

    def requests(self, path, method=None):
        return self.svc.requests_to(path, method)

    def domain_requests(self):
        """Requests beyond the login step's."""
        return [r for r in self.svc.requests if r.path_only not in LOGIN_PATHS]


@pytest.fixture
def service(standin, run, servers):
    return Service(standin, run, servers)


# The pinning tests' name for it.
out_lines = lines


def ipv4_loopback(text_lines):
    """The lines with a refused dial to a .localhost name read as to 127.0.0.1.
    libcurl resolves those names to both loopbacks itself, and which one it
    tries first, and so names, changed between its versions (8 tries ::1)."""
    return [line.replace("dial tcp [::1]:", "dial tcp 127.0.0.1:") for line in text_lines]
