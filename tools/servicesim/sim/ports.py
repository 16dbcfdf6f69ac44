"""What --tls and --dead-port need at start-up: a certificate and a port that never answers."""

import os
import shutil
import socket
import ssl
import subprocess
import tempfile


def tls_context():
    """A server context with a throw-away self-signed certificate for 127.0.0.1, and the
    certificate as PEM. Key and certificate are made by the openssl command in a private
    temporary folder that is removed as soon as they are loaded."""
    folder = tempfile.mkdtemp(prefix="servicesim-tls-")
    try:
        key = os.path.join(folder, "key.pem")
        cert = os.path.join(folder, "cert.pem")
        command = ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "36500",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                   "-keyout", key, "-out", cert]
        try:
            made = subprocess.run(command, capture_output=True, text=True, timeout=120)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise RuntimeError(f"openssl could not be run: {e}") from e
        if made.returncode != 0:
            raise RuntimeError("openssl failed: " + made.stderr.strip())
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        with open(cert, "rb") as f:
            return context, f.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def dead_port():
    """A listening socket on a free port of 127.0.0.1 whose accept queue is full and never
    emptied: Linux drops the SYN of every further connection attempt, so a client's connect
    neither succeeds nor is refused, it times out. Gives the sockets to keep open (the
    listener first)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    held = [listener]
    # backlog 0 still queues one connection; fill the queue until an attempt gets no answer
    for _ in range(8):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.settimeout(0.3)
        try:
            probe.connect(listener.getsockname())
        except socket.timeout:
            probe.close()
            return held
        held.append(probe)
    for sock in held:
        sock.close()
    raise RuntimeError("this system answers connections beyond a full accept queue")
