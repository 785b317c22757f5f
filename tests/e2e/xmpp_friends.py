#!/usr/bin/env python3
"""Makes an account of the run bob's friend, or changes its rights.

Usage: xmpp_friends.py befriend|regroup SERVER PORT CAFILE DOMAIN [FRIEND]
FRIEND is the other account (alice when not given). Passwords on standard
input: the friend's line, then bob's (regroup reads the friend's only).

befriend: the friend and bob sign in, the friend asks bob for a mutual
  subscription (each side accepts and asks back), then the friend files bob
  under "Music" and "Photo" and bob files the friend under "Music"; exits 0
  once the server holds both rosters that way.
regroup: the friend signs in from a second resource that sends no presence
  of its own and files bob under "Photo" only; exits 0 once the server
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


async def befriend(server, port, cafile, domain, passwords, friend):
    mate = Account(f"{friend}@{domain}/friends", passwords[0], cafile, True)
    bob = Account(f"bob@{domain}/friends", passwords[1], cafile, True)
    await signed_in(mate, server, port)
    await signed_in(bob, server, port)
    mate_jid, bob_jid = f"{friend}@{domain}", f"bob@{domain}"
    # Each side accepts a request and asks back (the library's defaults).
    for account in (mate, bob):
        account.roster.auto_authorize = True
        account.roster.auto_subscribe = True
    mate.send_presence_subscription(pto=bob_jid)
    if not await poll(lambda: item(mate, bob_jid)[0] == "both" and item(bob, mate_jid)[0] == "both"):
        raise SystemExit(f"no mutual subscription: {item(mate, bob_jid)} {item(bob, mate_jid)}")
    await mate.update_roster(bob_jid, name="bob", groups=["Music", "Photo"])
    await bob.update_roster(mate_jid, name=friend, groups=["Music"])
    if not await poll(lambda: item(mate, bob_jid) == ("both", ["Music", "Photo"])
                      and item(bob, mate_jid) == ("both", ["Music"])):
        raise SystemExit(f"the groups did not land: {item(mate, bob_jid)} {item(bob, mate_jid)}")
    print(f"{friend}: {item(mate, bob_jid)}\nbob: {item(bob, mate_jid)}")
    for account in (mate, bob):
        account.disconnect()
        await account.disconnected


async def regroup(server, port, cafile, domain, passwords, friend):
    # No roster request and no presence: the peers hear nothing of this
    # resource but the roster push.
    mate = Account(f"{friend}@{domain}/harness", passwords[0], cafile, False)
    await signed_in(mate, server, port)
    await mate.update_roster(f"bob@{domain}", name="bob", groups=["Photo"])
    print(f"{friend}: bob filed under Photo only")
    mate.disconnect()
    await mate.disconnected


def main():
    mode, server, port, cafile, domain = sys.argv[1:6]
    friend = sys.argv[6] if len(sys.argv) > 6 else "alice"
    passwords = [line.rstrip("\n") for line in sys.stdin.readlines()]
    work = {"befriend": befriend, "regroup": regroup}[mode]
    asyncio.run(asyncio.wait_for(work(server, int(port), cafile, domain, passwords, friend),
                                 DEADLINE_SECONDS * 3))


if __name__ == "__main__":
    main()
