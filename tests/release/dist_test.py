#!/usr/bin/env python3
"""The release packer: same inputs give the same zip bytes, the listing verifies, untested files are refused.

    dist_test.py --dist scripts/dist.py --source SOURCE_DIR --bin BIN_DIR --version V
"""
import argparse
import hashlib
import importlib.util
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ARGS = None
EPOCH = 1767323045  # 2026-01-02 03:04:05 UTC


def run_dist(bin_dir, tested, out, epoch=EPOCH):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
    return subprocess.run([sys.executable, ARGS.dist, "--version", ARGS.version, "--bin", bin_dir,
                           "--tested", tested, "--source", ARGS.source, "--out", out],
                          env=env, capture_output=True, text=True)


class Workspace:
    """A bin folder with the two binaries and a record that they were tested."""

    def __init__(self, root, mode=0o755, mtime=None):
        self.bin = os.path.join(root, "bin")
        os.makedirs(self.bin)
        lines = []
        for name in ("ZQ_MOS.dll", "zqhost.exe"):
            with open(os.path.join(ARGS.bin, name), "rb") as f:
                data = f.read()
            path = os.path.join(self.bin, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, mode)
            if mtime is not None:
                os.utime(path, (mtime, mtime))
            lines.append("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name))
        self.tested = os.path.join(root, "tested.sha256")
        with open(self.tested, "w") as f:
            f.writelines(lines)


class DistTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.name = "ZQ_MOS-%s-win64" % ARGS.version

    def tearDown(self):
        self.tmp.cleanup()

    def pack(self, sub, **workspace):
        w = Workspace(os.path.join(self.root, sub), **workspace)
        out = os.path.join(self.root, sub, "dist", self.name + ".zip")
        r = run_dist(w.bin, w.tested, out)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            return out, f.read()

    def test_same_inputs_give_same_bytes(self):
        # Other folders, file modes, file times and a later moment change nothing.
        _, first = self.pack("one", mode=0o755, mtime=1000000000)
        time.sleep(2.1)  # the zip format counts time in steps of 2 s
        _, second = self.pack("a-longer-two", mode=0o700, mtime=1800000000)
        self.assertEqual(first, second)

    def test_layout_times_attributes(self):
        out, _ = self.pack("one")
        with zipfile.ZipFile(out) as z:
            infos = z.infolist()
            names = [i.filename for i in infos]
            files = ["LICENSE", "README.ja.txt", "README.txt", "SHA256SUMS", "ZQ_MOS.dll", "zqhost.exe"]
            self.assertEqual(names, ["%s/%s" % (self.name, f) for f in files])
            for i in infos:
                self.assertEqual(i.date_time, (2026, 1, 2, 3, 4, 4), i.filename)  # 2-second steps
                self.assertEqual(i.external_attr, 0o100644 << 16, i.filename)
                self.assertEqual(i.extra, b"", i.filename)
                self.assertEqual(i.compress_type, zipfile.ZIP_DEFLATED, i.filename)
            self.assertEqual(z.comment, b"")
            for f in ("ZQ_MOS.dll", "zqhost.exe"):
                with open(os.path.join(ARGS.bin, f), "rb") as src:
                    self.assertEqual(z.read("%s/%s" % (self.name, f)), src.read())
            z.extractall(self.root)
        folder = os.path.join(self.root, self.name)
        # The user's own check passes (its status only: its words are translated, "OK" is "完了" in Japanese)...
        r = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # ... and the listing names every other file of the zip once, with its hash.
        with open(os.path.join(folder, "SHA256SUMS"), encoding="utf-8") as f:
            listed = dict(reversed(line.rstrip("\r\n").split("  ", 1)) for line in f)
        self.assertEqual(sorted(listed), [f for f in files if f != "SHA256SUMS"])
        for name, digest in listed.items():
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), digest, name)

    def test_readmes_carry_the_version_in_utf8_with_windows_line_ends(self):
        out, _ = self.pack("one")
        with zipfile.ZipFile(out) as z:
            for f, marker in (("README.txt", "ZQ_MOS.dll"), ("README.ja.txt", "モザイク")):
                text = z.read("%s/%s" % (self.name, f)).decode("utf-8")
                self.assertIn(ARGS.version, text, f)
                self.assertIn(marker, text, f)
                self.assertNotIn("@VERSION@", text, f)
                self.assertEqual(text.count("\n"), text.count("\r\n"), f)

    def test_refuses_files_the_tests_did_not_pass_on(self):
        w = Workspace(os.path.join(self.root, "one"))
        out = os.path.join(self.root, "out.zip")
        with open(os.path.join(w.bin, "ZQ_MOS.dll"), "ab") as f:
            f.write(b"\0")  # rebuilt after the tests
        r = run_dist(w.bin, w.tested, out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("ZQ_MOS.dll is not the build the Windows tests passed on", r.stderr)
        self.assertFalse(os.path.exists(out))

        r = run_dist(w.bin, os.path.join(self.root, "no-such-record"), out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no record of a tested build", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_a_failed_write_leaves_no_partial_zip(self):
        found = importlib.util.spec_from_file_location("dist", ARGS.dist)
        dist = importlib.util.module_from_spec(found)
        found.loader.exec_module(dist)
        out = os.path.join(self.root, "out.zip")
        real = zipfile.ZipFile.writestr
        written = []

        def full_after_one(z, *args, **kwargs):
            if written:
                raise OSError(28, "No space left on device")
            written.append(1)
            return real(z, *args, **kwargs)

        zipfile.ZipFile.writestr = full_after_one
        try:
            with self.assertRaises(OSError):
                dist.write_zip(out, "folder", {"a": b"1", "b": b"2"}, EPOCH)
        finally:
            zipfile.ZipFile.writestr = real
        self.assertEqual(written, [1], "the failure came after a first entry was written")
        self.assertEqual(os.listdir(self.root), [])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--dist", "--source", "--bin", "--version"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
