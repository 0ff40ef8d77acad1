"""A short session of the tool against the local stand-in service.

Starts the stand-in, initialises access from an onboarding code (typing the
initial password at the prompt), then runs a few commands and prints what
each one printed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import pexpect  # noqa: E402
import standin  # noqa: E402
import standin_sdk  # noqa: E402

TOOL = os.environ.get("TOLVANE_BIN", os.path.join(ROOT, "build", "tolvane"))
PASSWORD = "demo-password"


def main():
    work = tempfile.mkdtemp(prefix="tolvane-demo-")
    svc = standin.Standin()
    standin.install_route_modules(svc)
    svc.start()
    env = {k: v for k, v in os.environ.items() if not k.startswith("TOLVANE_")}
    env.update(HOME=work, SSL_CERT_FILE=svc.ca_file, TZ=env.get("TZ", "UTC"))
    failures = 0
    try:
        code = svc.add_onboarding_code("demo", roles=(("", False), ("m", True)), user="demo-user")

        def show(args, typed=None):
            nonlocal failures
            print("$ tolvane " + " ".join(args))
            if typed is None:
                r = subprocess.run([TOOL] + args, env=env, capture_output=True, text=True, cwd=work)
                sys.stdout.write(r.stdout + r.stderr)
                status = r.returncode
            else:
                child = pexpect.spawn(TOOL, args, env=env, cwd=work, encoding="utf-8", timeout=30)
                child.logfile_read = sys.stdout
                for prompt, answer in typed:
                    child.expect_exact(prompt)
                    child.sendline(answer)
                child.expect(pexpect.EOF)
                child.close()
                status = child.exitstatus
            if status != 0:
                print(f"(exit {status})")
                failures += 1
            print()

        show(["init", "demo", code, svc.onboarding_domain],
             typed=[("enter password:", PASSWORD), ("confirm password:", PASSWORD)])
        show(["role"])
        show(["whoami"])
        show(["support"])
        env["TOLVANE_ROLE"] = "admin:demo"
        show(["whoami"], typed=[])
        show(["password"])
        # An admin session: the first service command asks for the password.
        show(["api", "-add", "admin-demo.localhost", "-port", str(svc.port)],
             typed=[("enter password:", PASSWORD), ("type YES and return: ", "YES")])
        show(["api", "-list"], typed=[])
        apk = os.path.join(ROOT, "tests", "fixtures", "out", "labelres-v2.apk")
        show(["registration", "-add", apk, "-expireAfter", "2d"], typed=[])
        show(["registration", "-list"], typed=[])
        standin_sdk.add_library(svc, "1001", "3.2.0", "Android", b"demo Android SDK library\n",
                                account="demo")
        show(["sdk", "-list"], typed=[])
        show(["sdk", "-getLibrary", os.path.join(work, "tolvane.aar")], typed=[])
        show(["policy", "-get"], typed=[])
        show(["device", "-add", "AAECAwQFBgcICQoLDA0ODw==", "-label", "demo phone"], typed=[])
        show(["device", "-list"], typed=[])
        show(["web", "-list"], typed=[])
        show(["monitoring", "-add", "ops@demo.example", "-get"], typed=[])
    finally:
        svc.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
