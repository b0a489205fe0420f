#!/usr/bin/env python3
"""Reads a PE file's import table and fails on any function outside an allowed list, or on a file too big.

    check_imports.py --allowed LIST [--max-bytes N] FILE

LIST holds lines "DLL function" (DLL names compare case-insensitively); '#' starts a comment. Imports by
ordinal are reported as "DLL #ordinal". Exit status: 0 all allowed, 1 a violation, 2 an unreadable file.
"""
import argparse
import struct
import sys


class PeError(Exception):
    pass


def read_imports(data):
    """The (dll, function) pairs of the import directory of a PE32+ or PE32 image, in table order."""
    def u16(off):
        return struct.unpack_from("<H", data, off)[0]

    def u32(off):
        return struct.unpack_from("<I", data, off)[0]

    if data[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = u32(0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections_count = u16(pe + 6)
    optional_size = u16(pe + 20)
    optional = pe + 24
    magic = u16(optional)
    if magic == 0x20B:
        directories, thunk_size, ordinal_flag = optional + 112, 8, 1 << 63
    elif magic == 0x10B:
        directories, thunk_size, ordinal_flag = optional + 96, 4, 1 << 31
    else:
        raise PeError("unknown optional header magic 0x%x" % magic)
    import_rva = u32(directories + 8)
    sections = []
    table = optional + optional_size
    for i in range(sections_count):
        s = table + 40 * i
        virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, s + 8)
        sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def offset(rva):
        for start, size, raw in sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise PeError("address 0x%x outside every section" % rva)

    def c_string(off):
        end = data.index(b"\0", off)
        return data[off:end].decode("ascii")

    imports = []
    if import_rva == 0:
        return imports
    descriptor = offset(import_rva)
    while True:
        lookup, _, _, name_rva, first_thunk = struct.unpack_from("<IIIII", data, descriptor)
        if name_rva == 0 and first_thunk == 0:
            break
        dll = c_string(offset(name_rva))
        thunk = offset(lookup or first_thunk)
        while True:
            value = int.from_bytes(data[thunk:thunk + thunk_size], "little")
            if value == 0:
                break
            if value & ordinal_flag:
                imports.append((dll, "#%d" % (value & 0xFFFF)))
            else:
                imports.append((dll, c_string(offset(value & 0x7FFFFFFF) + 2)))
            thunk += thunk_size
        descriptor += 20
    return imports


def read_allowed(path):
    allowed = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) != 2:
                raise PeError("%s: expected 'DLL function': %r" % (path, line.strip()))
            allowed.add((words[0].lower(), words[1]))
    return allowed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--allowed", required=True)
    parser.add_argument("--max-bytes", type=int)
    parser.add_argument("file")
    args = parser.parse_args()
    try:
        with open(args.file, "rb") as f:
            data = f.read()
        imports = read_imports(data)
        allowed = read_allowed(args.allowed)
    except (OSError, PeError, struct.error, ValueError) as e:
        print("%s: %s" % (args.file, e))
        return 2
    failed = False
    outside = [(dll, fn) for dll, fn in imports if (dll.lower(), fn) not in allowed]
    for dll, fn in outside:
        print("import not in the allowed list: %s %s" % (dll, fn))
        failed = True
    if args.max_bytes is not None and len(data) > args.max_bytes:
        print("%s is %d bytes, more than %d" % (args.file, len(data), args.max_bytes))
        failed = True
    print("%s: %d bytes, %d imports, %d outside the allowed list"
          % (args.file, len(data), len(imports), len(outside)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
