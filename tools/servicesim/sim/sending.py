"""How the handler sends a file: the faults that name it, ranges and versions, the paced body."""

import email.utils
import hashlib
import re
import select
import socket
import ssl
import time
import urllib.parse

from .faults import BROKEN_CHUNK_LINE, FILLER_VALUE, HUGE_HEADER_BYTES, LINE_EXEMPT, NOT_HTTP_TEXT
from .files import CHUNK, skip_bytes, version_chunks
from .log import log


class SendMixin:
    """How SimHandler sends a file body, with the faults that name it."""

    def send_file(self, name, size, chunks, ctype="application/octet-stream", generated=False):
        """Sends a file as the faults that name it ask. generated: the chunks are the generated
        content of the name, so a later version (etag_changes) has bytes of its own."""
        faults = self.server.current_faults()
        raw_path = urllib.parse.urlsplit(self.path).path
        keys = {name, self.path, raw_path, urllib.parse.unquote(raw_path, errors="surrogateescape")} - {""}

        def hit(collection):
            return next((k for k in keys if k in collection), None)

        restart_key = hit(faults["restart"])
        if restart_key is not None:
            with self.server.lock:
                first = ("restart", restart_key) not in self.server.fail_counts
                self.server.fail_counts[("restart", restart_key)] = 1
            if first:
                seconds = faults["restart"][restart_key]
                self.note(f"restart for {int(seconds) if float(seconds).is_integer() else seconds} s")
                self.close_connection = True
                self.server.restart(seconds)
                return
        if hit(faults["not_http"]) is not None:
            self.close_connection = True
            try:
                self.wfile.write(NOT_HTTP_TEXT)
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.note(f"not HTTP: {len(NOT_HTTP_TEXT)} bytes of plain text, then closed")
            return
        drop = hit(faults["drop"]) is not None
        status_key = hit(faults["status"])
        status = faults["status"][status_key] if status_key is not None else None
        fail_key = hit(faults["fail_first"])
        if fail_key is not None:
            times, what = faults["fail_first"][fail_key]
            with self.server.lock:
                failed = self.server.fail_counts.get(fail_key, 0)
                if failed < times:
                    self.server.fail_counts[fail_key] = failed + 1
            if failed < times:
                if what == "drop":
                    drop = True
                else:
                    status = what
                    status_key = None
                self.note(f"fail_first {failed + 1} of {times}: {what}")
        if status is not None:
            if status_key is not None:
                self.note(f"status fault {status}")
            if status == 401:
                self.unauthorized("rinvale")
            elif status in (429, 503) and faults["retry_after"]:
                self.reply(status, f"{status} fault\n".encode(), headers=[("Retry-After", str(faults["retry_after"]))])
            else:
                self.reply(status, f"{status} fault\n".encode())
            return
        chain_key = hit(faults["redirect_chain"])
        if chain_key is not None:
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            try:
                hop = int(query.get("hop", ["0"])[0])
            except ValueError:
                hop = 0
            if hop < faults["redirect_chain"][chain_key]:
                location = f"{self.origin('127.0.0.1')}{raw_path}?hop={hop + 1}"
                self.note("redirect to " + location)
                self.reply(302, b"Moved\n", "text/plain; charset=utf-8", [("Location", location)])
                return
        target_key = hit(faults["redirect_to"])
        if target_key is not None:
            location = faults["redirect_to"][target_key]
            self.note("redirect to " + location)
            self.reply(302, b"Moved\n", "text/plain; charset=utf-8", [("Location", location)])
            return
        if hit(faults["redirect_foreign"]) is not None and not self.foreign_host():
            location = f"{self.origin('localhost')}{self.path}"
            self.note("redirect to " + location)
            self.reply(302, b"Moved\n", "text/plain; charset=utf-8", [("Location", location)])
            return

        broken = hit(faults["broken_chunk"]) is not None
        lie_key = None if broken else hit(faults["lying_length"])
        announced = faults["lying_length"][lie_key] if lie_key is not None else None
        chunked = broken or hit(faults["chunked"]) is not None and announced is None
        trickle_key = hit(faults["trickle"])
        gap = faults["trickle"][trickle_key] if trickle_key is not None else None
        # The file's validator, and the rest of it from a byte on ("Range: bytes=N-"), unless
        # If-Range names another version of it. Under etag_changes every answer with the file
        # is the next version: the first request gets version 0, the next one version 1 ...
        changes = hit(faults["etag_changes"]) is not None
        pinned = hit(faults["file_version"])
        with self.server.lock:
            version = self.server.fail_counts.get(("etag", name), 0)
            if changes:
                self.server.fail_counts[("etag", name)] = version + 1
        if pinned is not None:
            version = faults["file_version"][pinned]
        if (changes or pinned is not None) and self.entry is not None:
            self.entry["version"] = version
        if generated and version:
            chunks = version_chunks(name, size, version)
        etag = '"%s-%d"' % (hashlib.sha256(f"{name}:{size}".encode("utf-8", "surrogateescape")).hexdigest()[:16], version)
        changed_at = int(self.server.born) - 3600 + 60 * version
        last_modified = email.utils.formatdate(changed_at, usegmt=True)
        # A conditional request for a file that has not changed: 304, no body. If-None-Match wins
        # over If-Modified-Since, as in RFC 9110.
        # Only the data files answer conditional requests; pages and settings files are always sent
        # whole, as a browser's cache must not keep a page a test changes (its faults).
        matches = self.headers.get("If-None-Match") if generated else None
        since = self.headers.get("If-Modified-Since") if generated else None
        unchanged = False
        if matches is not None:
            tags = [t.strip() for t in matches.split(",")]
            unchanged = "*" in tags or etag in tags or ("W/" + etag) in tags
        elif since is not None:
            try:
                unchanged = changed_at <= email.utils.parsedate_to_datetime(since).timestamp()
            except (TypeError, ValueError, IndexError, OverflowError):
                unchanged = False
        if unchanged and self.command in ("GET", "HEAD"):
            self.note("not modified")
            self.send_response(304)
            self.send_header("ETag", etag)
            self.send_header("Last-Modified", last_modified)
            self.end_headers()
            return
        start = 0
        wanted = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", "").strip())
        if wanted and not chunked and announced is None:
            condition = self.headers.get("If-Range")
            stale = condition is not None and condition.strip() != etag
            if stale and hit(faults["ignore_if_range"]) is None:
                self.note("range ignored: the file is another version")
            else:
                start = int(wanted.group(1))
                if start >= size:
                    self.note(f"range from {start} of {size} bytes not satisfiable")
                    self.reply(416, b"Range Not Satisfiable\n", headers=[("Content-Range", f"bytes */{size}")])
                    return
                self.note(f"range from {start} of {size} bytes" + (", If-Range ignored" if stale else ""))
        total = size
        if start:
            size -= start
            chunks = skip_bytes(chunks, start)
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", ctype)
        self.send_header("ETag", etag)
        if generated:
            self.send_header("Last-Modified", last_modified)
        self.send_header("Accept-Ranges", "bytes")
        if start:
            self.send_header("Content-Range", f"bytes {start}-{total - 1}/{total}")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size if announced is None else announced))
        if hit(faults["huge_headers"]) is not None:
            written = lines = 0
            while written < HUGE_HEADER_BYTES:
                field = f"X-Filler-{lines}"
                self.send_header(field, FILLER_VALUE)
                written += len(field) + len(FILLER_VALUE) + 4  # ": " and CR LF
                lines += 1
            self.note(f"{written} bytes of extra header lines")
        try:
            self.end_headers()
        except OSError:
            self.close_connection = True
            self.note(f"{self.gone()} during the headers")
            return
        if self.command == "HEAD":
            return

        stall = hit(faults["stall"]) is not None
        slow_key = hit(faults["slow"])
        rate = faults["slow"][slow_key] if slow_key is not None else None
        line = 0 if name in LINE_EXEMPT else faults["line_rate"]
        limit = size // 2 if drop or stall or broken else size
        sent = 0
        started = time.monotonic()

        def put(data):
            """Writes body bytes; under line_rate a piece at a time, each when the line is free."""
            nonlocal sent
            step = max(1, min(CHUNK, int(line // 20))) if line else len(data)
            for i in range(0, len(data), step):
                piece = data[i : i + step]
                if line:
                    self.server.line_turn(line, len(piece))
                    if self.server.stopping.is_set():
                        return
                self.wfile.write(piece)
                sent += len(piece)

        try:
            for chunk in chunks:
                if sent >= limit or self.server.stopping.is_set():
                    break
                chunk = chunk[: limit - sent]
                if chunked and line:
                    self.wfile.write(b"%x\r\n" % len(chunk))
                    put(chunk)
                    self.wfile.write(b"\r\n")
                    continue
                if chunked and rate is not None:
                    # a slow body without a length: small chunks at the rate
                    step = max(1, int(rate // 10))
                    for i in range(0, len(chunk), step):
                        piece = chunk[i : i + step]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                        sent += len(piece)
                        delay = started + sent / rate - time.monotonic()
                        if delay > 0:
                            time.sleep(delay)
                        if self.server.stopping.is_set():
                            break
                    continue
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    sent += len(chunk)
                    continue
                if gap is not None:
                    for i in range(len(chunk)):
                        if sent > 0 and self.client_leaves_within(gap):
                            break
                        put(chunk[i : i + 1])
                    else:
                        continue
                    why = "the service is stopping" if self.server.stopping.is_set() else "the " + self.gone()
                    self.note(f"trickle ended after {sent} of {size} bytes: {why}")
                    break
                if rate is None:
                    put(chunk)
                    continue
                step = max(1, int(rate // 10))
                for i in range(0, len(chunk), step):
                    put(chunk[i : i + step])
                    delay = started + sent / rate - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                    if self.server.stopping.is_set():
                        break
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, ssl.SSLError):
            self.close_connection = True
            self.note(f"{self.gone()} after {sent} of {size} bytes")
            return
        finally:
            if self.entry is not None:
                self.entry["bytes"] = sent
        if drop:
            self.note(f"dropped after {sent} of {size} bytes")
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif stall:
            self.note(f"stalled after {sent} of {size} bytes")
            self.close_connection = True
            self.hold_until_client_leaves()
            log(f"  {self.path}: stalled client went away")
        elif broken:
            self.note(f"broken chunk after {sent} of {size} bytes")
            self.close_connection = True
            try:
                self.wfile.write(BROKEN_CHUNK_LINE)
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif announced is not None:
            self.note(f"announced {announced} bytes, sent {sent}, then closed")
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif sent < size:
            self.close_connection = True
        elif chunked:
            self.wfile.write(b"0\r\n\r\n")

    def gone(self):
        """Why a connection ended under an answer: a restart cut it, or the client left."""
        return "connection cut by the restart" if self.server.was_cut(self.connection) else "client went away"

    def client_leaves_within(self, seconds):
        """Waits the given time; True as soon as the client has closed its end or the server is
        stopping, False when the time ran out with the client still there."""
        deadline = time.monotonic() + seconds
        sock = self.connection
        while not self.server.stopping.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            try:
                readable, _, _ = select.select([sock], [], [], min(left, 0.25))
                # a peek at the raw socket (also under TLS): nothing to read means the end
                if readable and not socket.socket.recv(sock, 1, socket.MSG_PEEK):
                    return True
            except OSError:
                return True
            if readable:
                # the client sent something while its answer is on the way: no more watching
                return self.server.stopping.wait(max(0.0, deadline - time.monotonic()))
        return True

    def hold_until_client_leaves(self):
        sock = self.connection
        while not self.server.stopping.is_set():
            try:
                readable, _, _ = select.select([sock], [], [], 0.25)
                if readable and not sock.recv(4096):
                    return
            except OSError:
                return
