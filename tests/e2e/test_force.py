"""The forcefail and forcepass commands: device lists (with "latest" for
force-pass only), the app versions forced to fail, and the development key."""

import datetime

import pytest

import standin_force as sfo
from command_driver import PROMPT, Driver, lines

ADD_APP_WARNING = ("WARNING: forcing an app version failure will have an immediate impact on your apps "
                   "in production")
REMOVE_APP_WARNING = "WARNING: removing an app version fail will have an immediate impact on your apps in production"
DEVKEY_WARNING = "WARNING: changing the development key will have an immediate impact on your apps in production"
DEVKEY_CHANGED = ("successfully changed the development key - any apps using the old one will no longer be "
                  "forced pass")
ID1 = "AAAAAAAAAAAAAAAAAAAAAA=="
ID2 = "q83vEjRWeJq83vEjRWeJ/w=="
ID3 = "+/+/+/+/+/+/+/+/+/+/+w=="


class Service(Driver):
    env = {"TZ": "UTC"}

    @property
    def state(self) -> dict:
        return sfo.force_state(self.svc)


@pytest.fixture
def service(standin, run):
    return Service(standin, run)


def shown(unix):
    return datetime.datetime.fromtimestamp(unix, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S")


def rfc3339(seconds_ago):
    when = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=seconds_ago)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


@pytest.mark.parametrize("command,help_line", [
    ("forcefail", "  -appVersion value\n    \tspecifies the version for -addApp or -removeApp\n"),
    ("forcepass", "  -addDevice value\n    \tadds the device with the given ID as one to be force passed "
                  "(or latest for most recent device)\n"),
])
def test_no_options_or_stray_arguments_show_the_help(service, command, help_line):
    for args in ([command], [command, "-listDevices", "extra"]):
        result = service.run(*args)
        assert (result.returncode, result.stdout) == (0, "")
        assert help_line in result.stderr
    assert service.requests() == []


# ---------------------------------------------------------------- forcefail

@pytest.mark.parametrize("args,message", [
    (["-appVersion", "1.0", "-listDevices"], "appVersion can only be used with addApp or removeApp"),
    (["-addDevice", "latest"], "device latest is not a valid device ID"),
    (["-addDevice", "AAAA"], "device AAAA is not a valid length for a device ID"),
    (["-removeDevice", "AAAAAAAAAAAAAAAAAAAAAA"], "device AAAAAAAAAAAAAAAAAAAAAA is not a valid device ID"),
])
def test_forcefail_refusals_before_any_request(service, args, message):
    result = service.run("forcefail", *args)
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert service.requests() == []


@pytest.mark.parametrize("app_option", ["-addApp", "-removeApp"])
def test_app_without_version_fails_after_the_device_actions(service, app_option):
    result = service.run("forcefail", app_option, "com.example", "-addDevice", ID1, "-listDevices")
    assert result.returncode == 1
    assert lines(result)[0] == f"successfully added the device {ID1}"
    assert lines(result)[-1] == f"{app_option[1:]} cannot be used without appVersion"
    assert service.requests() == [("PUT", "/forcefail/devices/"), ("GET", "/forcefail/devices/")]


def test_forcefail_devices_added_listed_oldest_first_and_removed(service):
    assert service.run("forcefail", "-listDevices").stdout == "no devices have been added\n"
    added = service.run("forcefail", "-addDevice", ID3)
    assert (added.returncode, added.stdout) == (0, f"successfully added the device {ID3}\n")
    assert service.bodies("PUT", "/forcefail/devices/") == [{"deviceID": ID3}]
    service.state["fail_devices"].update({ID1: 1700000000, ID2: 1600000000, ID3: 1750000000})
    listed = service.run("forcefail", "-listDevices")
    assert listed.stdout == f"{ID2} {shown(1600000000)}\n{ID1} {shown(1700000000)}\n{ID3} {shown(1750000000)}\n"
    removed = service.run("forcefail", "-removeDevice", ID1)
    assert (removed.returncode, removed.stdout) == (0, f"successfully removed the device {ID1}\n")
    assert service.bodies("DELETE", "/forcefail/devices/") == [{"deviceID": ID1}]
    missing = service.run("forcefail", "-removeDevice", ID1)
    assert (missing.returncode, missing.stdout) == (1, f"device {ID1} could not be found\n")


def test_forcefail_device_errors(service):
    service.svc.set_reply("PUT", "/forcefail/devices/", 400, {"Message": "device refused"})
    assert service.run("forcefail", "-addDevice", ID1).stdout == "error: device refused\n"
    service.svc.set_reply("PUT", "/forcefail/devices/", 500)
    assert service.run("forcefail", "-addDevice", ID1).stdout == \
        "error: Internal Server Error, while adding forcefail device\n"
    service.svc.set_reply("GET", "/forcefail/devices/", 503, {"Message": "not shown"})
    assert service.run("forcefail", "-listDevices").stdout == \
        "error: Service Unavailable, while getting forcefail devices\n"


def test_app_versions_added_listed_and_removed_after_confirmation(service):
    assert service.run("forcefail", "-listApps").stdout == "no apps have been added\n"
    for version in ("9", "10"):
        result = service.run("forcefail", "-addApp", "com.example", "-appVersion", version, input="YES\n")
        assert result.returncode == 0
        assert lines(result) == [ADD_APP_WARNING, PROMPT,
                                 f"successfully added the app com.example, version {version}"]
    service.state["fail_apps"]["a.first"] = ["2.0"]
    assert service.run("forcefail", "-listApps").stdout == "a.first: 2.0\ncom.example: 10, 9\n"
    assert service.bodies("PUT", "/forcefail/apps/") == [{"appPackageName": "com.example", "version": "9"},
                                                         {"appPackageName": "com.example", "version": "10"}]
    removed = service.run("forcefail", "-removeApp", "com.example", "-appVersion", "9", input="YES\n")
    assert lines(removed) == [REMOVE_APP_WARNING, PROMPT, "successfully removed the app com.example, version 9"]
    assert service.bodies("DELETE", "/forcefail/apps/") == [{"appPackageName": "com.example", "version": "9"}]
    missing = service.run("forcefail", "-removeApp", "com.example", "-appVersion", "9", input="YES\n")
    assert lines(missing)[-1] == "app com.example, version 9 could not be found"
    assert service.state["fail_apps"] == {"a.first": ["2.0"], "com.example": ["10"]}


def test_app_version_changes_need_admin_and_confirmation(service):
    for option, word in (("-addApp", "adding"), ("-removeApp", "removing")):
        result = service.run("forcefail", option, "com.example", "-appVersion", "1", token=service.dev)
        assert (result.returncode, result.stdout) == (1, f"{word} a forcefail app requires an admin role\n")
        refused = service.run("forcefail", option, "com.example", "-appVersion", "1", input="NO\n")
        assert refused.returncode == 1 and lines(refused)[-1] == "app version change aborted"
    assert service.requests() == []


# ---------------------------------------------------------------- forcepass

def test_forcepass_latest_resolves_the_one_recent_device(service):
    sfo.set_device_stream(service.svc, [(ID2, rfc3339(600)), (ID3, rfc3339(30)), (ID3, rfc3339(5))])
    result = service.run("forcepass", "-addDevice", "latest", "-listDevices")
    assert result.returncode == 0
    assert lines(result)[0] == f"successfully added the device {ID3}"
    assert lines(result)[1].startswith(ID3 + " ")
    assert service.bodies("PUT", "/forcepass/devices/") == [{"deviceID": ID3}]
    assert service.requests()[0] == ("GET", "/device-stream/no-clear/")


@pytest.mark.parametrize("stream,message", [
    ([(ID1, 20), (ID2, 10)], "multiple different devices have used the account in the last 2 minutes"),
    ([(ID1, 600)], "no devices have used the account in the last 2 minutes"),
])
def test_forcepass_latest_needs_exactly_one_recent_device(service, stream, message):
    sfo.set_device_stream(service.svc, [(d, rfc3339(ago)) for d, ago in stream])
    result = service.run("forcepass", "-addDevice", "latest")
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert service.svc.requests_to("/forcepass/devices/") == []


def test_forcepass_devices_remove_and_list(service):
    service.state["pass_devices"].update({ID1: 1700000100, ID2: 1700000000})
    result = service.run("forcepass", "-removeDevice", ID1, "-listDevices")
    assert result.stdout == f"successfully removed the device {ID1}\n{ID2} {shown(1700000000)}\n"
    latest = service.run("forcepass", "-removeDevice", "latest")
    assert (latest.returncode, latest.stdout) == (1, "device latest is not a valid device ID\n")
    missing = service.run("forcepass", "-removeDevice", ID1)
    assert (missing.returncode, missing.stdout) == (1, f"device {ID1} could not be found\n")
    service.svc.set_reply("DELETE", "/forcepass/devices/", 500)
    assert service.run("forcepass", "-removeDevice", ID2).stdout == \
        "error: Internal Server Error, while removing a forcepass device\n"


def test_development_key_changed_then_shown(service):
    none = service.run("forcepass", "-getDevKey")
    assert (none.returncode, none.stdout) == (0, "no development key has been set\n")
    result = service.run("forcepass", "-getDevKey", "-changeDevKey", input="YES\n")
    assert result.returncode == 0
    assert lines(result) == [DEVKEY_WARNING, PROMPT, DEVKEY_CHANGED, service.state["dev_key"]]
    assert service.state["dev_key_changes"] == 1
    put = service.svc.requests_to("/forcepass/devkey/", "PUT")[0]
    assert put.body == b""


def test_development_key_change_needs_admin_and_confirmation(service):
    result = service.run("forcepass", "-changeDevKey", "-getDevKey", token=service.dev)
    assert (result.returncode, result.stdout) == (1, "chnaging the development key requires an admin role\n")
    refused = service.run("forcepass", "-changeDevKey", "-getDevKey", input="\n")
    assert lines(refused) == [DEVKEY_WARNING, PROMPT, "development key change aborted"]
    assert service.requests() == []
    service.svc.set_reply("PUT", "/forcepass/devkey/", 500, {"Message": "not shown"})
    failed = service.run("forcepass", "-changeDevKey", input="YES\n")
    assert lines(failed)[-1] == "error: Internal Server Error, while changing the forcepass development key"
