#!/usr/bin/env python3
"""The BBS's own answer time: a plain telnet client that logs in to an FBB
(or a BPQ) and sends each command the moment the prompt has come, with no
wait of its own.  It lists, reads the first N messages of the list whose
"To" is TO, and says goodbye; it prints the seconds from the connect to the
BBS closing the connection.

  plain_client.py HOST:PORT CALL PASSWORD PROMPT_END LIST_COMMAND TO N
"""
import re
import socket
import sys
import time


def main():
    where, call, password, prompt_end, list_command, to, count = sys.argv[1:8]
    host, _, port = where.rpartition(":")
    prompt = re.compile(re.escape(prompt_end.encode()) + rb"\r\n$")
    started = time.monotonic()
    s = socket.create_connection((host, int(port)))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    got = b""

    def until(pattern):
        nonlocal got
        while not pattern.search(got):
            chunk = s.recv(65536)
            if not chunk:
                return False
            got += chunk
        answer, got = got, b""
        return answer

    until(re.compile(rb"(Callsign|user) ?: ?$"))
    s.sendall(call.encode() + b"\r")
    until(re.compile(rb"(Password|password) ?: ?$"))
    s.sendall(password.encode() + b"\r")
    until(prompt)
    s.sendall(list_command.encode() + b"\r")
    listing = until(prompt).decode("latin-1")
    numbers = [m.group(1) for m in re.finditer(r"(?m)^(\d+) .{13}\s*(\S+)", listing) if m.group(2) == to]
    for number in numbers[: int(count)]:
        s.sendall(b"V " + number.encode() + b"\r")
        until(prompt)
    s.sendall(b"B\r")
    while s.recv(65536):
        pass
    print("%.3f %d" % (time.monotonic() - started, min(len(numbers), int(count))))


if __name__ == "__main__":
    sys.exit(main())
