#!/usr/bin/python3
"""The Python printer client of the side-by-side script: the labels of LABELS (rendered before,
each ending with "^XZ" and its line end) sent to HOST:PORT with one sendall each, reading the
socket only at the end to drain what the printer answered.

    contender_sendall.py LABELS HOST:PORT
"""
import socket
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
labels = [part + b"^XZ\r\n" for part in data.split(b"^XZ\r\n")[:-1]]
host, port = sys.argv[2].rsplit(":", 1)
sink = socket.create_connection((host, int(port)))
for label in labels:
    sink.sendall(label)
sink.shutdown(socket.SHUT_WR)
while sink.recv(65536):
    pass
sink.close()
