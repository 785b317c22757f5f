"""The services' namespace: a throw-away test CA and certificates made with
openssl, prosody with TLS and the accounts, the connection-server stand-in
with the same accounts, and stund on two addresses."""

import os

from .common import Process, read_text, run, write_text
from .network import SECOND_ADDRESS, SERVICE_ADDRESS

XMPP_DOMAIN = "halvane.test"
XMPP_PORT = 5222
CONNECTION_SERVER_PORT = 4443
STUN_PORTS = (3478, 3479)


def listening(pid, port, kind="tcp"):
    """Sockets of `pid` (in its own namespace) bound to `port`; TCP ones only
    while they listen."""
    count = 0
    for line in read_text(f"/proc/{pid}/net/{kind}").splitlines()[1:]:
        fields = line.split()
        if len(fields) < 4 or not fields[1].endswith(f":{port:04X}"):
            continue
        if kind == "udp" or fields[3] == "0A":
            count += 1
    return count


class TestPki:
    """A CA and one server certificate for the services' address (and the
    XMPP domain), EC keys, readable by their owner only."""

    def __init__(self, folder):
        self.folder = folder
        self.ca = os.path.join(folder, "ca.crt")
        self.cert = os.path.join(folder, "server.crt")
        self.key = os.path.join(folder, "server.key")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        ca_key = os.path.join(folder, "ca.key")
        run(["openssl", "req", "-x509"] + ec + [
            "-days", "2", "-keyout", ca_key, "-out", self.ca, "-subj", "/CN=Halvane E2E Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        csr = os.path.join(folder, "server.csr")
        run(["openssl", "req"] + ec + ["-keyout", self.key, "-out", csr, "-subj", "/CN=services"])
        ext = os.path.join(folder, "server.ext")
        write_text(ext, "basicConstraints=critical,CA:FALSE\n"
                        "keyUsage=critical,digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\n"
                        f"subjectAltName=DNS:{XMPP_DOMAIN},IP:{SERVICE_ADDRESS}\n")
        run(["openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", ca_key,
             "-CAcreateserial", "-days", "2", "-sha256", "-extfile", ext, "-out", self.cert])
        for path in (ca_key, self.key):
            os.chmod(path, 0o600)


class Prosody:
    def __init__(self, namespaces, pki, folder, accounts):
        self.folder = folder
        self.config = os.path.join(folder, "prosody.cfg.lua")
        os.makedirs(os.path.join(folder, "data"), mode=0o700, exist_ok=True)
        ssl = f'ssl = {{ certificate = "{pki.cert}"; key = "{pki.key}"; }}\n'
        write_text(self.config,
                   "run_as_root = true\n"
                   f'pidfile = "{folder}/prosody.pid"\n'
                   f'data_path = "{folder}/data"\n'
                   f'log = {{ debug = "{folder}/prosody.log"; error = "*stderr" }}\n'
                   f'interfaces = {{ "{SERVICE_ADDRESS}" }}\n'
                   f'local_interfaces = {{ "{SERVICE_ADDRESS}" }}\n'
                   f"c2s_ports = {{ {XMPP_PORT} }}\n"
                   "c2s_direct_tls_ports = { }\ns2s_ports = { }\nhttp_ports = { }\nhttps_ports = { }\n"
                   'modules_enabled = { "roster"; "saslauth"; "tls"; "disco"; "ping"; "version"; "vcard"; }\n'
                   'modules_disabled = { "s2s"; "http" }\n'
                   "allow_registration = false\n"
                   "c2s_require_encryption = true\n"
                   'authentication = "internal_hashed"\nstorage = "internal"\n' + ssl +
                   f'VirtualHost "{XMPP_DOMAIN}"\n  ' + ssl)
        for name, password in accounts.items():
            run(["prosodyctl", "--config", self.config, "adduser", f"{name}@{XMPP_DOMAIN}"],
                stdin_text=f"{password}\n{password}\n")
        self.process = Process(namespaces.exec_argv(namespaces.service,
                                                    ["prosody", "--config", self.config, "-F"]),
                               os.path.join(folder, "prosody.out"))
        self.process.wait_ready(lambda: listening(self.process.pid, XMPP_PORT), "prosody listens")

    def log(self):
        return self.process.log() + read_text(os.path.join(self.folder, "prosody.log"))

    def stop(self):
        self.process.stop()


class ConnectionServer:
    """The stand-in, recording every session key it hands out."""

    def __init__(self, program, namespaces, pki, folder, accounts, transport="auto"):
        """`transport`: "udp", "relay" or "auto" (the stand-in's choice by
        the peers' NAT categories)."""
        self.accounts_file = os.path.join(folder, "accounts.txt")
        self.keys_file = os.path.join(folder, "session-keys.txt")
        self.log_file = os.path.join(folder, "connection-server.log")
        for name, password in accounts.items():
            run([program, "add-account", name, "--accounts", self.accounts_file],
                stdin_text=password + "\n")
        port = str(CONNECTION_SERVER_PORT)
        self.process = Process(namespaces.exec_argv(namespaces.service, [
            program, "--listen", f"{SERVICE_ADDRESS}:{port}", "--udp-port", port,
            "--cert", pki.cert, "--key", pki.key, "--accounts", self.accounts_file,
            "--record-keys", self.keys_file, "--log-file", self.log_file, "--log-level", "debug",
            "--transport", transport]), os.path.join(folder, "connection-server.out"))
        self.process.wait_ready(lambda: listening(self.process.pid, CONNECTION_SERVER_PORT),
                                "the connection server listens")

    def log(self):
        return self.process.log() + read_text(self.log_file)

    def session_keys(self):
        return [line.strip() for line in read_text(self.keys_file).splitlines() if line.strip()]

    def stop(self):
        return self.process.stop()


class Stund:
    def __init__(self, namespaces, folder):
        self.process = Process(namespaces.exec_argv(namespaces.service, [
            "stund", "-h", SERVICE_ADDRESS, "-a", SECOND_ADDRESS,
            "-p", str(STUN_PORTS[0]), "-o", str(STUN_PORTS[1])]), os.path.join(folder, "stund.out"))
        # Two sockets on each port: one per address.
        self.process.wait_ready(
            lambda: all(listening(self.process.pid, port, "udp") >= 2 for port in STUN_PORTS),
            "stund listens on both addresses")

    def stop(self):
        self.process.stop()
