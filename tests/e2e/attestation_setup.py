"""What the tests of the attestation commands (appattest, devicecheck,
playintegrity, safetynet) share: the confirmation lines, the requests seen by
one record's path and the whole-record bodies they write."""

import base64
import json

from command_driver import IMPACT, PROMPT

CONFIRMED = IMPACT + "\n" + PROMPT


def requests(standin, path):
    return [(r.method, r.path_only) for r in standin.requests if r.path_only == path]


def put_bodies(standin, path):
    """The raw bodies of the PUTs to path, parsed keeping the key order."""
    return [json.loads(r.body, object_pairs_hook=list) for r in standin.requests_to(path, "PUT")]


def body_maker(**defaults):
    """Expected PUT bodies: every member in the order written, some changed."""
    def body(**changes):
        return list({**defaults, **changes}.items())
    return body


def b64(path) -> str:
    return base64.b64encode(path.read_bytes()).decode()
