#!/usr/bin/env python3
"""web/serve.py (make web-serve) as a browser meets it: every response, the page, a module
and a missing file alike, carries the page's own Content-Security-Policy with
frame-ancestors 'none' (which the page's meta tag cannot say, so that no other site can
frame it) and X-Content-Type-Options: nosniff; a directory whose index.html names no
policy is refused.

usage: serve_check.py SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

source = sys.argv[1]
serve = os.path.join(source, "web", "serve.py")
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def headers(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.headers
    except urllib.error.HTTPError as e:
        return e.headers


with tempfile.TemporaryDirectory() as tmp:
    shutil.copy(os.path.join(source, "web", "index.html"), tmp)
    with open(os.path.join(tmp, "page.js"), "w") as f:
        f.write("export {};\n")
    with open(os.path.join(source, "web", "index.html"), encoding="utf-8") as f:
        meta = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', f.read())
    want = meta.group(1).rstrip("; ") + "; frame-ancestors 'none'"
    server = subprocess.Popen([sys.executable, serve, tmp, "0"], stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        address = re.search(r"http://127\.0\.0\.1:\d+/", line)
        if not address:
            fail("no address in " + repr(line))
        else:
            for path in ("", "page.js", "missing.js"):
                h = headers(address.group(0) + path)
                if h.get("Content-Security-Policy") != want:
                    fail(f"/{path}: Content-Security-Policy {h.get('Content-Security-Policy')!r}")
                if h.get("X-Content-Type-Options") != "nosniff":
                    fail(f"/{path}: X-Content-Type-Options {h.get('X-Content-Type-Options')!r}")
    finally:
        server.terminate()
        server.wait(timeout=10)

with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, "index.html"), "w") as f:
        f.write("<!doctype html><title>no policy</title>\n")
    r = subprocess.run([sys.executable, serve, tmp, "0"], capture_output=True, text=True, timeout=10)
    if r.returncode != 2 or "names no Content-Security-Policy" not in r.stderr:
        fail(f"a page without a policy: status {r.returncode}, {r.stderr!r}")

sys.exit(1 if failures else 0)
