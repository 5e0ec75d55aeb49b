"""A minimal websocket client over the standard library (handshake, masked text frames,
unmasked server frames), for the GUI server tests."""

import base64
import os
import socket
import struct

from slowdown import scaled


class HandshakeRefused(Exception):
    def __init__(self, status_line, head):
        super().__init__(status_line)
        self.status_line = status_line
        self.head = head


def http_get(port, path, headers=None, method="GET", timeout=10):
    """One request on a fresh connection; returns (status, headers dict, body bytes). `timeout`
    is the plain build's limit, scaled."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=scaled(timeout))
    try:
        lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close"]
        lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    finally:
        sock.close()
    head, _, body = data.partition(b"\r\n\r\n")
    status_line, *header_lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in header_lines:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return int(status_line.split()[1]), fields, body


class WebSocket:
    def __init__(self, port, path="/ws", origin=None, host=None, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=scaled(timeout))
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if origin is not None:
            lines.append(f"Origin: {origin}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        self.buffer = b""
        self.parts = []
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        status_line = head.decode("latin-1").split("\r\n")[0]
        if " 101 " not in status_line + " ":
            self.sock.close()
            raise HandshakeRefused(status_line, head)

    def _frame(self):
        """(fin, opcode, payload) of the next whole frame; nothing is consumed until it is whole,
        so a time-out leaves the stream intact."""
        while True:
            buf = self.buffer
            if len(buf) >= 2:
                length, at = buf[1] & 0x7F, 2
                if length == 126 and len(buf) >= 4:
                    length, at = struct.unpack("!H", buf[2:4])[0], 4
                elif length == 127 and len(buf) >= 10:
                    length, at = struct.unpack("!Q", buf[2:10])[0], 10
                if (buf[1] & 0x7F) < 126 or at > 2:
                    if len(buf) >= at + length:
                        self.buffer = buf[at + length:]
                        return buf[0] & 0x80, buf[0] & 0x0F, buf[at:at + length]
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk

    def recv(self, timeout=None):
        """The next text message (fragments joined); socket.timeout when none arrives within
        `timeout` (the plain build's limit, scaled; None waits for good)."""
        self.sock.settimeout(None if timeout is None else scaled(timeout))
        while True:
            fin, opcode, payload = self._frame()
            if opcode == 8:
                raise ConnectionError("closed by server")
            if opcode == 9:
                self._send(0xA, payload)
                continue
            if opcode in (0, 1):
                self.parts.append(payload)
                if fin:
                    message, self.parts = b"".join(self.parts).decode("utf-8"), []
                    return message

    def _send(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send(self, text):
        self._send(1, text.encode("utf-8"))

    def close(self):
        try:
            self._send(8, b"")
        except OSError:
            pass
        self.sock.close()
