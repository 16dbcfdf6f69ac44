"""The request handler: logging, replies, dispatch and the service's own hosts."""

import base64
import json
import mimetypes
import os
import ssl
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

from .control import ControlMixin
from .endpoints import CONTROL_SEGMENT, DATA_SEGMENT, ENDPOINT_NAMES
from .files import bytes_chunks, disk_chunks, file_chunks, file_size
from .log import log
from .pages import MEMBER_PAGES, info_page, member_page
from .roadhandler import RoadMixin
from .sending import SendMixin
from .settings import offered_files


class SimHandler(RoadMixin, SendMixin, ControlMixin, BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "servicesim/1"
    entry = None

    # -- logging ---------------------------------------------------------------------------

    def log_message(self, format, *args):
        log(format % args)

    def handle_one_request(self):
        self.entry = None  # an error answered before dispatch belongs to no logged request
        try:
            super().handle_one_request()
        finally:
            # the answer is out, or the connection given up (same clock as "time")
            if self.entry is not None:
                self.entry["end"] = round(time.time(), 3)

    def log_request(self, code="-", size="-"):
        entry = self.entry or {}
        user = entry.get("user")
        headers = getattr(self, "headers", None)
        host = headers.get("Host", "-") if headers else "-"
        log(f"{getattr(self, 'command', None)} {getattr(self, 'path', '')} host={host} user={user or '-'} -> {int(code)}")
        if self.entry is not None:
            self.entry["status"] = int(code)

    def note(self, text):
        if self.entry is not None:
            self.entry["note"] = text
        log(f"  {self.path}: {text}")

    # -- replies ---------------------------------------------------------------------------

    def reply(self, status, body=b"", ctype="text/plain; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def reply_json(self, status, value):
        self.reply(status, json.dumps(value, ensure_ascii=False).encode("utf-8"), "application/json; charset=utf-8")

    def method_not_allowed(self, allow):
        self.reply(405, b"Method Not Allowed\n", headers=[("Allow", allow)])

    def not_found(self):
        self.reply(404, b"Not Found\n")

    def unauthorized(self, realm):
        body = b"<html><body><h1>401 Authorization Required</h1></body></html>\n"
        self.reply(401, body, "text/html; charset=iso-8859-1", [("WWW-Authenticate", f'Basic realm="{realm}"')])

    def credentials(self):
        header = self.headers.get("Authorization")
        if not header:
            return None, None
        scheme, _, token = header.strip().partition(" ")
        if scheme.lower() != "basic":
            return None, None
        try:
            text = base64.b64decode(token.strip(), validate=True).decode("utf-8", "replace")
        except ValueError:
            return None, None
        user, sep, password = text.partition(":")
        return (user, password) if sep else (user, None)

    def origin(self, host):
        """Scheme, host and port of the connection this request came on (plain HTTP or TLS)."""
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        return f"{scheme}://{host}:{self.connection.getsockname()[1]}"

    def foreign_host(self):
        host = self.headers.get("Host", "")
        return urllib.parse.urlsplit("//" + host).hostname == "localhost"

    # -- dispatch --------------------------------------------------------------------------

    def do_GET(self):
        self.dispatch()

    def do_HEAD(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def dispatch(self):
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            self.close_connection = True
            self.reply(400, b"Bad Content-Length\n")
            return
        self.body = self.rfile.read(length) if length > 0 else b""
        raw_path = urllib.parse.urlsplit(self.path).path
        path = urllib.parse.unquote(raw_path, errors="surrogateescape")
        segment, _, rest = path.lstrip("/").partition("/")
        rest = "/" + rest

        if segment == CONTROL_SEGMENT:
            self.control(rest)
            return

        user, _ = self.credentials()
        self.entry = {
            "time": round(time.time(), 3),
            "method": self.command,
            "path": self.path,
            "host": self.headers.get("Host"),
            "auth": self.headers.get("Authorization") is not None,
            "user": user,
            "status": None,
            "client_port": self.client_address[1],  # the same for requests on one connection
            "port": self.connection.getsockname()[1],  # the service's port: plain or TLS
        }
        with self.server.lock:
            self.server.requests.append(self.entry)

        if self.command not in ("GET", "HEAD") and not (self.command == "POST" and segment in ENDPOINT_NAMES):
            self.reply(405, b"Method Not Allowed\n", headers=[("Allow", "GET, HEAD")])
        elif segment == DATA_SEGMENT:
            self.data_file(rest)
        elif segment in ENDPOINT_NAMES:
            self.endpoint(segment, rest)
        else:
            self.not_found()

    # -- the service's hosts -----------------------------------------------------------------

    def download_auth_ok(self):
        if self.foreign_host():
            return True  # the stand-in for someone else's host asks for nothing
        user, password = self.credentials()
        return user is not None and self.server.accounts.get(user) == password

    def endpoint(self, endpoint, path):
        fmt = self.server.settings_paths.get((endpoint, path))
        if self.command == "POST":
            if not self.road(endpoint, path):
                self.method_not_allowed("GET, HEAD")
        elif fmt:
            self.settings_file(endpoint, path, fmt)
        elif endpoint == "service-main" and path.startswith("/dl/"):
            if not self.download_auth_ok():
                self.unauthorized("rinvale")
            else:
                self.static_or_404(endpoint, path)
        elif endpoint == "service-main" and path.startswith("/credit/"):
            self.member_page(path)
        elif endpoint == "service-main" and path in ("/info/", "/info/index.html"):
            self.reply(200, info_page(), "text/html; charset=Shift_JIS")
        elif self.server.disk_file(endpoint, path) or not self.road(endpoint, path):
            self.static_or_404(endpoint, path)

    def static_or_404(self, endpoint, path):
        disk = self.server.disk_file(endpoint, path)
        if not disk:
            self.not_found()
            return
        ctype = mimetypes.guess_type(disk)[0] or "application/octet-stream"
        self.send_file(os.path.basename(disk), os.path.getsize(disk), disk_chunks(disk), ctype)

    def settings_file(self, endpoint, path, fmt):
        if not self.download_auth_ok():
            self.unauthorized("rinvale")
            return
        if self.server.current_faults()["missing_settings"] in (fmt, "both"):
            self.not_found()
            return
        data = self.server.settings_bytes(fmt)
        self.send_file(path.rsplit("/", 1)[-1], len(data), bytes_chunks(data), "text/plain; charset=Shift_JIS")

    def data_file(self, path):
        if not self.download_auth_ok():
            self.unauthorized("rinvale")
            return
        extra = self.extra_file()
        if extra is not None:
            name, size = extra
            self.send_file(name, size, file_chunks(name, size), generated=True)
            return
        fmt, _, rest = path.lstrip("/").partition("/")
        folder, _, name_path = rest.partition("/")
        disk = self.server.disk_file(DATA_SEGMENT, path)
        if disk:
            self.send_file(name_path.rsplit("/", 1)[-1], os.path.getsize(disk), disk_chunks(disk))
            return
        if fmt not in ("rv2", "rv3") or not name_path:
            self.not_found()
            return
        offered = offered_files(self.server.settings_bytes(fmt)).get(folder, set())
        if name_path not in offered:
            # the program sends a listed name as percent-encoded Shift_JIS
            raw = urllib.parse.unquote_to_bytes(urllib.parse.urlsplit(self.path).path)
            try:
                name_path = raw.decode("cp932").split("/", 4)[-1]
            except UnicodeDecodeError:
                name_path = None
        if name_path not in offered:
            self.not_found()
            return
        name = name_path.rsplit("/", 1)[-1]
        size = file_size(name)
        self.send_file(name, size, file_chunks(name, size), generated=True)

    def extra_file(self):
        """(name, size) of an extra_files entry this request asks for, or None. The request path is
        read the way the program writes it: percent-encoded Shift_JIS (cp932)."""
        extra = self.server.current_faults()["extra_files"]
        if not extra:
            return None
        raw = urllib.parse.unquote_to_bytes(urllib.parse.urlsplit(self.path).path)
        try:
            path = raw.decode("cp932")
        except UnicodeDecodeError:
            return None
        if path not in extra:
            return None
        return path.rsplit("/", 1)[-1], extra[path]

    def member_page(self, path):
        course = MEMBER_PAGES.get(path[: -len("index.html")] if path.endswith("/index.html") else path)
        if not course:
            self.not_found()
            return
        user, password = self.credentials()
        member = self.server.members.get(user) if user is not None else None
        if not member or member[0] != password or course not in member[1]:
            self.unauthorized("rinvale member")
            return
        body = member_page(course, not self.server.current_faults()["credit_no_frame"])
        self.send_file("", len(body), bytes_chunks(body), "text/html; charset=shift_jis")
