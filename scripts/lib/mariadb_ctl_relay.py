#!/usr/bin/env python3
"""Runs scripts/mariadb-server for the Windows test programs under wine (scripts/test-windows).

A Windows process cannot run that script itself (wine starts a Linux program without a handle
to wait on), so their TESSAVO_TEST_MARIADB_CTL is tests/support/mariadb_ctl_relay.cpp, which
sends "TOKEN<TAB>COMMAND<TAB>DIR" here and gets back the exit code on a line, then the
script's messages. Usage: mariadb_ctl_relay.py CTL DIR (token in TESSAVO_TEST_CTL_TOKEN);
prints the loopback port it listens on, then serves until it is ended.
"""
import hmac
import os
import socket
import subprocess
import sys

ctl, data_dir = sys.argv[1], os.path.realpath(sys.argv[2])
token = os.environ["TESSAVO_TEST_CTL_TOKEN"].encode()

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
print(server.getsockname()[1], flush=True)

while True:
    conn, _ = server.accept()
    with conn, conn.makefile("rwb") as stream:
        fields = stream.readline().rstrip(b"\r\n").split(b"\t")
        if (len(fields) != 3 or not hmac.compare_digest(fields[0], token)
                or fields[1] not in (b"start", b"stop", b"restart")
                or os.path.realpath(fields[2].decode()) != data_dir):
            stream.write(b"2\nmariadb_ctl_relay: request refused\n")
            continue
        done = subprocess.run([ctl, fields[1].decode(), data_dir], capture_output=True)
        stream.write(b"%d\n" % done.returncode + done.stderr)
