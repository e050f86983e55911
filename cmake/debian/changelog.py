#!/usr/bin/env python3
"""CHANGELOG.md SOURCE MAINTAINER TIME OUT: writes CHANGELOG.md as a Debian changelog to OUT.

Each released version of the Keep a Changelog file becomes one entry of the source package
SOURCE, newest first, signed by MAINTAINER: the newest at TIME (seconds since the epoch: the
release's time), the others on their versions' dates; each item is a "*" line
that starts with its kind (Added, Changed, Fixed), wrapped to fit 80 columns.
"""

import datetime
import email.utils
import re
import sys
import textwrap

VERSION = re.compile(r"^## \[(?P<version>[^\]]+)\] - (?P<date>\d{4}-\d{2}-\d{2})$")


def entries(lines):
    """Yields (version, date, items); an item is (depth, text) and its sub-items follow it."""
    version = date = kind = None
    items = []
    for line in lines + ["## end"]:
        if line.startswith("## "):
            if version:
                yield version, date, items
            match = VERSION.match(line)
            version, date = (match["version"], match["date"]) if match else (None, None)
            items = []
        elif version and line.startswith("### "):
            kind = line[4:].strip()
        elif version and line.startswith("- "):
            items.append([0, kind + ": " + line[2:].strip()])
        elif version and line.startswith("  - "):
            items.append([1, line[4:].strip()])
        elif version and line.strip() and items:
            items[-1][1] += " " + line.strip()


def main():
    path, source, maintainer, time, out_path = sys.argv[1:6]
    newest = True
    with open(path, encoding="utf-8") as markdown:
        lines = markdown.read().splitlines()
    out = []
    for version, date, items in entries(lines):
        out += [f"{source} ({version}) unstable; urgency=medium", ""]
        for depth, text in items:
            first, rest = ("  * ", "    ") if depth == 0 else ("    - ", "      ")
            out += textwrap.wrap(text, 79, initial_indent=first, subsequent_indent=rest,
                                 break_on_hyphens=False)
        utc = datetime.timezone.utc
        signed = (datetime.datetime.fromtimestamp(int(time), utc) if newest else
                  datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=utc))
        newest = False
        out += ["", f" -- {maintainer}  {email.utils.format_datetime(signed)}", ""]
    with open(out_path, "w", encoding="utf-8") as changelog:
        changelog.write("\n".join(out))


if __name__ == "__main__":
    main()
