#!/usr/bin/env python3
"""User-search component (XEP-0055) for the account tests.

Connects to the XMPP server's component port (XEP-0114) as the JID given on
the command line, the secret read from standard input. It answers a search
form's "user" field from the accounts file in the state folder (one
"name<TAB>email<TAB>full name" a line), matching names without regard to
case as a directory would. The folder's "mode" file (read at each query)
selects the answer: "form" (data-form results, the default), "fields" (the
older list of items), "error" (service-unavailable), "nojid" (data-form
items without their "jid" field), "two" (every account twice) or "notice"
(a chat message from the component's own address to the asker, then the
data-form results). Each query
is appended to "queries.log"; "ready" is written once the component is
connected.
"""

import os
import sys
import xml.etree.ElementTree as ET

from slixmpp import ComponentXMPP
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

SEARCH = "jabber:iq:search"
DATA = "jabber:x:data"


def read(folder, name, default=""):
    try:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            return f.read().strip()
    except FileNotFoundError:
        return default


class SearchComponent(ComponentXMPP):
    def __init__(self, jid, secret, port, folder, domain):
        super().__init__(jid, secret, "127.0.0.1", port)
        self.folder = folder
        self.domain = domain
        self.register_handler(Callback(
            "search", MatchXPath("{jabber:component:accept}iq/{%s}query" % SEARCH),
            self.on_search))
        self.add_event_handler("session_start", self.on_start)

    def on_start(self, _event):
        with open(os.path.join(self.folder, "ready"), "w", encoding="utf-8") as f:
            f.write("ready\n")

    def accounts(self):
        rows = []
        for line in read(self.folder, "accounts").splitlines():
            parts = line.split("\t")
            if len(parts) == 3:
                rows.append(parts)
        return rows

    def on_search(self, iq):
        if iq["type"] != "set":
            return
        query = iq.xml.find("{%s}query" % SEARCH)
        wanted = ""
        for field in query.iter("{%s}field" % DATA):
            if field.get("var") == "user":
                value = field.find("{%s}value" % DATA)
                wanted = value.text or "" if value is not None else ""
        with open(os.path.join(self.folder, "queries.log"), "a", encoding="utf-8") as f:
            f.write(wanted + "\n")
        mode = read(self.folder, "mode", "form")
        if mode == "notice":
            self.send_message(mto=iq["from"], mfrom=self.boundjid.bare,
                              mbody="component notice", mtype="chat")
        found = [a for a in self.accounts() if wanted and a[0].lower() == wanted.lower()]
        if mode == "two":
            found = found * 2
        reply = iq.reply(clear=True)
        if mode == "error":
            reply["type"] = "error"
            error = ET.SubElement(reply.xml, "error", {"type": "cancel"})
            ET.SubElement(error, "{urn:ietf:params:xml:ns:xmpp-stanzas}service-unavailable")
            reply.send()
            return
        result = ET.SubElement(reply.xml, "{%s}query" % SEARCH)
        if mode == "fields":
            for name, email, full in found:
                item = ET.SubElement(result, "{%s}item" % SEARCH,
                                     {"jid": "%s@%s" % (name, self.domain)})
                ET.SubElement(item, "{%s}first" % SEARCH).text = full
                ET.SubElement(item, "{%s}email" % SEARCH).text = email
            reply.send()
            return
        form = ET.SubElement(result, "{%s}x" % DATA, {"type": "result"})
        hidden = ET.SubElement(form, "{%s}field" % DATA, {"type": "hidden", "var": "FORM_TYPE"})
        ET.SubElement(hidden, "{%s}value" % DATA).text = SEARCH
        reported = ET.SubElement(form, "{%s}reported" % DATA)
        for var in ("jid", "fn", "email"):
            ET.SubElement(reported, "{%s}field" % DATA, {"var": var})
        for name, email, full in found:
            item = ET.SubElement(form, "{%s}item" % DATA)
            values = [("fn", full), ("email", email)]
            if mode != "nojid":
                values.insert(0, ("jid", "%s@%s" % (name, self.domain)))
            for var, text in values:
                field = ET.SubElement(item, "{%s}field" % DATA, {"var": var})
                ET.SubElement(field, "{%s}value" % DATA).text = text
        reply.send()


def main():
    jid, port, folder, domain = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    secret = sys.stdin.readline().strip()
    component = SearchComponent(jid, secret, port, folder, domain)
    component.connect()
    component.loop.run_until_complete(component.disconnected)


if __name__ == "__main__":
    main()
