#!/usr/bin/env python3
"""Loopback SMTP server for the mail tests: implicit TLS from the first byte, one test account,
every accepted message recorded as a parsed JSON file (and its raw bytes) in a folder.

Prints the port on its first output line once it listens; runs until killed."""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult


class Recorder:
    def __init__(self, folder, refuse, raw_only):
        self.folder = folder
        self.refuse = refuse
        self.raw_only = raw_only
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse == "rcpt":
            return "550 5.1.1 Recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse == "data":
            return "554 5.7.1 Message refused"
        self.count += 1
        name = os.path.join(self.folder, "mail-%03d" % self.count)
        with open(name + ".eml", "wb") as f:
            f.write(envelope.original_content)
        if self.raw_only:
            return "250 OK"
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        record = {
            "login": getattr(session, "login_name", ""),
            "mechanism": getattr(session, "mechanism", ""),
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "subject": str(message["Subject"] or ""),
            "from": str(message["From"] or ""),
            "to": str(message["To"] or ""),
            "text": [],
            "attachments": [],
        }
        for part in message.walk():
            if part.is_multipart():
                continue
            if part.get_content_disposition() == "attachment":
                record["attachments"].append({
                    "filename": part.get_filename() or "",
                    "content_type": part.get_content_type(),
                    "data": base64.b64encode(part.get_payload(decode=True)).decode(),
                })
            else:
                record["text"].append(part.get_content())
        # Written under a temporary name first, so a reader never sees half a record.
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.replace(name + ".tmp", name + ".json")
        return "250 OK"


class FloodingSMTP(SMTP):
    """Answers AUTH with a reply that does not end: "lines" streams continuation lines as fast
    as the client takes them, "slow" one every 50 ms, "line" one line that never ends. Stops
    when the client hangs up, after 32 MB or after 60 s, then ends the reply."""

    def __init__(self, handler, flood, **kwargs):
        super().__init__(handler, **kwargs)
        self.flood = flood

    async def smtp_AUTH(self, arg):
        loop = asyncio.get_running_loop()
        stop = loop.time() + 60
        sent, count = 0, 0
        if self.flood == "line":
            self._writer.write(b"250-")
        while sent < 32 * 1024 * 1024 and loop.time() < stop:
            if self._writer.transport.is_closing():
                return
            if self.flood == "line":
                chunk = b"x" * 65536
            elif self.flood == "slow":
                chunk = b"250-streamed line %d\r\n" % count
                await asyncio.sleep(0.05)
            else:
                # Whole blocks of lines, so the client always finds more waiting.
                chunk = b"".join(b"250-streamed line %d\r\n" % (count + i) for i in range(1024))
            count += chunk.count(b"\n")
            self._writer.write(chunk)
            sent += len(chunk)
            try:
                await self._writer.drain()
            except (ConnectionError, OSError):
                return
        if self.flood == "line":
            self._writer.write(b"\r\n")
        await self.push("250 end of the stream")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--login-only", action="store_true", help="offer AUTH LOGIN alone")
    parser.add_argument("--refuse", choices=["", "rcpt", "data"], default="")
    parser.add_argument("--raw-only", action="store_true", help="keep the raw mail, skip parsing")
    parser.add_argument("--flood", choices=["", "lines", "slow", "line"], default="",
                        help="answer AUTH with a reply without end")
    args = parser.parse_args()

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == args.user and auth_data.password.decode() == args.password)
        if ok:
            session.login_name = auth_data.login.decode()
            session.mechanism = mechanism
        return AuthResult(success=ok, handled=False)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    recorder = Recorder(args.folder, args.refuse, args.raw_only)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        options = dict(hostname="orvane-test", authenticator=authenticate,
                       auth_required=True, auth_require_tls=False,
                       auth_exclude_mechanism=["PLAIN"] if args.login_only else None,
                       data_size_limit=64 * 1024 * 1024, loop=loop)
        if args.flood:
            return FloodingSMTP(recorder, args.flood, **options)
        return SMTP(recorder, **options)

    server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0, ssl=context))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
