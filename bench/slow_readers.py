#!/usr/bin/env python3
"""Many downloads from one address that are read slowly: each connection asks
for a large file and then reads a little of the answer now and then, the way
a client that wants to hold a server's threads and descriptors would. Each
connection that the server closes, whether it refused it or ended it, is
opened again after a pause, so COUNT are always being tried.

usage: slow_readers.py PORT COUNT [--path PATH] [--read-bytes N]
                       [--read-every SECONDS] [--retry-after SECONDS]
                       [--ready-file PATH] [--stop-file PATH]

--path        the file asked for (default /big.bin)
--read-bytes  bytes read from a download at a time (default 65536)
--read-every  seconds between two reads of one download (default 4)
--retry-after seconds before a closed connection is opened again (default 1)
--ready-file  written once COUNT connections have been opened (or after 60 s)
--stop-file   once it exists, every connection is closed and figures printed
Prints one line of figures (key=value): downloads held at the end and at
most, connections closed without an answer, answered 503, and opened.
"""

import argparse
import os
import selectors
import socket
import sys
import time

# Connections being made at once: few enough that the listen queue never
# overflows, where a dropped handshake is repeated only after a second.
BATCH = 50
# The receive buffer of each download: small, so that the server soon
# finds no room to send and waits.
RECEIVE_BUFFER = 65536


class SlowReaders:
    def __init__(self, options):
        self.options = options
        self.request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                        % options.path).encode()
        self.selector = selectors.DefaultSelector()
        self.connecting = set()
        self.answered = {}   # socket -> first bytes of the answer so far
        self.next_read = {}  # socket -> when it is read next
        self.watched = set()  # sockets whose read is due, waited for
        self.retry_at = []   # when each closed connection is opened again
        self.opened = 0
        self.refused = 0     # closed before any byte of an answer
        self.unavailable = 0  # answered 503
        self.most_held = 0

    def held(self):
        return sum(1 for head in self.answered.values() if head.startswith(b"HTTP/1.1 2"))

    def open_one(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
        s.setblocking(False)
        self.opened += 1
        try:
            s.connect(("127.0.0.1", self.options.port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            self.closed(None)
            return
        self.connecting.add(s)
        self.selector.register(s, selectors.EVENT_WRITE)

    def closed(self, s):
        """Counts a connection that has ended and plans its next try."""
        if s is not None:
            head = self.answered.pop(s, b"")
            self.next_read.pop(s, None)
            self.watched.discard(s)
            self.connecting.discard(s)
            try:
                self.selector.unregister(s)
            except KeyError:
                pass
            s.close()
            if not head:
                self.refused += 1
            elif head.startswith(b"HTTP/1.1 503"):
                self.unavailable += 1
        self.retry_at.append(time.monotonic() + self.options.retry_after)

    def on_event(self, s):
        if s in self.connecting:
            self.connecting.discard(s)
            self.selector.unregister(s)
            self.answered[s] = b""
            try:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    raise OSError()
                s.send(self.request)
            except OSError:
                self.closed(s)
                return
            self.next_read[s] = time.monotonic()
            return
        try:
            data = s.recv(self.options.read_bytes)
        except OSError:
            data = b""
        if not data:
            self.closed(s)
            return
        if len(self.answered[s]) < 16:
            self.answered[s] += data[:16 - len(self.answered[s])]
        # Not watched again until its next read is due: its unread data
        # must not wake this loop.
        self.selector.unregister(s)
        self.watched.discard(s)
        self.next_read[s] = time.monotonic() + self.options.read_every

    def run(self):
        options = self.options
        started = time.monotonic()
        to_open = options.count
        ready = False
        while not (options.stop_file and os.path.exists(options.stop_file)):
            now = time.monotonic()
            due = [t for t in self.retry_at if t <= now]
            if due:
                self.retry_at = [t for t in self.retry_at if t > now]
                to_open += len(due)
            while to_open > 0 and len(self.connecting) < BATCH:
                self.open_one()
                to_open -= 1
            for s, at in self.next_read.items():
                if at <= now and s not in self.watched:
                    self.selector.register(s, selectors.EVENT_READ)
                    self.watched.add(s)
            for key, _ in self.selector.select(timeout=0.05):
                self.on_event(key.fileobj)
            self.most_held = max(self.most_held, self.held())
            if not ready and ((self.opened >= options.count and not self.connecting)
                              or now - started > 60):
                ready = True
                if options.ready_file:
                    with open(options.ready_file, "w") as f:
                        f.write("%d\n" % self.opened)
        held = self.held()
        for s in list(self.answered) + list(self.connecting):
            s.close()
        print("held=%d most_held=%d opened=%d closed_unanswered=%d answered_503=%d"
              % (held, self.most_held, self.opened, self.refused, self.unavailable))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("--path", default="/big.bin")
    parser.add_argument("--read-bytes", type=int, default=65536)
    parser.add_argument("--read-every", type=float, default=4.0)
    parser.add_argument("--retry-after", type=float, default=1.0)
    parser.add_argument("--ready-file")
    parser.add_argument("--stop-file")
    SlowReaders(parser.parse_args()).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
