"""The device command: custom devices with their policies and modes, probe
URLs checked over TLS, "latest", captured information, token fetches and
clearing device state, against the stand-in."""

import base64
import datetime
import json

import pytest

import standin_device as sd
import standin_policy as sp
import tlsfixtures as tf
from command_driver import LOGIN_PATHS, PROMPT
from hostile_urls import PORT_TEXT, UNPARSABLE, malformed, reasons
from pinning_helpers import servers  # noqa: F401 (fixture)

ID_SLASH = base64.b64encode(b"\xfb\xff\xbf" + bytes(13)).decode()  # "+/+/AAAAAAAAAAAAAAAAAA=="
ID_SLASH_PATH = "-_-_AAAAAAAAAAAAAAAAAA"
ID_B = base64.b64encode(bytes(range(16))).decode()
ID_C = base64.b64encode(bytes(range(16, 32))).decode()
FILTERED = "++FilteredSecPolicy++w=="
TZ = "EST5"   # local time 5 hours behind UTC, zone abbreviation EST
WHEN = 1702640084   # 2023-12-15 11:34:44 UTC

HELP_OPTIONS = [
    ("add", True, "adds the device with the given ID (or latest for most recent device)"),
    ("policy", True, "sets the device security policy <security-rules>,<rejection-policy>,<annotation-policy>"),
    ("pinMode", True, "sets the pinning mode on the device, may be pin (default), unpin, block or blockAll"),
    ("banMode", True, "sets the ban mode on the device, may be query (default), ban or unban"),
    ("configOptions", True, "sets the comma separated list of configuration options for the device"),
    ("label", True, "sets a label for the device"),
    ("probeURL", True, "sets a probe URL for the device that is checked on each token fetch"),
    ("getInfo", True, "get the latest info collected from an added device with the given ID, new-install for "
                      "recent new installs, filtered for recent filter matching devices"),
    ("getFetches", True, "get device IDs of recent Tolvane token fetches, with option of timed or untimed"),
    ("clear", False, "clear new-install/filtered device info or device IDs of recent Tolvane token fetches"),
    ("remove", True, "remove the device with the given ID"),
    ("removeMatching", True, "remove devices that match the given user name or label"),
    ("list", False, "list the devices"),
    ("clearDeviceState", False, "clear the persisted state for all devices"),
]
HELP = "".join(f"  -{n}{' value' if v else ''}\n    \t{t}\n" for n, v, t in sorted(HELP_OPTIONS))
CLEAR_STATE_WARNINGS = [
    "WARNING: clearing device state will require all app installs to redo any "
    "DeviceCheck/AppAttest/SafetyNet/PlayIntegrity checks",
    "WARNING: consider SafetyNet or PlayIntegrity API quota limits as all devices will need to reattest after clearing",
    "WARNING: it is not advised to use this option if DeviceCheck autoban (bit availability of both) is being used",
    "WARNING: this will have an immediate impact on your apps in production",
]
CLEAR_ONLY_WITH = "clear option can only be used with -getInfo new-install/filtered or -getFetches"


def local(unix: float) -> str:
    est = datetime.timezone(datetime.timedelta(hours=-5))
    return datetime.datetime.fromtimestamp(int(unix), est).strftime("%Y-%m-%d %H:%M:%S") + " EST"


def lines(result) -> list:
    return result.stdout.replace(PROMPT, PROMPT + "\n").splitlines()


def body_of(**changes) -> bytes:
    record = {"securityPolicy": "default", "rejectionPolicy": "standard", "annotationPolicy": "none",
              "pinMode": "pin", "banMode": "query", "label": "", "probeURL": "", "configOptions": []}
    record.update(changes)
    return json.dumps(record, separators=(",", ":")).encode()


class Devices:
    def __init__(self, standin, run, servers):
        self.svc = standin
        self._run = run
        self.servers = servers
        self.bundle = servers.pki.bundle(standin.ca_file)
        self.admin = standin.issue_token("acme", "m", user="alice")
        self.dev = standin.issue_token("acme", "")

    @property
    def state(self) -> dict:
        return sd.device_state(self.svc)

    def run(self, *args, token=None, input="YES\n"):
        return self._run(["device", *args], token_env=token or self.admin, input=input,
                         env={"TZ": TZ, "SSL_CERT_FILE": str(self.bundle)})

    def service_requests(self):
        return [(r.method, r.path_only) for r in self.svc.requests
                if r.path_only not in LOGIN_PATHS]

    def puts(self):
        return [(r.path_only, r.body) for r in self.svc.requests if r.method == "PUT"]


@pytest.fixture
def dev(standin, run, servers):
    return Devices(standin, run, servers)


# ---------------------------------------------------------------- options and refusals

def test_no_options_or_stray_arguments_show_the_help(dev):
    for args in ([], ["-list", "extra"]):
        result = dev.run(*args)
        assert result.returncode == 0
        assert result.stdout == ""
        assert result.stderr.endswith(HELP)
    assert dev.service_requests() == []


@pytest.mark.parametrize("args,message", [
    (["-pinMode", "pin", "-banMode", "ban", "-list"], "cannot use pinMode option without add"),
    (["-banMode", "ban", "-configOptions", "a", "-remove", ID_B], "cannot use banMode option without add"),
    (["-configOptions", "a", "-policy", "a,b,c"], "cannot use configOptions option without add"),
    (["-policy", "a,b,c", "-label", "x"], "cannot use policy option without add"),
    (["-label", "x", "-probeURL", "https://a.localhost/"], "cannot use label option without add"),
    (["-probeURL", "https://a.localhost/", "-list"], "cannot use probeURL option without add"),
    (["-clear", "-list"], CLEAR_ONLY_WITH),
    (["-clear", "-getInfo", ID_B], CLEAR_ONLY_WITH),
    (["-add", ID_B, "-policy", "a,b"], "policy a,b is not three comma separated items"),
    (["-add", ID_B, "-policy", "a,b,c,d"], "policy a,b,c,d is not three comma separated items"),
    (["-add", ID_B, "-policy", "a,b,c", "-pinMode", "Pin"], "illegal pinMode option Pin"),
    (["-add", ID_B, "-policy", "a,b,c", "-banMode", "BAN"], "illegal banMode option BAN"),
    (["-add", "AAAA", "-policy", "a,b,c"], "device AAAA is not valid length for a device ID"),
    (["-add", "!" * 22 + "==", "-policy", "a,b,c"], f"device {'!' * 22}== is not valid device ID"),
    (["-add", ID_B.rstrip("="), "-policy", "a,b,c"], f"device {ID_B.rstrip('=')} is not valid device ID"),
    (["-remove", "AAAA"], "device AAAA is not valid length for a device ID"),
    (["-getInfo", ID_SLASH_PATH], f"device {ID_SLASH_PATH} is not valid device ID"),
    (["-add", FILTERED, "-policy", "a,b,c", "-pinMode", "unpin", "-banMode", "ban"],
     "cannot set pin mode for special filtered security policy device"),
    (["-add", FILTERED, "-policy", "a,b,c", "-banMode", "unban"],
     "cannot set ban mode for special filtered security policy device"),
])
def test_refusals_before_any_service_request(dev, args, message):
    result = dev.run(*args)
    assert (result.returncode, lines(result)) == (1, [message])
    assert dev.service_requests() == []


def test_a_bad_fetches_value_is_refused_after_the_earlier_actions(dev):
    result = dev.run("-getFetches", "Timed", "-list")
    assert (result.returncode, lines(result)) == (1, ["0 devices:", "getFetches parameter should be timed or untimed"])


# ---------------------------------------------------------------- adding

def test_add_inherits_the_account_policy_and_writes_the_id_url_safe(dev):
    result = dev.run("-add", ID_SLASH)
    assert (result.returncode, lines(result)) == (0, [f"successfully set device {ID_SLASH}"])
    assert dev.puts() == [(f"/devices/{ID_SLASH_PATH}/", body_of())]
    assert list(dev.state["devices"]) == [ID_SLASH]


def test_add_with_every_setting_passes_them_through(dev):
    result = dev.run("-add", ID_B, "-policy", "strict,,all", "-pinMode", "blockAll", "-banMode", "ban",
                     "-configOptions", ",a b,", "-label", "qa phone")
    assert result.returncode == 0, result.stdout
    assert dev.puts()[0][1] == body_of(securityPolicy="strict", rejectionPolicy="", annotationPolicy="all",
                                       pinMode="blockAll", banMode="ban", label="qa phone",
                                       configOptions=["", "a b", ""])
    # Given a policy, the account's is never read.
    assert ("GET", "/security/") not in dev.service_requests()


def test_a_custom_account_policy_is_not_inherited(dev):
    sp.policy_state(dev.svc).update(rejection="custom", custom=["rooted"])
    result = dev.run("-add", ID_B)
    assert (result.returncode, lines(result)) == (
        1, ["device cannot inherit a custom rejection policy, use -policy option to override"])
    assert dev.puts() == []
    assert dev.run("-add", ID_B, "-policy", "default,custom,none").returncode == 0


def test_the_filtered_policy_device_is_added_with_the_default_modes(dev):
    result = dev.run("-add", FILTERED, "-policy", "default,lenient,none", "-pinMode", "pin", "-banMode", "query")
    assert (result.returncode, lines(result)) == (0, [f"successfully set device {FILTERED}"])
    assert dev.puts()[0][0] == "/devices/--FilteredSecPolicy--w/"


def test_add_failures_from_the_service(dev):
    dev.svc.set_reply("PUT", f"/devices/{ID_SLASH_PATH}/", 400, {"Message": "device limit reached"})
    assert lines(dev.run("-add", ID_SLASH)) == ["error: device limit reached"]
    dev.svc.set_reply("PUT", f"/devices/{ID_SLASH_PATH}/", 500)
    assert lines(dev.run("-add", ID_SLASH)) == ["error: Internal Server Error, while setting device"]


# ---------------------------------------------------------------- latest

def test_latest_counts_devices_not_fetches_within_two_minutes(dev):
    sd.add_fetch(dev.svc, ID_C, ago=130)
    sd.add_fetch(dev.svc, ID_B, ago=60)
    sd.add_fetch(dev.svc, ID_B, ago=5)
    result = dev.run("-add", "latest", "-policy", "a,b,c")
    assert (result.returncode, lines(result)) == (0, [f"successfully set device {ID_B}"])
    assert ("GET", "/device-stream/no-clear/") in dev.service_requests()
    assert len(dev.state["stream"]) == 3   # read without clearing

    sd.add_fetch(dev.svc, ID_C, ago=100)
    result = dev.run("-add", "latest", "-policy", "a,b,c")
    assert lines(result) == ["multiple different devices have used the account in the last 2 minutes"]
    dev.state["stream"][:] = [(ID_B, dev.state["stream"][0][1])]
    result = dev.run("-add", "latest", "-policy", "a,b,c")
    assert lines(result) == ["no devices have used the account in the last 2 minutes"]
    assert len(dev.puts()) == 1


# ---------------------------------------------------------------- probe URLs

def probe_url(host, port, length=None):
    url = f"https://{host}:{port}/"
    return url + "p" * (length - len(url)) if length else url


def test_probe_url_limits_and_checks(dev):
    port = dev.servers.good.port
    before = dev.servers.good.handshakes
    invalid = 'probeURL is invalid: parse "{}": '.format
    cases = [
        (probe_url("api1.localhost", port, 129), "probeURL is too long"),
        ("http://api1.localhost/x", "probeURL scheme is not https"),
        ("/health", "probeURL scheme is not https"),
        ("health", invalid("health") + "Bad scheme"),
        ("https://api1.localhost:44x/", invalid("https://api1.localhost:44x/") + PORT_TEXT),
        ("https://api 1.localhost/", tuple(invalid("https://api 1.localhost/") + why
                                           for why in reasons(malformed("Bad hostname")))),
    ]
    for url, message in cases:
        result = dev.run("-add", ID_B, "-policy", "a,b,c", "-probeURL", url)
        assert result.returncode == 1, url
        assert lines(result) in [[text] for text in reasons(message)], url
    assert dev.puts() == []
    assert dev.servers.good.handshakes == before


# Unparsable text is refused before any dial; a URL is probed at the host
# libcurl reads in it.
@pytest.mark.parametrize("url,verdict", UNPARSABLE + [
    ("https://g.localhost/d/x#a b", malformed("Bad fragment")),
    ("https://g.localhost#@evil.localhost/d/x", "g.localhost:443"),
    ("https://g.localhost:443@evil.localhost/d/x", "evil.localhost:443"),
])
def test_hostile_probe_urls(dev, url, verdict):
    result = dev.run("-add", ID_B, "-policy", "a,b,c", "-probeURL", url)
    if isinstance(verdict, str) and verdict.endswith(":443"):
        assert result.returncode == 0
        assert lines(result)[0].startswith(f"WARNING: cannot establish TLS with {verdict}, error: ")
        assert len(dev.puts()) == 1
    else:
        shown = url.replace("\\", "\\\\")
        assert result.returncode == 1
        assert lines(result) in [[f'probeURL is invalid: parse "{shown}": {why}'] for why in reasons(verdict)]
        assert dev.puts() == []


def test_a_trusted_probe_host_of_128_bytes_is_added_quietly(dev):
    url = probe_url("api1.localhost", dev.servers.good.port, 128)
    before = dev.servers.good.handshakes
    result = dev.run("-add", ID_B, "-policy", "a,b,c", "-probeURL", url)
    assert (result.returncode, lines(result)) == (0, [f"successfully set device {ID_B}"])
    assert dev.servers.good.handshakes == before + 1
    assert json.loads(dev.puts()[0][1])["probeURL"] == url


def test_an_untrusted_probe_host_only_warns(dev):
    port = dev.servers.unknown.port
    result = dev.run("-add", ID_B, "-policy", "a,b,c", "-probeURL", f"HTTPS://unknown.localhost:{port}/x")
    assert result.returncode == 0
    out = lines(result)
    assert out[0].startswith(f"WARNING: cannot establish TLS with unknown.localhost:{port}, error: ")
    assert out[1:] == [f"successfully set device {ID_B}"]
    # Without a port the probe goes to 443.
    closed = dev.run("-add", ID_C, "-policy", "a,b,c", "-probeURL", "https://nothing.localhost/")
    assert lines(closed)[0].startswith("WARNING: cannot establish TLS with nothing.localhost:443, error: ")
    assert list(dev.state["devices"]) == [ID_B, ID_C]


# ---------------------------------------------------------------- listing and removal

def test_list_formats(dev):
    assert lines(dev.run("-list")) == ["0 devices:"]
    sd.add_device(dev.svc, ID_B, userName="", label="x")
    assert lines(dev.run("-list")) == ["1 device:", f" {ID_B} default,standard,none  pin  x"]
    sd.add_device(dev.svc, ID_C, pinMode="block", banMode="ban", userName="bob", label="lab", isPentest=True,
                  probeURL="https://p.example/", configOptions=["o1", "o2"])
    sd.add_device(dev.svc, ID_SLASH, banMode="", userName="carol")
    assert lines(dev.run("-list")) == [
        "3 devices:", f" {ID_B} default,standard,none  pin  x",
        f" {ID_C} default,standard,none  block  ban  bob (lab)  pentest  https://p.example/  configOptions:o1, o2",
        f" {ID_SLASH} default,standard,none  pin  carol"]


def test_remove(dev):
    sd.add_device(dev.svc, ID_SLASH)
    result = dev.run("-remove", ID_SLASH)
    assert (result.returncode, lines(result)) == (0, [f"successfully removed device {ID_SLASH}"])
    assert ("DELETE", f"/devices/{ID_SLASH_PATH}/") in dev.service_requests()
    assert lines(dev.run("-remove", ID_SLASH)) == [f"device {ID_SLASH} could not be found"]
    dev.svc.set_reply("DELETE", f"/devices/{ID_SLASH_PATH}/", 404, {"Message": "gone"})
    assert lines(dev.run("-remove", ID_SLASH)) == ["error: gone"]
    dev.svc.set_reply("DELETE", f"/devices/{ID_SLASH_PATH}/", 500)
    assert lines(dev.run("-remove", ID_SLASH)) == ["error: Internal Server Error, while removing a device"]


def test_remove_matching(dev):
    sd.add_device(dev.svc, ID_B, userName="qa")
    sd.add_device(dev.svc, ID_C, userName="", label="other")
    sd.add_device(dev.svc, ID_SLASH, userName="bob", label="qa")
    matched = ["2 matched devices:", f" {ID_B} default,standard,none  pin  qa",
               f" {ID_SLASH} default,standard,none  pin  bob (qa)",
               "WARNING: are you sure you wish to remove these devices", PROMPT]
    result = dev.run("-removeMatching", "qa", input="no\n")
    assert lines(result) == matched + ["remove matching devices aborted"]
    assert len(dev.state["devices"]) == 3
    assert lines(dev.run("-removeMatching", "q")) == ["no matching devices"]

    # A failure ends the loop; what was removed stays removed.
    dev.svc.set_reply("DELETE", f"/devices/{ID_SLASH_PATH}/", 502)
    result = dev.run("-removeMatching", "qa")
    assert result.returncode == 1
    assert lines(result) == matched + [f"removing {ID_B}", f"successfully removed device {ID_B}",
                                       f"removing {ID_SLASH}", "error: Bad Gateway, while removing a device"]
    assert list(dev.state["devices"]) == [ID_C, ID_SLASH]
    result = dev.run("-removeMatching", "other")
    assert lines(result)[0] == "1 matched device:" and result.returncode == 0
    assert list(dev.state["devices"]) == [ID_SLASH]


def test_clear_device_state(dev):
    assert lines(dev.run("-clearDeviceState", token=dev.dev)) == ["clearing device state requires an admin role"]
    assert lines(dev.run("-clearDeviceState", input="\n")) == CLEAR_STATE_WARNINGS + [
        PROMPT, "clearing device state aborted"]
    assert dev.state["cleared"] == 0
    result = dev.run("-clearDeviceState")
    assert (result.returncode, lines(result)) == (0, CLEAR_STATE_WARNINGS + [
        PROMPT, "successfully cleared all device state"])
    assert dev.state["cleared"] == 1


# ---------------------------------------------------------------- information and fetches

def test_device_info(dev):
    result = dev.run("-getInfo", ID_SLASH)
    assert lines(result) == [f"{ID_SLASH} needs to be added as a custom device using `tolvane device -add`"]
    sd.add_device(dev.svc, ID_SLASH)
    assert lines(dev.run("-getInfo", ID_SLASH)) == ["no information available for the device"]
    sd.set_device_info(dev.svc, ID_SLASH, ["os: Android 14", "model: Pixel"], WHEN)
    result = dev.run("-getInfo", ID_SLASH)
    assert (result.returncode, lines(result)) == (0, ["captured: 2023-12-15 06:34:44 EST", "os: Android 14",
                                                      "model: Pixel"])
    assert ("GET", f"/device-info/{ID_SLASH_PATH}/") in dev.service_requests()


def test_captured_device_info(dev):
    sd.add_captured(dev.svc, ID_B, ["os: iOS 17"], when=WHEN)
    sd.add_captured(dev.svc, ID_C, [], when=WHEN + 1)
    sd.add_captured(dev.svc, ID_SLASH, ["a", "b"], filtered=True, matched="filter1, filter2", when=WHEN)
    new = [f"--- {ID_B} 2023-12-15 06:34:44 EST ---", "os: iOS 17", "",
           f"--- {ID_C} 2023-12-15 06:34:45 EST ---", ""]
    for word in ("new-install", "new-did"):
        assert lines(dev.run("-getInfo", word)) == new
    assert lines(dev.run("-getInfo", "filtered", "-clear")) == [
        f"--- {ID_SLASH} 2023-12-15 06:34:44 EST ---", "matched-filters: filter1, filter2", "a", "b", ""]
    assert dev.state["captured"]["filtered"] == [] and len(dev.state["captured"]["new"]) == 2
    assert ("GET", "/filtered-device-info/clear/") in dev.service_requests()
    dev.svc.set_reply("GET", "/new-device-info/no-clear/", 500)
    assert lines(dev.run("-getInfo", "new-install")) == [
        "error: Internal Server Error, while getting captured device info"]


def test_fetches(dev):
    sd.add_fetch(dev.svc, ID_B, ago=300)
    sd.add_fetch(dev.svc, ID_C, ago=1)
    times = [t for _, t in dev.state["stream"]]
    assert lines(dev.run("-getFetches", "untimed")) == [ID_B, ID_C]
    result = dev.run("-getFetches", "timed", "-clear")
    assert lines(result) == [f"{ID_B} {local(times[0])}", f"{ID_C} {local(times[1])}"]
    assert dev.state["stream"] == []
    assert ("GET", "/device-stream/clear/") in dev.service_requests()
    dev.svc.set_reply("GET", "/device-stream/no-clear/", 400, {"Message": "stream off"})
    assert lines(dev.run("-getFetches", "timed")) == ["error: stream off"]


def test_undecodable_replies_fail_with_the_decoder_text(dev):
    dev.svc.set_reply("GET", "/devices/", 200, {"deviceID": ID_B})
    result = dev.run("-list")
    assert (result.returncode, lines(result)) == (1, ["devices: expected an array, got an object"])
    dev.svc.set_reply("GET", "/device-stream/no-clear/", 200, "[1")
    result = dev.run("-getFetches", "untimed")
    assert result.returncode == 1 and lines(result)[0].startswith("invalid JSON reply: ")
