#!/usr/bin/python3
"""The Python contender of the side-by-side script, as plainly as Python is written: template 0
of TEMPLATES, each row of CSV read with the csv module (a header of "&N" names), a field that
float() takes printed with DECIMALS decimals, the label made by one compiled re.sub a row with
a dict lookup, written to OUT. Run on Debian's own interpreter (/usr/bin/python3).

    contender_plain.py TEMPLATES CSV DECIMALS OUT
"""
import csv
import re
import sys

templates, rows_path, decimals, out_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
with open(templates, encoding="utf-8", newline="") as f:
    text = f.read()
begin = text.index("\n", text.index("[BEGIN]")) + 1
body = text[begin:text.index("[END]", begin)]
tag = re.compile(r"&(\d\d?)")
fmt = "%%.%df" % decimals

with open(rows_path, encoding="utf-8", newline="") as rows_file, \
        open(out_path, "w", encoding="utf-8", newline="") as out:
    rows = csv.reader(rows_file)
    columns = [name.lstrip("&") for name in next(rows)]
    for row in rows:
        values = {}
        for column, field in zip(columns, row):
            try:
                values[column] = fmt % float(field)
            except ValueError:
                values[column] = field
        out.write(tag.sub(lambda m: values.get(m.group(1), ""), body))
