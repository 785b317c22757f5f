#!/usr/bin/env python3
"""A friend's song through the program's web API, as a browser or a player
fetches it: the friend's row in "/Browse", the song in the friend's
"All Songs" list, then "/Play/<friend id>/<song id>.<extension>"; the
bytes must equal EXPECTED-FILE (the file as the friend's side holds it).

    web_api_play.py PORT FIELD=VALUE TITLE EXPECTED-FILE OUT-FILE [SECONDS]

FIELD=VALUE picks the friend's row ("Location=Halvane Demo",
"ScreenName=alice"). Every step is tried again until it succeeds or the one
deadline (SECONDS, 300 by default) passes: the friend's catalogue and the
web API may still be on their way. The fetched song is kept in OUT-FILE.
Exit status 0 when the song came byte for byte; 1 otherwise, with the last
reason on standard error.
"""

import hashlib
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

# A player whose profile takes MP3 as stored (no conversion).
PLAYER_USER_AGENT = "VLC/3.0.18 LibVLC/3.0.18"


class Unfinished(Exception):
    """A step that did not succeed yet; tried again until the deadline."""


def fetch(url, seconds):
    request = urllib.request.Request(url, headers={"User-Agent": PLAYER_USER_AGENT})
    try:
        with urllib.request.urlopen(request, timeout=seconds) as answer:
            if answer.status != 200:
                raise Unfinished(f"{url}: status {answer.status}")
            return answer.read()
    except (urllib.error.URLError, OSError) as error:
        raise Unfinished(f"{url}: {error}") from error


def document(url, seconds):
    body = fetch(url, seconds)
    try:
        return ET.fromstring(body)
    except ET.ParseError as error:
        raise Unfinished(f"{url}: not XML ({error}): {body[:200]!r}") from error


def play_once(base, field, value, title, expected, seconds):
    peers = document(f"{base}/Browse", seconds)
    row = next((peer for peer in peers.iter("Peer") if peer.findtext(field) == value), None)
    if row is None:
        raise Unfinished(f'"/Browse" lists no friend with {field} "{value}": '
                         f"{ET.tostring(peers, encoding='unicode')[:600]}")
    peer_id = row.findtext("Id")
    if not (peer_id or "").isdigit():
        raise Unfinished(f"the friend's row has no id: {ET.tostring(row, encoding='unicode')}")
    songs = document(f"{base}/Browse/Container/All%20Songs?peerId={peer_id}", seconds)
    song = next((s for s in songs.iter("Song") if s.findtext("DisplayTitle") == title), None)
    if song is None:
        titles = [s.findtext("DisplayTitle") for s in songs.iter("Song")]
        raise Unfinished(f'friend {peer_id} lists no song "{title}": {titles}')
    song_id = song.findtext("Id")
    if not (song_id or "").isdigit():
        raise Unfinished(f"the song's row has no id: {ET.tostring(song, encoding='unicode')}")
    body = fetch(f"{base}/Play/{peer_id}/{song_id}.mp3", seconds)
    if len(body) != len(expected) or hashlib.sha256(body).digest() != hashlib.sha256(expected).digest():
        # A wrong answer is a finding, not a delay: no second try.
        raise ValueError(f"/Play/{peer_id}/{song_id}.mp3 gave {len(body)} bytes that differ from the "
                         f"{len(expected)} bytes of the friend's file")
    return body


def main():
    if len(sys.argv) not in (6, 7):
        sys.stderr.write(__doc__)
        return 2
    port, selector, title, expected_path, out_path = sys.argv[1:6]
    seconds = float(sys.argv[6]) if len(sys.argv) == 7 else 300.0
    field, equals, value = selector.partition("=")
    if not equals or not port.isdigit():
        sys.stderr.write(__doc__)
        return 2
    with open(expected_path, "rb") as handle:
        expected = handle.read()
    base = f"http://127.0.0.1:{port}"
    deadline = time.monotonic() + seconds
    reason = "no try was made"
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            sys.stderr.write(f"web_api_play: {reason}\n")
            return 1
        try:
            body = play_once(base, field, value, title, expected, max(1.0, min(left, 120.0)))
        except Unfinished as error:
            reason = str(error)
            time.sleep(min(1.0, max(0.0, deadline - time.monotonic())))
            continue
        except ValueError as error:
            sys.stderr.write(f"web_api_play: {error}\n")
            return 1
        with open(out_path, "wb") as handle:
            handle.write(body)
        print(f"played {title} from {urllib.parse.unquote(value)}: {len(body)} bytes as stored")
        return 0


if __name__ == "__main__":
    sys.exit(main())
