#!/usr/bin/env python3
"""Makes the two accounts of the run friends, or changes one's rights.

Usage: xmpp_friends.py befriend|regroup SERVER PORT CAFILE DOMAIN
Passwords on standard input: alice's line, then bob's (regroup reads alice's
only).

befriend: alice and bob sign in, alice asks bob for a mutual subscription
  (each side accepts and asks back), then alice files bob under "Music" and
  "Photo" and bob files alice under "Music"; exits 0 once the server holds
  both rosters that way.
regroup: alice signs in from a second resource that sends no presence of
  its own and files bob under "Photo" only; exits 0 once the server
  confirmed the roster change.
"""

import asyncio
import sys

from slixmpp import ClientXMPP

DEADLINE_SECONDS = 120


class Account(ClientXMPP):
    def __init__(self, jid, password, cafile, announce):
        super().__init__(jid, password)
        self.ca_certs = cafile
        self.announce = announce
        self.ready = asyncio.Event()
        self.failed = False
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("failed_auth", self.on_failed)

    async def on_start(self, _event):
        if self.announce:
            await self.get_roster()
            self.send_presence()
        self.ready.set()

    def on_failed(self, _event):
        self.failed = True
        self.ready.set()


def item(account, jid):
    entry = account.client_roster[jid]
    return entry["subscription"], sorted(entry["groups"])


async def poll(condition):
    loop = asyncio.get_running_loop()
    end = loop.time() + DEADLINE_SECONDS
    while not condition():
        if loop.time() > end:
            return False
        await asyncio.sleep(0.1)
    return True


async def signed_in(account, server, port):
    account.connect((server, port))
    await asyncio.wait_for(account.ready.wait(), DEADLINE_SECONDS)
    if account.failed:
        raise SystemExit(f"{account.boundjid.bare}: the sign-in failed")


async def befriend(server, port, cafile, domain, passwords):
    alice = Account(f"alice@{domain}/friends", passwords[0], cafile, True)
    bob = Account(f"bob@{domain}/friends", passwords[1], cafile, True)
    await signed_in(alice, server, port)
    await signed_in(bob, server, port)
    alice_jid, bob_jid = f"alice@{domain}", f"bob@{domain}"
    # Each side accepts a request and asks back (the library's defaults).
    for account in (alice, bob):
        account.roster.auto_authorize = True
        account.roster.auto_subscribe = True
    alice.send_presence_subscription(pto=bob_jid)
    if not await poll(lambda: item(alice, bob_jid)[0] == "both" and item(bob, alice_jid)[0] == "both"):
        raise SystemExit(f"no mutual subscription: {item(alice, bob_jid)} {item(bob, alice_jid)}")
    await alice.update_roster(bob_jid, name="bob", groups=["Music", "Photo"])
    await bob.update_roster(alice_jid, name="alice", groups=["Music"])
    if not await poll(lambda: item(alice, bob_jid) == ("both", ["Music", "Photo"])
                      and item(bob, alice_jid) == ("both", ["Music"])):
        raise SystemExit(f"the groups did not land: {item(alice, bob_jid)} {item(bob, alice_jid)}")
    print(f"alice: {item(alice, bob_jid)}\nbob: {item(bob, alice_jid)}")
    for account in (alice, bob):
        account.disconnect()
        await account.disconnected


async def regroup(server, port, cafile, domain, passwords):
    # No roster request and no presence: the peers hear nothing of this
    # resource but the roster push.
    alice = Account(f"alice@{domain}/harness", passwords[0], cafile, False)
    await signed_in(alice, server, port)
    await alice.update_roster(f"bob@{domain}", name="bob", groups=["Photo"])
    print("alice: bob filed under Photo only")
    alice.disconnect()
    await alice.disconnected


def main():
    mode, server, port, cafile, domain = sys.argv[1:6]
    passwords = [line.rstrip("\n") for line in sys.stdin.readlines()]
    work = {"befriend": befriend, "regroup": regroup}[mode]
    asyncio.run(asyncio.wait_for(work(server, int(port), cafile, domain, passwords),
                                 DEADLINE_SECONDS * 3))


if __name__ == "__main__":
    main()
