#!/usr/bin/env python3
"""Sends one directed presence for the account tests, then leaves.

Arguments: the account's JID, the server's port on 127.0.0.1, the CA file
that signed the server's certificate, the recipient's full JID, the "show"
value ("" for plain available, else "away", "dnd", ...) and the XML of one
extension element to carry. The password is read from standard input.
Exits 0 once the presence was handed to the server, 1 when the session
could not be opened.
"""

import sys
import xml.etree.ElementTree as ET

from slixmpp import ClientXMPP


class Sender(ClientXMPP):
    def __init__(self, jid, password, cafile, to, show, extension):
        super().__init__(jid, password)
        self.ca_certs = cafile
        self.to = to
        self.show = show
        self.extension = extension
        self.sent = False
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("failed_auth", lambda _e: self.disconnect())

    async def on_start(self, _event):
        presence = self.make_presence(pto=self.to, pshow=self.show or None)
        presence.xml.append(ET.fromstring(self.extension))
        presence.send()
        self.sent = True
        self.disconnect()


def main():
    jid, port, cafile, to, show, extension = sys.argv[1:7]
    password = sys.stdin.readline().strip()
    sender = Sender(jid, password, cafile, to, show, extension)
    sender.connect(("127.0.0.1", int(port)))
    sender.loop.run_until_complete(sender.disconnected)
    sys.exit(0 if sender.sent else 1)


if __name__ == "__main__":
    main()
