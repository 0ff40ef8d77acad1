"""Runs each static binary in an otherwise empty root (chroot; needs root).

The root holds the binary, /etc/resolv.conf, /etc/hosts and the stand-in
service's CA file as /etc/ssl/cert.pem, the binary's default trust store (and,
for arm64, the static qemu that runs it). In it the binary prints its banner,
makes a request to the stand-in on loopback (whoami) and reads a PKCS#12 file
encrypted with RC2 and 3DES, which needs OpenSSL's legacy provider. Then,
with the CA file moved to where Fedora and RHEL keep theirs, the request again.

With --root, the same in an existing root (a Debian 11 or 13 one): the binary
and its files go to a folder of their own there, and the stand-in's CA file is
named by SSL_CERT_FILE; the root's own /etc stays as it is.

Usage: static_root_check.py [--root DIR] <arch>=<binary>...   (arch: amd64 or arm64)
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import standin  # noqa: E402
import standin_appsigncert as asc  # noqa: E402

PASSWORD = "legacy-store"


def sh(*args):
    subprocess.run([str(a) for a in args], check=True, capture_output=True)


def legacy_store(work):
    """A PKCS#12 file as older Java tools write it (RC2 certificates, 3DES key)."""
    key, pem, der, p12 = (os.path.join(work, n) for n in ("key.pem", "cert.pem", "cert.der", "legacy.keystore"))
    sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
       "-subj", "/CN=Legacy Upload Key", "-days", "30")
    sh("openssl", "x509", "-in", pem, "-outform", "DER", "-out", der)
    sh("openssl", "pkcs12", "-export", "-legacy", "-in", pem, "-inkey", key, "-out", p12,
       "-passout", "pass:" + PASSWORD)
    info = subprocess.run(["openssl", "pkcs12", "-info", "-legacy", "-noout", "-in", p12,
                           "-passin", "pass:" + PASSWORD], capture_output=True, text=True).stderr
    assert "RC2" in info and "TripleDES" in info, info
    with open(der, "rb") as f:
        return p12, f.read()


def make_root(work, arch, binary, ca_file):
    """An empty root: (root, folder of the binary inside it, extra environment)."""
    root = os.path.join(work, "root-" + arch)
    os.makedirs(os.path.join(root, "etc", "ssl"))
    shutil.copy("/etc/resolv.conf", os.path.join(root, "etc", "resolv.conf"))
    with open(os.path.join(root, "etc", "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
    shutil.copy(ca_file, os.path.join(root, "etc", "ssl", "cert.pem"))
    return root, "/", {}


def place_in(root, arch, ca_file):
    """A folder of its own in an existing root, removed afterwards."""
    inside = f"/opt/tolvane-static-check-{arch}/"
    shutil.rmtree(root + inside, ignore_errors=True)
    os.makedirs(root + inside)
    shutil.copy(ca_file, root + inside + "ca.pem")
    return root, inside, {"SSL_CERT_FILE": inside + "ca.pem"}


def install(root, inside, arch, binary):
    """The binary (and qemu for arm64) and a home; the command that runs it."""
    os.makedirs(root + inside + "home")
    shutil.copy(binary, root + inside + "tolvane")
    if arch != "arm64":
        return [inside + "tolvane"]
    shutil.copy(shutil.which("qemu-aarch64-static"), root + inside + "qemu-aarch64-static")
    return [inside + "qemu-aarch64-static", inside + "tolvane"]


def main(args):
    if os.geteuid() != 0:
        print("static_root_check: needs root (chroot)", file=sys.stderr)
        return 2
    chroot = shutil.which("chroot")
    host_root = None
    if args[:1] == ["--root"]:
        host_root, args = args[1], args[2:]
    work = tempfile.mkdtemp(prefix="tolvane-root-")
    svc = standin.Standin()
    standin.install_route_modules(svc)
    svc.start()
    failures = 0
    try:
        p12, der = legacy_store(work)
        for spec in args:
            arch, binary = spec.split("=", 1)
            if host_root:
                root, inside, extra = place_in(host_root, arch, svc.ca_file)
            else:
                root, inside, extra = make_root(work, arch, binary, svc.ca_file)
            run = install(root, inside, arch, binary)
            home = inside + "home"
            shutil.copy(p12, root + home + "/legacy.keystore")
            if host_root:
                print(f"{arch}: in the root {root}, under {inside}")
            else:
                files = sorted(os.path.relpath(os.path.join(d, n), root)
                               for d, _, names in os.walk(root) for n in names)
                print(f"{arch}: root {root} holds {' '.join(files)}")
            # In the empty root no SSL_CERT_FILE: the default trust store,
            # /etc/ssl/cert.pem.
            env = {"HOME": home, "PATH": "/", "TZ": "UTC",
                   "TOLVANE_MANAGEMENT_TOKEN": svc.issue_token("acme", ""), **extra}

            def tool(*argv):
                return subprocess.run([chroot, root] + run + list(argv), env=env, cwd=root,
                                      capture_output=True, text=True, timeout=120)

            def check(what, ok, r, lines=None):
                nonlocal failures
                print(f"{arch}: {what}: {'ok' if ok else 'FAILED'}")
                for line in (r.stdout + r.stderr).splitlines()[:lines]:
                    print("    " + line)
                if not ok:
                    failures += 1

            r = tool()
            check("banner", r.stdout.startswith(f"Tolvane Tool {standin.TOOL_VERSION}\n"), r, 1)
            before = len(svc.requests)
            r = tool("whoami")
            check("request to the stand-in on loopback (whoami)",
                  r.returncode == 0 and "account: acme\n" in r.stdout and len(svc.requests) > before, r)
            r = tool("appsigncert", "-add", home + "/legacy.keystore", "-storePassword", PASSWORD)
            check("legacy-cipher PKCS#12 read (appsigncert -add)",
                  r.returncode == 0 and r.stdout == f"successfully added {asc.fingerprint(der)}\n", r)
            if host_root:
                shutil.rmtree(root + inside, ignore_errors=True)
                continue
            # The roots only where Fedora and RHEL keep them.
            pki = os.path.join(root, "etc", "pki", "tls", "certs")
            os.makedirs(pki)
            os.rename(os.path.join(root, "etc", "ssl", "cert.pem"), os.path.join(pki, "ca-bundle.crt"))
            before = len(svc.requests)
            r = tool("whoami")
            check("request with the roots in /etc/pki/tls/certs/ca-bundle.crt alone",
                  r.returncode == 0 and "account: acme\n" in r.stdout and len(svc.requests) > before, r, 0)
    finally:
        svc.stop()
        shutil.rmtree(work, ignore_errors=True)
    where = "checks in " + host_root if host_root else "empty-root checks"
    print(f"{where}: " + ("all passed" if failures == 0 else f"{failures} FAILED"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
