#!/usr/bin/env python3
"""Many connections that each send a request head promising a huge body and
then trickle that body one byte at a time, the way a client that wants to
hold a server's connections open would. Reports when the server ended each
of them, counted from the moment its head was sent.

usage: trickle_body.py PORT COUNT [--interval SECONDS] [--give-up SECONDS]
                       [--ready-file PATH] [--hold-file PATH]

--interval   seconds between two body bytes of one connection (default 1)
--give-up    stop waiting for the server after this long (default 90)
--ready-file written once every head has been sent
--hold-file  while this file exists, nothing is sent and nothing closed
             before the server closes (a flood that lets go when it is
             removed); without it the body trickles
Prints one line of figures (key=value) on standard output.
"""

import argparse
import errno
import os
import selectors
import socket
import sys
import time

HEAD = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        b"Content-Length: 999999999\r\n\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--give-up", type=float, default=90.0)
    parser.add_argument("--ready-file")
    parser.add_argument("--hold-file")
    options = parser.parse_args()

    selector = selectors.DefaultSelector()
    started = time.monotonic()
    connecting = {}  # socket -> nothing yet sent
    head_sent = {}   # socket -> time its head went out
    ended = []       # seconds from head to the server's end
    failed = 0

    def open_some(count):
        nonlocal failed
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", options.port))
            except BlockingIOError:
                pass
            except OSError:
                failed += 1
                s.close()
                continue
            connecting[s] = True
            selector.register(s, selectors.EVENT_WRITE)

    to_open = options.count
    next_byte = {}
    ready_written = False
    deadline = started + options.give_up
    while time.monotonic() < deadline:
        # Connections are opened in small batches so that the listen queue
        # never overflows and no connection waits for a repeated handshake.
        if to_open > 0 and len(connecting) < 50:
            batch = min(to_open, 50)
            open_some(batch)
            to_open -= batch
        now = time.monotonic()
        for key, events in selector.select(timeout=0.05):
            s = key.fileobj
            if s in connecting:
                error = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                del connecting[s]
                if error != 0:
                    failed += 1
                    selector.unregister(s)
                    s.close()
                    continue
                try:
                    s.send(HEAD)
                except OSError:
                    failed += 1
                    selector.unregister(s)
                    s.close()
                    continue
                head_sent[s] = time.monotonic()
                next_byte[s] = head_sent[s] + options.interval
                selector.modify(s, selectors.EVENT_READ)
                continue
            # Readable: the server answered or ended the connection.
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data:
                continue
            ended.append(time.monotonic() - head_sent.pop(s))
            del next_byte[s]
            selector.unregister(s)
            s.close()
        if not ready_written and to_open == 0 and not connecting:
            ready_written = True
            ready_at = time.monotonic() - started
            if options.ready_file:
                with open(options.ready_file, "w") as f:
                    f.write("%d\n" % len(head_sent))
        holding = options.hold_file and os.path.exists(options.hold_file)
        if options.hold_file and not holding and ready_written:
            break  # the flood lets go
        if not holding:
            now = time.monotonic()
            for s, due in list(next_byte.items()):
                if due <= now:
                    try:
                        s.send(b"x")
                    except OSError:
                        pass
                    next_byte[s] = now + options.interval
        if ready_written and not head_sent:
            break
    for s in list(head_sent):
        s.close()
    longest = max(ended) if ended else 0.0
    print("opened=%d failed=%d ended=%d still_open=%d longest_s=%.1f ready_after_s=%.1f"
          % (options.count - failed, failed, len(ended), len(head_sent), longest,
             ready_at if ready_written else -1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
