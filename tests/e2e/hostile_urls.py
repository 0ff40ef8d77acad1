"""Text that is not a URL, each with libcurl's reason: the metrics link check
and the device probe URL check refuse all of it before anything is sent."""

PORT_TEXT = "Port number was not a decimal number between 0 and 65535"
SLASHES_TEXT = "Unsupported number of slashes following scheme"


def malformed(named):
    """libcurl's reason for a byte that no URL may hold: 7 names the part,
    8 says only this."""
    return (named, "Malformed input to a URL function")


def reasons(why):
    """Every text libcurl may give for a case."""
    return why if isinstance(why, tuple) else (why,)


UNPARSABLE = [
    ("https://[::1/d/abc", "Bad IPv6 address"),
    ("https://[::1]]/d/x", PORT_TEXT),
    ("https://g.localhost:99999999/d/x", PORT_TEXT),
    ("https://g.localhost:-1/d/x", PORT_TEXT),
    ("https://exa mple.localhost/d/x", malformed("Bad hostname")),
    ("https://u@@g.localhost/d/x", "Bad hostname"),
    ("https://g.localhost%00.evil.localhost/d/x", "Bad hostname"),
    ("https://g.localhost\\evil.localhost/d/x", "Bad hostname"),
    ("https:g.localhost/d/x", SLASHES_TEXT),
    ("https:////g.localhost/d/x", SLASHES_TEXT),
    ("javascript:alert(1)//d/x", SLASHES_TEXT),
]
