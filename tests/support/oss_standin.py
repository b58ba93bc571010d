#!/usr/bin/python3
"""Object storage stand-in for the update tests and benchmarks.

Speaks the part of the storage service's HTTP interface the update uses, on
loopback: header-signed requests (HMAC-SHA1 over the canonical request),
bucket listings with prefix, delimiter, marker and max-keys as XML, and object
downloads with their entity tag (MD5, upper-case hex, quoted) and CRC-64 header.
Addresses are path-style: /<bucket>/<key>.

Objects are files under ROOT/<bucket>/, each named by its key percent-encoded
whole (so "Ostrel/" and "Ostrel/a/b" are plain files); an object's last-modified
time is the file's modification time.

Uploads (PUT) are taken in one piece only, from keys given with --writer; a
Content-MD5 header is checked; the answer carries the entity tag (MD5) as the
listing does. A multipart upload is refused.

A faults file (JSON, read on every request) makes single objects misbehave:
  {"<key>": "cut" | "badcrc" | "nocrc" | "corrupt" | "slow" | "nolength"}
cut: the full length is announced but the connection closes half-way;
badcrc: the CRC-64 header is off by one; nocrc: no CRC-64 header;
corrupt: one byte of the body is changed on the way and no CRC-64 header
tells (the entity tag stays that of the stored object); slow: the body
comes 4 KiB every 100 ms; nolength: no length is announced and the end of
the body is the end of the connection.

Prints "listening on http://127.0.0.1:PORT" when ready.
"""
import argparse
import base64
import ctypes
import ctypes.util
import email.utils
import hashlib
import hmac
import json
import os
import socket
import sys
import tempfile
import time
import urllib.parse
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

# CRC-64 (ECMA-182, reflected) from the compression library the system ships,
# chained over chunks: crc = lzma_crc64(chunk, len, crc).
_lzma = ctypes.CDLL(ctypes.util.find_library("lzma") or "liblzma.so.5")
_lzma.lzma_crc64.restype = ctypes.c_uint64
_lzma.lzma_crc64.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]

_digests = {}


def digests(path):
    st = os.stat(path)
    k = (path, st.st_mtime_ns, st.st_size)
    if k not in _digests:
        md5 = hashlib.md5()
        crc = 0
        with open(path, "rb") as f:
            while True:
                b = f.read(1 << 20)
                if not b:
                    break
                md5.update(b)
                crc = _lzma.lzma_crc64(b, len(b), crc)
        _digests[k] = (md5.hexdigest().upper(), crc)
    return _digests[k]


def iso(ts):
    return datetime.fromtimestamp(ts, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (int(ts * 1000) % 1000)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StandIn"

    def log_message(self, fmt, *args):
        pass

    # --- answers

    def send_error_doc(self, status, code, message):
        body = (
            '<?xml version="1.0" encoding="UTF-8"?>\n<Error>\n'
            f"  <Code>{escape(code)}</Code>\n  <Message>{escape(message)}</Message>\n"
            "  <RequestId>0000000000000000</RequestId>\n</Error>\n"
        ).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def authorised(self, resource, write=False):
        auth = self.headers.get("Authorization", "")
        date = self.headers.get("Date", "")
        if not auth.startswith("OSS ") or ":" not in auth:
            self.send_error_doc(403, "AccessDenied", "AccessDenied")
            return False
        if not date:
            self.send_error_doc(403, "AccessDenied", "Date header is missing")
            return False
        try:
            when = email.utils.parsedate_to_datetime(date).timestamp()
        except (TypeError, ValueError):
            self.send_error_doc(403, "AccessDenied", "Date header is malformed")
            return False
        if abs(when - time.time()) > 900:
            self.send_error_doc(403, "RequestTimeTooSkewed", "The difference between the request time and the current time is too large.")
            return False
        key_id, _, sig = auth[4:].partition(":")
        secret = self.server.keys.get(key_id)
        if secret is None:
            self.send_error_doc(403, "InvalidAccessKeyId", "The OSS Access Key Id you provided does not exist in our records.")
            return False
        oss_headers = sorted(
            (k.lower(), v.strip()) for k, v in self.headers.items() if k.lower().startswith("x-oss-")
        )
        canon = "".join(f"{k}:{v}\n" for k, v in oss_headers)
        to_sign = "\n".join([
            self.command,
            self.headers.get("Content-MD5", ""),
            self.headers.get("Content-Type", ""),
            date,
            canon + resource,
        ])
        want = base64.b64encode(hmac.new(secret.encode(), to_sign.encode(), hashlib.sha1).digest()).decode()
        if not hmac.compare_digest(want, sig):
            self.send_error_doc(403, "SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided.")
            return False
        if write and key_id not in self.server.writers:
            self.send_error_doc(403, "AccessDenied", "You have no right to access this object because of bucket acl.")
            return False
        return True

    def faults(self):
        path = self.server.faults_file
        if not path or not os.path.exists(path):
            return {}
        with open(path) as f:
            return json.load(f)

    # --- requests

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        raw_path = url.path
        parts = raw_path.lstrip("/").split("/", 1)
        bucket = urllib.parse.unquote(parts[0])
        key = urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
        if not bucket:
            self.send_error_doc(400, "InvalidArgument", "no bucket")
            return
        if not self.authorised(f"/{bucket}/{key}"):
            return
        bdir = os.path.join(self.server.root, bucket)
        if not os.path.isdir(bdir):
            self.send_error_doc(404, "NoSuchBucket", "The specified bucket does not exist.")
            return
        if key == "":
            self.list_bucket(bucket, bdir, urllib.parse.parse_qs(url.query, keep_blank_values=True))
        else:
            self.get_object(bdir, key)

    def do_PUT(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.lstrip("/").split("/", 1)
        bucket = urllib.parse.unquote(parts[0])
        key = urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
        if not bucket or not key:
            self.send_error_doc(400, "InvalidArgument", "no bucket or key")
            return
        if url.query:
            # uploads, partNumber, append: the release goes up in one piece.
            self.send_error_doc(400, "NotImplemented", "Only whole-object uploads are accepted here.")
            return
        length = self.headers.get("Content-Length")
        if length is None:
            self.send_error_doc(411, "MissingContentLength", "You must provide the Content-Length HTTP header.")
            return
        body = self.rfile.read(int(length))
        if not self.authorised(f"/{bucket}/{key}", write=True):
            return
        bdir = os.path.join(self.server.root, bucket)
        if not os.path.isdir(bdir):
            self.send_error_doc(404, "NoSuchBucket", "The specified bucket does not exist.")
            return
        md5 = hashlib.md5(body)
        sent = self.headers.get("Content-MD5")
        if sent is not None and sent != base64.b64encode(md5.digest()).decode():
            self.send_error_doc(400, "InvalidDigest", "The Content-MD5 you specified was invalid.")
            return
        p = os.path.join(bdir, urllib.parse.quote(key, safe=""))
        # Written beside the buckets, so that a listing never shows a half object.
        fd, tmp = tempfile.mkstemp(prefix=".upload-", dir=self.server.root)
        with os.fdopen(fd, "wb") as f:
            f.write(body)
        os.replace(tmp, p)
        self.send_response(200)
        self.send_header("ETag", f'"{md5.hexdigest().upper()}"')
        self.send_header("Content-Length", "0")
        self.end_headers()

    def list_bucket(self, bucket, bdir, q):
        prefix = q.get("prefix", [""])[0]
        delimiter = q.get("delimiter", [""])[0]
        marker = q.get("marker", [""])[0]
        try:
            max_keys = int(q.get("max-keys", ["100"])[0])
        except ValueError:
            self.send_error_doc(400, "InvalidArgument", "max-keys")
            return
        max_keys = max(0, min(max_keys, 1000))
        keys = sorted(urllib.parse.unquote(n) for n in os.listdir(bdir))
        contents, prefixes = [], []
        truncated, next_marker = False, ""
        for k in keys:
            if not k.startswith(prefix) or (marker and k <= marker):
                continue
            rest = k[len(prefix):]
            entry = None
            if delimiter and delimiter in rest:
                cp = prefix + rest[: rest.index(delimiter) + len(delimiter)]
                if prefixes and prefixes[-1] == cp:
                    continue
                entry = ("p", cp)
            else:
                entry = ("o", k)
            if len(contents) + len(prefixes) >= max_keys:
                truncated = True
                break
            next_marker = entry[1]
            (prefixes if entry[0] == "p" else contents).append(entry[1])
        out = ['<?xml version="1.0" encoding="UTF-8"?>', "<ListBucketResult>",
               f"<Name>{escape(bucket)}</Name>", f"<Prefix>{escape(prefix)}</Prefix>",
               f"<Marker>{escape(marker)}</Marker>", f"<MaxKeys>{max_keys}</MaxKeys>",
               f"<Delimiter>{escape(delimiter)}</Delimiter>",
               f"<IsTruncated>{'true' if truncated else 'false'}</IsTruncated>"]
        if truncated:
            out.append(f"<NextMarker>{escape(next_marker)}</NextMarker>")
        for k in contents:
            p = os.path.join(bdir, urllib.parse.quote(k, safe=""))
            st = os.stat(p)
            md5, _ = digests(p)
            out.append(
                "<Contents>"
                f"<Key>{escape(k)}</Key><LastModified>{iso(st.st_mtime)}</LastModified>"
                f"<ETag>&quot;{md5}&quot;</ETag><Type>Normal</Type><Size>{st.st_size}</Size>"
                "<StorageClass>Standard</StorageClass>"
                "<Owner><ID>1</ID><DisplayName>1</DisplayName></Owner>"
                "</Contents>"
            )
        for p in prefixes:
            out.append(f"<CommonPrefixes><Prefix>{escape(p)}</Prefix></CommonPrefixes>")
        out.append("</ListBucketResult>")
        body = "\n".join(out).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def get_object(self, bdir, key):
        p = os.path.join(bdir, urllib.parse.quote(key, safe=""))
        if not os.path.isfile(p):
            self.send_error_doc(404, "NoSuchKey", "The specified key does not exist.")
            return
        fault = self.faults().get(key, "")
        st = os.stat(p)
        md5, crc = digests(p)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if fault == "nolength":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(st.st_size))
        self.send_header("ETag", f'"{md5}"')
        self.send_header("Last-Modified", email.utils.formatdate(st.st_mtime, usegmt=True))
        if fault == "badcrc":
            crc = (crc + 1) % (1 << 64)
        if fault not in ("nocrc", "corrupt"):
            self.send_header("x-oss-hash-crc64ecma", str(crc))
        self.end_headers()
        with open(p, "rb") as f:
            if fault == "corrupt":
                data = bytearray(f.read())
                if data:
                    data[len(data) // 2] ^= 0x01
                self.wfile.write(bytes(data))
                self.wfile.flush()
                return
            if fault == "cut":
                self.wfile.write(f.read(st.st_size // 2))
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if fault == "slow":
                try:
                    while True:
                        b = f.read(4096)
                        if not b:
                            break
                        self.wfile.write(b)
                        self.wfile.flush()
                        time.sleep(0.1)
                except OSError:
                    pass  # the client gave up
                return
            self.wfile.flush()
            if st.st_size:
                self.connection.sendfile(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--key", action="append", default=[], help="ID:SECRET")
    ap.add_argument("--writer", action="append", default=[], help="ID:SECRET of a key that may upload")
    ap.add_argument("--faults", default="")
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    srv = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    srv.daemon_threads = True
    srv.root = a.root
    srv.keys = dict(k.split(":", 1) for k in a.key + a.writer)
    srv.writers = {k.split(":", 1)[0] for k in a.writer}
    srv.faults_file = a.faults
    print(f"listening on http://127.0.0.1:{srv.server_address[1]}", flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
