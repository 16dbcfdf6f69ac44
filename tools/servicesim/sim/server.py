"""The threaded HTTP server: its state, the serve loop with the restart fault's outage, TLS."""

import datetime
import os
import select
import socket
import socketserver
import threading
import time
import urllib.parse
from http.server import ThreadingHTTPServer

from .endpoints import ENDPOINTS
from .faults import site_data_url
from .handler import SimHandler
from .log import log
from .roadpages import LoginPages
from .settings import settings_text

TLS_HANDSHAKE_SECONDS = 10
TLS_FAILED_PATH = "<tls handshake failed>"


class SimServer(ThreadingHTTPServer):
    daemon_threads = True
    # Eight files at once (and a benchmark's clients) connect together: room for all of them in
    # the listen queue, so none waits for its SYN to be sent again.
    request_queue_size = 64

    def __init__(self, port, accounts, settings_urls, members, logins, today, data_dir, faults):
        self.accounts = accounts
        self.members = members
        self.logins = logins
        self.sessions = {}  # Yahoo! JAPAN login: token -> Yahoo ID
        self.fixed_today = today
        self.data_dir = os.path.realpath(data_dir) if data_dir else None
        self.lock = threading.Lock()
        # Files were last changed an hour before the service started (a later version a minute
        # later each): always in the past of the real clock, whatever day --today names.
        self.born = time.time()
        self.faults = faults
        # fail_first: how many requests of each name failed so far; also the etag_changes
        # versions and the restarts done, by ("etag", name) and ("restart", key)
        self.fail_counts = {}
        self.requests = []
        self.stopping = threading.Event()
        self.tls_listener = None
        self.tls_port = None
        self.tls_context = None
        self.tls_certificate = None  # PEM bytes, with --tls
        # restart: the connections open now, those a restart has cut (until their handler
        # ends), how many restarts there were, and the outage under way
        self.live = set()
        self.cut = set()
        self.generation = 0
        self.down_until = None  # time.monotonic() at which the listeners open again
        self.listeners_down = None  # set by the serve loop once it has closed them
        self.waker, self.wake_signal = socket.socketpair()  # wakes the serve loop
        self.loop_ended = threading.Event()
        # line_rate: when the shared line is free again (time.monotonic())
        self.line_free = 0.0
        # (endpoint, path) of each settings file, from its address in accounts.ini
        self.settings_paths = {}
        for fmt, url in settings_urls.items():
            parts = urllib.parse.urlsplit(url)
            endpoint = next(name for name, host in ENDPOINTS if host == parts.hostname)
            self.settings_paths[(endpoint, parts.path)] = fmt
        super().__init__(("127.0.0.1", port), SimHandler)
        self.pages = LoginPages(self.port)

    def server_bind(self):
        # no reverse name look-up of the address
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def server_activate(self):
        super().server_activate()
        self.socket.setblocking(False)  # the serve loop's accept never waits

    @property
    def port(self):
        return self.server_address[1]

    def start_tls(self, context, certificate):
        """Serves the same handler over TLS on a second free port of 127.0.0.1. The handshake is
        made in each connection's own thread, so a client that hangs in it holds up no other."""
        self.tls_context = context
        self.tls_certificate = certificate
        self.tls_listener = socket.create_server(("127.0.0.1", 0))
        self.tls_listener.setblocking(False)
        self.tls_port = self.tls_listener.getsockname()[1]

    # -- the serve loop and the restart fault ------------------------------------------------

    def serve_forever(self, poll_interval=0.2):
        """Accepts on the plain port and, with --tls, on the TLS port until the service stops. A
        restart closes both for its outage and opens them again on the same ports."""
        try:
            while not self.stopping.is_set():
                with self.lock:
                    down = self.down_until is not None
                if down:
                    self.sit_out(poll_interval)
                    continue
                listeners = [self.socket] + ([self.tls_listener] if self.tls_listener else [])
                readable, _, _ = select.select(listeners + [self.wake_signal], [], [], poll_interval)
                for listener in readable:
                    if listener is self.wake_signal:
                        listener.recv(64)
                        continue
                    try:
                        connection, address = listener.accept()
                    except (BlockingIOError, InterruptedError, ConnectionAbortedError):
                        continue
                    connection.setblocking(True)
                    with self.lock:
                        self.live.add(connection)
                        generation = self.generation
                    if listener is self.tls_listener:
                        threading.Thread(
                            target=self.handle_tls, args=(connection, address, generation), daemon=True
                        ).start()
                    else:
                        self.process_request(connection, address)
        finally:
            self.loop_ended.set()

    def shutdown(self):
        self.stopping.set()
        self.wake()
        self.loop_ended.wait(5)

    def wake(self):
        try:
            self.waker.send(b"!")
        except OSError:
            pass

    def restart(self, seconds):
        """Plays a restart of the service: the listeners close for the given time (the serve
        loop closes them and opens them again), and every connection open now is shut down."""
        with self.lock:
            if self.down_until is None:
                self.listeners_down = threading.Event()
            # a restart asked for during another one's outage makes it last as long as both
            self.down_until = max(self.down_until or 0.0, time.monotonic() + seconds)
            down = self.listeners_down
        self.wake()
        if not down.wait(5):
            log("restart: the listeners did not close in time")
        with self.lock:
            self.generation += 1
            victims = list(self.live)
            self.cut.update(victims)
        for sock in victims:
            self.cut_connection(sock)
        log(f"restart: {len(victims)} connection(s) closed, down for {seconds} s")

    @staticmethod
    def cut_connection(sock):
        try:
            # at the socket's own level, also under TLS: the handler's thread sees the end
            socket.socket.shutdown(sock, socket.SHUT_RDWR)
        except OSError:
            pass

    def sit_out(self, poll_interval):
        """The outage of a restart: nothing listens (a connection is refused) until the time is
        up, then the same ports listen again."""
        for listener in (self.socket, self.tls_listener):
            if listener is not None:
                listener.close()
        with self.lock:
            down = self.listeners_down
        down.set()
        while not self.stopping.is_set():
            with self.lock:
                left = self.down_until - time.monotonic()
                if left <= 0:
                    try:
                        self.listen_again()
                    except OSError as e:
                        log(f"restart: cannot listen again yet: {e}")
                        left = poll_interval
                    else:
                        self.down_until = None
                        self.listeners_down = None
                        log(f"restart: listening again on 127.0.0.1:{self.port}")
                        return
            self.stopping.wait(min(left, poll_interval))

    def listen_again(self):
        plain = socket.socket(self.address_family, self.socket_type)
        tls = None
        try:
            plain.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            plain.bind(self.server_address)
            plain.listen(self.request_queue_size)
            if self.tls_listener is not None:
                tls = socket.create_server(("127.0.0.1", self.tls_port))
        except OSError:
            plain.close()
            raise
        plain.setblocking(False)
        self.socket = plain
        if tls is not None:
            tls.setblocking(False)
            self.tls_listener = tls

    def was_cut(self, sock):
        with self.lock:
            return sock in self.cut

    def shutdown_request(self, request):
        with self.lock:
            self.live.discard(request)
            self.cut.discard(request)
        super().shutdown_request(request)

    # -- TLS -------------------------------------------------------------------------------

    def handle_tls(self, connection, address, generation):
        connection.settimeout(TLS_HANDSHAKE_SECONDS)
        try:
            tls = self.tls_context.wrap_socket(connection, server_side=True)
        except OSError as e:  # ssl.SSLError, a time-out or a reset
            self.handshake_failed(address, e)
            self.shutdown_request(connection)
            return
        tls.settimeout(None)
        with self.lock:
            # the wrapped socket stands in for the plain one, also when a restart cut it
            self.live.discard(connection)
            self.live.add(tls)
            missed = generation != self.generation
            if missed:
                self.cut.add(tls)
        if missed:
            self.cut_connection(tls)
        try:
            self.finish_request(tls, address)
        except Exception:
            self.handle_error(tls, address)
        finally:
            self.shutdown_request(tls)

    def handshake_failed(self, address, error):
        reason = str(error) or type(error).__name__
        log(f"TLS handshake from port {address[1]} failed: {reason}")
        now = round(time.time(), 3)
        entry = {
            "time": now,
            "method": None,
            "path": TLS_FAILED_PATH,
            "host": None,
            "auth": False,
            "user": None,
            "status": None,
            "client_port": address[1],
            "port": self.tls_port,
            "note": reason,
            "end": now,
        }
        with self.lock:
            self.requests.append(entry)

    # -- line_rate -------------------------------------------------------------------------

    def line_turn(self, rate, count):
        """Waits for the shared line to carry count bytes at rate bytes per second: every body
        under line_rate books its pieces one after the other on the same line."""
        with self.lock:
            now = time.monotonic()
            start = max(now, self.line_free)
            self.line_free = start + count / rate
        if start > now:
            self.stopping.wait(start - now)

    def server_close(self):
        super().server_close()
        if self.tls_listener:
            self.tls_listener.close()
        self.waker.close()
        self.wake_signal.close()

    def today(self):
        return self.fixed_today or datetime.date.today()

    def current_faults(self):
        with self.lock:
            return self.faults

    def settings_location(self, fmt):
        for (endpoint, path), f in self.settings_paths.items():
            if f == fmt:
                return endpoint, path
        raise KeyError(fmt)

    def disk_file(self, segment, path):
        """A file of --data-dir that stands in for the resource at /segment/path, or None."""
        if not self.data_dir:
            return None
        relative = path.lstrip("/")
        if relative == "" or relative.endswith("/"):
            relative += "index.html"
        candidate = os.path.realpath(os.path.join(self.data_dir, segment, *relative.split("/")))
        if not candidate.startswith(self.data_dir + os.sep) or not os.path.isfile(candidate):
            return None
        return candidate

    def settings_bytes(self, fmt):
        endpoint, path = self.settings_location(fmt)
        disk = self.disk_file(endpoint, path)
        if disk:
            with open(disk, "rb") as f:
                return f.read()
        faults = self.current_faults()
        site = site_data_url(faults["site_data"]) if faults["site_data"] else None
        return settings_text(
            fmt,
            self.today(),
            self.port,
            faults["hostile_names"],
            faults["listed_names"],
            faults["settings_padding"],
            site,
        )
