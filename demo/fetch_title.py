#!/usr/bin/python3
"""Prints a page's status, size and title: fetch_title.py URL (the demo's look at the pages)."""
import re
import sys
import urllib.request

url = sys.argv[1]
with urllib.request.urlopen(url, timeout=10) as r:
    body = r.read().decode("utf-8", "replace")
    status = r.status
title = re.search(r"<title>(.*?)</title>", body, re.S)
print("%-48s %d, %6d bytes: %s" % (url, status, len(body), title.group(1) if title else "?"))
