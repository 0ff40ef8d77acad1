"""Small helpers shared by the tests of account access (entry point, roles,
login, passwords, init, account information)."""

import hashlib
import json
import os
import stat
from pathlib import Path

import pexpect

COMMANDS = [
    ("api", "manage the API domains to be protected with Tolvane"),
    ("appattest", "manage AppAttest for validating instances of apps on iOS devices"),
    ("appsigncert", "manage app signing certificates"),
    ("customjwt", "manage creation of JWTs with a custom payload"),
    ("device", "manage device specific policies and state"),
    ("devicecheck", "manage DeviceCheck for assessing the authenticity of iOS devices"),
    ("filter", "manage filtering of device attributes for metrics or rejection"),
    ("forcefail", "manage any devices or app versions that should always be rejected"),
    ("forcepass", "manage any devices or development key that should always be accepted"),
    ("init", "initialize usage of this CLI tool"),
    ("keyset", "manage sets of keys that may be used to sign or encrypt Tolvane tokens"),
    ("metrics", "navigate to the Tolvane metrics graphs (live Tolvane activity metrics)"),
    ("monitoring", "manage Tolvane monitoring emails"),
    ("password", "set (and reset) passwords for protecting Tolvane access"),
    ("pin", "manage the pinning for the Tolvane API domains"),
    ("playintegrity", "manage Play Integrity for validating instances of apps on Android devices"),
    ("policy", "manage the security policy for the account"),
    ("registration", "manage app registrations for the account"),
    ("role", "select the role to use for subsequent commands"),
    ("safetynet", "manage SafetyNet for assessing Android device integrity"),
    ("sdk", "get Tolvane SDKs and initial configurations for them"),
    ("secret", "manage the Tolvane account symmetric secret"),
    ("secstrings", "manage secure strings that are only available to passing apps"),
    ("support", "provide information about how to contact Tolvane support"),
    ("token", "check Tolvane tokens or generate examples"),
    ("users", "issue and revoke access to the Tolvane account for other users"),
    ("web", "manage web integrations"),
    ("whoami", "show information about the current role"),
]

USAGE = ("Usage:\n  tolvane <command> [command specific options]...\n\n"
         "Help:\n  tolvane <command>\n\nCommands:\n"
         + "".join(f"  {word:<16}{desc}\n" for word, desc in COMMANDS))

# A word the entry point does not know: it still runs the login step, the
# version check and the support refresh before refusing the word, so it
# exercises exactly those steps and nothing else.
SERVICE_WORD = "foo"
UNKNOWN_TAIL = USAGE + f"unknown command {SERVICE_WORD}\n"

PASSWORD = "correct horse"
NO_ROLE_TOOL = "you need to setup Tolvane access with \"tolvane init\"\n"


def token_id(token: str, role: str) -> str:
    digest = hashlib.sha256(token.encode()).digest()
    return f"{role}-" + "".join(str(b % 10) for b in digest[:4])


def token_key(token: str) -> str:
    import base64
    return base64.b64encode(hashlib.sha256(token.encode()).digest()).decode()


def mode(path: Path) -> int:
    return stat.S_IMODE(os.stat(path).st_mode)


def config_file(home: Path) -> Path:
    return home / ".tolvane"


def tty_text(child) -> str:
    """What a pexpect child printed so far, with the terminal's CR LF undone."""
    return (child.before or "").replace("\r\n", "\n")


def answer_prompts(child, answers, timeout=30) -> tuple:
    """Types each answer after the next "password:" prompt, then waits for the
    end. Returns (all output with LF line ends, exit status)."""
    out = ""
    for answer in answers:
        child.expect("password:", timeout=timeout)
        out += tty_text(child) + child.after
        child.sendline(answer)
    child.expect(pexpect.EOF, timeout=timeout)
    out += tty_text(child)
    child.close()
    return out, child.exitstatus


def login_proof(standin, token: str, password: str) -> dict:
    return standin.login_entry(token, password)[1]


def ppm_of(home: Path) -> dict:
    return json.loads(config_file(home).read_text()).get("ppm", {})
