#!/usr/bin/env python3
"""Prints an account's own vCard for the desktop's XMPP tests, then leaves.

Arguments: the account's JID, the server's port on 127.0.0.1 and the CA file
that signed the server's certificate. The password is read from standard
input. Prints the full name and the e-mail addresses, one a line, as
"FN <text>" and "EMAIL <text>"; exits 0 once the vCard was read, 1 when the
session could not be opened or the vCard not read.
"""

import sys

from slixmpp import ClientXMPP

NS = "{vcard-temp}"


class Reader(ClientXMPP):
    def __init__(self, jid, password, cafile):
        super().__init__(jid, password)
        self.ca_certs = cafile
        self.lines = None
        self.register_plugin("xep_0054")
        self.add_event_handler("session_start", self.on_start)
        self.add_event_handler("failed_auth", lambda _e: self.disconnect())

    async def on_start(self, _event):
        try:
            result = await self["xep_0054"].get_vcard(self.boundjid.bare, local=False, timeout=30)
            card = result.xml.find(NS + "vCard")
            lines = []
            if card is not None:
                name = card.find(NS + "FN")
                if name is not None:
                    lines.append("FN " + (name.text or ""))
                for email in card.findall(NS + "EMAIL"):
                    userid = email.find(NS + "USERID")
                    if userid is not None:
                        lines.append("EMAIL " + (userid.text or ""))
            self.lines = lines
        finally:
            self.disconnect()


def main():
    jid, port, cafile = sys.argv[1:4]
    password = sys.stdin.readline().strip()
    reader = Reader(jid, password, cafile)
    reader.connect(("127.0.0.1", int(port)))
    reader.loop.run_until_complete(reader.disconnected)
    if reader.lines is None:
        sys.exit(1)
    for line in reader.lines:
        print(line)
    sys.exit(0)


if __name__ == "__main__":
    main()
