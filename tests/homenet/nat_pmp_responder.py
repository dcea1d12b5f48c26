#!/usr/bin/env python3
"""A router's NAT-PMP side, scripted, for the home-network tests: it runs in
the router's namespace in place of miniupnpd and answers the way some
routers do that miniupnpd never does.

  late                every answer leaves DELAY seconds after its request, and
                      every request is answered, also one sent again: a
                      client that waits less than DELAY gets the second answer
                      to a request while it waits for the next one. Mappings
                      are made for real (the same nftables chains as
                      miniupnpd's), and a lifetime of 0 removes them.
  no-public-address   the router has no public address itself (a carrier's NAT
                      stands outside it): result 3, Network Failure, to every
                      request.

Each request is written to the log as it comes: "address", or
"map INTERNAL SUGGESTED LIFETIME".

usage: nat_pmp_responder.py MODE LAN-ADDRESS WAN-ADDRESS LOG
"""
import socket
import struct
import subprocess
import sys
import threading
import time

DELAY = 0.4
NETWORK_FAILURE = 3


def nft(*words):
    subprocess.run(["nft", *words], check=True)


class Forwarding:
    """The one mapping the router holds, made with nftables; asking again
    for what is already there changes nothing (answers to a request sent
    twice must not wait for nft twice)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.current = None

    def set(self, wanted):
        with self.lock:
            if wanted == self.current:
                return
            nft("flush", "chain", "inet", "filter", "prerouting_miniupnpd")
            nft("flush", "chain", "inet", "filter", "miniupnpd")
            if wanted is not None:
                client, internal, external = wanted
                nft("add", "rule", "inet", "filter", "prerouting_miniupnpd", "iifname", "wan0",
                    "tcp", "dport", str(external), "dnat", "ip", "to", f"{client}:{internal}")
                nft("add", "rule", "inet", "filter", "miniupnpd", "ip", "daddr", client, "tcp",
                    "dport", str(internal), "accept")
            self.current = wanted


def main():
    mode, lan, wan, log_path = sys.argv[1:5]
    started = time.monotonic()
    log = open(log_path, "a", buffering=1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((lan, 5351))
    print("listening", flush=True)

    def epoch():
        return int(time.monotonic() - started)

    def answer_later(answer, sender, work=None):
        # DELAY after the request came, whatever the work before it took.
        due = time.monotonic() + (DELAY if mode == "late" else 0)

        def run():
            if work is not None:
                work()
            time.sleep(max(0.0, due - time.monotonic()))
            sock.sendto(answer, sender)

        threading.Thread(target=run, daemon=True).start()

    forwarding = Forwarding()
    while True:
        request, sender = sock.recvfrom(1100)
        if len(request) < 2 or request[0] != 0:
            continue
        op = request[1]
        if op == 0 and len(request) == 2:
            log.write("address\n")
            if mode == "late":
                answer = struct.pack("!BBHI4s", 0, 128, 0, epoch(), socket.inet_aton(wan))
            else:
                answer = struct.pack("!BBHI4s", 0, 128, NETWORK_FAILURE, epoch(), bytes(4))
            answer_later(answer, sender)
        elif op == 2 and len(request) == 12:
            internal, suggested, lifetime = struct.unpack("!HHI", request[4:12])
            log.write(f"map {internal} {suggested} {lifetime}\n")
            if mode != "late":
                answer = struct.pack("!BBHIHHI", 0, 130, NETWORK_FAILURE, epoch(), internal, 0, 0)
                answer_later(answer, sender)
            elif lifetime == 0:
                answer = struct.pack("!BBHIHHI", 0, 130, 0, epoch(), internal, 0, 0)
                answer_later(answer, sender, lambda: forwarding.set(None))
            else:
                external = suggested or internal
                answer = struct.pack("!BBHIHHI", 0, 130, 0, epoch(), internal, external, lifetime)
                wanted = (sender[0], internal, external)
                answer_later(answer, sender, lambda: forwarding.set(wanted))


if __name__ == "__main__":
    main()
