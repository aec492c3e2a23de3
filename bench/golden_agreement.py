#!/usr/bin/env python3
"""Draws every label of tests/render/golden with prandle and with an independent renderer (the
npm package zpl-renderer-js), and writes the ink agreement of each pair: the dots black in both
over the dots black in either (1.0 for the same picture). The median is given over every label
and over the labels where both renderers follow the ZPL II manual: a label is left out when it
uses a command that the independent renderer draws against the manual, and only while a probe
label, drawn in the same run, shows that it still does (DEPARTURES names each, with the
manual's words).

    bench/golden_agreement.py [build folder] [--out FILE]

Needs node and npm; the package is installed once into .cache/zpl-renderer-js under the build
folder. Labels are drawn at 8 dots/mm on the label size of their source's file name (4 by 6 in
otherwise), or on the label's own ^PW and ^LL; the independent renderer draws on the size of
prandle's picture."""
import argparse
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib
from statistics import median

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOLDEN = os.path.join(ROOT, "tests", "render", "golden")
PACKAGE = "zpl-renderer-js@3.4.0"

NODE_RENDER = r"""
const { ready } = require("zpl-renderer-js");
const fs = require("fs");
(async () => {
  const { api } = await ready;
  const jobs = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
  for (const job of jobs) {
    try {
      // It takes a text and reads its characters, not the file's bytes: a file that is UTF-8
      // (the labels that select it by ^CI28) goes over as that text, any other byte by byte.
      const bytes = fs.readFileSync(job.zpl);
      let zpl;
      try {
        zpl = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
      } catch (e) {
        zpl = bytes.toString("latin1");
      }
      const png = await api.zplToBase64Async(zpl, job.widthMm, job.heightMm, 8);
      fs.writeFileSync(job.png, Buffer.from(png, "base64"));
    } catch (e) {
      fs.writeFileSync(job.png + ".error", String(e));
    }
  }
})();
"""


# Where the independent renderer departs from the manual. Each: the label fields it touches (a
# pattern over one field's text, ^FS to ^FS, or a test of that text), the manual's rule, a probe
# label, and the test of the probe's black dots that is true while the renderer still draws
# against the rule.
def _bounds(black):
    xs = [p[0] for p in black]
    ys = [p[1] for p in black]
    return (min(xs), min(ys), max(xs), max(ys)) if black else None


DEPARTURES = [
    {"name": "^FT with ^GB",
     "field": r"\^FT.*\^GB",
     "reason": "the manual's typeset origin of a graphic box is its bottom left corner; theirs "
               "puts the box's top left there",
     "probe": "^XA^FT100,200^GB100,50,50^FS^XZ",
     # The manual's box covers rows 150 to 199.
     "departs": lambda black: black and _bounds(black)[1] >= 195},
    {"name": "^GC",
     "field": r"\^GC",
     "reason": "the manual's border thickness extends inward from the circle's outline; theirs "
               "centres the border on it, the circle one border thickness larger",
     "probe": "^XA^FO50,50^GC100,10^FS^XZ",
     "departs": lambda black: black and (_bounds(black)[2] - _bounds(black)[0] + 1) > 100},
]
DEPARTURES += [
    {"name": "^B7 rows",
     "field": r"\^B7[^,^]*(,[^,^]*){3},\s*[0-9]",
     "reason": "the manual's PDF417 row count (its fifth parameter), which theirs sets otherwise",
     "probe": "^XA^FO50,50^BY2^B7N,5,5,,30,N^FDHELLO WORLD^FS^XZ",
     # The manual's 30 rows of 5 dots are 150 dots tall.
     "departs": lambda black: not black or _bounds(black)[3] - _bounds(black)[1] + 1 != 150},
    {"name": "^BC >5",
     "field": r"\^BC.*\^FD[^^]*>5",
     "reason": "the manual's invocation code >5 of Code 128 (switch to subset C), which theirs "
               "encodes as other characters",
     "probe": "^XA^FO50,50^BY2^BCN,50,N,N,N^FDAB>51234^FS^XZ",
     # Start B, A, B, code C, 12, 34, the check character and the stop: 90 modules of 2 dots.
     "departs": lambda black: not black or _bounds(black)[2] - _bounds(black)[0] + 1 != 180},
]
DEPARTURES += [
    {"name": "^POI",
     "field": r"\^PO\s*I",
     "reason": "the manual's inverted print orientation, the whole label turned 180 degrees, "
               "which theirs ignores",
     "probe": "^XA^POI^FO50,50^GB100,50,50^FS^XZ",
     # The manual's box, turned on the 400-dot square, covers columns 250 to 349.
     "departs": lambda black: black and _bounds(black)[0] < 200},
    {"name": "^B7 with ^BY",
     "field": r"\^BY\s*([3-9]|10)\b.*\^B7",
     "reason": "the manual's PDF417 module width, the ^BY width of 2 to 10 dots, which theirs "
               "keeps at 2 dots",
     "probe": "^XA^FO50,50^BY3^B7N,5,5,4^FDHELLO WORLD^FS^XZ",
     # Four data columns are 137 modules across: 411 dots at 3 dots a module.
     "departs": lambda black: not black or _bounds(black)[2] - _bounds(black)[0] + 1 != 411},
    {"name": "^BY and a space",
     "field": r"\^BY\s*([013-9]|[0-9]{2,})[\r\n]*[ \t]",
     "reason": "the manual writes its commands apart by spaces (^XA ^FO50,50 ^B8N,100,Y,N "
               "^FD1234567^FS ^XZ); theirs drops a ^BY module width followed by a space and "
               "draws the bars 2 dots a module",
     "probe": "^XA^FO50,50^BY3 ^BCN,50,N,N,N^FDABC^FS^XZ",
     # Start B, A, B, C, the check character and the stop: 68 modules of 3 dots.
     "departs": lambda black: not black or _bounds(black)[2] - _bounds(black)[0] + 1 != 204},
    {"name": "line before the bars",
     "field": lambda field: line_before_bars(field),
     "reason": "the manual's ^FO sets the upper left corner of the field, which holds the "
               "interpretation line where it comes before the bars (above them, or turned to "
               "the left or top); theirs puts the bars on the origin and the line outside the "
               "field",
     "probe": "^XA^FO100,50^BY2^B3R,N,50,Y,N^FDAB^FS^XZ",
     # Turned 90 degrees the line below the bars stands on their left: the manual's field
     # starts on column 100.
     "departs": lambda black: black and _bounds(black)[0] < 100},
    {"name": "^BC D check digit",
     "field": r"\^BC([^,^]*,){5}\s*D.*\(01\)\s*[0-9]{13}(?![0-9])",
     "reason": "the manual's UCC/EAN mode, in which the printer works out a check digit the "
               "data leaves out (a GTIN of 13 digits after (01)) and encodes it; theirs encodes "
               "the 13 digits alone",
     "probe": "^XA^FO50,50^BY2^BCN,50,N,N,N,D^FD(01)1234567890123^FS^XZ",
     # Start C, FNC1, eight digit pairs, the check character and the stop: 134 modules of 2.
     "departs": lambda black: not black or _bounds(black)[2] - _bounds(black)[0] + 1 != 268},
    {"name": "^B0",
     "field": r"\^B0",
     "reason": "the manual's Aztec symbol of ^B0 (the same as ^BO), which theirs does not draw: "
               "it prints the field data as a line of text instead",
     "probe": "^XA^FO50,50^B0N,5^FDHELLO^FS^XZ",
     # The manual's compact symbol of 15 modules is 75 dots tall at magnification 5.
     "departs": lambda black: not black or _bounds(black)[3] - _bounds(black)[1] < 40},
]
for command, symbology, data in (("B8", "EAN-8", "1234567"), ("BU", "UPC-A", "12345678901"),
                                 ("B9", "UPC-E", "0123456"), ("BA", "Code 93", "PRANDLE")):
    DEPARTURES.append({
        "name": "^" + command,
        "field": r"\^" + command,
        "reason": "the manual's %s symbol, which theirs does not draw: it prints the field data "
                  "as a line of text instead" % symbology,
        "probe": "^XA^FO50,50^%sN,50,N^FD%s^FS^XZ" % (command, data),
        # The manual's bars are 50 dots tall.
        "departs": lambda black: not black or _bounds(black)[3] - _bounds(black)[1] < 40})


# Where a linear symbol's parameters give its interpretation line and whether it stands above
# the bars (both after the orientation; the line is printed, below, unless they say otherwise).
LINE_PARAMETERS = {"BC": (2, 3), "B3": (3, 4), "B2": (2, 3), "BE": (2, 3)}


def line_before_bars(field):
    """True for a field placed by ^FO whose interpretation line comes before its bars on the
    label: above them, below them turned 90 or 180 degrees, above them turned 270 degrees."""
    if not re.search(r"\^FO", field, re.I):
        return False
    m = re.search(r"\^(BC|B3|B2|BE)([^\^]*)", field, re.I)
    if not m:
        return False
    params = [p.strip().upper() for p in m.group(2).split(",")]
    printed, above = LINE_PARAMETERS[m.group(1).upper()]
    get = lambda i, default: params[i] if i < len(params) and params[i] else default
    if get(printed, "Y") != "Y":
        return False
    return (get(0, "N"), get(above, "N") == "Y") in (
        ("N", True), ("R", False), ("I", False), ("B", True))


def departures_of(zpl, applying):
    """The departures in force that touch a field of the label."""
    fields = re.split(r"\^FS", zpl, flags=re.I)
    matches = lambda d, f: (d["field"](f) if callable(d["field"])
                            else re.search(d["field"], f, re.I | re.S))
    return [d for d in applying if any(matches(d, f) for f in fields)]


def read_png(path):
    """Black dots of a PNG as a set of (x, y), and its size: any bit depth of grey, RGB,
    palette, with or without alpha (a see-through dot is white)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is no PNG")
    pos, idat, palette, trns = 8, b"", None, None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            trns = body
        elif kind == b"IDAT":
            idat += body
    if interlace:
        raise ValueError(path + ": interlaced PNG")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = depth * channels
    stride = (width * bits + 7) // 8
    bpp = max(1, bits // 8)
    raw = zlib.decompress(idat)
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    black = set()
    top = (1 << depth) - 1
    for y, line in enumerate(rows):
        for x in range(width):
            if depth < 8:
                v = (line[x * depth // 8] >> (8 - depth - (x * depth) % 8)) & top
                samples = [v * 255 // top]
            else:
                off = x * bpp
                samples = list(line[off:off + bpp:depth // 8])
            if colour == 3:
                index = samples[0] * top // 255 if depth < 8 else samples[0]
                r, g, b = palette[index]
                alpha = trns[index] if trns and index < len(trns) else 255
                grey = (r * 299 + g * 587 + b * 114) // 1000
            elif colour in (0, 4):
                grey, alpha = samples[0], samples[1] if colour == 4 else 255
            else:
                grey = (samples[0] * 299 + samples[1] * 587 + samples[2] * 114) // 1000
                alpha = samples[3] if colour == 6 else 255
            if alpha >= 128 and grey < 128:
                black.add((x, y))
    return black, (width, height)


def png_size(path):
    width, height = struct.unpack(">II", open(path, "rb").read()[16:24])
    return width, height


def size_of(expected):
    m = re.search(r"-([0-9]+)x([0-9]+)\.zpl2$", open(expected).read(), re.M)
    return (int(m.group(1)), int(m.group(2))) if m else (101.6, 152.4)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--out", default=os.path.join(ROOT, "bench", "GOLDEN_AGREEMENT.md"))
    parser.add_argument("--keep", help="a folder to keep both pictures of every label in")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    prandle = os.path.join(build, "bin", "prandle")
    cache = os.path.join(build, ".cache", "zpl-renderer-js")
    if not os.path.isdir(os.path.join(cache, "node_modules", "zpl-renderer-js")):
        os.makedirs(cache, exist_ok=True)
        subprocess.run(["npm", "install", "--silent", "--prefix", cache, PACKAGE], check=True)
    labels = sorted(f[:-4] for f in os.listdir(GOLDEN) if f.endswith(".zpl"))
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        tmp = args.keep or scratch
        os.makedirs(tmp, exist_ok=True)
        jobs = []
        for name in labels:
            w, h = size_of(os.path.join(GOLDEN, name + ".expected"))
            zpl = os.path.join(GOLDEN, name + ".zpl")
            subprocess.run([prandle, "preview", zpl, "-o", os.path.join(tmp, name + "-ours.png"),
                            "--size", "%gx%gmm" % (w, h)], check=True,
                           stderr=subprocess.DEVNULL)
            # The independent renderer centres a ^PW narrower than the paper it is given: it
            # draws on the label's own size, the size of prandle's picture (^PW and ^LL where
            # the label sets them).
            ours_png = os.path.join(tmp, name + "-ours.png")
            if not os.path.exists(ours_png):
                ours_png = os.path.join(tmp, name + "-ours-1.png")
            width, height = png_size(ours_png)
            jobs.append({"zpl": zpl, "png": os.path.join(tmp, name + "-theirs.png"),
                         "widthMm": width / 8, "heightMm": height / 8})
        for i, d in enumerate(DEPARTURES):
            probe = os.path.join(tmp, "probe%d.zpl" % i)
            with open(probe, "w") as f:
                f.write(d["probe"])
            jobs.append({"zpl": probe, "png": os.path.join(tmp, "probe%d-theirs.png" % i),
                         "widthMm": 50, "heightMm": 50})
        with open(os.path.join(tmp, "jobs.json"), "w") as f:
            json.dump(jobs, f)
        script = os.path.join(cache, "render.js")
        with open(script, "w") as f:
            f.write(NODE_RENDER)
        subprocess.run(["node", script, os.path.join(tmp, "jobs.json")], check=True, cwd=cache)
        applying = []
        for i, d in enumerate(DEPARTURES):
            probe_png = os.path.join(tmp, "probe%d-theirs.png" % i)
            if os.path.exists(probe_png) and d["departs"](read_png(probe_png)[0]):
                applying.append(d)
            else:
                print("the independent renderer now follows the manual for " + d["name"])
        for name in labels:
            zpl_text = open(os.path.join(GOLDEN, name + ".zpl"), encoding="latin-1").read()
            left_out = departures_of(zpl_text, applying)
            ours_png = os.path.join(tmp, name + "-ours.png")
            # A file of several labels is drawn in several images; the first is compared.
            if not os.path.exists(ours_png):
                ours_png = os.path.join(tmp, name + "-ours-1.png")
            theirs_png = os.path.join(tmp, name + "-theirs.png")
            if not os.path.exists(theirs_png):
                rows.append((name, None, "the independent renderer failed", left_out))
                continue
            ours, _ = read_png(ours_png)
            theirs, _ = read_png(theirs_png)
            union = len(ours | theirs)
            rows.append((name, len(ours & theirs) / union if union else 1.0, "", left_out))
    scores = [r[1] for r in rows if r[1] is not None]
    counted = [r[1] for r in rows if r[1] is not None and not r[3]]
    with open(args.out, "w") as out:
        out.write("# Ink agreement with zpl-renderer-js over the golden set\n\n")
        out.write("`bench/golden_agreement.py` wrote this: dots black in both pictures over dots "
                  "black in either, at 8 dots/mm. A label is left out of the second median when "
                  "it uses a command that the independent renderer draws against the ZPL II "
                  "manual (checked in the same run on a probe label).\n\n")
        out.write("| Label | Agreement | Both follow the manual |\n| --- | --- | --- |\n")
        for name, score, note, left_out in rows:
            out.write("| %s | %s | %s |\n" % (
                name, "%.3f" % score if score is not None else note,
                "-" if score is None else
                "no: " + "; ".join(d["name"] for d in left_out) if left_out else "yes"))
        out.write("\nMedian over the %d labels where both follow the manual: %.3f\n" %
                  (len(counted), median(counted)))
        out.write("\nMedian over all %d labels drawn by both: %.3f\n" % (len(scores),
                                                                      median(scores)))
        if applying:
            out.write("\nLeft out, and why:\n\n")
            for d in applying:
                names = [r[0] for r in rows if d in r[3]]
                if names:
                    out.write("- **%s** (%s): %s.\n" % (d["name"], ", ".join(names),
                                                        d["reason"]))
        notes = os.path.join(ROOT, "bench", "golden_agreement_notes.md")
        if os.path.exists(notes):
            out.write("\n" + open(notes).read())
    print("median agreement %.3f over the %d labels where both follow the manual, %.3f over all "
          "%d; table in %s" % (median(counted), len(counted), median(scores), len(scores),
                               args.out))


if __name__ == "__main__":
    sys.exit(main())
