#!/usr/bin/env python3
"""A DAAP player's first look at a server, timed: "/login", its first
"/update", and the songs of that revision with the fields a desktop player
asks for, on one keep-alive connection.

    daap_first_look.py HOST PORT

Prints one JSON object: the revision the first "/update" gave ("revision"),
the listing's songs ("songs", its records) and total ("total", mtco), the
songs carrying each field asked for ("with_field"), and the listing's time
to its first body byte and whole ("first_byte_ms", "whole_ms")."""

import http.client
import json
import sys
import time

# The fields a desktop player asks for in its song listing.
FIELDS = ("dmap.itemkind,dmap.itemid,dmap.itemname,dmap.persistentid,daap.songalbum,daap.songartist,"
          "daap.songalbumartist,daap.songbitrate,daap.songcompilation,daap.songcomposer,daap.songdateadded,"
          "daap.songdatemodified,daap.songdisccount,daap.songdiscnumber,daap.songformat,daap.songgenre,"
          "daap.songsamplerate,daap.songsize,daap.songtime,daap.songtrackcount,daap.songtracknumber,"
          "daap.songyear,daap.songdatakind")
# The field codes of FIELDS as they appear in each record.
CODES = {b"mikd", b"miid", b"minm", b"mper", b"asal", b"asar", b"asaa", b"asbr", b"asco", b"ascp", b"asda",
         b"asdm", b"asdc", b"asdn", b"asfm", b"asgn", b"assr", b"assz", b"astm", b"astc", b"astn", b"asyr",
         b"asdk"}


def elements(data):
    """The (code, body) pairs of one level of a DMAP message."""
    at = 0
    while at + 8 <= len(data):
        code, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "big")
        yield code, data[at + 8:at + 8 + size]
        at += 8 + size


def find(data, path):
    """The body of the first element along `path` (codes), or None."""
    for code, body in elements(data):
        if code == path[0]:
            return body if len(path) == 1 else find(body, path[1:])
    return None


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    connection = http.client.HTTPConnection(host, port, timeout=120)
    headers = {"Client-DAAP-Version": "3.0", "User-Agent": "VLC/3.0.18 LibVLC/3.0.18"}

    def get(path):
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read()

    status, body = get("/login")
    if status != 200:
        raise SystemExit(f"/login: {status}")
    session = int.from_bytes(find(body, [b"mlog", b"mlid"]), "big")
    status, body = get(f"/update?session-id={session}&revision-number=1")
    revision = int.from_bytes(find(body, [b"mupd", b"musr"]), "big")

    start = time.monotonic()
    connection.request("GET", f"/databases/1/items?session-id={session}&revision-number={revision}"
                              f"&delta=0&type=music&meta={FIELDS}", headers=headers)
    answer = connection.getresponse()
    first = answer.read(1)
    first_byte = time.monotonic() - start
    body = first + answer.read()
    whole = time.monotonic() - start
    listing = find(body, [b"adbs", b"mlcl"]) or b""
    songs, with_field = 0, {code.decode(): 0 for code in CODES}
    for code, record in elements(listing):
        if code != b"mlit":
            continue
        songs += 1
        for field, _ in elements(record):
            if field in CODES:
                with_field[field.decode()] += 1
    total = find(body, [b"adbs", b"mtco"])
    print(json.dumps({"status": answer.status, "revision": revision, "songs": songs,
                      "total": int.from_bytes(total, "big") if total else None, "with_field": with_field,
                      "first_byte_ms": first_byte * 1000, "whole_ms": whole * 1000}))


if __name__ == "__main__":
    main()
