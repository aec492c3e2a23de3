#!/usr/bin/env python3
"""The Python contender of the side-by-side script: template 0 of TEMPLATES filled from each row
of CSV with one re.sub per row, numbers fixed at DECIMALS; the labels go to a file, or over TCP
with one sendall per label (reading the socket only to drain what the printer answers).

    contender_resub.py TEMPLATES CSV DECIMALS --out FILE
    contender_resub.py TEMPLATES CSV DECIMALS --tcp HOST:PORT
"""
import argparse
import csv
import re
import socket

parser = argparse.ArgumentParser()
parser.add_argument("templates")
parser.add_argument("csv")
parser.add_argument("decimals", type=int)
parser.add_argument("--out")
parser.add_argument("--tcp")
args = parser.parse_args()

text = open(args.templates, "rb").read().decode("latin-1")
begin = text.index("\n", text.index("[BEGIN]")) + 1
body = text[begin:text.index("[END]", begin)]
tag = re.compile(r"&(\d\d?)")
number = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?")

with open(args.csv, newline="", encoding="latin-1") as rows_file:
    rows = csv.reader(rows_file)
    columns = [int(name.lstrip("&")) for name in next(rows)]
    if args.tcp:
        host, port = args.tcp.rsplit(":", 1)
        sink = socket.create_connection((host, int(port)))
        send = lambda label: sink.sendall(label.encode("latin-1"))
    else:
        out = open(args.out, "wb")
        send = lambda label: out.write(label.encode("latin-1"))
    fmt = "%." + str(args.decimals) + "f"
    for row in rows:
        values = {}
        for column, field in zip(columns, row):
            values[column] = fmt % float(field) if number.fullmatch(field) else field
        send(tag.sub(lambda m: values.get(int(m.group(1)), ""), body))
    if args.tcp:
        sink.shutdown(socket.SHUT_WR)
        while sink.recv(65536):
            pass
        sink.close()
    else:
        out.close()
