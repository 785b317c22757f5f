#!/usr/bin/python3
"""Mail server for the mail client's tests, on 127.0.0.1 only.

AUTH LOGIN is required; TLS comes either from STARTTLS ("starttls") or from
the first byte ("implicit"). Every accepted message is written, with its
envelope and the authenticated user in front, to OUTDIR/<n>.eml.
The account is read from CREDENTIALS (user name line, password line), so no
password appears on a command line.

usage: smtp_test_server.py PORT CERT KEY OUTDIR CREDENTIALS starttls|implicit|plain

"plain" offers no TLS at all (a server a client must refuse).
"""
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, cert, key, outdir, credentials, mode = sys.argv[1:7]
with open(credentials, "rb") as f:
    user, password = f.read().split(b"\n")[:2]
os.makedirs(outdir, exist_ok=True)


class SaveHandler:
    def __init__(self):
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(outdir, f"{self.count}.eml")
        with open(path + ".part", "wb") as f:
            f.write(f"X-Envelope-From: {envelope.mail_from}\r\n".encode())
            f.write(f"X-Envelope-To: {', '.join(envelope.rcpt_tos)}\r\n".encode())
            login = session.auth_data.login.decode() if session.auth_data else "-"
            f.write(f"X-Auth-User: {login}\r\n".encode())
            f.write(envelope.original_content)
        os.rename(path + ".part", path)  # complete before the client hears 250
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login == user and auth_data.password == password)
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
common = dict(hostname="127.0.0.1", port=int(port), server_hostname="halvane.test",
              authenticator=authenticator, auth_required=True, decode_data=False)
if mode == "starttls":
    controller = Controller(SaveHandler(), tls_context=context, require_starttls=True,
                            auth_require_tls=True, **common)
elif mode == "plain":
    controller = Controller(SaveHandler(), auth_require_tls=False, **common)
else:
    # The whole session is TLS already; aiosmtpd only knows STARTTLS as "TLS".
    controller = Controller(SaveHandler(), ssl_context=context, auth_require_tls=False,
                            **common)
controller.start()
print(f"SMTP ({mode}) ready on 127.0.0.1:{port}", flush=True)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
stop.wait()
controller.stop()
