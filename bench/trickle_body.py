#!/usr/bin/env python3
"""Many connections that each send a request head promising a huge body and
then trickle that body one byte at a time, the way a client that wants to
hold a server's connections open would. Reports when the server ended each
of them, counted from the moment its head was sent.

usage: trickle_body.py PORT COUNT [--interval SECONDS] [--keep-up]
                       [--ready-file PATH] [--ready-by SECONDS]
                       [--stop-file PATH] [--give-up SECONDS]

--interval   seconds between two body bytes of one connection (default 1;
             0: no body byte at all, the connections only hold)
--keep-up    open a new connection for each one the server ends, so that
             COUNT stay open, until the stop file appears
--ready-file written (with the number of heads sent) once COUNT heads have
             been sent, or after --ready-by seconds (default 60) when the
             server does not take them all
--stop-file  once it exists: no new connections; wait up to --give-up
             seconds (default 60; 0: let go at once) for the server to end
             the others, then close what is left
Without --stop-file, it ends when the server has ended every connection or
after --give-up seconds. Prints one line of figures (key=value) on standard
output.
"""

import argparse
import os
import selectors
import socket
import sys
import time

HEAD = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        b"Content-Length: 999999999\r\n\r\n")
# Connections being made at once: few enough that the server's listen queue
# does not overflow, where a dropped handshake is repeated only after 1 s.
BATCH = 50


class Trickler:
    def __init__(self, options):
        self.options = options
        self.selector = selectors.DefaultSelector()
        self.connecting = set()
        self.head_sent = {}  # socket -> monotonic time its head went out
        self.next_byte = {}  # socket -> when its next body byte is due
        self.ended = []      # seconds from a head to the server's end
        self.opened = 0
        self.failed = 0

    def open_one(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", self.options.port))
        except BlockingIOError:
            pass
        except OSError:
            self.failed += 1
            s.close()
            return
        self.opened += 1
        self.connecting.add(s)
        self.selector.register(s, selectors.EVENT_WRITE)

    def drop(self, s):
        self.selector.unregister(s)
        s.close()

    def on_event(self, s):
        if s in self.connecting:
            self.connecting.discard(s)
            try:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    raise OSError()
                s.send(HEAD)
            except OSError:
                self.failed += 1
                self.drop(s)
                return
            now = time.monotonic()
            self.head_sent[s] = now
            self.next_byte[s] = now + self.options.interval
            self.selector.modify(s, selectors.EVENT_READ)
            return
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if data:
            return  # an answer: not expected, the end follows
        self.ended.append(time.monotonic() - self.head_sent.pop(s))
        del self.next_byte[s]
        self.drop(s)

    def send_due_bytes(self):
        if self.options.interval <= 0:
            return
        now = time.monotonic()
        for s, due in list(self.next_byte.items()):
            if due <= now:
                try:
                    s.send(b"x")
                except OSError:
                    pass
                self.next_byte[s] = now + self.options.interval

    def run(self):
        options = self.options
        started = time.monotonic()
        ready_at = None
        stop_at = None
        to_open = options.count
        while True:
            now = time.monotonic()
            stopping = stop_at is not None or (
                options.stop_file and os.path.exists(options.stop_file))
            if stopping and stop_at is None:
                stop_at = now
                to_open = 0
            if stop_at is not None and now - stop_at >= options.give_up:
                break
            if not options.stop_file and now - started >= options.give_up + options.ready_by:
                break
            while to_open > 0 and len(self.connecting) < BATCH:
                self.open_one()
                to_open -= 1
            before = len(self.ended)
            for key, _ in self.selector.select(timeout=0.05):
                self.on_event(key.fileobj)
            if options.keep_up and not stopping:
                to_open += len(self.ended) - before
            if ready_at is None and (
                    (to_open == 0 and not self.connecting) or now - started > options.ready_by):
                ready_at = time.monotonic() - started
                if options.ready_file:
                    with open(options.ready_file, "w") as f:
                        f.write("%d\n" % len(self.head_sent))
            self.send_due_bytes()
            if ready_at is not None and not self.head_sent and not self.connecting and (
                    stopping or not options.keep_up):
                break
        still_open = len(self.head_sent) + len(self.connecting)
        for s in list(self.head_sent) + list(self.connecting):
            s.close()
        longest = max(self.ended) if self.ended else 0.0
        print("opened=%d failed=%d ended=%d still_open=%d longest_s=%.1f ready_after_s=%.1f"
              % (self.opened, self.failed, len(self.ended), still_open, longest,
                 ready_at if ready_at is not None else -1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--keep-up", action="store_true")
    parser.add_argument("--ready-file")
    parser.add_argument("--ready-by", type=float, default=60.0)
    parser.add_argument("--stop-file")
    parser.add_argument("--give-up", type=float, default=60.0)
    Trickler(parser.parse_args()).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
