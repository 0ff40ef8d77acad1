"""Cloning permanent registrations into other accounts: -cloneToAccounts,
-cloneToAllDelegateAccounts and the deprecated -cloneTo directory of
delegate token files."""

import pexpect
import pytest

import standin_clone as sc
import standin_registration as reg
from helpers import PASSWORD, answer_prompts, tty_text

PROMPT = "ATTENTION: If you wish to continue then please type YES and return: "
IMPACT = "WARNING: this will have an immediate impact on production of the target accounts"
DEPRECATED = ("WARNING: this option is deprecated and we suggest you migrate to the -cloneToAccounts or "
              "-cloneToAllDelegateAccounts option instead")
LIBRARIES = [("L1", "3.0.0", "Android"), ("L2", "3.0.0", "Android"), ("L3", "3.0.0", "iOS")]


@pytest.fixture
def source(standin):
    """A dev token of acme with two permanent registrations and one temporary
    one; L1 and L2 are in bitcode mode but only L1 is used by a permanent one."""
    token = standin.issue_token("acme", "", user="src-dev")
    for account in ("acme", "beta", "gamma", "delta"):
        standin.add_account(account)
        reg.set_libraries(standin, LIBRARIES, account=account)
    reg.add_registration(standin, "acme", library_id="L1", signature="c2lnMQ==", app_name="com.a", registered=1600000000)
    reg.add_registration(standin, "acme", library_id="L2", signature="c2lnMg==", app_name="com.b",
                         expiry=2000000000)
    reg.add_registration(standin, "acme", library_id="L3", signature="c2lnMw==", app_name="com.c", version="*",
                         registered=1650000000)
    standin.account("acme").data["bitcode"] = {"L1", "L2"}
    return token


def delegate(standin, account, password=None):
    return standin.issue_token(account, "l", user=f"{account}-delegate", password=password)


def expected_clones():
    return [{"libraryID": "L1", "appSignature": "c2lnMQ==", "appName": "com.a", "appVersion": "1.0(1)",
             "expiryTime": 0, "lastMiningTimestamp": 1600000000},
            {"libraryID": "L3", "appSignature": "c2lnMw==", "appName": "com.c", "appVersion": "*",
             "expiryTime": 0, "lastMiningTimestamp": 1650000000}]


def clone_requests(standin):
    return standin.requests_to("/registrations/clone/")


def signatures(standin, account):
    return [r["appSignature"] for r in reg.registrations(standin, account)]


def test_wrong_password_skips_only_that_target(standin, spawn, write_config, source):
    tokens = {a: delegate(standin, a, PASSWORD) for a in ("beta", "gamma", "delta")}
    write_config({"acme": {"dev": source}, **{a: {"delegate": t} for a, t in tokens.items()}})
    child = spawn(["registration", "-cloneToAccounts", "beta,gamma,delta"], token_env=source)
    child.expect_exact(PROMPT)
    head = tty_text(child) + child.after
    child.sendline("YES")
    out, status = answer_prompts(child, [PASSWORD, "wrong password", PASSWORD])
    assert status == 0, out
    assert head.endswith("registrations will be cloned to the following accounts:\n  beta\n  gamma\n  delta\n"
                         "WARNING: active role is for account acme\n" + IMPACT + "\n" + PROMPT)
    lines = [line for line in out.splitlines() if line.strip() and "password:" not in line and line != "YES"]
    assert lines == ["cloning 2 permanent registrations into account beta",
                     "cloning 2 permanent registrations into account gamma",
                     "WARNING: error accessing delegate account gamma, incorrect password - skipping",
                     "cloning 2 permanent registrations into account delta",
                     "WARNING: some accounts could not be cloned into"]
    for account in ("beta", "delta"):
        (clone,) = standin.account(account).data["clones"]
        assert clone == {"sourceAccount": "acme", "registrations": expected_clones()}
        assert signatures(standin, account) == ["c2lnMQ==", "c2lnMw=="]
        assert standin.account(account).data["bitcode"] == {"L1"}
    assert reg.registrations(standin, "gamma") == [] and "bitcode" not in standin.account("gamma").data
    assert {r.credential for r in clone_requests(standin)} == {"ppat"}


def test_service_failures_become_warnings(standin, run, write_config, source):
    beta, delta = delegate(standin, "beta"), delegate(standin, "delta")
    write_config({"acme": {"dev": source}, "beta": {"delegate": beta}, "delta": {"delegate": delta}})
    sc.refuse_clones(standin, "beta", 503)
    sc.refuse_clones(standin, "delta", 500, {"Message": "clone store offline"})
    reg.set_libraries(standin, LIBRARIES[1:], account="delta")
    result = run(["registration", "-cloneToAccounts", "delta,beta"], token_env=source, input="YES\n")
    assert result.returncode == 0
    assert result.stdout.split(PROMPT)[1] == (
        "cloning 2 permanent registrations into account delta\n"
        "WARNING: error cloning to delta: clone store offline\n"
        "WARNING: error cloning bitcode mode to delta: error: library not found\n"
        "cloning 2 permanent registrations into account beta\n"
        "WARNING: error cloning to beta: Service Unavailable\n"
        "WARNING: some accounts could not be cloned into\n")
    # The bitcode mode is carried over even where the clone request failed.
    assert standin.account("beta").data["bitcode"] == {"L1"}


def test_permanent_registration_limit(standin, run, write_config, source):
    write_config({"acme": {"dev": source}, "beta": {"delegate": delegate(standin, "beta")}})
    for i in range(48):
        reg.add_registration(standin, "acme", library_id="L3", signature=f"extra{i}", registered=1)
    result = run(["registration", "-cloneToAccounts", "beta"], token_env=source, input="YES\n")
    assert result.returncode == 0, result.stdout
    assert "cloning 50 permanent registrations into account beta\n" in result.stdout
    assert len(reg.registrations(standin, "beta")) == 50
    reg.add_registration(standin, "acme", library_id="L3", signature="one-too-many", registered=1)
    standin.clear_requests()
    result = run(["registration", "-cloneToAccounts", "beta"], token_env=source, input="YES\n")
    assert (result.returncode, result.stdout) == (
        1, "too many permanent registrations to be cloned (51 but maximum is 50)\n")
    assert clone_requests(standin) == []


@pytest.mark.parametrize("accounts,message", [
    ("beta,beta", "account beta is specified more than once"),
    ("beta,zeta", "account zeta is not known"),
    ("omega", "account omega has no delegate role"),
    ("broken", "invalid management token: token contains an invalid number of segments"),
    ("beta,acme", "cannot clone into the source account acme"),
])
def test_target_refusals_before_any_prompt(standin, run, write_config, source, accounts, message):
    write_config({"acme": {"dev": source, "delegate": delegate(standin, "acme")},
                  "beta": {"delegate": delegate(standin, "beta")},
                  "omega": {"dev": standin.issue_token("omega", "")},
                  "broken": {"delegate": "not-a-token"}})
    result = run(["registration", "-cloneToAccounts", accounts], token_env=source, input="YES\n")
    assert (result.returncode, result.stdout) == (1, message + "\n")
    assert clone_requests(standin) == []


def test_all_delegate_accounts(standin, run, write_config, source):
    # No delegate account: still confirmed, then an empty success.
    write_config({})
    result = run(["registration", "-cloneToAllDelegateAccounts"], token_env=source, input="YES\n")
    assert (result.returncode, result.stdout) == (
        0, "registrations will be cloned to the following accounts:\n" + IMPACT + "\n" + PROMPT +
        "registration cloning completed successfully\n")
    # Without permanent registrations an empty list is sent.
    reg.registrations(standin, "acme")[:] = [r for r in reg.registrations(standin, "acme") if r["expiryTime"]]
    write_config({"beta": {"delegate": delegate(standin, "beta")}, "gamma": {"dev": standin.issue_token("gamma", "")}})
    result = run(["registration", "-cloneToAllDelegateAccounts"], token_env=source, input="no\n")
    assert result.stdout.endswith(PROMPT + "registration cloning aborted\n") and result.returncode == 1
    assert clone_requests(standin) == []
    result = run(["registration", "-cloneToAllDelegateAccounts"], token_env=source, input="YES\n")
    assert result.returncode == 0
    assert "  beta\n" in result.stdout and "gamma" not in result.stdout
    assert standin.account("beta").data["clones"] == [{"sourceAccount": "acme", "registrations": []}]
    assert result.stdout.endswith("cloning 0 permanent registrations into account beta\n"
                                  "registration cloning completed successfully\n")


def test_clone_to_directory_of_token_files(standin, run, source, tmp_path):
    folder = tmp_path / "delegates"
    (folder / "a").mkdir(parents=True)
    beta = delegate(standin, "beta")
    (folder / "b.tok").write_text(beta[:10] + " \n " + beta[10:] + "\n")
    (folder / "a" / "z.tok").write_text(delegate(standin, "delta"))
    (folder / "c.TOK").write_text(delegate(standin, "gamma"))
    (folder / "a" / "notes.txt").write_text("not a token")
    result = run(["registration", "-cloneTo", str(folder)], token_env=source, input="YES\n")
    assert result.returncode == 0, result.stdout
    assert result.stdout.startswith(DEPRECATED + "\nregistrations will be cloned to the following accounts:\n"
                                                 "  delta\n  beta\n")
    assert signatures(standin, "beta") == signatures(standin, "delta") == ["c2lnMQ==", "c2lnMw=="]
    assert reg.registrations(standin, "gamma") == []

    (folder / "b.tok").write_text(standin.issue_token("beta", ""))
    result = run(["registration", "-cloneTo", str(folder)], token_env=source)
    assert result.stdout == DEPRECATED + f"\ntoken in file {folder / 'b.tok'} is not a delegate token\n"
    (folder / "b.tok").write_text("garbage")
    result = run(["registration", "-cloneTo", str(folder)], token_env=source)
    assert result.stdout.endswith(f"token in file {folder / 'b.tok'} is invalid: invalid management token: "
                                  "token contains an invalid number of segments\n")
    empty = tmp_path / "empty"
    empty.mkdir()
    (empty / "x.TOK").write_text(beta)
    for target in (empty, tmp_path / "missing"):
        result = run(["registration", "-cloneTo", str(target)], token_env=source)
        assert (result.returncode, result.stdout) == (1, DEPRECATED + "\nno delegate token files found\n")
