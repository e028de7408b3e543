#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own, or when modules
(a header with its source) depend on each other in a circle.

Layers, lowest first; a folder may include its own headers and those of lower layers only:
    platform < support < protocols, console < alerting < alertengine, monitors, summary
    < web < service, utility, tools
tests/, bench/, fuzz/ and demo/ may include anything.
The configuration utility is a program of its own beside the service: it never includes the
web server's headers either. Qt's headers are the utility's alone.

Usage: check_layers.py [ROOT]    (ROOT defaults to the folder above tests/)
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

RANK = {
    "platform": 0,
    "support": 1,
    "protocols": 2, "console": 2,
    "alerting": 3,
    "alertengine": 4, "monitors": 4, "summary": 4,
    "web": 5,
    "service": 6, "utility": 6, "tools": 6,
}
# Folders a folder may not include although they are below it.
FORBIDDEN = {"utility": {"web"}}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
QT_INCLUDE = re.compile(r'^\s*#\s*include\s+<(Q[A-Za-z]+|Qt[A-Za-z]*/[^>]+)>', re.M)
SOURCES = (".h", ".hpp", ".cpp", ".cc")


def source_files(root):
    for folder in RANK:
        top = os.path.join(root, folder)
        for dirpath, _, names in os.walk(top):
            for name in sorted(names):
                if name.endswith(SOURCES):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        return f.read()


def includes_of(root, rel):
    return INCLUDE.findall(read(root, rel))


def module_of(path):
    """A module is a header and its source: "platform/registry"."""
    return os.path.splitext(path)[0]


def check(root):
    problems = []
    graph = {}
    for rel in source_files(root):
        folder = rel.split(os.sep)[0]
        for inc in includes_of(root, rel):
            target = inc.split("/")[0]
            if target not in RANK:
                continue  # generated files, third-party headers
            if target != folder and RANK[target] >= RANK[folder]:
                problems.append(f"{rel}: includes {inc} ({target} is not below {folder})")
            elif target in FORBIDDEN.get(folder, ()):
                problems.append(f"{rel}: includes {inc} ({folder} may not use {target})")
            if os.path.exists(os.path.join(root, inc)):
                module, used = module_of(rel.replace(os.sep, "/")), module_of(inc)
                if module != used:
                    graph.setdefault(module, set()).add(used)
        if folder != "utility":
            problems += [f"{rel}: includes <{q}> (Qt belongs to the utility)" for q in QT_INCLUDE.findall(read(root, rel))]
    problems += [f"modules depend on each other: {' -> '.join(c)}" for c in cycles(graph)]
    return problems


def cycles(graph):
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def self_test():
    def plant(files):
        root = tempfile.mkdtemp(prefix="layers.")
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        return root

    cases = [
        ("clean tree", {"platform/a.h": "", "support/b.h": '#include "platform/a.h"\n'}, 0),
        ("upward include", {"platform/a.h": '#include "monitors/m.h"\n', "monitors/m.h": ""}, 1),
        ("peer include", {"console/c.cpp": '#include "protocols/p.h"\n', "protocols/p.h": ""}, 1),
        ("utility uses the web server", {"utility/u.cpp": '#include "web/w.h"\n', "web/w.h": ""}, 1),
        ("utility uses the service", {"utility/u.cpp": '#include "service/s.h"\n', "service/s.h": ""}, 1),
        ("utility uses the alerting code", {"utility/u.cpp": '#include "alerting/a.h"\n', "alerting/a.h": ""}, 0),
        ("Qt outside the utility", {"support/s.cpp": "#include <QString>\n"}, 1),
        ("Qt in the utility", {"utility/u.cpp": "#include <QtWidgets/QDialog>\n#include <QString>\n"}, 0),
        ("module circle", {"platform/a.h": "", "platform/a.cpp": '#include "platform/b.h"\n',
                           "platform/b.h": "", "platform/b.cpp": '#include "platform/a.h"\n'}, 1),
    ]
    failed = 0
    for name, files, expected in cases:
        got = len(check(plant(files)))
        if (got > 0) != (expected > 0):
            print(f"self-test '{name}': expected {'a problem' if expected else 'none'}, got {got}")
            failed += 1
    print("self-test passed" if not failed else f"self-test: {failed} case(s) failed")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if not problems:
        print("layers: every include goes down")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
