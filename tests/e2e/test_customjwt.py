"""The customjwt command: enablement, the key set key ID, the confirmation
order and the read-modify-write of the whole record."""

import pytest

import standin_customjwt as cj
from command_driver import help_text, lines
from feature_setup import ASKED, FeatureTool

HELP = help_text([
    ("setEnabled", False, "enables custom JWT feature"),
    ("setDisabled", False, "disables custom JWT feature"),
    ("get", False, "gets the custom JWT information"),
    ("keySetKID", True, "provides the key ID to be used from the keyset"),
    ("clearKeySetKID", False, "clears any keyset KID"),
])


@pytest.fixture
def tool(standin, run):
    return FeatureTool(standin, run, "customjwt", cj.customjwt_state, "keySetKID")


def test_help_and_refusals_before_any_request(tool):
    for args in ([], ["-get", "extra"]):
        result = tool.run(*args)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", HELP)
    for args, message in [
        (["-setEnabled", "-setDisabled"], "cannot enable and disable"),
        (["-keySetKID", "k1", "-clearKeySetKID"], "cannot add and remove the keyset KID"),
        (["-keySetKID", "k1", "-keySetKID", "k2"], "keySetKID option used multiple times"),
    ]:
        result = tool.run(*args)
        assert (result.returncode, result.stdout) == (1, message + "\n")
    assert tool.record_requests() == []


def test_enable_then_set_key_id_in_one_run(tool):
    result = tool.run("-keySetKID", "k1", "-setEnabled", "-get", input="YES\nYES\n")
    assert result.returncode == 0, result.stdout
    assert lines(result) == ASKED + ["custom JWT enablement updated"] + ASKED + [
        "custom JWT keyset KID changed", "custom JWT enabled, using keyset KID k1"]
    assert tool.state == {"isEnabled": True, "keySetKID": "k1"}
    assert tool.record_requests() == ["GET", "PUT", "GET", "PUT", "GET"]


def test_key_id_on_a_disabled_feature_fails_after_the_confirmation(tool):
    result = tool.run("-keySetKID", "k1")
    assert result.returncode == 1
    assert lines(result) == ASKED + ["custom JWT is disabled"]
    assert tool.record_requests() == ["GET"]


def test_clearing_and_disabling_keep_the_other_member(tool):
    tool.set_state(True, "k1")
    result = tool.run("-clearKeySetKID", "-get")
    assert lines(result)[-2:] == ["custom JWT keyset KID changed", "custom JWT enabled, using account secret"]
    tool.set_state(True, "k2")
    result = tool.run("-setDisabled", "-get")
    assert lines(result)[-2:] == ["custom JWT enablement updated", "custom JWT disabled"]
    assert tool.state == {"isEnabled": False, "keySetKID": "k2"}


@pytest.mark.parametrize("args,admin,aborted", [
    (["-setEnabled"], "changing enablement requires an admin role", "changing custom JWT enablement aborted"),
    (["-setDisabled"], "changing enablement requires an admin role", "changing custom JWT enablement aborted"),
    (["-keySetKID", "k1"], "changing keyset KID requires an admin role", "changing custom JWT key set KID aborted"),
    (["-clearKeySetKID"], "changing keyset KID requires an admin role", "changing custom JWT key set KID aborted"),
])
def test_admin_role_and_confirmation_come_before_the_read(tool, args, admin, aborted):
    result = tool.run(*args, token=tool.dev)
    assert (result.returncode, result.stdout) == (1, admin + "\n")
    result = tool.run(*args, input="yes\n")
    assert (result.returncode, lines(result)) == (1, ASKED + [aborted])
    result = tool.run(*args, input="YES")  # no line end: not an answer
    assert lines(result) == ASKED + [aborted]
    assert tool.record_requests() == []


def test_service_failures(tool):
    tool.svc.set_reply("GET", "/customjwt/", 500, {"Message": "record locked"})
    assert tool.run("-get").stdout == "error: record locked\n"
    tool.svc.set_reply("GET", "/customjwt/", 404, "")
    assert tool.run("-get").stdout == "error: Not Found, while trying to get custom JWT information\n"
    tool.svc.set_reply("PUT", "/customjwt/", 500, "")
    result = tool.run("-setEnabled")
    assert lines(result)[-1] == "error: Internal Server Error, while trying to set custom JWT information"
    tool.svc.set_reply("GET", "/customjwt/", 200, {"isEnabled": 1})
    result = tool.run("-get")
    assert result.stdout == "custom JWT information: isEnabled: expected a boolean, got a number\n"
