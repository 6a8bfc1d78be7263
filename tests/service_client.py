"""The client side of the service's protocol, written from the protocol's description, for the
end-to-end tests that talk to TezDaemon."""
import struct
import time


def time_stamp():
    return time.ctime()[4:19]


def request_bytes(flags, payload, nul=True):
    """The request, ended by its end mark (the NUL) unless `nul` is false: the service takes a
    request without one as whole only once the client has paused for its quiet time."""
    if isinstance(payload, str):
        payload = payload.encode()
    return b"<%d>" % flags + time_stamp().encode() + b":" + payload + (b"\0" if nul else b"")


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_message(sock):
    """One reply message: (status byte, flags, cured length, text) or None at the end."""
    word = recv_exact(sock, 2)
    if word is None:
        return None
    status, flags = word[0], word[1]
    cured = None
    text = b""
    if flags & 2:
        raw = recv_exact(sock, 4)
        if raw is None:
            return None
        cured = struct.unpack("<I", raw)[0]
    if flags & 1:
        raw = recv_exact(sock, 4)
        if raw is None:
            return None
        length = struct.unpack("<I", raw)[0]
        text = recv_exact(sock, length) if length else b""
        if text is None:
            return None
    return status, flags, cured, text
