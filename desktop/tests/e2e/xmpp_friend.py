#!/usr/bin/env python3
"""Friendship and a chat message for the end-to-end run, through slixmpp.

  xmpp_friend.py befriend PORT CAFILE JID_A JID_B
      signs in as both accounts and makes them friends: each holds the
      other in the "Music" group with a subscription both ways
  xmpp_friend.py message PORT CAFILE JID_FROM JID_TO TEXT
      signs in as JID_FROM and sends TEXT to JID_TO

The passwords are read from standard input, one a line, in the order of the
accounts. Exits 0 when done, 1 when a session failed or the friendship did
not settle within a minute.
"""

import asyncio
import sys

from slixmpp import ClientXMPP

GROUP = "Music"


def make_client(jid, password, cafile):
    client = ClientXMPP(jid, password)
    client.ca_certs = cafile
    client.ready = asyncio.Event()
    client.failed = False

    async def on_start(_event):
        await client.get_roster()
        client.send_presence()
        client.ready.set()

    def on_failed(_event):
        client.failed = True
        client.ready.set()

    client.add_event_handler("session_start", on_start)
    client.add_event_handler("failed_auth", on_failed)
    return client


def subscription(client, other):
    return client.client_roster[other]["subscription"] if other in client.client_roster else "none"


async def befriend(a, b):
    # The program reads a friend's screen name from the roster item's name.
    for client, other in ((a, b), (b, a)):
        client.update_roster(other.boundjid.bare, name=other.boundjid.user, groups=[GROUP])
    # Each side accepts the other's request and asks back (slixmpp's roster
    # defaults: authorise and subscribe back).
    a.send_presence_subscription(pto=b.boundjid.bare)
    for _ in range(600):
        if (subscription(a, b.boundjid.bare) == "both" and
                subscription(b, a.boundjid.bare) == "both"):
            break
        await asyncio.sleep(0.1)
    else:
        return False
    return all(GROUP in client.client_roster[other.boundjid.bare]["groups"]
               for client, other in ((a, b), (b, a)))


async def run(mode, port, cafile, jids, passwords, text):
    clients = [make_client(jid, password, cafile) for jid, password in zip(jids, passwords)]
    for client in clients:
        client.connect(("127.0.0.1", port))
    try:
        for client in clients:
            await asyncio.wait_for(client.ready.wait(), 60)
        if any(client.failed for client in clients):
            return False
        if mode == "befriend":
            return await befriend(*clients)
        clients[0].send_message(mto=jids[1], mbody=text, mtype="chat")
        return True
    except asyncio.TimeoutError:
        return False
    finally:
        for client in clients:
            client.disconnect()
            await client.disconnected


def main():
    mode, port, cafile = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if mode == "befriend" and len(sys.argv) == 6:
        jids, text, count = sys.argv[4:6], "", 2
    elif mode == "message" and len(sys.argv) == 7:
        jids, text, count = sys.argv[4:6], sys.argv[6], 1
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    passwords = [sys.stdin.readline().rstrip("\n") for _ in range(count)]
    loop = asyncio.get_event_loop()
    sys.exit(0 if loop.run_until_complete(run(mode, port, cafile, jids, passwords, text)) else 1)


if __name__ == "__main__":
    main()
