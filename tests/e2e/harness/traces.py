"""What the harness reads in a runner's DEBUG log."""

import re

# "<date> <time> <zone> LEVEL TId THREAD message [file:line]"
_LINE = re.compile(r"^\S+ \S+ \S+ (\w+) TId (\S+) (.*)$")
_CREATING = re.compile(r"Creating Http(Daap|Dpap)Server on port")
_LISTENING = re.compile(r"HttpServer listening on [\d.]+:(\d+)")
_CREATED = re.compile(r"Http(Daap|Dpap)Server <(.*)> created")
_GOING = re.compile(r"Http(Daap|Dpap)Server <(.*)> starts shutdown")
# "... listening on port N" or, when it could not have the port it had
# before, "... changing port from M to N".
_DEVICE = re.compile(r"UPnP Device <(.*)> created - (?:listening on|changing) port (?:from -?\d+ to )?(\d+)\b")


def friend_servers(log):
    """{("Daap"|"Dpap", friend's server name): port} of the per-friend
    servers the log tells are there: each server says it is being created,
    then (on the same thread) on which port it listens, then its name; a
    server that starts its shutdown is gone."""
    pending = {}
    listening = {}
    servers = {}
    for line in log.splitlines():
        match = _LINE.match(line)
        if not match:
            continue
        thread, message = match.group(2), match.group(3)
        created = _CREATING.search(message)
        if created:
            pending[thread] = created.group(1)
            listening.pop(thread, None)
            continue
        port = _LISTENING.search(message)
        if port and thread in pending:
            listening[thread] = int(port.group(1))
            continue
        going = _GOING.search(message)
        if going:
            servers.pop((going.group(1), going.group(2)), None)
            continue
        named = _CREATED.search(message)
        if named and pending.get(thread) == named.group(1) and thread in listening:
            servers[(named.group(1), named.group(2))] = listening.pop(thread)
            pending.pop(thread)
    return servers


def friend_server_port(log, kind, friend):
    """The port of the latest `kind` server whose name starts with `friend`."""
    found = [port for (k, name), port in friend_servers(log).items()
             if k == kind and name.startswith(friend)]
    return found[-1] if found else None


def friend_device_port(log, friend):
    """The port of the latest media-server device whose name starts with
    `friend`, as its creation traced it."""
    found = None
    for line in log.splitlines():
        match = _LINE.match(line)
        device = _DEVICE.search(match.group(3)) if match else None
        if device and device.group(1).startswith(friend):
            found = int(device.group(2))
    return found


def requests_for(log, path):
    """How many times the serving side traced a request for the file `path`."""
    return log.count(f"Receive request for <{path}>")
