"""The sdk command: library selection and download, the three forms cut out of
a universal library package, client packages, and the configuration, library
and bitcode information."""

import hashlib
import io
import os
import stat
import subprocess
import zipfile

import pytest

import standin_sdk
from command_driver import PROMPT
from standin_sdk import add_client_package, add_library, sdk_data, set_configuration

HELP = [
    ("accessedURLs", False, "gets the list of URLs the SDK may access"),
    ("bitcode", False, "get a bitcode SDK library for iOS"),
    ("bitcodeAdd", True, "adds the given SDK ID as being used in bitcode mode"),
    ("bitcodeList", False, "lists all of the SDK IDs that are in bitcode mode"),
    ("bitcodeRemove", True, "removes the given SDK ID as no longer using bitcode mode"),
    ("getClientPackage", True, "writes package specified with -packageID to the specified file"),
    ("getConfig", True, "writes extended SDK configuration to specified file"),
    ("getConfigOptions", False, "gets the list of configuration options"),
    ("getConfigString", False, "gets the SDK configuration string"),
    ("getLibrary", True, "writes SDK library package to specified path, .aar for Android or "
                         ".zip/.framework/.xcframework for iOS/watchOS"),
    ("libraryID", True, "specific SDK library ID to get"),
    ("list", False, "lists all of the SDK versions that are available"),
    ("packageID", True, "specific package ID to be used in conjunction with -getClientPackage"),
    ("setConfigOptions", True, "sets the comma separated list of configuration options"),
    ("simulator", False, "get a simulator compatible library for iOS/watchOS .zip/.framework"),
    ("watchOS", False, "get a watchOS SDK library"),
]
HELP_TEXT = "".join(f"  -{name}{' value' if value else ''}\n    \t{text}\n"
                    for name, value, text in sorted(HELP))

SLICES = ("ios-arm64", "ios-arm64_x86_64-simulator")
TIME = (2021, 3, 4, 5, 6, 8)


# ---------------------------------------------------------------- packages

def _dir(name, mode=0o755):
    info = zipfile.ZipInfo(name, TIME)
    info.external_attr = (stat.S_IFDIR | mode) << 16 | 0x10
    return info


def _file(name, mode=0o644, method=zipfile.ZIP_DEFLATED, comment=b"", extra=b""):
    info = zipfile.ZipInfo(name, TIME)
    info.external_attr = (stat.S_IFREG | mode) << 16
    info.compress_type = method
    info.comment = comment
    info.extra = extra
    return info


def binary(tag: str, size: int = 50000) -> bytes:
    """Incompressible bytes, different per tag."""
    out, block = bytearray(), tag.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def universal_package(hostile=None, folders=("native", "bitcode")) -> bytes:
    """Both XCFrameworks, a device and a simulator slice each; directories before
    their content; the binary stored, text deflated."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for folder in folders:
            top = f"{folder}.xcframework/"
            z.writestr(_dir(top), b"")
            z.writestr(_file(top + "Info.plist"), f"<plist>{folder}</plist>\n" * 20)
            for sl in SLICES:
                fw = f"{top}{sl}/Tolvane.framework/"
                z.writestr(_dir(top + sl + "/"), b"")
                z.writestr(_dir(fw), b"")
                z.writestr(_file(fw + "Tolvane", 0o755, zipfile.ZIP_STORED, comment=b"the binary",
                                 extra=b"\xfe\xca\x04\x00" + sl[:4].encode()),
                           binary(folder + sl))
                z.writestr(_dir(fw + "Headers/", 0o700), b"")
                z.writestr(_file(fw + "Headers/Tolvane.h", 0o600), f"// {folder} {sl}\n" * 50)
                z.writestr(_file(fw + "Info.plist"), f"<plist>{sl}</plist>\n")
        if hostile:
            z.writestr(_file(hostile), b"escaped")
    return buf.getvalue()


PACKAGE = universal_package()


def xcframework_tree(folder="native"):
    tree = {"Info.plist": f"<plist>{folder}</plist>\n" * 20}
    for sl in SLICES:
        tree[f"{sl}/"] = 0o755
        tree[f"{sl}/Tolvane.framework/"] = 0o755
        tree.update({f"{sl}/Tolvane.framework/{k}": v for k, v in framework_tree(folder, sl).items()})
    return tree


def framework_tree(folder, sl):
    return {"Tolvane": binary(folder + sl), "Headers/": 0o700,
            "Headers/Tolvane.h": f"// {folder} {sl}\n" * 50, "Info.plist": f"<plist>{sl}</plist>\n"}


def read_tree(root):
    """relative path -> file content (bytes) or the mode of a directory."""
    out = {}
    for base, dirs, files in os.walk(root):
        for d in dirs:
            p = os.path.join(base, d)
            out[os.path.relpath(p, root) + "/"] = stat.S_IMODE(os.stat(p).st_mode)
        for f in files:
            with open(os.path.join(base, f), "rb") as fh:
                out[os.path.relpath(os.path.join(base, f), root)] = fh.read()
    return out


def normalised(tree):
    return {k: v.encode() if isinstance(v, str) else v for k, v in tree.items()}


def zipinfo_lines(path):
    """`zipinfo -T -l` entry lines: mode, system, size, type, stored size, method,
    time, name. The writer's own version ("made by") is left out: libzip always
    writes its own."""
    out = subprocess.run(["zipinfo", "-T", "-l", str(path)], capture_output=True, text=True,
                         check=True).stdout.splitlines()
    return [line.split()[:1] + line.split()[2:] for line in out[2:-1]]


# ---------------------------------------------------------------- fixtures

@pytest.fixture
def dev(standin, write_config):
    token = standin.issue_token("acme")
    write_config({"acme": {"dev": token}})
    return token


def service_requests(standin):
    """Requests past the entry point's own (login step, support information)."""
    return [(r.method, r.path) for r in standin.requests
            if not r.path.startswith(("/ppat/", "/support/"))]


def last_line(stdout):
    return stdout.rstrip("\n").rsplit("\n", 1)[-1]


# ---------------------------------------------------------------- options

def test_no_options_or_stray_arguments_show_the_help_list(run, dev, standin):
    for args in (["sdk"], ["sdk", "-list", "stray"]):
        r = run(args)
        assert (r.returncode, r.stdout, r.stderr) == (0, "", HELP_TEXT)
    assert service_requests(standin) == []


@pytest.mark.parametrize("args, message", [
    (["-libraryID", "1", "-list"], "libraryID specified without getLibrary"),
    (["-bitcode", "-watchOS"], "bitcode specified without getLibrary"),
    (["-watchOS", "-getConfigString"], "watchOS specified without getLibrary"),
    (["-watchOS", "-bitcode", "-getLibrary", "x.zip"], "bitcode is not supported for watchOS"),
    (["-packageID", "p", "-libraryID", "1", "-getLibrary", "x.zip"],
     "packageID specified without getClientPackage"),
    (["-getClientPackage", "out.bin"], "getClientPackage specified without packageID"),
    (["-getLibrary", "lib.aar", "-bitcode"], "bitcode not available for Android"),
    (["-getLibrary", "lib.aar", "-simulator"], "simulator library not available for Android"),
    (["-getLibrary", "lib.aar", "-watchOS"], "watchOS is not an Android library"),
    (["-getLibrary", "l.zip", "-bitcode", "-simulator"], "bitcode not available for simulator"),
    (["-getLibrary", "T.framework", "-bitcode", "-simulator"], "bitcode not available for simulator"),
    (["-getLibrary", "T.xcframework", "-simulator"],
     "simulator library does not need to be selected for an .xcframework"),
    (["-getLibrary", "lib.jar"],
     "getLibrary must specify a file with either .zip, .framework, .xcframework or .aar extension"),
    (["-getClientPackage", "out.bin", "-packageID", "p" * 65], "invalid packageID"),
    (["-getClientPackage", "out.bin", "-packageID", "a/b"], "invalid packageID"),
])
def test_refusals_come_before_any_request(run, dev, standin, args, message):
    r = run(["sdk"] + args)
    assert (r.returncode, r.stdout) == (1, message + "\n")
    assert service_requests(standin) == []


def test_repeated_once_only_option(run, dev):
    r = run(["sdk", "-getLibrary", "a.zip", "-getLibrary", "b.zip"])
    assert (r.returncode, r.stdout) == (1, "getLibrary used multiple times\n")


# ---------------------------------------------------------------- libraries

def test_xcframework_is_the_selected_folder(run, dev, standin, home):
    add_library(standin, "12", "3.1.0", "iOS-universal", PACKAGE)
    r = run(["sdk", "-getLibrary", "out/Tolvane.xcframework"])
    assert r.returncode == 0, r.stdout
    assert last_line(r.stdout) == "iOS SDK library 3.1.0(12) written to out/Tolvane.xcframework"
    # The download shows its progress and clears the line afterwards (text mode
    # reads each carriage return as a line end).
    assert "\nDownloaded " in r.stdout and "\n" + " " * 20 + "\n" in r.stdout
    dest = home / "out" / "Tolvane.xcframework"
    assert read_tree(dest) == normalised(xcframework_tree("native"))
    assert stat.S_IMODE(os.stat(dest).st_mode) == 0o755
    assert stat.S_IMODE(os.stat(dest / SLICES[0] / "Tolvane.framework" / "Tolvane").st_mode) == 0o755
    assert stat.S_IMODE(os.stat(dest / SLICES[0] / "Tolvane.framework" / "Info.plist").st_mode) == 0o644
    assert stat.S_IMODE(os.stat(dest / SLICES[1] / "Tolvane.framework/Headers/Tolvane.h").st_mode) == 0o600
    assert service_requests(standin) == [("GET", "/libraries/"), ("GET", "/libraries/12/")]
    assert not os.path.exists(home / "out" / "bitcode.xcframework")


def test_bitcode_xcframework_marks_the_library(run, dev, standin, home):
    add_library(standin, "12", "3.1.0", "iOS-universal", PACKAGE)
    r = run(["sdk", "-getLibrary", "B.xcframework", "-bitcode"])
    assert r.returncode == 0, r.stdout
    assert last_line(r.stdout) == "iOS-bitcode SDK library 3.1.0(12) written to B.xcframework"
    assert read_tree(home / "B.xcframework") == normalised(xcframework_tree("bitcode"))
    assert sdk_data(standin)["bitcode"] == {"12"}
    assert service_requests(standin)[-1] == ("PUT", "/libraries/bitcode/")


@pytest.mark.parametrize("flags, folder, sl, words", [
    ([], "native", SLICES[0], "iOS device"),
    (["-simulator"], "native", SLICES[1], "iOS simulator"),
    (["-bitcode"], "bitcode", SLICES[0], "iOS-bitcode device"),
])
def test_framework_takes_one_slice(run, dev, standin, home, flags, folder, sl, words):
    add_library(standin, "12", "3.1.0", "iOS-native", PACKAGE)
    if folder == "bitcode":  # bitcode frameworks only come from iOS-universal libraries
        add_library(standin, "13", "3.1.0", "iOS-universal", PACKAGE)
    r = run(["sdk", "-getLibrary", "T.framework"] + flags)
    assert r.returncode == 0, r.stdout
    lib = "13" if folder == "bitcode" else "12"
    assert last_line(r.stdout) == f"{words} SDK library 3.1.0({lib}) written to T.framework"
    assert read_tree(home / "T.framework") == normalised(framework_tree(folder, sl))


@pytest.mark.parametrize("flags, sl, words", [
    ([], SLICES[0], "iOS device"),
    (["-simulator"], SLICES[1], "iOS simulator"),
])
def test_zip_holds_the_framework_with_the_packages_entries(run, dev, standin, home, tmp_path, flags, sl,
                                                           words):
    add_library(standin, "12", "3.1.0", "iOS-universal", PACKAGE)
    r = run(["sdk", "-getLibrary", "Tolvane.zip"] + flags)
    assert r.returncode == 0, r.stdout
    assert last_line(r.stdout) == f"{words} SDK library 3.1.0(12) written to Tolvane.zip"
    out = home / "Tolvane.zip"
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o644  # 0666 less the umask

    source = tmp_path / "package.zip"
    source.write_bytes(PACKAGE)
    prefix = f"native.xcframework/{sl}/"
    want = [line[:-1] + [line[-1][len(prefix):]] for line in zipinfo_lines(source)
            if line[-1].startswith(prefix) and line[-1] != prefix]
    got = zipinfo_lines(out)
    assert got == want   # same order, modes, sizes, stored sizes, methods and times
    assert {line[5] for line in got} == {"stor", "defN"}
    assert [line[-1] for line in got][:2] == ["Tolvane.framework/", "Tolvane.framework/Tolvane"]

    with zipfile.ZipFile(source) as a, zipfile.ZipFile(out) as b:
        assert b.comment == b""
        for info in b.infolist():
            orig = a.getinfo(prefix + info.filename)
            assert (info.comment, info.extra, info.external_attr, info.CRC) == \
                   (orig.comment, orig.extra, orig.external_attr, orig.CRC), info.filename
            assert b.read(info) == a.read(orig)
    assert subprocess.run(["unzip", "-tq", str(out)], capture_output=True).returncode == 0


def test_watchos_zip_for_the_simulator(run, dev, standin, home):
    add_library(standin, "12", "3.1.0", "iOS-universal", PACKAGE)
    add_library(standin, "20", "1.0.0", "watchOS", universal_package(folders=("native",)))
    r = run(["sdk", "-getLibrary", "W.zip", "-watchOS", "-simulator"])
    assert r.returncode == 0, r.stdout
    assert last_line(r.stdout) == "watchOS simulator SDK library 1.0.0(20) written to W.zip"
    with zipfile.ZipFile(home / "W.zip") as z:
        assert z.read("Tolvane.framework/Info.plist") == f"<plist>{SLICES[1]}</plist>\n".encode()


def test_equal_versions_go_to_the_highest_library_id(run, dev, standin, home):
    add_library(standin, "9", "3.1.0", "iOS-universal", universal_package(folders=("native",)))
    add_library(standin, "12", "3.1.0", "iOS-native", PACKAGE)
    add_library(standin, "100", "3.10.0", "Android", b"aar")
    add_library(standin, "50", "3.0.9", "iOS-native", PACKAGE)
    add_library(standin, "60", "latest", "iOS-native", PACKAGE)
    r = run(["sdk", "-getLibrary", "T.xcframework"])
    assert last_line(r.stdout) == "iOS SDK library 3.1.0(12) written to T.xcframework"
    assert service_requests(standin)[-1] == ("GET", "/libraries/12/")


def test_library_id_of_another_platform_is_not_found(run, dev, standin, home):
    add_library(standin, "12", "3.1.0", "iOS-universal", PACKAGE)
    add_library(standin, "100", "3.1.0", "Android", b"aar")
    r = run(["sdk", "-getLibrary", "T.xcframework", "-libraryID", "100"])
    assert (r.returncode, r.stdout) == (
        1, "could not find compatible library package, need iOS-native or iOS-universal\n")
    r = run(["sdk", "-getLibrary", "T.aar", "-libraryID", "100"])
    assert last_line(r.stdout) == "Android SDK library 3.1.0(100) written to T.aar"
    assert (home / "T.aar").read_bytes() == b"aar"
    assert stat.S_IMODE(os.stat(home / "T.aar").st_mode) == 0o644


def test_single_platform_libraries_are_written_as_they_come(run, dev, standin, home):
    add_library(standin, "7", "2.0.0", "iOS-bitcode", b"not a zip at all")
    add_library(standin, "8", "2.0.1", "iOS", b"ios")
    r = run(["sdk", "-getLibrary", "B.zip", "-bitcode"])
    assert last_line(r.stdout) == "iOS-bitcode device SDK library 2.0.0(7) written to B.zip"
    assert (home / "B.zip").read_bytes() == b"not a zip at all"
    r = run(["sdk", "-getLibrary", "D.zip"])
    assert last_line(r.stdout) == "iOS device SDK library 2.0.1(8) written to D.zip"
    assert (home / "D.zip").read_bytes() == b"ios"
    # No simulator form exists of a single-platform library.
    r = run(["sdk", "-getLibrary", "S.zip", "-simulator", "-libraryID", "8"])
    assert (r.returncode, r.stdout) == (
        1, "could not find compatible library package, need iOS-universal or iOS-native\n")
    assert not (home / "S.zip").exists()


def test_hostile_entry_is_never_written(run, dev, standin, home):
    add_library(standin, "12", "3.1.0", "iOS-universal",
                universal_package(hostile="native.xcframework/../../escaped"))
    r = run(["sdk", "-getLibrary", "out/T.xcframework"])
    assert r.returncode == 1
    assert last_line(r.stdout) == ("archive entry native.xcframework/../../escaped would be written "
                                   "outside out/T.xcframework")
    assert not (home / "escaped").exists()
    assert os.listdir(home / "out") == []  # nothing half-written stays


def test_download_failures(run, dev, standin, home):
    add_library(standin, "12", "3.1.0", "iOS-universal", body=b'{"libraryPackage":"AAA*"}')
    r = run(["sdk", "-getLibrary", "T.xcframework"])
    assert last_line(r.stdout) == "illegal base64 data at input byte 3"
    standin.set_reply("GET", "/libraries/12/", 500, {"Message": "ignored"})
    r = run(["sdk", "-getLibrary", "T.xcframework"])
    assert last_line(r.stdout) == "error: Internal Server Error, while getting library"
    standin.set_reply("GET", "/libraries/", 404)
    r = run(["sdk", "-getLibrary", "T.xcframework"])
    assert (r.returncode, r.stdout) == (1, "error: Not Found, while getting libraries\n")
    truncated = PACKAGE[: len(PACKAGE) // 2]
    standin_sdk.sdk_data(standin)["library_packages"]["12"] = standin_sdk.download_body(
        "libraryPackage", truncated)
    r = run(["sdk", "-getLibrary", "T.zip"])
    # libzip's own text, which 1.11 reworded.
    assert last_line(r.stdout) in ("Not a zip archive", "Possibly truncated or corrupted zip archive")
    assert not (home / "T.zip").exists() and not (home / "T.xcframework").exists()


# ---------------------------------------------------------------- client packages

def test_client_package(run, dev, standin, home):
    add_client_package(standin, "pkg-1", b"\x00client\xff")
    r = run(["sdk", "-getClientPackage", "c.bin", "-packageID", "pkg-1"])
    assert (r.returncode, last_line(r.stdout)) == (0, "client packge pkg-1 written to c.bin")
    assert (home / "c.bin").read_bytes() == b"\x00client\xff"
    assert stat.S_IMODE(os.stat(home / "c.bin").st_mode) == 0o644
    r = run(["sdk", "-getClientPackage", "c.bin", "-packageID", "p" * 64])
    assert (r.returncode, last_line(r.stdout)) == (1, "p" * 64 + " is not available")
    standin.set_reply("GET", "/client-packages/pkg-1/", 500, {"Message": "ignored"})
    r = run(["sdk", "-getClientPackage", "c.bin", "-packageID", "pkg-1"])
    assert last_line(r.stdout) == "error: Internal Server Error, while getting client package"


# ---------------------------------------------------------------- information

def test_actions_run_in_their_fixed_order(run, standin, home):
    add_library(standin, "1", "2.10.0", "iOS-native")
    add_library(standin, "2", "2.9.5", "Android")
    add_library(standin, "3", "nightly", "iOS")
    set_configuration(standin, basic="acme#key#eu")
    sdk_data(standin)["config_options"] = ["x", "y"]
    r = run(["sdk", "-getConfigOptions", "-list", "-getConfigString", "-getConfig", "c.jwt"],
            token_env=standin.issue_token("acme", "m"))
    assert r.returncode == 0, r.stdout
    assert r.stdout == ("initial SDK configuration written to c.jwt\n"
                        "acme#key#eu\n"
                        "3: nightly, iOS\n2: 2.9.5, Android\n1: 2.10.0, iOS-native\n"
                        "x,y\n")
    assert (home / "c.jwt").read_text() == sdk_data(standin)["configuration"]


def test_bitcode_marks(run, dev, standin):
    add_library(standin, "1", "2.10.0", "iOS-universal")
    add_library(standin, "2", "2.9.5", "iOS-universal", bitcode_compatible=False)
    r = run(["sdk", "-bitcodeList"])
    assert r.stdout == "there are no bitcode enabled SDKs\n"
    r = run(["sdk", "-bitcodeAdd", "1", "-bitcodeList"])
    assert r.stdout == "bitcode mode enabled for SDK 1\n1: 2.10.0, iOS-universal\n"
    r = run(["sdk", "-bitcodeAdd", "2"])
    assert (r.returncode, r.stdout) == (1, "Library ID 2 is not bitcode compatible\n")
    r = run(["sdk", "-bitcodeAdd", "3"])
    assert (r.returncode, r.stdout) == (1, "Library ID 3 not found\n")
    assert [m for m, p in service_requests(standin)].count("PUT") == 2

    warning = "WARNING: removing bitcode mode will have an immediate impact on your apps in production\n"
    r = run(["sdk", "-bitcodeRemove", "1"], input="no\n")
    assert (r.returncode, r.stdout) == (1, warning + PROMPT + "bitcode mode update aborted\n")
    assert sdk_data(standin)["bitcode"] == {"1"}
    r = run(["sdk", "-bitcodeRemove", "1"], input="YES\n")
    assert (r.returncode, r.stdout) == (0, warning + PROMPT + "bitcode mode disabled for SDK 1\n")
    assert sdk_data(standin)["bitcode"] == set()


def test_config_options(run, standin, write_config):
    dev_token = standin.issue_token("acme")
    admin_token = standin.issue_token("acme", "m")
    r = run(["sdk", "-getConfigOptions"], token_env=dev_token)
    assert r.stdout == "no config options have been set\n"
    r = run(["sdk", "-setConfigOptions", "a,b"], token_env=dev_token)
    assert (r.returncode, r.stdout) == (1, "setting config options requires an admin role\n")
    assert service_requests(standin) == [("GET", "/config-options/")]
    r = run(["sdk", "-setConfigOptions", "a,,b c,", "-getConfigOptions"], token_env=admin_token)
    assert r.stdout == "config options were set successfully\na,,b c,\n"
    assert sdk_data(standin)["config_options"] == ["a", "", "b c", ""]


def test_accessed_urls(run, dev, standin):
    set_configuration(standin, claims={"network_rules": {
        "a": [["x", "https://one.example/attest", 1], ["y", "https://two.example/v1", 1]],
        "b": [["z", "https://two.example/v1", 2], ["short", "https://never.example"]]}},
        basic="acme#key#eu")
    r = run(["sdk", "-accessedURLs"])
    assert r.returncode == 0, r.stdout
    lines = r.stdout.splitlines()
    assert lines[-1] == "Test connectivity with: 'curl -D - https://one.example/nonce'"
    assert sorted(lines[:-1]) == sorted(["https://one.example/attest", "https://two.example/v1",
                                         "https://attest.tolvane.com/attest",
                                         "https://token.tolvane.com/token"])

    set_configuration(standin, claims={"network_rules": {"a": [["x", "https://one.example/attest"]]}},
                      basic="acme#key#eu")
    r = run(["sdk", "-accessedURLs"])
    assert sorted(r.stdout.splitlines()) == ["https://attest.tolvane.com/attest",
                                             "https://token.tolvane.com/token"]
    set_configuration(standin, claims={"iss": "x"})
    r = run(["sdk", "-accessedURLs"])
    assert (r.returncode, r.stdout) == (1, "no network_rules present\n")
