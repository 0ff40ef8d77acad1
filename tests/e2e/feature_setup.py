"""The runner for the commands that switch an account feature on and off and
keep one more member beside "isEnabled" in its record (customjwt, secstrings)."""

from command_driver import IMPACT, PROMPT, Driver

ASKED = [IMPACT, PROMPT]


class FeatureTool(Driver):
    answer = "YES\n"

    def __init__(self, standin, run, command, state_of, member):
        super().__init__(standin, run)
        self.command = (command,)
        self._state_of = state_of
        self._member = member

    @property
    def state(self) -> dict:
        return self._state_of(self.svc, "acme")

    def set_state(self, enabled, value):
        self.svc.account("acme").data[self.command[0]] = {"isEnabled": enabled, self._member: value}

    def record_requests(self):
        return [r.method for r in self.svc.requests_to(f"/{self.command[0]}/")]
