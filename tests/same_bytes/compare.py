#!/usr/bin/env python3
"""Runs the Linux pcx and the Windows pcx.exe on the same inputs and checks that they agree
byte for byte: every fixture's info, its BMP and netpbm files and those saved again as PCX
(PNG is left out: the Windows build has no libpng), and for a set
of generated bitmaps at 1, 4, 8 and 24 bits (odd widths among them) the PCX file each saves,
the BMP each loads back, and the description. Exit codes and messages must match too
(Windows ends its lines with CR LF on the console streams; that is the only difference
allowed), a failed command leaves an existing output as it was, and no temporary file stays.
Prints "SKIP: ..." and exits 0 when the Linux tool has not been built."""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys


def bmp_bytes(width, height, bits, seed):
    """An uncompressed bottom-up BMP with runs and noise in its rows."""
    rng = random.Random(seed)
    entries = 1 << bits if bits <= 8 else 0
    row_bytes = (width * bits + 31) // 32 * 4
    palette = b"".join(bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256), 0))
                       for _ in range(entries))
    rows = bytearray()
    for y in range(height):
        values = []
        x = 0
        while x < width:
            span = rng.choice((1, 1, 2, 5, 70))
            value = rng.randrange(1 << min(bits, 24))
            values.extend([value] * span)
            x += span
        values = values[:width]
        row = bytearray()
        if bits == 24:
            for v in values:
                row += bytes((v & 0xFF, (v >> 8) & 0xFF, v >> 16))
        else:
            acc, count = 0, 0
            for v in values:
                acc = (acc << bits) | v
                count += bits
                if count == 8:
                    row.append(acc)
                    acc, count = 0, 0
            if count:
                row.append(acc << (8 - count))
        row += bytes(row_bytes - len(row))
        rows += row
    off_bits = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", off_bits + len(rows), 0, 0, off_bits)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 2835, 3780,
                       0, 0)
    return header + info + palette + bytes(rows)


class Runner:
    def __init__(self, linux, windows, wine_run, work):
        self.linux, self.windows, self.wine_run, self.work = linux, windows, wine_run, work
        self.failures = []
        self.checks = 0

    def run(self, tool, args, stdin=None):
        command = [self.linux] if tool == "linux" else [self.wine_run, self.windows]
        source = open(os.path.join(self.work, stdin), "rb") if stdin else subprocess.DEVNULL
        done = subprocess.run(command + args, cwd=self.work, stdin=source, capture_output=True)
        if stdin:
            source.close()
        text = (done.stdout + b"\0" + done.stderr).replace(b"\r\n", b"\n")
        return done.returncode, text

    def same(self, what, linux_args, windows_args, outputs=(), stdin=None):
        """Runs both; the outputs named in each argument list must be equal files."""
        self.checks += 1
        linux = self.run("linux", linux_args, stdin)
        windows = self.run("windows", windows_args, stdin)
        if linux != windows:
            self.failures.append(f"{what}: Linux gave {linux!r}, Windows gave {windows!r}")
            return False
        for linux_out, windows_out in outputs:
            a = os.path.join(self.work, linux_out)
            b = os.path.join(self.work, windows_out)
            if os.path.exists(a) != os.path.exists(b):
                self.failures.append(f"{what}: only one of {linux_out}, {windows_out} exists")
                return False
            if os.path.exists(a) and open(a, "rb").read() != open(b, "rb").read():
                self.failures.append(f"{what}: {linux_out} and {windows_out} differ")
                return False
        return linux[0] == 0

    def windows_says(self, what, args, code, text):
        """Runs pcx.exe alone: its exit code, and text in what it prints."""
        self.checks += 1
        done = self.run("windows", args)
        if done[0] != code or text.encode() not in done[1]:
            self.failures.append(f"{what}: Windows gave {done!r}, not {code} with {text!r}")


def windows_cases(r, inputs):
    """What only Windows needs: its shells leave wildcards to the program, a path may be
    longer than the ANSI calls take or be written \\?\..., a name may be outside the code
    page, and standard input must say what Linux says."""
    pattern = "gen_8bit_*.l.pcx"
    matched = sorted(name for name in os.listdir(r.work)
                     if name.startswith("gen_8bit_") and name.endswith(".l.pcx"))
    r.same("info with a wildcard", ["info"] + matched, ["info", pattern])
    r.same("info with ? in a name", ["info", "gen_8bit_1x1.l.pcx"], ["info", "gen_8bit_1x?.l.pcx"])
    r.same("a wildcard that matches nothing", ["info", "none*.pcx"], ["info", "none*.pcx"])
    # Standard input: refused files say what Linux says, and a good one loads.
    with open(os.path.join(r.work, "bad.in"), "wb") as f:
        f.write(b"\x0a\x05\x01")
    with open(os.path.join(r.work, "cut.in"), "wb") as f:
        f.write(open(os.path.join(r.work, inputs[0]), "rb").read()[:300])
    for name in ("bad.in", "cut.in", inputs[0]):
        r.same(f"info - < {name}", ["info", "-"], ["info", "-"], stdin=name)
        r.same(f"load - < {name}", ["load", "--to", "bmp", "-", f"{name}.l.bmp"],
               ["load", "--to", "bmp", "-", f"{name}.w.bmp"],
               [(f"{name}.l.bmp", f"{name}.w.bmp")], stdin=name)
    # An output written as \\?\Z:\... (Wine's drive Z: is the root).
    absolute = "\\\\?\\Z:" + os.path.join(r.work, "long.w.bmp").replace("/", "\\")
    r.same("load to a \\\\?\\ path", ["load", inputs[0], "long.l.bmp"],
           ["load", inputs[0], absolute], [("long.l.bmp", "long.w.bmp")])
    # A path over 260 characters: one reason for every command.
    deep = "d" * 60
    long_dir = os.path.join(*([deep] * 5))
    os.makedirs(os.path.join(r.work, long_dir), exist_ok=True)
    shutil.copy(os.path.join(r.work, inputs[0]), os.path.join(r.work, long_dir, "x.pcx"))
    shutil.copy(os.path.join(r.work, "gen_8bit_3x2.bmp"), os.path.join(r.work, long_dir, "x.bmp"))
    far = long_dir.replace("/", "\\")
    for command in (["load", far + "\\x.pcx", "x.bmp"], ["info", far + "\\x.pcx"],
                    ["save", far + "\\x.bmp", "x.pcx"]):
        r.windows_says(" ".join(command[:1]) + " of a long path", command, 1,
                       "x." + command[1][-3:] + ": file name too long")
    # A name outside the ANSI code page.
    r.windows_says("a name outside the code page", ["info", "\u65e5\u672c.pcx"], 1,
                   "\u65e5\u672c.pcx: the name cannot be represented in this system's code page")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    for name in ("linux", "windows", "wine_run", "fixtures", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if not os.access(args.linux, os.X_OK):
        print(f"SKIP: the Linux pcx ({args.linux}) is not built; build the release preset first")
        return 0
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    r = Runner(args.linux, args.windows, args.wine_run, args.work)

    inputs = []
    for name in sorted(os.listdir(args.fixtures)):
        if name.endswith(".pcx"):
            shutil.copy(os.path.join(args.fixtures, name), os.path.join(args.work, name))
            inputs.append(name)
    for bits in (1, 4, 8, 24):
        for width, height in ((1, 1), (3, 2), (7, 5), (33, 4), (101, 3), (513, 9)):
            name = f"gen_{bits}bit_{width}x{height}.bmp"
            with open(os.path.join(args.work, name), "wb") as f:
                f.write(bmp_bytes(width, height, bits, seed=bits * 1000 + width))
            stem = name[:-4]
            if r.same(f"save {name}", ["save", name, stem + ".l.pcx"],
                      ["save", name, stem + ".w.pcx"], [(stem + ".l.pcx", stem + ".w.pcx")]):
                inputs.append(stem + ".l.pcx")

    for name in inputs:
        stem = name[:-4]
        r.same(f"info {name}", ["info", name], ["info", name])
        for ext in ("bmp", "pnm"):
            loaded = f"{stem}.l.{ext}"
            if r.same(f"load {name} as {ext}", ["load", name, loaded],
                      ["load", name, f"{stem}.w.{ext}"], [(loaded, f"{stem}.w.{ext}")]):
                r.same(f"save {loaded}", ["save", loaded, f"{stem}.{ext}.l.pcx"],
                       ["save", loaded, f"{stem}.{ext}.w.pcx"],
                       [(f"{stem}.{ext}.l.pcx", f"{stem}.{ext}.w.pcx")])
    # Refusals and usage errors: the same message and exit code.
    refusals = [
        ["load", "missing.pcx", "x.bmp"],
        ["load", "gen_8bit_3x2.bmp", "x.bmp"],  # a BMP given as PCX
        ["save", inputs[0], "x.pcx"],  # a PCX given as BMP
        ["save", "gen_8bit_3x2.bmp", "nodir/x.pcx"],
        ["load", inputs[0], "nodir/x.bmp"],
        ["load", inputs[0], "."],
        ["info", "."],
        ["info", "nodir/x.pcx"],
        ["load"],
        ["bogus", "a", "b"],
    ]
    for command in refusals:
        r.same(" ".join(command), command, command)
        for made in ("x.bmp", "x.pcx"):
            if os.path.exists(os.path.join(r.work, made)):
                r.failures.append(f"{' '.join(command)}: left {made}")

    windows_cases(r, inputs)

    # A failed load leaves an existing output as it was, on both systems.
    for side in ("l", "w"):
        with open(os.path.join(args.work, f"keep.{side}.bmp"), "wb") as f:
            f.write(b"old contents")
    r.same("load over an existing output, failing", ["load", "gen_8bit_3x2.bmp", "keep.l.bmp"],
           ["load", "gen_8bit_3x2.bmp", "keep.w.bmp"], [("keep.l.bmp", "keep.w.bmp")])
    if open(os.path.join(args.work, "keep.w.bmp"), "rb").read() != b"old contents":
        r.failures.append("a failed load changed the existing output")
    # No temporary output is left behind by either tool.
    left = [name for name in os.listdir(args.work) if name.startswith(".")]
    if left:
        r.failures.append(f"temporary files left: {left}")

    for failure in r.failures:
        print("DIFFERENT:", failure)
    print(f"{r.checks} commands compared, {len(r.failures)} different")
    if r.failures:
        print(f"(the Linux tool is {args.linux}: rebuild it when the tool's sources changed)")
    return 1 if r.failures or r.checks < 50 else 0


if __name__ == "__main__":
    sys.exit(main())
