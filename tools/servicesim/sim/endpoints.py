"""The hosts the service plays, each under its own first path segment."""

import os

# Must stay in step with src/catalogue/Endpoints.cpp (selftest.py compares them).
ENDPOINTS = [
    ("biglobe-gateway", "gw.biglobe.example"),
    ("nifty-login", "sso.nifty.example"),
    ("nifty-member", "member.nifty.example"),
    ("sonet-web", "www.so-net.example"),
    ("ocn-payment", "pay.ocn.example"),
    ("service-main", "www.rinvale.example"),
    ("service-top", "rinvale.example"),
    ("service-webmoney", "wm.rinvale.example"),
    ("service-biglobe", "biglobe.rinvale.example"),
    ("service-sonet", "sonet.rinvale.example"),
    ("service-bitcash", "bitcash.rinvale.example"),
    ("service-wallet", "wallet.rinvale.example"),
    ("yahoo-top", "www.yahoo-japan.example"),
    ("yahoo-help", "help.yahoo-japan.example"),
    ("yahoo-auth", "auth.yahoo-japan.example"),
    ("yahoo-login", "login.yahoo-japan.example"),
]
ENDPOINT_NAMES = [name for name, _ in ENDPOINTS]

DATA_SEGMENT = "data"
CONTROL_SEGMENT = "_control"


def write_endpoints_file(path, port):
    text = "".join(f"{name}=http://127.0.0.1:{port}/{name}\n" for name in ENDPOINT_NAMES)
    directory = os.path.dirname(os.path.abspath(path))
    temporary = os.path.join(directory, f".{os.path.basename(path)}.{os.getpid()}.tmp")
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)
