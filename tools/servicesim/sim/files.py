"""The generated data files: kinds, sizes and content made chunk by chunk from the name."""

import hashlib

# code, settings-file section, new prefix, old prefix, dated
KINDS = [
    ("hb", "SYUTUBA+KYOUSOUBA", "rv3_hb", "hb", True),
    ("hz", "SYUTUBA+KYOUSOUBA2", "rv3_hz", "hz", True),
    ("dkis", "KISYU", "rv3_dkis", "dkis", False),
    ("ekyu", "KYUSYA", "rv3_ekyu", "ekyu", False),
    ("fket", "KETTOU3D", "rv3_fket.", "fket.", False),
    ("fket5", "KETTOU5D", "rv3_fket5", "fket5", False),
    ("gsyu", "SYUBOBA", "rv3_gsyu", "gsyu", False),
    ("nd", "TOKUBETU", "rv3_nd", "nd", True),
    ("jb", "YODDS", "rv3_jb", "j", True),
    ("mb", "COMMENT_SYUTUBA", "rv3_mb", "mb", True),
    ("ib", "SEISEKI+KYOUSOUBA", "rv3_ib", "ib", True),
    ("kd", "KODDS", "rv3_kd", "kd", True),
    ("lb", "COMMENT_SEISEKI", "rv3_lb", "lb", True),
]
KIND_BY_CODE = {k[0]: k for k in KINDS}

EXT = "lzh"

# File sizes by kind, in KiB (low, high); the 5代血統図 file is the big one.
SIZE_RANGES = {
    "fket5": (20 * 1024, 28 * 1024),
    "fket": (2 * 1024, 4 * 1024),
    "hb": (200, 600),
    "hz": (200, 600),
    "ib": (150, 600),
    "dkis": (100, 400),
    "ekyu": (100, 400),
    "gsyu": (200, 600),
    "nd": (20, 150),
    "mb": (20, 120),
    "lb": (20, 120),
    "jb": (4, 40),
    "kd": (4, 40),
    None: (4, 64),
}

CHUNK = 64 * 1024


def kind_of_file(name):
    if name.startswith("rv3"):
        matches = [k[0] for k in KINDS if name.startswith(k[2])]
    else:
        matches = [k[0] for k in KINDS if name.startswith(k[3])]
    return matches[0] if matches else None


def file_size(name):
    low, high = SIZE_RANGES[kind_of_file(name)]
    digest = hashlib.sha256(b"size:" + name.encode("utf-8", "surrogateescape")).digest()
    return low * 1024 + int.from_bytes(digest[:8], "big") % ((high - low) * 1024 + 1)


def skip_bytes(chunks, count):
    """The chunks without their first count bytes."""
    for chunk in chunks:
        if count >= len(chunk):
            count -= len(chunk)
            continue
        yield chunk[count:]
        count = 0


def file_chunks(name, size):
    """Content of a generated file: SHA-256(name + 8-byte big-endian counter) for counter
    0, 1, 2 ... concatenated and cut to the size. Made chunk by chunk, never whole."""
    seed = hashlib.sha256(name.encode("utf-8", "surrogateescape"))
    blocks = CHUNK // 32
    counter = 0
    left = size
    while left > 0:
        parts = []
        for i in range(counter, counter + blocks):
            h = seed.copy()
            h.update(i.to_bytes(8, "big"))
            parts.append(h.digest())
        counter += blocks
        chunk = b"".join(parts)[:left]
        left -= len(chunk)
        yield chunk


def version_chunks(name, size, version):
    """Content of a version of a generated file (etag_changes counts the versions): version 0 is
    the file itself, a later one the same generator seeded with "name:vN", so every version has
    the same length and bytes of its own."""
    return file_chunks(name if version == 0 else f"{name}:v{version}", size)


def disk_chunks(path):
    with open(path, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                return
            yield chunk


def bytes_chunks(data):
    for i in range(0, len(data), CHUNK):
        yield data[i : i + CHUNK]
