"""Parallel runs on one configuration file: every change is kept."""

import json
import os
import subprocess
import time

from conftest import _argv, tool_env
from helpers import SERVICE_WORD, UNKNOWN_TAIL, config_file, mode

ACCOUNTS = ["acme", "beta", "gamma"]


def start(standin, home, args, env=None):
    return subprocess.Popen(_argv(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            cwd=home, env=tool_env(home, standin.ca_file, None, env))


def write_stale(home, tokens):
    data = {"iac": {a: {"atr": {"dev": t}, "st": 1, "si": ["old"]} for a, t in tokens.items()},
            "ppm": {}}
    path = config_file(home)
    path.write_text(json.dumps(data, indent=2, sort_keys=True))
    path.chmod(0o600)


def test_parallel_support_refreshes_of_three_accounts_are_all_kept(standin, home):
    tokens = {a: standin.issue_token(a) for a in ACCOUNTS}
    for a in ACCOUNTS:
        standin.set_support(a, [f"help for {a}"])
    for _ in range(5):
        write_stale(home, tokens)
        runs = [start(standin, home, [SERVICE_WORD], {"TOLVANE_ROLE": f"dev:{a}"}) for a in ACCOUNTS]
        for p in runs:
            out, err = p.communicate(timeout=60)
            assert out == UNKNOWN_TAIL, err
        saved = json.loads(config_file(home).read_text())
        for a in ACCOUNTS:
            assert saved["iac"][a]["si"] == [f"help for {a}"], a
            assert abs(saved["iac"][a]["st"] - time.time()) < 60
            assert saved["iac"][a]["atr"] == {"dev": tokens[a]}


def test_token_stored_by_init_while_another_run_refreshes(standin, home, tmp_path):
    acme = standin.issue_token("acme")
    beta = standin.issue_token("beta", rls="admin")
    token_file = tmp_path / "beta.tok"
    token_file.write_text(beta)
    for _ in range(5):
        write_stale(home, {"acme": acme})
        refresh = start(standin, home, [SERVICE_WORD], {"TOLVANE_ROLE": "dev:acme"})
        init = start(standin, home, ["init", str(token_file)])
        refresh.communicate(timeout=60)
        out, err = init.communicate(timeout=60)
        assert init.returncode == 0, out + err
        saved = json.loads(config_file(home).read_text())
        assert saved["iac"]["acme"]["si"] != ["old"]
        assert saved["iac"]["beta"]["atr"] == {"admin": beta}


def test_many_runs_of_one_account_leave_a_whole_file_and_no_litter(standin, home):
    token = standin.issue_token("acme")
    standin.set_support("acme", ["line"])
    write_stale(home, {"acme": token})
    config_file(home).chmod(0o640)
    for _ in range(3):
        config = json.loads(config_file(home).read_text())
        config["iac"]["acme"]["st"] = 1
        config_file(home).write_text(json.dumps(config))
        runs = [start(standin, home, [SERVICE_WORD], {"TOLVANE_ROLE": "dev:acme"}) for _ in range(8)]
        for p in runs:
            p.communicate(timeout=60)
        text = config_file(home).read_text()
        saved = json.loads(text)
        assert text == json.dumps(saved, indent=2)
        assert saved["iac"]["acme"]["si"] == ["line"]
        assert mode(config_file(home)) == 0o640
        assert sorted(os.listdir(home)) == [".tolvane", ".tolvane.lock"]
        assert mode(home / ".tolvane.lock") == 0o600
