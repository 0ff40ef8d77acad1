"""The secstrings command: enablement, adding and removing predefined strings
within their limits, the confirmation order and the aligned listing."""

import pytest

import standin_secstrings as ss
from command_driver import help_text, lines
from feature_setup import ASKED, FeatureTool

HELP = help_text([
    ("setEnabled", False, "enables the secure strings feature"),
    ("setDisabled", False, "disables the secure strings feature"),
    ("addKey", True, "adds a new predefined secure string with the given key name"),
    ("predefinedValue", True, "used with -addKey to provide the value for a predefined secure string"),
    ("removeKey", True, "removes a predefined secure string with the given key name"),
    ("get", False, "gets the secure strings status"),
])


@pytest.fixture
def tool(standin, run):
    return FeatureTool(standin, run, "secstrings", ss.secstrings_state, "predefined")


def test_help_and_refusals_before_any_request(tool):
    for args in ([], ["-get", "extra"]):
        result = tool.run(*args)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", HELP)
    for args, message in [
        (["-setEnabled", "-setDisabled"], "cannot enable and disable secure strings"),
        (["-predefinedValue", "v"], "cannot use -predefinedValue without -addKey"),
        (["-predefinedValue", "v", "-removeKey", "k"], "cannot use -predefinedValue without -addKey"),
        (["-addKey", "a", "-addKey", "b"], "addKey option used multiple times"),
    ]:
        result = tool.run(*args)
        assert (result.returncode, result.stdout) == (1, message + "\n")
    assert tool.record_requests() == []


def test_add_key_without_value_fails_only_after_enabling(tool):
    result = tool.run("-addKey", "k", "-setEnabled")
    assert result.returncode == 1
    assert lines(result) == ASKED + ["secure strings enablement updated",
                                     "cannot use -addKey without -predefinedValue"]
    assert tool.state == {"isEnabled": True, "predefined": None}


def test_add_list_and_remove(tool):
    result = tool.run("-setEnabled", "-addKey", "long", "-predefinedValue", "y", input="YES\nYES\n")
    assert lines(result) == ASKED + ["secure strings enablement updated"] + ASKED + ["secure strings updated"]
    result = tool.run("-addKey", "a", "-predefinedValue", "x", "-get")
    assert lines(result) == ASKED + ["secure strings updated", "secure strings feature is enabled",
                                     "2 predefined strings:", " a:    x", " long: y"]
    assert tool.state == {"isEnabled": True, "predefined": {"a": "x", "long": "y"}}
    result = tool.run("-removeKey", "long", "-get")
    assert lines(result) == ASKED + ["secure strings updated", "secure strings feature is enabled",
                                     "1 predefined string:", " a: x"]
    result = tool.run("-removeKey", "long")
    assert (result.returncode, lines(result)) == (1, ASKED + ["secure string not found"])
    result = tool.run("-setDisabled", "-get")
    assert lines(result)[-1] == "secure strings feature is disabled"
    assert tool.state == {"isEnabled": False, "predefined": {"a": "x"}}


def test_listing_sorts_names_in_byte_order(tool):
    tool.set_state(True, {"a": "1", "a-b": "2", "B": "3"})
    assert tool.run("-get").stdout == (
        "secure strings feature is enabled\n3 predefined strings:\n B:   3\n a:   1\n a-b: 2\n")
    tool.set_state(True, None)
    assert tool.run("-get").stdout == "secure strings feature is enabled\n"


def test_limits_leave_the_record_untouched(tool):
    full = {f"k{i:02d}": "v" for i in range(16)}
    tool.set_state(True, dict(full))
    result = tool.run("-addKey", "k16", "-predefinedValue", "v")
    assert (result.returncode, lines(result)) == (1, ASKED + ["error: too many secure strings defined"])
    result = tool.run("-addKey", "k03", "-predefinedValue", "replaced")
    assert lines(result) == ASKED + ["secure strings updated"]
    assert len(tool.state["predefined"]) == 16 and tool.state["predefined"]["k03"] == "replaced"

    tool.set_state(True, {"a": "x" * 8000})
    result = tool.run("-addKey", "b", "-predefinedValue", "y" * 191)
    assert lines(result) == ASKED + ["error: predefined strings too large"]
    assert tool.state == {"isEnabled": True, "predefined": {"a": "x" * 8000}}
    assert tool.record_requests().count("PUT") == 1


def test_key_name_of_65_bytes_is_refused_before_the_admin_check(tool):
    result = tool.run("-addKey", "é" * 32 + "k", "-predefinedValue", "v", token=tool.dev)
    assert (result.returncode, result.stdout) == (1, "key name is too long\n")
    result = tool.run("-addKey", "é" * 32, "-predefinedValue", "v", token=tool.dev)
    assert result.stdout == "adding a predefined secure string requires an admin role\n"
    assert tool.record_requests() == []


def test_a_disabled_feature_refuses_changes_after_the_confirmation(tool):
    result = tool.run("-addKey", "k", "-predefinedValue", "v")
    assert lines(result) == ASKED + ["error: secure strings feature is not enabled"]
    result = tool.run("-removeKey", "k")
    assert lines(result) == ASKED + ["secure strings feature is not enabled"]
    assert tool.record_requests() == ["GET", "GET"]


@pytest.mark.parametrize("args,admin,aborted", [
    (["-setEnabled"], "changing enablement requires an admin role", "secure strings enablement change aborted"),
    (["-addKey", "k", "-predefinedValue", "v"], "adding a predefined secure string requires an admin role",
     "secure strings addition aborted"),
    (["-removeKey", "k"], "removing a predefined secure string requires an admin role",
     "secure strings removal aborted"),
])
def test_admin_role_and_confirmation_come_before_the_read(tool, args, admin, aborted):
    result = tool.run(*args, token=tool.dev)
    assert (result.returncode, result.stdout) == (1, admin + "\n")
    result = tool.run(*args, input="no\n")
    assert (result.returncode, lines(result)) == (1, ASKED + [aborted])
    assert tool.record_requests() == []


def test_service_failures(tool):
    tool.svc.set_reply("GET", "/secstrings/", 503, "")
    assert tool.run("-get").stdout == "error: Service Unavailable, while trying to get secure strings information\n"
    tool.set_state(True, None)
    tool.svc.set_reply("PUT", "/secstrings/", 400, {"Message": "secure strings limits exceeded"})
    result = tool.run("-addKey", "k", "-predefinedValue", "v")
    assert lines(result)[-1] == "error: secure strings limits exceeded"
    tool.svc.set_reply("PUT", "/secstrings/", 500, "")
    result = tool.run("-addKey", "k", "-predefinedValue", "v")
    assert lines(result)[-1] == "error: Internal Server Error, while trying to set secure strings information"
