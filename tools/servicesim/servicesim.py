#!/usr/bin/env python3
"""Local stand-in for every host Velmira 2 talks to.

One threaded HTTP server on 127.0.0.1 plays all endpoints of src/catalogue/Endpoints.cpp: the first
path segment names the endpoint (the virtual host), the rest is that host's path. The service's
data server lives under /data, the test controls under /_control. The login pages of the billing
providers are plain forms of our own that post back to it. See README.md.

This file is the command; the service itself is the package sim/ beside it.
"""

import argparse
import configparser
import datetime
import json
import os
import signal
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))

# Callers start this file by absolute path from any folder, and Python may run without the
# script's folder on its path (-P, PYTHONSAFEPATH): the package is found through HERE alone.
if HERE not in sys.path:
    sys.path.insert(0, HERE)
# A run leaves no bytecode cache behind in the source tree.
sys.dont_write_bytecode = True

from sim.accounts import load_download_accounts, load_logins, load_members  # noqa: E402
from sim.endpoints import ENDPOINT_NAMES, ENDPOINTS, write_endpoints_file  # noqa: E402
from sim.faults import NO_FAULTS, parse_faults  # noqa: E402
from sim.files import KIND_BY_CODE, KINDS, file_size  # noqa: E402
from sim.log import log  # noqa: E402
from sim.ports import dead_port, tls_context  # noqa: E402
from sim.server import SimServer  # noqa: E402
from sim.settings import HOSTILE_FILES, undated_name  # noqa: E402

# selftest.py imports this file for the account files, the endpoint table and the file names
# and sizes, so those stay importable from here.
__all__ = [
    "ENDPOINTS",
    "ENDPOINT_NAMES",
    "HOSTILE_FILES",
    "KINDS",
    "KIND_BY_CODE",
    "file_size",
    "load_download_accounts",
    "main",
    "undated_name",
]


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local demo and test service for Velmira 2 (127.0.0.1 only).")
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks a free one")
    parser.add_argument("--endpoints-file", required=True, help="file to write the endpoint=base-URL lines to")
    parser.add_argument("--today", help="date the settings files are made for (YYYY-MM-DD); default today")
    parser.add_argument("--data-dir", help="folder whose files replace generated answers (see README)")
    parser.add_argument("--faults", help="JSON file with the faults to start with")
    parser.add_argument("--tls", action="store_true", help="also serve over TLS (self-signed) on a second port")
    parser.add_argument("--dead-port", action="store_true", help="hold a port whose connections time out")
    parser.add_argument("--accounts", default=os.path.join(HERE, "accounts.ini"), help=argparse.SUPPRESS)
    parser.add_argument("--members", default=os.path.join(HERE, "members.ini"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)

    today = None
    if args.today:
        try:
            today = datetime.date.fromisoformat(args.today)
        except ValueError:
            parser.error(f"--today: not a date: {args.today}")
    if args.data_dir and not os.path.isdir(args.data_dir):
        parser.error(f"--data-dir: no such folder: {args.data_dir}")
    faults = NO_FAULTS
    if args.faults:
        try:
            with open(args.faults, encoding="utf-8") as f:
                faults = parse_faults(json.load(f))
        except (OSError, ValueError) as e:
            parser.error(f"--faults: {e}")

    accounts, settings_urls = load_download_accounts(args.accounts)
    try:
        members = load_members(args.members)
        logins = load_logins(args.members)
    except (OSError, ValueError, configparser.Error) as e:
        parser.error(f"--members: {e}")
    server = SimServer(args.port, accounts, settings_urls, members, logins, today, args.data_dir, faults)
    ready = f"READY {server.port}"
    held = []
    try:
        if args.tls:
            server.start_tls(*tls_context())
            ready += f" tls={server.tls_port}"
        if args.dead_port:
            held = dead_port()
            ready += f" dead={held[0].getsockname()[1]}"
    except (OSError, RuntimeError) as e:
        server.stopping.set()
        server.server_close()
        parser.error(str(e))

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())

    write_endpoints_file(args.endpoints_file, server.port)
    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
    serving.start()
    log(f"listening on 127.0.0.1:{server.port}")
    if server.tls_port:
        log(f"TLS on 127.0.0.1:{server.tls_port}")
    if held:
        log(f"dead port 127.0.0.1:{held[0].getsockname()[1]}")
    sys.stdout.write(ready + "\n")
    sys.stdout.flush()

    while not stop.wait(0.5):
        if not serving.is_alive():
            log("server loop ended unexpectedly")
            return 1
    server.stopping.set()
    server.shutdown()
    server.server_close()
    for sock in held:
        sock.close()
    log("stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
