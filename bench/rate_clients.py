#!/usr/bin/env python3
"""The clients that bench/rate.sh sets on the speed limits, each from a
loopback source address of its own, each bounded in time (and count).

usage: rate_clients.py resets PORT PATH SECONDS [--count N] [--source ADDR]
                              [--parallel P] [--patience SECONDS]
       rate_clients.py ranges PORT PATH SECONDS SIZE [--source ADDR]
       rate_clients.py read PORT PATH SECONDS [--source ADDR]
       rate_clients.py fetch PORT PATH SECONDS [--source ADDR]

resets  asks for PATH and resets the connection as soon as the header has
        come, or when it has not come within --patience (0.05 s; the server
        holds a paced body's header back until its first piece goes or for
        0.2 s), again and again for SECONDS or until N have been answered, P
        (16, the server's limit for one address) at once; prints how many
        requests were made and how many of them were answered.
ranges  asks for the first SIZE bytes of PATH, a new connection each time,
        one after another for SECONDS; prints "requests bytes seconds".
read    downloads PATH for SECONDS; prints "second body-bytes-so-far" at
        each whole second.
fetch   downloads PATH whole, waiting at most SECONDS; prints the seconds
        it took, or "timeout".
The port is on 127.0.0.1; --source is the address the client sends from
(default 127.0.0.1).
"""

import argparse
import selectors
import socket
import struct
import sys
import time


def connect(options):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.bind((options.source, 0))
        sock.connect(("127.0.0.1", options.port))
    except OSError:
        sock.close()
        raise
    return sock


def request(path, extra=""):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (path, extra)).encode()


def reset(sock):
    # A linger of zero: closing sends a reset, not an orderly end.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def resets(options):
    end = time.monotonic() + options.seconds
    selector = selectors.DefaultSelector()
    made = 0
    answered = 0
    while True:
        now = time.monotonic()
        while (len(selector.get_map()) < options.parallel and
               answered + len(selector.get_map()) < options.count and now < end):
            try:
                sock = connect(options)
            except OSError:
                break
            try:
                sock.sendall(request(options.path))
            except OSError:
                sock.close()
                break
            sock.setblocking(False)
            selector.register(sock, selectors.EVENT_READ, [now + options.patience, b""])
        if not selector.get_map():
            break
        first = min(key.data[0] for key in selector.get_map().values())
        ready = selector.select(max(0, first - time.monotonic()))
        now = time.monotonic()
        for key, _ in ready:
            try:
                piece = key.fileobj.recv(65536)
            except OSError:
                piece = b""
            key.data[1] += piece
            if not piece or b"\r\n\r\n" in key.data[1]:
                key.data[0] = now
        for key in list(selector.get_map().values()):
            if key.data[0] <= now:
                selector.unregister(key.fileobj)
                reset(key.fileobj)
                made += 1
                if b"\r\n\r\n" in key.data[1]:
                    answered += 1
    print(made, answered)


def ranges(options):
    start = time.monotonic()
    deadline = start + options.seconds
    requests = 0
    total = 0
    header = "Range: bytes=0-%d\r\n" % (options.size - 1)
    while time.monotonic() < deadline:
        sock = connect(options)
        sock.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            sock.sendall(request(options.path, header))
            got = b""
            while True:
                piece = sock.recv(65536)
                if not piece:
                    break
                got += piece
        except OSError:
            sock.close()
            break
        sock.close()
        end = got.find(b"\r\n\r\n")
        if end >= 0:
            requests += 1
            total += len(got) - end - 4
    print(requests, total, "%.3f" % (time.monotonic() - start))


def read(options):
    start = time.monotonic()
    sock = connect(options)
    sock.sendall(request(options.path))
    total = 0
    header = b""  # until its end has come
    second = 1
    while second <= options.seconds:
        left = start + second - time.monotonic()
        if left > 0:
            sock.settimeout(left)
            try:
                piece = sock.recv(65536)
                if piece:
                    if header is not None:
                        header += piece
                        end = header.find(b"\r\n\r\n")
                        if end < 0:
                            continue
                        piece = header[end + 4:]
                        header = None
                    total += len(piece)
                    continue
                time.sleep(max(0, start + second - time.monotonic()))
            except socket.timeout:
                pass
        print(second, total, flush=True)
        second += 1
    sock.close()


def fetch(options):
    start = time.monotonic()
    sock = connect(options)
    sock.settimeout(options.seconds)
    try:
        sock.sendall(request(options.path))
        while sock.recv(65536):
            pass
        print("%.3f" % (time.monotonic() - start))
    except socket.timeout:
        print("timeout")
    sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["resets", "ranges", "read", "fetch"])
    parser.add_argument("port", type=int)
    parser.add_argument("path")
    parser.add_argument("seconds", type=float)
    parser.add_argument("size", type=int, nargs="?", default=8192)
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--source", default="127.0.0.1")
    parser.add_argument("--parallel", type=int, default=16)
    parser.add_argument("--patience", type=float, default=0.05)
    options = parser.parse_args()
    {"resets": resets, "ranges": ranges, "read": read, "fetch": fetch}[options.mode](options)


if __name__ == "__main__":
    sys.exit(main())
