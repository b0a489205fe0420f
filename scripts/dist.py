#!/usr/bin/env python3
"""Packs the release zip from the tested build output: the same inputs always give the same bytes.

    dist.py --version V --bin DIR --tested FILE --source DIR --out ZIP

Takes ZQ_MOS.dll and zqhost.exe from DIR only when their SHA-256 matches FILE (written when the Windows
tests passed on them), the user's readmes from docs/release/ (the version filled in) and LICENSE, and
writes them under one folder, with SHA256SUMS, into ZIP. Entries are sorted, stamped with the commit time
(SOURCE_DATE_EPOCH when set), with fixed attributes, no extra fields and no comment.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import time
import zipfile

BINARIES = ("ZQ_MOS.dll", "zqhost.exe")
# name in the zip -> path in the sources
TEXTS = {
    "README.txt": "docs/release/README.txt",
    "README.ja.txt": "docs/release/README.ja.txt",
    "LICENSE": "LICENSE",
}
# The zip format's dates start in 1980; a commit time is never before that, a missing one gets this.
FALLBACK_EPOCH = 1767225600  # 2026-01-01 00:00:00 UTC


class DistError(Exception):
    pass


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read_tested(path):
    """{file name: hash} from a sha256sum listing."""
    tested = {}
    try:
        with open(path, encoding="ascii") as f:
            for line in f:
                digest, _, name = line.rstrip("\n").partition("  ")
                tested[os.path.basename(name.lstrip("*"))] = digest
    except OSError as e:
        raise DistError("no record of a tested build (%s): run the Windows tests first" % e)
    return tested


def source_epoch(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"], check=True,
                             capture_output=True, text=True).stdout.strip()
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return FALLBACK_EPOCH


def release_text(data, version):
    """UTF-8 text with the version filled in and Windows line ends."""
    text = data.decode("utf-8").replace("@VERSION@", version)
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def collect(version, bin_dir, tested_path, source_dir):
    """{name in the zip: bytes} of every file but SHA256SUMS."""
    tested = read_tested(tested_path)
    files = {}
    for name in BINARIES:
        with open(os.path.join(bin_dir, name), "rb") as f:
            data = f.read()
        if tested.get(name) != sha256(data):
            raise DistError("%s is not the build the Windows tests passed on: run them again"
                            % os.path.join(bin_dir, name))
        files[name] = data
    for name, path in TEXTS.items():
        with open(os.path.join(source_dir, path), "rb") as f:
            files[name] = release_text(f.read(), version)
    return files


def write_zip(path, folder, files, epoch):
    sums = "".join("%s  %s\n" % (sha256(files[n]), n) for n in sorted(files)).encode("ascii")
    entries = dict(files, SHA256SUMS=sums)
    if epoch < 315532800:
        epoch = FALLBACK_EPOCH
    stamp = time.gmtime(epoch)[:6]
    tmp = path + ".tmp"
    try:
        with zipfile.ZipFile(tmp, "w") as z:
            for name in sorted(entries):
                info = zipfile.ZipInfo("%s/%s" % (folder, name), date_time=stamp)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 3  # Unix, so that the attributes below are what unzip applies
                info.external_attr = 0o100644 << 16
                z.writestr(info, entries[name], compresslevel=9)
        os.replace(tmp, path)
    except BaseException:
        # A disk full or an interrupt: no half-written zip stays behind to be taken for a release.
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--tested", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        files = collect(args.version, args.bin, args.tested, args.source)
    except (OSError, DistError) as e:
        print("dist: %s" % e, file=sys.stderr)
        return 1
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    folder = os.path.splitext(os.path.basename(args.out))[0]
    write_zip(args.out, folder, files, source_epoch(args.source))
    with open(args.out, "rb") as f:
        print("dist: %s (%s)" % (args.out, sha256(f.read())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
