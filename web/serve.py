#!/usr/bin/env python3
"""Serves the web build on the loopback address with Python's http.server.

usage: serve.py DIRECTORY [PORT]   (PORT 0 takes any free port; the default is 8000)

Prints one line with the address once it listens, so that a script can read the port.
Every response carries the page's Content-Security-Policy (the one its index.html names
in its meta tag) with frame-ancestors 'none', which no meta tag can say, and
X-Content-Type-Options: nosniff.
"""
import functools
import html.parser
import http.server
import os
import sys


class _PolicyFinder(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.policy = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "meta" and (a.get("http-equiv") or "").lower() == "content-security-policy":
            self.policy = a.get("content")


def page_policy(directory):
    """The policy of the page's own meta tag, so that it is written in one place."""
    finder = _PolicyFinder()
    with open(os.path.join(directory, "index.html"), encoding="utf-8") as f:
        finder.feed(f.read())
    return finder.policy


class Handler(http.server.SimpleHTTPRequestHandler):
    # The module scripts and the WebAssembly need their own types, whatever the machine's
    # MIME table says; a browser refuses a module served as anything but JavaScript.
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".js": "text/javascript",
        ".wasm": "application/wasm",
        ".svg": "image/svg+xml",
        ".MUS": "application/octet-stream",
    }

    policy = ""

    def end_headers(self):
        # A page that is being worked on is never taken from a stale cache.
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Content-Security-Policy", self.policy)
        self.send_header("X-Content-Type-Options", "nosniff")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    directory = sys.argv[1]
    try:
        port = int(sys.argv[2]) if len(sys.argv) == 3 else 8000
    except ValueError:
        sys.stderr.write(f"serve.py: not a port number: {sys.argv[2]!r}\n")
        return 2
    try:
        policy = page_policy(directory)
    except OSError as e:
        sys.stderr.write(f"serve.py: cannot read {e.filename}: {e.strerror}\n")
        return 2
    if not policy:
        sys.stderr.write(f"serve.py: {directory}/index.html names no Content-Security-Policy\n")
        return 2
    Handler.policy = policy.rstrip("; ") + "; frame-ancestors 'none'"
    handler = functools.partial(Handler, directory=directory)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    except OSError as e:
        sys.stderr.write(f"serve.py: cannot listen on 127.0.0.1:{port}: {e.strerror}\n")
        return 2
    print(f"Serving {directory} at http://127.0.0.1:{server.server_port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
