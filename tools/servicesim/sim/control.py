"""The test controls under /_control: the request log, the faults, reset, certificate, file sums."""

import hashlib
import json
import re
import urllib.parse

from .faults import NO_FAULTS, faults_json, parse_faults
from .files import file_size, version_chunks
from .log import log


class ControlMixin:
    """The /_control requests of SimHandler."""

    def control(self, path):
        log(f"{self.command} {self.path}")
        server = self.server
        if path == "/log" and self.command == "GET":
            with server.lock:
                snapshot = [dict(e) for e in server.requests]
            self.reply_json(200, snapshot)
        elif path == "/faults" and self.command == "GET":
            self.reply_json(200, faults_json(server.current_faults()))
        elif path == "/faults" and self.command == "POST":
            try:
                faults = parse_faults(json.loads(self.body.decode("utf-8") or "{}"))
            except (ValueError, UnicodeDecodeError) as e:
                self.reply_json(400, {"error": str(e)})
                return
            with server.lock:
                server.faults = faults
                server.fail_counts.clear()
                server.line_free = 0.0
            self.reply_json(200, faults_json(faults))
        elif path == "/reset" and self.command == "POST":
            with server.lock:
                server.faults = NO_FAULTS
                server.fail_counts.clear()
                server.line_free = 0.0
                server.requests.clear()
                server.sessions.clear()
            self.reply_json(200, {})
        elif path == "/certificate" and self.command == "GET":
            if server.tls_certificate is None:
                self.reply_json(404, {"error": "started without --tls"})
            else:
                self.reply(200, server.tls_certificate, "application/x-pem-file")
        elif path == "/file" and self.command == "GET":
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            name = query.get("name", [""])[0]
            if not name:
                self.reply_json(400, {"error": "name missing"})
                return
            version = query.get("version", ["0"])[0]
            if not re.fullmatch(r"\d{1,9}", version):
                self.reply_json(400, {"error": "version must be a number from 0"})
                return
            version = int(version)
            size = file_size(name)
            digest = hashlib.sha256()
            for chunk in version_chunks(name, size, version):
                digest.update(chunk)
            self.reply_json(200, {"name": name, "version": version, "size": size, "sha256": digest.hexdigest()})
        else:
            self.reply_json(404, {"error": "unknown control"})
