#!/usr/bin/python3
"""Prints what the mail client's tests compare of a captured message, one
"key=value" line each; texts and bytes as hexadecimal, so nothing is lost.

usage: email_summary.py FILE
"""
import email
import email.policy
import sys

# From bytes: reading from a file would turn CR LF into LF on the way.
with open(sys.argv[1], "rb") as f:
    message = email.message_from_bytes(f.read(), policy=email.policy.default)


def structure(part):
    if not part.is_multipart():
        return part.get_content_type()
    children = ",".join(structure(child) for child in part.iter_parts())
    return f"{part.get_content_type()}({part.get_boundary()})[{children}]"


def hexed(text):
    return text.encode("utf-8").hex()


for header in ("X-Envelope-From", "X-Envelope-To", "X-Auth-User", "From", "To"):
    print(f"{header}={message[header]}")
if message["Reply-To"] is not None:
    print(f"Reply-To={message['Reply-To']}")
print(f"Subject={hexed(str(message['Subject']))}")
print(f"structure={structure(message)}")
for part in message.walk():
    if part.is_multipart():
        continue
    data = part.get_payload(decode=True)
    if part.get_content_disposition() == "attachment":
        name = part["Content-Type"].params.get("name", "")
        print(f"attachment={hexed(part.get_filename())}:{hexed(name)}:{data.hex()}")
    else:
        print(f"{part.get_content_type()}={data.hex()}")
print(f"defects={sum(len(part.defects) for part in message.walk())}")
