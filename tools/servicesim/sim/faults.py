"""The faults a test can set: their names, how a fault set is checked and how it is shown."""

import math

FAULT_KEYS = (
    "drop",
    "stall",
    "status",
    "missing_settings",
    "redirect_foreign",
    "slow",
    "hostile_names",
    "credit_no_frame",
    "nifty_no_title",
    "wallet_no_form",
    "fail_first",
    "redirect_chain",
    "redirect_to",
    "chunked",
    "extra_files",
    "listed_names",
    "settings_padding",
    "trickle",
    "lying_length",
    "huge_headers",
    "site_data",
    "etag_changes",
    "file_version",
    "retry_after",
    "tidy_address",
    "restart",
    "ignore_if_range",
    "not_http",
    "broken_chunk",
    "line_rate",
)

# not_http: what a request gets instead of an HTTP answer
NOT_HTTP_TEXT = b"HELLO\r\nthis is not a web server\r\n"
# broken_chunk: the chunk-size line that follows the good chunks
BROKEN_CHUNK_LINE = b"zz\r\n"
# line_rate spares the settings files: they are the run's first step, not its data
LINE_EXEMPT = frozenset({"settei.ini"})

# huge_headers: filler lines of this length until the header block is this large
FILLER_VALUE = "0123456789abcdefghij" * 10
HUGE_HEADER_BYTES = 1024 * 1024

# tidy_address: a page that changes its own address within the document 1 ms after its load
# event, as pages that tidy their address do; no new page is loaded.
TIDY_SCRIPTS = {
    "replace": 'history.replaceState(null, "", location.pathname + "?tidied=1");',
    "push": 'history.pushState(null, "", location.pathname + "?tidied=1");',
    "hash": 'location.hash = "tidied";',
}


class FaultError(ValueError):
    pass


def site_data_url(base):
    """The URL value of SITE_DATA for a site_data base address: the settings file carries host and
    port without the scheme (the program puts "http://" before it), ending in "/"."""
    if not isinstance(base, str):
        raise FaultError("site_data must be an address such as http://127.0.0.1:1")
    rest = base[len("http://") :] if base.lower().startswith("http://") else base
    host = rest.split("/", 1)[0]
    if not host or "://" in rest or any(c.isspace() or ord(c) < 32 for c in rest):
        raise FaultError(f"site_data must be an http:// address or host:port, not {base!r}")
    return rest if rest.endswith("/") else rest + "/"


def parse_faults(raw):
    """Checks a fault set given as JSON object; gives the normalised set."""
    if not isinstance(raw, dict):
        raise FaultError("faults must be a JSON object")
    unknown = sorted(set(raw) - set(FAULT_KEYS))
    if unknown:
        raise FaultError("unknown fault: " + ", ".join(unknown))

    def names(key):
        value = raw.get(key, [])
        if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
            raise FaultError(f"{key} must be a list of file names")
        return frozenset(value)

    def mapping(key, check, what):
        value = raw.get(key, {})
        if not isinstance(value, dict) or not all(check(v) for v in value.values()):
            raise FaultError(f"{key} must map file names to {what}")
        return dict(value)

    def flag(key):
        value = raw.get(key, False)
        if not isinstance(value, bool):
            raise FaultError(f"{key} must be true or false")
        return value

    def fail_rule(v):
        return (
            isinstance(v, list)
            and len(v) == 2
            and isinstance(v[0], int)
            and not isinstance(v[0], bool)
            and v[0] >= 0
            and (v[1] == "drop" or isinstance(v[1], int) and not isinstance(v[1], bool) and 400 <= v[1] <= 599)
        )

    def count(v):
        return isinstance(v, int) and not isinstance(v, bool) and v >= 0

    def retry_after(v):
        if not count(v):
            raise FaultError("retry_after must be a number of seconds")
        return v

    def padding(v):
        if not count(v):
            raise FaultError("settings_padding must be a number of bytes")
        return v

    def seconds(v):
        return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) and v > 0

    def line_rate(v):
        if v is not None and not seconds(v):
            raise FaultError("line_rate must be a number of bytes per second (more than 0)")
        return v or 0

    site = raw.get("site_data")
    if site is not None:
        site_data_url(site)
    missing = raw.get("missing_settings")
    if missing not in (None, "rv3", "rv2", "both"):
        raise FaultError('missing_settings must be "rv3", "rv2" or "both"')
    return {
        "drop": names("drop"),
        "stall": names("stall"),
        "redirect_foreign": names("redirect_foreign"),
        "status": mapping(
            "status", lambda v: isinstance(v, int) and not isinstance(v, bool) and 400 <= v <= 599, "a status 400-599"
        ),
        "slow": mapping(
            "slow", lambda v: isinstance(v, (int, float)) and not isinstance(v, bool) and v > 0, "bytes per second"
        ),
        "fail_first": mapping("fail_first", fail_rule, '[count, status 400-599 or "drop"]'),
        "redirect_chain": mapping("redirect_chain", count, "a number of hops"),
        "redirect_to": mapping("redirect_to", lambda v: isinstance(v, str) and v != "", "an address"),
        "chunked": names("chunked"),
        "etag_changes": names("etag_changes"),
        "file_version": mapping("file_version", count, "a version number from 0"),
        "retry_after": retry_after(raw.get("retry_after", 0)),
        "extra_files": mapping("extra_files", count, "a size in bytes"),
        "listed_names": names("listed_names"),
        "settings_padding": padding(raw.get("settings_padding", 0)),
        "trickle": mapping("trickle", seconds, "seconds between bytes (more than 0)"),
        "lying_length": mapping("lying_length", count, "an announced length in bytes"),
        "huge_headers": names("huge_headers"),
        "site_data": site,
        "tidy_address": mapping("tidy_address", lambda v: v in TIDY_SCRIPTS, '"replace", "push" or "hash"'),
        "restart": mapping("restart", seconds, "seconds of outage (more than 0)"),
        "ignore_if_range": names("ignore_if_range"),
        "not_http": names("not_http"),
        "broken_chunk": names("broken_chunk"),
        "line_rate": line_rate(raw.get("line_rate")),
        "missing_settings": missing,
        "hostile_names": flag("hostile_names"),
        "credit_no_frame": flag("credit_no_frame"),
        "nifty_no_title": flag("nifty_no_title"),
        "wallet_no_form": flag("wallet_no_form"),
    }


def faults_json(faults):
    out = {}
    for key in FAULT_KEYS:
        value = faults[key]
        if isinstance(value, frozenset):
            if value:
                out[key] = sorted(value)
        elif value:
            out[key] = value
    return out


NO_FAULTS = parse_faults({})
