"""The service's log on stderr: one line a request, each under the same prefix."""

import sys


def log(text):
    sys.stderr.write("servicesim: " + text + "\n")
    sys.stderr.flush()
