"""The registration command: its options and checks, registering each package
kind against the stand-in, listing, expiry changes and removal."""

import base64
import fcntl
import hashlib
import json
import shutil
import struct
import subprocess
import time
from pathlib import Path

import pytest

import standin_registration as reg
from command_driver import PROMPT
from once import made_once

REPO = Path(__file__).resolve().parents[2]
FIXTURES = REPO / "tests" / "fixtures"
BASE = FIXTURES / "out"
EXTRA = BASE / "registration"

UTC = {"TZ": "UTC"}

HELP = "".join(f"  -{name}{' value' if value else ''}\n    \t{text}\n" for name, value, text in sorted([
    ("add", True, "adds a registration with the filename of the app's APK/AAB/IPA"),
    ("appex", False, "also register any .ipa app extensions"),
    ("addFromDevice", True, "adds a registration based on the app last run on the given device ID"),
    ("expireAfter", True, "duration for temporary app registration (e.g. 2d, 3h, 4h30m, 300s)"),
    ("unversioned", False, "indicates app registration should not be app version specific"),
    ("bitcode", False, "indicates app .ipa registration is using bitcode"),
    ("watchOS", False, "indicates app .ipa registration is for a watchOS app embeddded within it"),
    ("playSigned", False, "indicates Android app being registered will be Google Play signed"),
    ("versionName", True, "set version name of a registered app"),
    ("libraryID", True, "specific SDK library ID to register against"),
    ("list", False, "list the current app registrations"),
    ("remove", True, "removes the specified app registration"),
    ("removeMatching", True, "removes old app registrations for a certain app, with <app-name>,<age (e.g. 90d)>"),
    ("bundletool", True, "location of bundletool jar file for Android .aab registrations"),
    ("cloneTo", True, "clone permanent registrations to accounts in specified directory holding delegate .tok files"),
    ("cloneToAccounts", True, "clone permanent registrations to specified comma separated accounts"),
    ("cloneToAllDelegateAccounts", False, "clone permanent registrations to all available delegate accounts"),
    ("updateExpiry", True,
     "updates the expiry of specified app registration, either to permanent or to expireAfter value"),
    ("checkSigType", True, "checks the signature type for the given Android APK"),
]))

UNSIGNED_WARNING = (
    "WARNING:\n"
    "  Your app has not been signed using the V2 signature scheme. We strongly recommend\n"
    "  moving to the V2 signature scheme (see https://source.android.com/docs/security/features/apksigning/v2).\n"
    "  App signing details are at https://developer.android.com/studio/publish/app-signing.\n"
    "  Your app WILL NOT be recognized correctly by Tolvane when released through the Play Store.\n"
    "  Continuing with registration anyway...\n")
NO_CERT_WARNING = "WARNING: App signing certificate needs to be added with tolvane appsigncert -add\n"


def digest(text: str) -> str:
    return base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def reg_id(sig, name, version, lib) -> str:
    return (sig + name + "-" + version + "-" + lib).replace("(", "[").replace(")", "]").replace(" ", "")


def apk_signature(path: Path) -> str:
    """The digest of the bytes in front of the signing block (or of the whole
    file), read here from the ZIP end record and the block's trailer."""
    data = path.read_bytes()
    eocd = data.rfind(b"PK\x05\x06")
    cd = struct.unpack_from("<I", data, eocd + 16)[0]
    end = len(data)
    if data[cd - 16:cd] == b"APK Sig Block 42":
        end = cd - struct.unpack_from("<Q", data, cd - 24)[0] - 8
    if end > 524288:
        stride = end // 64
        hashed = b"".join(data[k * stride:k * stride + 8192] for k in range(64))
    else:
        hashed = data[:end]
    return base64.b64encode(hashlib.sha256(hashed).digest()).decode()


def fmt(ts: int) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(ts))


@pytest.fixture(scope="session", autouse=True)
def fixtures():
    # Parallel workers share tests/fixtures/out: one makes it, the others wait for it.
    with open(FIXTURES / ".make.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        subprocess.run([str(FIXTURES / "make-registration-fixtures.sh")], check=True, capture_output=True)


@pytest.fixture(scope="session")
def bundletool(tmp_path_factory):
    """The test bundle tool, compiled now into a runnable jar."""
    def make(out):
        src = Path(__file__).parent / "bundletool" / "BundleToolStandIn.java"
        subprocess.run(["javac", "-d", str(out), str(src)], check=True)
        subprocess.run(["jar", "cfe", str(out / "bundletool.jar"), "BundleToolStandIn", "-C", str(out),
                        "BundleToolStandIn.class"], check=True)
    return made_once(tmp_path_factory, "bundletool", make) / "bundletool.jar"


@pytest.fixture
def dev(standin):
    return standin.issue_token("acme", "", user="dev-user")


@pytest.fixture
def admin(standin):
    return standin.issue_token("acme", "m", user="admin-user")


@pytest.fixture
def libs(standin):
    reg.set_libraries(standin, [
        ("lib-labelres-0001", "3.1.0", "Android"), ("lib-versionref-0003", "3.1.0", "Android"),
        ("lib-big-0005", "3.1.0", "Android"), ("lib-ios-0001", "3.1.0", "iOS"),
        ("lib-host-0005", "3.1.0", "iOS"), ("lib-watch-0004", "3.1.0", "watchOS"),
        ("lib-phone-0003", "3.1.0", "iOS"), ("lib-aab-0001", "2.3.0", "Android")])


def posts(standin):
    return [r.json() for r in standin.requests_to("/registrations/registerapp/", "POST")]


# ---------------------------------------------------------------- options

def test_no_options_prints_the_help_list(run, dev):
    r = run(["registration"], token_env=dev)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", HELP)
    r = run(["registration", "-list", "stray"], token_env=dev)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", HELP)


@pytest.mark.parametrize("args, message", [
    (["-expireAfter", "2d", "-list"], "expireAfter specified without add, addFromDevice or updateExpiry"),
    (["-playSigned", "-unversioned"], "playSigned specified without add or addFromDevice"),
    (["-unversioned", "-bitcode"], "unversioned specified without add"),
    (["-bitcode", "-watchOS"], "bitcode specified without add"),
    (["-watchOS", "-appex"], "watchOS specified without add"),
    (["-appex", "-versionName", "1"], "appex specified without add"),
    (["-add", "x.ipa", "-appex", "-versionName", "1"], "versionName cannot be specified with appex"),
    (["-versionName", "1", "-libraryID", "2"], "versionName specified without add"),
    (["-add", "x.apk", "-versionName", "1", "-unversioned"], "versionName and unversioned cannot be used together"),
    (["-libraryID", "2", "-list"], "libraryID specified without add"),
    (["-removeMatching", "a,b,c"], "matching information a,b,c is not two comma separated items"),
    (["-removeMatching", "app"], "matching information app is not two comma separated items"),
    (["-checkSigType", str(EXTRA / "upper.APK")], "-checkSigType can only check the APKs"),
    (["-add", "app.zip"], "registration failed: app to register must have an extension of .apk, .aab or .ipa"),
    (["-add", "x.apk", "-versionName", "*"], "registration failed: invalid version override"),
    (["-add", "x.apk", "-expireAfter", "0s"], "registration failed: invalid expireAfter duration"),
    (["-add", "x.apk", "-expireAfter", "x5d"], "registration failed: invalid expireAfter duration"),
    (["-add", "x.apk", "-bitcode"], "registration failed: bitcode may only be selected for iOS .ipa files"),
    (["-add", "x.aab", "-watchOS"], "registration failed: watchOS may only be selected for .ipa files"),
    (["-add", "x.apk", "-appex"],
     "registration failed: app extension registration may only be selected for iOS .ipa files"),
    (["-add", "x.ipa", "-appex", "-watchOS"],
     "registration failed: app extension and watchOS registration cannot be used together"),
    (["-add", "x.ipa", "-playSigned"], "registration failed: playSigned may only be selected for Android apps"),
])
def test_refusals_come_before_any_request(standin, run, dev, args, message):
    r = run(["registration"] + args, token_env=dev)
    assert (r.returncode, r.stdout) == (1, message + "\n")
    assert [q.path for q in standin.requests] == ["/ppat/status/"]


def test_options_without_an_action_do_nothing(standin, run, dev):
    r = run(["registration", "-bundletool", "bt.jar"], token_env=dev)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert [q.path for q in standin.requests] == ["/ppat/status/"]


def test_once_only_option_given_twice(run, dev):
    r = run(["registration", "-add", "a.apk", "-add", "b.apk"], token_env=dev)
    assert (r.returncode, r.stdout) == (1, "add specified multiple times\n")


# ---------------------------------------------------------------- registering

def test_register_signed_apk(standin, run, dev, libs):
    apk = BASE / "labelres-v2.apk"
    sig = apk_signature(apk)
    rid = reg_id(sig, "com.tolvane.fixture.labelres", "1.2.3(42)", "lib-labelres-0001")
    r = run(["registration", "-add", apk], token_env=dev)
    assert r.stdout == ("registering app Fixture Label\n"
                        f" {rid}  SDK:Android(3.1.0)\n"
                        "registration successful\n")
    assert r.returncode == 0
    assert posts(standin) == [{"libraryID": "lib-labelres-0001", "appSignature": sig,
                               "appName": "com.tolvane.fixture.labelres", "appVersion": "1.2.3(42)",
                               "expiryTime": 0}]
    # No certificate check for a directly signed APK.
    assert standin.requests_to("/appsigncerts/") == []


def test_register_unsigned_apk_warns_and_hashes_the_whole_file(standin, run, dev, libs):
    apk = BASE / "versionref-unsigned.apk"
    sig = base64.b64encode(hashlib.sha256(apk.read_bytes()).digest()).decode()
    assert sig == apk_signature(apk)
    # A referenced versionName stays in the reader's textual form.
    rid = reg_id(sig, "com.tolvane.fixture.versionref", "@0x7f020001(300)", "lib-versionref-0003")
    r = run(["registration", "-add", apk], token_env=dev)
    assert r.stdout == (UNSIGNED_WARNING + "registering app Version Ref App\n"
                        f" {rid}  SDK:Android(3.1.0)\nregistration successful\n")
    assert posts(standin)[0]["appVersion"] == "@0x7f020001(300)"


def test_register_large_apk_samples_the_hashed_region(standin, run, dev, libs):
    apk = BASE / "big-v2.apk"
    r = run(["registration", "-add", apk], token_env=dev)
    assert r.returncode == 0, r.stdout
    assert posts(standin)[0]["appSignature"] == apk_signature(apk)
    assert apk_signature(apk) != base64.b64encode(hashlib.sha256(apk.read_bytes()[:790528]).digest()).decode()


def test_register_apk_without_default_label_has_an_empty_name(standin, run, dev):
    r = run(["registration", "-add", BASE / "nodefault-v2.apk", "-libraryID", "77"], token_env=dev)
    assert r.stdout.startswith("registering app \n ")
    assert r.returncode == 0


def test_play_signed_apk_uses_the_app_id_signature(standin, run, dev, libs):
    apk = BASE / "labelres-v2.apk"
    r = run(["registration", "-add", apk, "-playSigned"], token_env=dev)
    sig = digest("com.tolvane.fixture.labelres1.2.3(42)")
    rid = reg_id(sig, "com.tolvane.fixture.labelres", "1.2.3(42)-psa", "lib-labelres-0001")
    assert r.stdout == (NO_CERT_WARNING + "registering app Fixture Label\n"
                        f" {rid}  SDK:Android(3.1.0)\nregistration successful\n")
    assert posts(standin)[0]["appVersion"] == "1.2.3(42)-psa"

    standin.clear_requests()
    reg.set_appsigncerts(standin, {"AA-BB": "cert"})
    r = run(["registration", "-add", apk, "-playSigned", "-unversioned"], token_env=dev)
    assert r.stdout == ("registering app Fixture Label\n"
                        f" {reg_id(digest('com.tolvane.fixture.labelres'), 'com.tolvane.fixture.labelres', '*', 'lib-labelres-0001')}"
                        "  SDK:Android(3.1.0)\nregistration successful\n")
    assert posts(standin)[0]["appVersion"] == "*"


def test_appsigncert_check_failure(standin, run, dev, libs):
    standin.set_reply("GET", "/appsigncerts/", 500, {"Message": "ignored"})
    r = run(["registration", "-add", BASE / "labelres-v2.apk", "-playSigned"], token_env=dev)
    assert r.stdout == ("registration failed: error getting appsigncerts: error: Internal Server Error, "
                        "while getting app signing certificates\n")
    assert posts(standin) == []


def test_unversioned_apk_needs_play_signing(standin, run, dev, libs):
    r = run(["registration", "-add", BASE / "labelres-v2.apk", "-unversioned"], token_env=dev)
    assert (r.returncode, r.stdout) == (1, "registration failed: unversioned not supported for APKs, "
                                           "unless Google Play Signed\n")


@pytest.mark.parametrize("version, refused", [("2.5.9", True), ("1.9.0", True), ("2.6.0", False),
                                              ("3.0", False), ("10.0.1", False)])
def test_unversioned_gate(standin, run, dev, version, refused):
    reg.set_libraries(standin, [("lib-labelres-0001", version, "Android")])
    r = run(["registration", "-add", BASE / "labelres-v2.apk", "-playSigned", "-unversioned"], token_env=dev)
    if refused:
        assert r.stdout == NO_CERT_WARNING + ("registration failed: Tolvane SDK version is too old to support "
                                              "unversioned registration - please update\n")
        assert posts(standin) == []
    else:
        assert r.returncode == 0, r.stdout
        assert f"  SDK:Android({version})\n" in r.stdout


def test_register_bundle(standin, run, dev, bundletool, tmp_path):
    reg.set_libraries(standin, [("lib-aab-0001", "2.3.0", "Android"), ("9", "2.4.1", "Android")])
    folder = tmp_path / "with space"
    folder.mkdir()
    aab = folder / "my bundle.aab"
    shutil.copy(EXTRA / "bundle.aab", aab)
    log = tmp_path / "args.txt"
    r = run(["registration", "-add", aab, "-bundletool", bundletool], token_env=dev,
            env={"BUNDLETOOL_ARGS_LOG": str(log), "TOLVANE_BUNDLETOOL": "/nowhere.jar"})
    sig = digest("com.tolvane.fixture.bundle4.1 (beta)(12)")
    rid = reg_id(sig, "com.tolvane.fixture.bundle", "4.1 (beta)(12)-aab", "lib-aab-0001")
    assert rid.endswith("com.tolvane.fixture.bundle-4.1[beta][12]-aab-lib-aab-0001")
    assert r.stdout == (NO_CERT_WARNING + "registering app \n"
                        f" {rid}  SDK:Android(2.3.0)\n"
                        "NOTE: newer version 2.4.1 of the Tolvane Android SDK is available\n"
                        "registration successful\n")
    assert log.read_text().splitlines() == ["dump", "manifest", "--bundle", str(aab)]
    assert posts(standin)[0]["appVersion"] == "4.1 (beta)(12)-aab"


def test_bundle_tool_from_environment_and_gate(standin, run, dev, bundletool):
    reg.set_libraries(standin, [("lib-aab-0001", "2.2.9", "Android")])
    reg.set_appsigncerts(standin, {"AA": "x"})
    env = {"TOLVANE_BUNDLETOOL": str(bundletool)}
    r = run(["registration", "-add", EXTRA / "bundle.aab"], token_env=dev, env=env)
    assert r.stdout == ("registration failed: Tolvane SDK version is too old to support AAB registration "
                        "- please update\n")
    # Version texts without two dot-terminated numbers pass without a gate.
    for version in ("2.2", "2.3.0"):
        reg.set_libraries(standin, [("lib-aab-0001", version, "Android")])
        r = run(["registration", "-add", EXTRA / "bundle.aab", "-expireAfter", "1h"], token_env=dev, env=env)
        assert r.returncode == 0, r.stdout
        assert "registration successful, expires " in r.stdout


@pytest.mark.parametrize("file, env, message", [
    ("bundle.aab", {}, "bundletool not specified as option or in TOLVANE_BUNDLETOOL environment variable"),
    ("bundle-badxml.aab", "jar", "xml decoder error: "),
    ("missing.aab", "jar", "cannot open file: open "),
    ("bundle.aab", {"TOLVANE_BUNDLETOOL": "/nowhere/bundletool.jar"}, "bundletool execution error: exit status 1"),
])
def test_bundle_read_failures(standin, run, dev, bundletool, file, env, message):
    reg.set_appsigncerts(standin, {"AA": "x"})
    if env == "jar":
        env = {"TOLVANE_BUNDLETOOL": str(bundletool)}
    r = run(["registration", "-add", EXTRA / file], token_env=dev, env=env)
    assert r.returncode == 1
    assert r.stdout.startswith("registration failed: error parsing app package: " + message), r.stdout


def test_register_ipa_with_team_id(standin, run, dev, libs):
    r = run(["registration", "-add", BASE / "ios-binary.ipa", "-libraryID", "lib-ios-0001"], token_env=dev)
    sig = digest("com.tolvane.fixture.iosbin1.5.0ABCDE12345")
    rid = reg_id(sig, "com.tolvane.fixture.iosbin", "1.5.0(102)", "lib-ios-0001")
    assert r.stdout == ("registering app Fixture Binary\n"
                        f" {rid}  TeamID:ABCDE12345  SDK:iOS(3.1.0)\nregistration successful\n")


def test_register_watch_app(standin, run, dev, libs):
    r = run(["registration", "-add", BASE / "ios-watch.ipa", "-watchOS"], token_env=dev)
    sig = digest("com.tolvane.fixture.phone.watchkitapp2.0.1WATCH12345")
    rid = reg_id(sig, "com.tolvane.fixture.phone.watchkitapp", "2.0.1(202)", "lib-watch-0004")
    assert r.stdout == ("registering app Watch App\n"
                        f" {rid}  TeamID:WATCH12345  SDK:watchOS(3.1.0)\nregistration successful\n")


def test_register_ipa_with_extensions(standin, run, dev, libs):
    r = run(["registration", "-add", BASE / "ios-plugins.ipa", "-appex", "-expireAfter", "2d"], token_env=dev,
            env=UTC)
    expiry = posts(standin)[0]["expiryTime"]
    assert abs(expiry - (time.time() + 2 * 86400)) < 30
    app = reg_id(digest("com.tolvane.fixture.host3.0.0HOST123456"), "com.tolvane.fixture.host", "3.0.0(301)",
                 "lib-host-0005")
    ext_sig = digest("com.tolvane.fixture.host.ext3.0.1HOST123456")
    ext = reg_id(ext_sig, "com.tolvane.fixture.host.ext", "3.0.1(302)", "lib-host-0005")
    # Several profiles, but with extensions being registered there is no warning.
    assert r.stdout == ("registering app Host Display\n"
                        f" {app}  TeamID:HOST123456  SDK:iOS(3.1.0)\n"
                        f"registration successful, expires {fmt(expiry)}\n"
                        "registering app extension Extension\n"
                        f"  {ext}\n"
                        f"app extension registration successful, expires {fmt(expiry)}\n")
    assert posts(standin)[1] == {"libraryID": "lib-host-0005", "appSignature": ext_sig,
                                 "appName": "com.tolvane.fixture.host.ext", "appVersion": "3.0.1(302)",
                                 "expiryTime": expiry}


def test_register_ipa_without_extensions_option_warns_about_profiles(standin, run, dev, libs):
    r = run(["registration", "-add", BASE / "ios-plugins.ipa", "-unversioned"], token_env=dev)
    assert r.stdout.startswith("WARNING: multiple embedded.mobileprovision files found, using "
                               "Payload/X.app/embedded.mobileprovision (app may have extensions)\n")
    assert posts(standin)[0]["appSignature"] == digest("com.tolvane.fixture.hostHOST123456")
    assert len(posts(standin)) == 1


def test_appex_without_extensions_and_with_a_broken_one(standin, run, dev, libs):
    r = run(["registration", "-add", BASE / "ios-xml.ipa", "-appex"], token_env=dev)
    assert r.returncode == 0
    assert r.stdout.endswith("registration successful\nWARNING: app does not contain any app extensions\n")

    standin.clear_requests()
    r = run(["registration", "-add", EXTRA / "bad-ext.ipa", "-appex", "-unversioned"], token_env=dev)
    assert r.returncode == 1
    lines = r.stdout.splitlines()
    assert lines[0] == "registering app "
    assert lines[3:5] == ["registering app extension Good Ext",
                          "  " + reg_id(digest("com.tolvane.fixture.badext.goodBADEXT1234"),
                                        "com.tolvane.fixture.badext.good", "*", "lib-badext-0001")]
    assert lines[5] == "app extension registration successful"
    assert lines[6].startswith("registration failed: ")
    # The app and the first extension stay registered.
    assert [p["appName"] for p in posts(standin)] == ["com.tolvane.fixture.badext", "com.tolvane.fixture.badext.good"]


def test_bitcode_marks_the_library(standin, run, dev, libs):
    r = run(["registration", "-add", BASE / "ios-xml.ipa", "-bitcode"], token_env=dev)
    assert r.returncode == 0, r.stdout
    marks = [q.json() for q in standin.requests_to("/libraries/bitcode/", "PUT")]
    assert marks == [{"libraryID": "lib-ios-0001", "isBitcodeUsage": True}]


def test_newer_library_note_and_library_override(standin, run, dev):
    reg.set_libraries(standin, [("lib-labelres-0001", "2.9.5", "Android"), ("8", "2.10.0", "Android"),
                                ("9", "5.0.0", "iOS")])
    r = run(["registration", "-add", BASE / "labelres-v2.apk"], token_env=dev)
    assert "NOTE: newer version 2.10.0 of the Tolvane Android SDK is available\nregistration successful\n" in r.stdout
    reg.registrations(standin).clear()
    r = run(["registration", "-add", BASE / "labelres-v2.apk", "-libraryID", "lib-labelres-0001",
             "-versionName", "custom 1"], token_env=dev)
    assert "NOTE" not in r.stdout
    assert r.returncode == 0, r.stdout
    assert posts(standin)[-1]["appVersion"] == "custom 1"


def test_service_refusals_of_a_registration(standin, run, dev, libs):
    args = ["registration", "-add", BASE / "labelres-v2.apk"]
    assert run(args, token_env=dev).returncode == 0
    r = run(args, token_env=dev)
    assert r.stdout.endswith("registration failed: status: app registration already exists\n")
    standin.set_reply("POST", "/registrations/registerapp/", 400, {"Message": "bad app"})
    assert run(args, token_env=dev).stdout.endswith("registration failed: error: bad app\n")
    standin.set_reply("POST", "/registrations/registerapp/", 500)
    assert run(args, token_env=dev).stdout.endswith(
        "registration failed: error: Internal Server Error, while performing registration\n")
    standin.set_reply("POST", "/registrations/registerapp/", 201, {"Message": "registered with a note"})
    assert run(args, token_env=dev).stdout.endswith("\nregistered with a note\nregistration successful\n")
    standin.set_reply("GET", "/libraries/", 404)
    assert run(args, token_env=dev).stdout == "registration failed: error: Not Found, while getting libraries\n"


@pytest.mark.parametrize("file, message", [
    (BASE / "missing.ipa", "error parsing app package: open "),
    (EXTRA / "notzip.apk", "error parsing app package: zip: not a zip archive"),
    (EXTRA / "bundle-nosdk.aab", "app does not contain an Tolvane SDK"),
    (EXTRA / "twosdk.apk", "Tolvane SDK included more than once"),
    (EXTRA / "no-team.ipa", "app does not contain an Tolvane SDK"),
])
def test_package_problems(standin, run, dev, bundletool, file, message):
    reg.set_appsigncerts(standin, {"AA": "x"})
    r = run(["registration", "-add", file], token_env=dev, env={"TOLVANE_BUNDLETOOL": str(bundletool)})
    assert r.returncode == 1
    assert r.stdout.splitlines()[-1].startswith("registration failed: " + message), r.stdout


def test_expire_after_one_hour_two_days_is_one_hour(standin, run, dev, libs):
    start = int(time.time())
    r = run(["registration", "-add", BASE / "labelres-v2.apk", "-expireAfter", "1h2d"], token_env=dev, env=UTC)
    expiry = posts(standin)[0]["expiryTime"]
    assert start + 3600 <= expiry <= int(time.time()) + 3600
    assert r.stdout.endswith(f"registration successful, expires {fmt(expiry)}\n")


# ---------------------------------------------------------------- check of the signature type

@pytest.mark.parametrize("file, line", [
    (BASE / "labelres-v2.apk", "app has a V2 or later signature and can be used with app signing certificates"),
    (BASE / "literal-v2v3.apk", "app has a V2 or later signature and can be used with app signing certificates"),
    (BASE / "labelres-v1.apk",
     "app is unsigned or has a V1 signature and cannot be used with app signing certificates"),
    (BASE / "versionref-unsigned.apk",
     "app is unsigned or has a V1 signature and cannot be used with app signing certificates"),
    (EXTRA / "comment-8193.apk",
     "analysis failed: maximum search iterations reached looking for central directory block"),
    (EXTRA / "sizemismatch-v2.apk", "analysis failed: V2 signature block size mismatch"),
])
def test_check_sig_type(standin, run, dev, file, line):
    r = run(["registration", "-checkSigType", file], token_env=dev)
    assert r.stdout == line + "\n"
    assert r.returncode == (1 if line.startswith("analysis") else 0)


def test_actions_run_in_their_fixed_order(standin, run, dev, libs):
    reg.add_registration(standin, app_name="com.other", user="dev-user", expiry=int(time.time()) + 100)
    r = run(["registration", "-checkSigType", BASE / "labelres-v1.apk", "-list",
             "-add", BASE / "labelres-v2.apk"], token_env=dev)
    lines = r.stdout.splitlines()
    assert lines[0] == "registering app Fixture Label"
    assert lines[3] == "2 app registrations:"
    assert lines[-1].startswith("app is unsigned")


# ---------------------------------------------------------------- listing

def test_list_format(standin, run, dev):
    reg.set_libraries(standin, [("111", "1.0.0", "Android"), ("111", "3.2.1", "Android"), ("222", "2.0.0", "iOS")])
    t1, t2, t3 = 1700000000, 1700003600, 1700007200
    a = reg.add_registration(standin, library_id="111", signature="AAA=", app_name="com.a", version="1.0(1)",
                             registered=t1, user="alice")
    b = reg.add_registration(standin, library_id="222", signature="BB+/", app_name="com.bbbbbb",
                             version="2 (beta)", registered=t2, user="bob", expiry=t3)
    c = reg.add_registration(standin, library_id="333", signature="C", app_name="c", version="*",
                             registered=t3, user="")
    ids = [reg_id(x["appSignature"], x["appName"], x["appVersion"], x["libraryID"]) for x in (a, b, c)]
    width = max(map(len, ids))
    r = run(["registration", "-list"], token_env=dev, env=UTC)
    assert r.stdout == (
        "3 app registrations:\n"
        f" {ids[0].ljust(width)}  SDK:Android(3.2.1)  registered:2023-11-14 22:13:20 by alice\n"
        f" {ids[1].ljust(width)}  SDK:iOS(2.0.0)  registered:2023-11-14 23:13:20  expiry:2023-11-15 00:13:20\n"
        f" {ids[2].ljust(width)}  registered:2023-11-15 00:13:20\n")
    assert ids[1] == "BB+/com.bbbbbb-2[beta]-222"


def test_list_counts(standin, run, dev):
    r = run(["registration", "-list"], token_env=dev, env=UTC)
    assert r.stdout == "0 app registrations:\n"
    reg.add_registration(standin, registered=0, user="u")
    r = run(["registration", "-list"], token_env=dev, env=UTC)
    assert r.stdout.startswith("1 app registration:\n")
    assert r.stdout.endswith("  registered:1970-01-01 00:00:00 by u\n")


def test_list_errors(standin, run, dev):
    standin.set_reply("GET", "/registrations/", 503, {"Message": "not shown"})
    r = run(["registration", "-list"], token_env=dev)
    assert r.stdout == "error: Service Unavailable, while getting registrations\n"
    standin.set_reply("GET", "/libraries/", 500)
    r = run(["registration", "-list"], token_env=dev)
    assert r.stdout == "error: Internal Server Error, while getting libraries\n"
    assert standin.requests_to("/registrations/") == [standin.requests_to("/registrations/")[0]]


# ---------------------------------------------------------------- selection and removal

def three_regs(standin):
    now = int(time.time())
    mine = reg.add_registration(standin, library_id="1", signature="ab+/c=", app_name="com.one", version="1",
                                user="dev-user")
    other = reg.add_registration(standin, library_id="1", signature="abd", app_name="com.two", version="1",
                                 user="someone")
    temp = reg.add_registration(standin, library_id="2", signature="xyz", app_name="com.three", version="1",
                                user="someone", expiry=now + 3600)
    return mine, other, temp


def rid(record):
    return reg_id(record["appSignature"], record["appName"], record["appVersion"], record["libraryID"])


@pytest.mark.parametrize("given, message", [
    ("ab", "ab matches multiple registrations, please try again with the full registration ID"),
    ("zz", "app registration zz not found"),
    ("XYZ", "app registration XYZ not found"),   # case-sensitive
])
def test_selection_by_prefix(standin, run, dev, given, message):
    three_regs(standin)
    r = run(["registration", "-remove", given], token_env=dev)
    assert (r.returncode, r.stdout) == (1, message + "\n")
    assert standin.requests_to(method="DELETE") == []


def test_remove_temporary_registration_of_another_user_needs_no_role_or_prompt(standin, run, dev):
    _, _, temp = three_regs(standin)
    r = run(["registration", "-remove", "xyz"], token_env=dev)
    assert (r.returncode, r.stdout) == (0, f"app registration {rid(temp)} has been removed\n")
    assert [q.path for q in standin.requests_to(method="DELETE")] == ["/registrations/2/xyz/"]


def test_remove_permanent_registration_of_another_user_needs_admin(standin, run, dev, admin):
    _, other, _ = three_regs(standin)
    r = run(["registration", "-remove", "abd"], token_env=dev, input="YES\n")
    assert r.stdout == ("removing permanent app registrations made by a different developer requires an "
                        "admin role\n")
    r = run(["registration", "-remove", "abd"], token_env=admin, input="YES\n")
    assert r.stdout == ("WARNING: removing app registration will have an immediate impact on your apps in "
                        f"production\n{PROMPT}app registration {rid(other)} has been removed\n")
    assert len(reg.registrations(standin)) == 2


@pytest.mark.parametrize("answer, removed", [("YES\n", True), ("YES", False), ("no\n", False), ("yes\n", False)])
def test_remove_own_permanent_registration_asks(standin, run, dev, answer, removed):
    mine, _, _ = three_regs(standin)
    r = run(["registration", "-remove", rid(mine)], token_env=dev, input=answer)
    warning = "WARNING: removing app registration will have an immediate impact on your apps in production\n"
    if removed:
        assert r.stdout == warning + PROMPT + f"app registration {rid(mine)} has been removed\n"
        # The signature goes URL-safe into the path.
        assert [q.path for q in standin.requests_to(method="DELETE")] == ["/registrations/1/ab-_c/"]
    else:
        assert r.stdout == warning + PROMPT + "remove app registration aborted\n"
        assert standin.requests_to(method="DELETE") == []


def test_remove_refused_by_the_service(standin, run, dev):
    three_regs(standin)
    standin.set_reply("DELETE", "/registrations/2/xyz/", 404, {"Message": "not shown"})
    r = run(["registration", "-remove", "xyz"], token_env=dev)
    assert r.stdout == "error: Not Found, while trying to delete app registration\n"


# ---------------------------------------------------------------- expiry

def test_update_expiry_rules(standin, run, dev):
    now = int(time.time())
    perm = reg.add_registration(standin, signature="P", app_name="com.p", user="dev-user")
    temp = reg.add_registration(standin, signature="T", app_name="com.t", expiry=now + 7200)
    cases = [
        (["-updateExpiry", "P"], "registration update expiry failed: no change to registration P needed"),
        (["-updateExpiry", "P", "-expireAfter", "1d"],
         "registration update expiry failed: permanent registration P cannot be made temporary"),
        (["-updateExpiry", "T", "-expireAfter", "1h"],
         "registration update expiry failed: temporary registration T cannot be given an earlier expiry time"),
        (["-updateExpiry", "T", "-expireAfter", "0s"],
         "registration update expiry failed: invalid expireAfter duration"),
        (["-updateExpiry", "Q"], "registration update expiry failed: app registration Q not found"),
    ]
    for args, message in cases:
        r = run(["registration"] + args, token_env=dev)
        assert (r.returncode, r.stdout) == (1, message + "\n"), args
    assert posts(standin) == []

    r = run(["registration", "-updateExpiry", "T", "-expireAfter", "3h"], token_env=dev, env=UTC)
    later = posts(standin)[0]
    assert later == {"libraryID": temp["libraryID"], "appSignature": "T", "appName": "com.t",
                     "appVersion": temp["appVersion"], "expiryTime": later["expiryTime"]}
    assert abs(later["expiryTime"] - (now + 3 * 3600)) < 30
    assert r.stdout == f"registration update successful, expires {fmt(later['expiryTime'])}\n"

    r = run(["registration", "-updateExpiry", "T"], token_env=dev)
    assert r.stdout == "registration update successful\n"
    assert posts(standin)[1]["expiryTime"] == 0
    assert reg.registrations(standin)[1]["expiryTime"] == 0
    assert perm["expiryTime"] == 0


# ---------------------------------------------------------------- matching removal

def test_remove_matching_needs_admin_and_a_duration(standin, run, dev, admin):
    r = run(["registration", "-removeMatching", "com.a,90d"], token_env=dev)
    assert r.stdout == "removing matching app registrations requires an admin role\n"
    r = run(["registration", "-removeMatching", "com.a,soon"], token_env=admin)
    assert r.stdout == "invalid duration\n"
    assert [q.path for q in standin.requests] == ["/ppat/status/", "/ppat/status/"]


def test_remove_matching_by_name_and_strictly_earlier_age(standin, run, admin):
    now = int(time.time())
    day = 86400
    # Ten minutes younger than the age: still younger after three slow runs
    # on a loaded or emulated machine.
    exact = reg.add_registration(standin, signature="E", app_name="com.a", registered=now - 90 * day + 600)
    old1 = reg.add_registration(standin, signature="O1+", app_name="com.a", registered=now - 100 * day,
                                expiry=now + 60)
    reg.add_registration(standin, signature="X", app_name="com.ab", registered=now - 200 * day)
    old2 = reg.add_registration(standin, signature="O2/", app_name="com.a", registered=now - 91 * day)

    r = run(["registration", "-removeMatching", "com.a,90d"], token_env=admin, input="no\n", env=UTC)
    listed = (f"2 matched registrations to be removed:\n"
              f" {rid(old1)}  registered:{fmt(old1['lastMiningTimestamp'])}\n"
              f" {rid(old2)}  registered:{fmt(old2['lastMiningTimestamp'])}\n"
              "WARNING: removing app registrations will have an immediate impact on your apps in production\n"
              + PROMPT)
    assert r.stdout == listed + "remove matching registrations aborted\n"
    assert standin.requests_to(method="DELETE") == []

    started = time.monotonic()
    r = run(["registration", "-removeMatching", "com.a,90d"], token_env=admin, input="YES\n", env=UTC)
    assert time.monotonic() - started >= 1.0   # 500 ms after each deletion
    assert r.stdout == listed + f"removing {rid(old1)}\nremoving {rid(old2)}\n"
    assert [q.path for q in standin.requests_to(method="DELETE")] == ["/registrations/1234/O1-/",
                                                                    "/registrations/1234/O2_/"]
    assert [x["appSignature"] for x in reg.registrations(standin)] == ["E", "X"]
    assert exact in reg.registrations(standin)

    # The remaining one is a few minutes younger than 90 days.
    r = run(["registration", "-removeMatching", "com.a,90d"], token_env=admin)
    assert r.stdout == ("no matching - some with correct app name but are registered more recently than the "
                        "age specified\n")
    r = run(["registration", "-removeMatching", "com.zzz,1s"], token_env=admin)
    assert r.stdout == "no matching registrations\n"
    r = run(["registration", "-removeMatching", "com.a,1d"], token_env=admin, input="YES\n")
    assert r.stdout.startswith("1 matched registration to be removed:\n")


def test_remove_matching_stops_at_the_first_failed_deletion(standin, run, admin):
    old = int(time.time()) - 10 * 86400
    first = reg.add_registration(standin, signature="A", app_name="com.a", registered=old)
    reg.add_registration(standin, signature="B", app_name="com.a", registered=old)
    reg.add_registration(standin, signature="C", app_name="com.a", registered=old)
    standin.set_reply("DELETE", "/registrations/1234/B/", 500)
    r = run(["registration", "-removeMatching", "com.a,1d"], token_env=admin, input="YES\n")
    assert r.returncode == 1
    assert r.stdout.endswith(f"{PROMPT}removing {rid(first)}\nremoving {rid(reg.registrations(standin)[0])}\n"
                             "error: Internal Server Error, while trying to delete app registration\n")
    assert [x["appSignature"] for x in reg.registrations(standin)] == ["B", "C"]
