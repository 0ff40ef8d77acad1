"""`registration -addFromDevice`: registering the app that a device last ran
from the information the device captured."""

import base64
import time

import pytest

import standin_clone as sc
import standin_registration as reg

UTC = {"TZ": "UTC"}
# 16 bytes whose standard base64 holds "+", "/" and "=".
DEVICE = base64.b64encode(bytes.fromhex("fbff00fbff00fbff00fbff00fbff00ff")).decode()
PATH_DEVICE = DEVICE.replace("+", "-").replace("/", "_").replace("=", "")
CAPTURED = 1765000000
INFO = ["os: Android 14", "appid: com.example.shop", "sdkid: 1234", "app-sig: U0lH+/sig=",
        "app-id-sig: QVBQSUQ=", "app-version: 1.0(1)", "app-version: 2.0(7)", "model: Pixel"]
NO_CERT_WARNING = "WARNING: App signing certificate needs to be added with tolvane appsigncert -add\n"


def reg_id(sig, name, version, lib) -> str:
    return (sig + name + "-" + version + "-" + lib).replace("(", "[").replace(")", "]").replace(" ", "")


def fmt(ts: int) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(ts))


@pytest.fixture
def dev(standin):
    return standin.issue_token("acme", "", user="dev-user")


def from_device(run, token, *args, device=DEVICE):
    return run(["registration", "-addFromDevice", device, *args], token_env=token, env=UTC)


def info_requests(standin):
    return [r for r in standin.requests if r.path_only.startswith("/device-info/")]


def test_registers_the_captured_app(standin, run, dev):
    sc.set_device_info(standin, DEVICE, INFO, CAPTURED)
    result = from_device(run, dev)
    assert result.returncode == 0, result.stdout
    assert result.stdout == (f"using app information captured at {fmt(CAPTURED)} UTC\n"
                             f"registering {reg_id('U0lH+/sig=', 'com.example.shop', '2.0(7)', '1234')}\n"
                             "registration successful\n")
    assert [r.path for r in info_requests(standin)] == [f"/device-info/{PATH_DEVICE}/"]
    (post,) = standin.requests_to("/registrations/registerapp/")
    assert post.body == (b'{"libraryID":"1234","appSignature":"U0lH+/sig=","appName":"com.example.shop",'
                         b'"appVersion":"2.0(7)","expiryTime":0}')
    assert standin.requests_to("/appsigncerts/") == []


def test_temporary_play_signed_registration(standin, run, dev):
    sc.set_device_info(standin, DEVICE, INFO, CAPTURED)
    before = int(time.time())
    result = from_device(run, dev, "-playSigned", "-expireAfter", "2h")
    assert result.returncode == 0, result.stdout
    (post,) = standin.requests_to("/registrations/registerapp/")
    body = post.json()
    assert (body["appSignature"], body["appVersion"]) == ("QVBQSUQ=", "2.0(7)-psa")
    assert before + 7200 <= body["expiryTime"] <= int(time.time()) + 7200
    assert result.stdout.startswith(NO_CERT_WARNING)
    assert f"registering {reg_id('QVBQSUQ=', 'com.example.shop', '2.0(7)-psa', '1234')}\n" in result.stdout
    assert result.stdout.endswith(f"registration successful, expires {fmt(body['expiryTime'])}\n")


@pytest.mark.parametrize("device,message", [
    (base64.b64encode(bytes(15)).decode(), "is not valid length for a device ID"),
    ("not base64!", "is not valid device ID"),
    (PATH_DEVICE, "is not valid device ID"),
])
def test_bad_device_ids_are_refused_before_any_request(standin, run, dev, device, message):
    result = from_device(run, dev, device=device)
    assert (result.returncode, result.stdout) == (1, f"registration failed: device {device} {message}\n")
    assert info_requests(standin) == []


@pytest.mark.parametrize("info,args,message", [
    ([], [], f"no information available for the device {DEVICE}"),
    (["os: iOS 17", "model: iPhone"], [], "app ID not provided"),
    (["appid: a"], [], "SDK ID not provided"),
    (["appid: a", "sdkid: 1"], [], "app signature not provided"),
    (["appid: a", "sdkid: 1", "app-sig: s"], ["-playSigned"], "app ID signature not provided"),
    (["appid: a", "sdkid: 1", "app-sig: s"], [], "app version not provided"),
    (["appid: a", "sdkid: 1", "app-sig: s", "app-version: 1"], ["-expireAfter", "0s"],
     "invalid expireAfter duration"),
])
def test_incomplete_device_reports_register_nothing(standin, run, dev, info, args, message):
    sc.set_device_info(standin, DEVICE, info, CAPTURED)
    result = from_device(run, dev, *args)
    assert result.returncode == 1
    assert result.stdout.endswith(f"registration failed: {message}\n")
    assert standin.requests_to("/registrations/registerapp/") == []


def test_service_refusals(standin, run, dev):
    standin.set_reply("GET", f"/device-info/{PATH_DEVICE}/", 404, {"Message": "no information for that device"})
    result = from_device(run, dev)
    assert result.stdout == "registration failed: error: no information for that device\n"
    standin.set_reply("GET", f"/device-info/{PATH_DEVICE}/", 500)
    result = from_device(run, dev)
    assert result.stdout == "registration failed: error: Internal Server Error, while getting device info\n"
    standin.set_reply("GET", f"/device-info/{PATH_DEVICE}/", 200, "{")
    result = from_device(run, dev)
    assert result.returncode == 1 and result.stdout.startswith("registration failed: invalid JSON reply")
    sc.set_device_info(standin, DEVICE, INFO, CAPTURED)
    reg.add_registration(standin, library_id="1234", signature="U0lH+/sig=")
    result = from_device(run, dev)
    assert result.returncode == 1
    assert result.stdout.endswith("registration failed: status: app registration already exists\n")
    standin.set_reply("GET", "/appsigncerts/", 503)
    result = from_device(run, dev, "-playSigned")
    assert result.stdout.startswith("registration failed: error getting appsigncerts: ")
