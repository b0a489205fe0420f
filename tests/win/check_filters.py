#!/usr/bin/env python3
"""Every case of the Windows test binary runs in exactly one ctest entry: none left out by the entries'
gtest filters, none run twice (an overlap would also run a display test outside the display lock).

usage: check_filters.py WINE_RUN TEST_EXE NAME=FILTER...
"""
import fnmatch
import subprocess
import sys


def matches(name, gtest_filter):
    positive, _, negative = gtest_filter.partition("-")
    def any_of(patterns):
        return any(fnmatch.fnmatchcase(name, p) for p in patterns.split(":") if p)
    return any_of(positive or "*") and not any_of(negative)


def listed(wine_run, exe):
    out = subprocess.run([wine_run, exe, "--gtest_list_tests"], check=True, capture_output=True,
                         text=True, encoding="utf-8", errors="replace").stdout
    names, suite = [], None
    for line in out.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        elif suite is not None:
            names.append(suite + line.split("#")[0].strip())
    return [n for n in names if "DISABLED_" not in n]


def main():
    wine_run, exe, entries = sys.argv[1], sys.argv[2], [a.split("=", 1) for a in sys.argv[3:]]
    names = listed(wine_run, exe)
    if not names:
        print("no test cases listed")
        return 1
    bad = 0
    for name in names:
        taken = [entry for entry, f in entries if matches(name, f)]
        if len(taken) != 1:
            print(f"{name}: in {len(taken)} entries {taken}")
            bad += 1
    print(f"{len(names)} cases, {len(entries)} entries, {bad} not in exactly one")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
