"""What the tests of one command share: the confirmation prompt, the help
listing and a runner of the command with account acme's admin and dev tokens."""

PROMPT = "ATTENTION: If you wish to continue then please type YES and return: "
IMPACT = "WARNING: this will have an immediate impact on your apps in production"
LOGIN_PATHS = ("/ppat/status/", "/support/")
_DEFAULT = object()


def help_text(options) -> str:
    """The help listing of (name, takes a value, text) options, sorted by name."""
    return "".join(f"  -{name}{' value' if value else ''}\n    \t{text}\n" for name, value, text in sorted(options))


def lines(result) -> list:
    """Standard output by lines; the YES prompt (which has no line end) counts as one."""
    return result.stdout.replace(PROMPT, PROMPT + "\n").splitlines()


class Driver:
    """Runs the command as the admin unless told otherwise; subclasses name the
    command words, the default answer and the environment."""
    command = ()
    answer = None
    env = None

    def __init__(self, standin, run):
        self.svc = standin
        self._run = run
        self.admin = standin.issue_token("acme", "m")
        self.dev = standin.issue_token("acme", "")

    def run(self, *args, token=None, input=_DEFAULT):
        return self._run([*self.command, *args], token_env=token or self.admin,
                         input=self.answer if input is _DEFAULT else input, env=self.env)

    def requests(self):
        """(method, path) of the requests beyond the login step's."""
        return [(r.method, r.path_only) for r in self.svc.requests if r.path_only not in LOGIN_PATHS]

    def bodies(self, method, path):
        return [r.json() for r in self.svc.requests_to(path, method)]
