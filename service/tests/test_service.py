# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""talven serve on a real socket with a real SQLite audit store.

Codes are checked by decrypting them with openssl and reading the record's
bytes as the wire format lays them out; the audit store is read back with the
companion's `audit export`. Run: python3 test_service.py TALVEN_PROGRAM
"""
import glob
import hashlib
import http.client
import json
import os
import resource
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TALVEN = None
FACTOR = int(os.environ.get("TALVEN_TIMEOUT_FACTOR", "1") or 1)
TOKENS = {"alpha": "token-of-alpha-0123456789", "beta": "token-of-beta-9876543210", "slow": "token-of-slow-5555"}


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def decrypt(code, key_hex):
    out = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key_hex, "-iv", "0" * 32, "-nopad"],
                         input=bytes.fromhex(code), capture_output=True, check=True)
    return out.stdout


class Server:
    """One `talven serve` process in a temporary directory."""

    def __init__(self, tmp, config, extra=(), tls=None, audit=None, name="test", env=None):
        self.tmp = tmp
        self.name = name
        self.config_path = os.path.join(tmp, name + ".json")
        self.write_config(config)
        self.port_file = os.path.join(tmp, name + ".port")
        if os.path.exists(self.port_file):
            os.unlink(self.port_file)
        self.audit = audit or "sqlite:" + os.path.join(tmp, "audit.sqlite")
        args = [TALVEN, "serve", "--config", self.config_path, "-k", os.path.join(tmp, "site.key"),
                "--audit", self.audit, "--listen", "127.0.0.1:0", "--port-file", self.port_file,
                "--instance", name]
        args += ["--insecure-local"] if tls is None else tls
        self.log = open(os.path.join(tmp, name + ".log"), "ab")
        self.proc = subprocess.Popen(args + list(extra), stderr=self.log, env=env)
        deadline = time.time() + 30 * FACTOR
        while not os.path.exists(self.port_file):
            if self.proc.poll() is not None or time.time() > deadline:
                raise AssertionError("the service did not start: " + self.log_text())
            time.sleep(0.05)
        with open(self.port_file) as f:
            self.port = int(f.read())

    def write_config(self, config):
        with open(self.config_path, "w") as f:
            json.dump(config, f)

    def log_text(self):
        with open(os.path.join(self.tmp, self.name + ".log"), "rb") as f:
            return f.read().decode(errors="replace")

    def request(self, method, path, body=None, token="alpha", headers=None, ctype="application/json"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30 * FACTOR)
        h = {} if headers is None else dict(headers)
        if token is not None:
            h["Authorization"] = "Bearer " + TOKENS.get(token, token)
        if body is not None and ctype is not None:
            h["Content-Type"] = ctype
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, dict(r.getheaders()), data

    def code(self, row, token="alpha"):
        return self.request("POST", "/v1/codes", row, token=token)

    def records(self):
        out = subprocess.run([TALVEN, "audit", "export", "--audit", self.audit], capture_output=True, check=True)
        return {r["request_id"]: r for r in map(json.loads, out.stdout.decode().splitlines())}

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=30 * FACTOR)
        finally:
            self.log.close()


CONFIG = {
    "clients": [
        {"name": "alpha", "token_sha256": sha(TOKENS["alpha"]), "kinds": ["id4", "id7", "light", "access", "setkey"],
         "inspect": True, "rate": 10000},
        {"name": "beta", "token_sha256": sha(TOKENS["beta"]), "kinds": ["id7"], "rate": 10000},
        {"name": "slow", "token_sha256": sha(TOKENS["slow"]), "kinds": ["id7"], "rate": 0.01, "burst": 3},
    ],
    "limits": {"body_bytes": 4096, "batch_bytes": 1 << 20},
}


class OpenApi:
    """The OpenAPI 3.1 document read as its own oracle: every reference in it
    resolves, every schema is a valid JSON Schema (2020-12, the dialect of
    OpenAPI 3.1), and bodies are checked against the schemas it gives them."""

    def __init__(self, test, doc):
        import jsonschema
        self.jsonschema, self.test, self.doc = jsonschema, test, doc
        test.assertEqual(doc["openapi"], "3.1.0")
        test.assertTrue(doc["info"]["title"] and doc["info"]["version"])

        def refs(node):
            if isinstance(node, dict):
                for k, v in node.items():
                    yield from [v] if k == "$ref" else refs(v)
            elif isinstance(node, list):
                for v in node:
                    yield from refs(v)

        for ref in refs(doc):
            self.resolve(ref)
        for name, schema in doc["components"]["schemas"].items():
            jsonschema.Draft202012Validator.check_schema(schema)
        for path, operations in doc["paths"].items():
            for method, op in operations.items():
                test.assertIn(method, ("get", "post"), path)
                test.assertTrue(op["responses"], path)

    def resolve(self, ref):
        self.test.assertTrue(ref.startswith("#/"), ref)
        node = self.doc
        for part in ref[2:].split("/"):
            self.test.assertIn(part, node, "unresolved reference " + ref)
            node = node[part]
        return node

    def check(self, path, method, status, value):
        """Checks value against the request body's schema (status "request")
        or the answer's for that status."""
        op = self.doc["paths"][path][method]
        part = op["requestBody"] if status == "request" else op["responses"][str(status)]
        if "$ref" in part:
            part = self.resolve(part["$ref"])
        schema = dict(part["content"]["application/json"]["schema"], components=self.doc["components"])
        self.jsonschema.Draft202012Validator(schema).validate(value)


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        subprocess.run([TALVEN, "keygen", os.path.join(cls.tmp, "site.key")], check=True, capture_output=True)
        with open(os.path.join(cls.tmp, "site.key")) as f:
            cls.key = f.read().strip()
        cls.server = Server(cls.tmp, CONFIG, extra=["--max-connections-per-ip", "4000", "--max-connections", "4000"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp)

    # -- codes ----------------------------------------------------------------

    def test_every_kind_is_the_wire_record_under_the_key(self):
        # (row, expected bytes 4..47 of the plain record, from the wire format)
        def rec(ident, rtype, length, data):
            return ident + bytes([rtype, length]) + data + bytes(38 - len(data))
        ident7 = (0x00123456789ABC).to_bytes(7, "little")
        cases = [
            ({"kind": "id4", "id": 305419896}, rec((305419896).to_bytes(4, "little"), 2, 0, b"")),
            ({"kind": "id4", "id": "0xFFFFFFFF"}, rec(b"\xff\xff\xff\xff", 2, 0, b"")),
            ({"kind": "id7", "id": 0x00123456789ABC}, rec(ident7[:4], 3, 7, ident7)),
            ({"kind": "light", "mode": 3, "level": 2, "value": 500},
             rec(b"\x5a" * 4, 1, 0, bytes([3, 2]) + (500).to_bytes(2, "little"))),
            ({"kind": "light", "mode": "1", "level": 0}, rec(b"\x5a" * 4, 1, 0, bytes([1, 0]))),
            ({"kind": "access", "ident": 1053899987, "datetime1": "2028-04-12T15:00:00",
              "datetime2": "2028-06-20T19:23:00", "time1": "00:00:00", "time2": "14:30:59",
              "value1": 7, "value2": 1, "value3": 0, "value4": 4096},
             rec((1053899987).to_bytes(4, "little"), 4, 0,
                 bytes([12, 4]) + (2028).to_bytes(2, "little") + bytes([0, 0, 15, 0]) +
                 bytes([20, 6]) + (2028).to_bytes(2, "little") + bytes([0, 23, 19, 0]) +
                 bytes([0, 0, 0, 0]) + bytes([59, 30, 14, 0]) +
                 b"".join(v.to_bytes(2, "little") for v in (7, 1, 0, 4096)))),
        ]
        issued = []
        for row, want in cases:
            with self.subTest(row=row):
                status, headers, body = self.server.code(row)
                self.assertEqual(status, 200, body)
                answer = json.loads(body)
                issued.append((row, answer["code"]))
                self.assertRegex(answer["code"], "^[0-9A-F]{96}$")
                plain = decrypt(answer["code"], self.key)
                self.assertEqual(plain[:4], b"PRSQ")
                self.assertEqual(plain[4:], want)
                self.assertEqual(answer["kind"], row["kind"])
                self.assertEqual(answer["request_id"], headers["X-Request-Id"])
                record = self.server.records()[answer["request_id"]]
                self.assertTrue(record["issued"])
                self.assertEqual(record["client"], "alpha")
                self.assertEqual(record["code_sha256"], sha(answer["code"]))
                self.assertEqual(record["key_fingerprint"], answer["key_fingerprint"])
                self.assertNotIn(answer["code"], json.dumps(record))
        # The companion's batch makes the same code of each row, and its
        # verify reads every one back through the device decoder.
        p = lambda n: os.path.join(self.tmp, n)
        with open(p("kinds.jsonl"), "w") as f:
            f.writelines(json.dumps(row) + "\n" for row, _ in issued)
        with open(p("kinds-served.jsonl"), "w") as f:
            f.writelines(json.dumps(dict(row, code=code)) + "\n" for row, code in issued)
        subprocess.run([TALVEN, "batch", p("kinds.jsonl"), "-k", p("site.key"), "-o", p("kinds-batch.jsonl")],
                       check=True, capture_output=True)
        with open(p("kinds-batch.jsonl")) as f:
            self.assertEqual([json.loads(line)["code"] for line in f], [code for _, code in issued])
        verify = subprocess.run([TALVEN, "verify", p("kinds-served.jsonl"), "-k", p("site.key")], capture_output=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        self.assertIn(b"%d rows, %d matching, 0 not" % (len(cases), len(cases)), verify.stderr)

    def test_a_pretty_printed_request_is_the_same_request(self):
        row = {"kind": "id4", "id": 77}
        one = json.loads(self.server.code(json.dumps(row))[2])["code"]
        pretty = json.loads(self.server.code(json.dumps(row, indent=2))[2])["code"]
        self.assertEqual(one, pretty)

    # -- refusals: the status, the reason's field, nothing issued, a refused record --

    def test_refusals(self):
        big = json.dumps({"kind": "id4", "id": 1, "pad": "x" * 5000})
        cases = [
            # (what, method, path, body, token, content type, status, field)
            ("a bad field", "POST", "/v1/codes", {"kind": "id4", "id": "x"}, "alpha", "application/json", 400, "id"),
            ("an unknown kind", "POST", "/v1/codes", {"kind": "door", "id": 1}, "alpha", "application/json", 400, "kind"),
            ("a field the kind does not use", "POST", "/v1/codes", {"kind": "id4", "id": 1, "mode": 1}, "alpha",
             "application/json", 400, "mode"),
            ("no kind", "POST", "/v1/codes", {"id": 1}, "alpha", "application/json", 400, "kind"),
            ("not JSON", "POST", "/v1/codes", "{kind: id4}", "alpha", "application/json", 400, None),
            ("a list", "POST", "/v1/codes", "[1, 2]", "alpha", "application/json", 400, None),
            ("a duplicate key", "POST", "/v1/codes", '{"kind": "id4", "id": 1, "id": 2}', "alpha",
             "application/json", 400, "id"),
            ("a deeply nested value", "POST", "/v1/codes", '{"kind": "id4", "id": ' + "[" * 1500 + "]" * 1500 + "}",
             "alpha", "application/json", 400, "id"),
            ("invalid UTF-8", "POST", "/v1/codes", b'{"kind": "id4", "id": 1, "x": "\xff\xfe"}', "alpha",
             "application/json", 400, None),
            ("no token", "POST", "/v1/codes", {"kind": "id4", "id": 1}, None, "application/json", 401, None),
            ("an unknown token", "POST", "/v1/codes", {"kind": "id4", "id": 1}, "nobody", "application/json", 401, None),
            ("another client's kind", "POST", "/v1/codes", {"kind": "id4", "id": 1}, "beta", "application/json", 403,
             "kind"),
            ("setdefaultkey", "POST", "/v1/codes", {"kind": "setdefaultkey"}, "alpha", "application/json", 403, "kind"),
            ("setkey with a key file", "POST", "/v1/codes",
             {"kind": "setkey", "new_key": "00112233445566778899AABBCCDDEEFF"}, "alpha", "application/json", 403,
             "new_key"),
            ("inspect without the scope", "POST", "/v1/inspect", {"code": "0" * 96}, "beta", "application/json", 403,
             None),
            ("no such path", "GET", "/v1/nothing", None, "alpha", None, 404, None),
            ("a wrong method", "GET", "/v1/codes", None, "alpha", None, 405, None),
            ("a body over the limit", "POST", "/v1/codes", big, "alpha", "application/json", 413, None),
            ("not JSON's media type", "POST", "/v1/codes", {"kind": "id4", "id": 1}, "alpha", "text/plain", 415, None),
        ]
        for what, method, path, body, token, ctype, status, field in cases:
            with self.subTest(what):
                got, headers, data = self.server.request(method, path, body, token=token, ctype=ctype)
                self.assertEqual(got, status, data)
                error = json.loads(data)["error"]
                self.assertEqual(error["field"], field, error)
                self.assertTrue(error["reason"])
                self.assertNotIn("code", json.loads(data))
                record = self.server.records()[headers["X-Request-Id"]]
                self.assertFalse(record["issued"])
                self.assertEqual(record["code_sha256"], "")
                self.assertTrue(record["reason"])
                self.assertNotIn("00112233445566778899AABBCCDDEEFF", json.dumps(record))
                if status == 405:
                    self.assertEqual(headers["Allow"], "POST")
                if status in (401,):
                    self.assertEqual(record["client"], "-")

    def test_rate_limit_answers_429_with_retry_after(self):
        statuses = []
        for _ in range(5):
            status, headers, data = self.server.code({"kind": "id7", "id": 5}, token="slow")
            statuses.append(status)
        self.assertEqual(statuses[:3], [200, 200, 200])
        self.assertEqual(statuses[3:], [429, 429])
        self.assertGreaterEqual(int(headers["Retry-After"]), 1)
        self.assertFalse(self.server.records()[headers["X-Request-Id"]]["issued"])

    # -- batch ----------------------------------------------------------------

    def test_batch_answers_every_line_in_place(self):
        lines = [
            '{"kind": "id4", "id": 7, "door": "north"}',
            '{"kind": "id4"}',
            "not json",
            "",
            '{"kind": "light", "mode": 3, "level": 1, "value": 100}',
            '{"kind": "id4", "id": 7, "x": "\xff"}'.encode("latin-1").decode("latin-1"),
        ]
        body = "\n".join(lines).encode("latin-1") + b"\n"
        status, headers, data = self.server.request("POST", "/v1/codes/batch", body, ctype="application/jsonl")
        self.assertEqual(status, 200)
        out = [json.loads(line) for line in data.decode().splitlines()]
        self.assertEqual([o.get("line") for o in out], [None, 2, 3, None, 6])
        self.assertEqual(out[0]["door"], "north")
        single = json.loads(self.server.code({"kind": "id4", "id": 7})[2])["code"]
        self.assertEqual(out[0]["code"], single)
        self.assertTrue(out[1]["reason"].startswith("id: "))
        self.assertEqual(decrypt(out[3]["code"], self.key)[8], 1)
        records = self.server.records()
        self.assertEqual([records[o["request_id"]]["issued"] for o in out], [True, False, False, True, False])

    def test_a_long_batch_is_the_companions_batch_line_by_line(self):
        # Lines across several chunks, bad ones at a chunk's edges: every
        # line answered in its place, every code the companion's for the row.
        rows = [{"kind": "id4", "id": i} if i % 3 else {"kind": "id7", "id": 1000 + i} for i in range(700)]
        lines = [json.dumps(r) for r in rows]
        bad = {1: '{"kind": "id4"}', 256: "not json", 257: '{"kind": "id4", "id": -1}', 700: '{"kind": "door"}'}
        for number in sorted(bad):
            lines.insert(number - 1, bad[number])
        metrics = lambda: self.server.request("GET", "/metrics", token=None)[2].decode()
        commits = lambda text: int(next(l for l in text.splitlines() if l.startswith("talven_audit_commits_total ")).split()[1])
        before = commits(metrics())
        status, _, data = self.server.request("POST", "/v1/codes/batch", "\n".join(lines) + "\n",
                                              ctype="application/jsonl")
        self.assertEqual(status, 200)
        out = [json.loads(line) for line in data.decode().splitlines()]
        self.assertEqual(len(out), len(lines))
        self.assertEqual([o["line"] for o in out if "code" not in o], sorted(bad))
        p = lambda n: os.path.join(self.tmp, n)
        with open(p("long.jsonl"), "w") as f:
            f.writelines(json.dumps(r) + "\n" for r in rows)
        subprocess.run([TALVEN, "batch", p("long.jsonl"), "-k", p("site.key"), "-o", p("long-out.jsonl")],
                       check=True, capture_output=True)
        with open(p("long-out.jsonl")) as f:
            self.assertEqual([o["code"] for o in out if "code" in o], [json.loads(line)["code"] for line in f])
        records = self.server.records()
        self.assertEqual([records[o["request_id"]]["issued"] for o in out], ["code" in o for o in out])
        self.assertEqual([records[o["request_id"]]["code_sha256"] for o in out if "code" in o],
                         [sha(o["code"]) for o in out if "code" in o])
        # A chunk's records share a commit.
        self.assertLessEqual(commits(metrics()) - before, -(-len(lines) // 256))

    def test_a_batch_longer_than_memory_streams_in_and_out(self):
        # A body sent in pieces (chunked, no length), far longer than what the
        # service may hold: every line answered in its place, among them an
        # over-long one, while the service's memory stays a fraction of it.
        pad = "p" * 1000
        count = 40000
        long_at, bad_at = 9001, 25002  # line numbers of the refused lines
        pieces = []
        for n in range(1, count + 1):
            if n == long_at:
                pieces.append(b'{"kind": "id4", "id": 1, "x": "' + b"y" * (2 << 20) + b'"}\n')
            elif n == bad_at:
                pieces.append(b'{"kind": "id4", "id": "minus one"}\n')
            else:
                pieces.append(json.dumps({"kind": "id4", "id": n, "pad": pad}).encode() + b"\n")
        size = sum(map(len, pieces))
        self.assertGreater(size, 16 << 20)
        spool = os.path.join(self.tmp, "spool")
        os.mkdir(spool, 0o700)
        env = dict(os.environ, TMPDIR=spool)
        config = dict(CONFIG, limits={})  # the default limits
        server = Server(self.tmp, config, name="stream", audit="sqlite:" + os.path.join(self.tmp, "stream.sqlite"),
                        env=env)
        try:
            def status_kib(field):
                with open("/proc/%d/status" % server.proc.pid) as f:
                    return int(next(l for l in f if l.startswith(field + ":")).split()[1])
            before = status_kib("VmRSS")

            def body():
                for i in range(0, len(pieces), 64):
                    yield b"".join(pieces[i:i + 64])

            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60 * FACTOR)
            conn.request("POST", "/v1/codes/batch", body=body(), encode_chunked=True,
                         headers={"Authorization": "Bearer " + TOKENS["alpha"], "Content-Type": "application/jsonl"})
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            out = [json.loads(line) for line in r.read().decode().splitlines()]
            conn.close()
            peak = status_kib("VmHWM") - before
            print("a %d MiB batch: %d KiB more peak resident memory" % (size >> 20, peak))
            self.assertEqual(len(out), count)
            self.assertEqual([(o["line"], o["reason"].split(":")[0]) for o in out if "code" not in o],
                             [(long_at, "the line is longer than 1048576 bytes"), (bad_at, "id")])
            # The codes under the key, read back with OpenSSL: each line's id,
            # in the line's place.
            issued = [(n, o) for n, o in enumerate(out, 1) if "code" in o]
            ecb = subprocess.run(["openssl", "enc", "-d", "-aes-128-ecb", "-K", self.key, "-nopad"],
                                 input=b"".join(bytes.fromhex(o["code"]) for _, o in issued),
                                 capture_output=True, check=True).stdout
            for i, (n, o) in enumerate(issued):
                c = bytes.fromhex(o["code"])
                d = ecb[48 * i:48 * i + 48]
                plain = bytes(a ^ b for a, b in zip(d, bytes(16) + c[:32]))  # CBC, zero IV
                self.assertEqual(plain[4:], n.to_bytes(4, "little") + bytes([2, 0]) + bytes(38), n)
                self.assertEqual(o["pad"], pad)
            records = server.records()
            self.assertEqual(len(records), count)
            self.assertEqual([records[o["request_id"]]["issued"] for o in out], ["code" in o for o in out])
            self.assertEqual([records[o["request_id"]]["code_sha256"] for _, o in issued],
                             [sha(o["code"]) for _, o in issued])
            self.assertEqual(os.listdir(spool), [])
            # A sanitizer's own memory (shadow, allocator) is not the
            # service's: there the figure is only printed.
            with open(TALVEN, "rb") as f:
                program = f.read()
            sanitized = b"__asan_init" in program or b"__tsan_init" in program
            if not sanitized:
                self.assertLess(peak * 1024, size // 4)
        finally:
            server.stop()

    def test_a_batch_past_its_limits_ends_with_the_line_that_says_so(self):
        # Chunked, so no length tells in advance: the lines within the limit
        # are answered (their codes are issued), the line the limit cuts says
        # why, and nothing after it is read.
        lines = [json.dumps({"kind": "id4", "id": n}).encode() + b"\n" for n in range(1, 10001)]
        ends, total = [], 0
        for line in lines:
            total += len(line)
            ends.append(total)
        within_body = sum(1 for e in ends if e <= 64 * 1024)
        # (limits, lines answered before the cut, the reason's start)
        cases = [({"batch_bytes": 64 * 1024}, within_body, "the batch is over the limit of 65536 bytes"),
                 # Answers past the spool's limit: the first chunk's are.
                 ({"spool_bytes": 1024}, 256, "the batch's answers are over the limit of 1024 bytes")]
        for limits, within, reason in cases:
            with self.subTest(limits=limits):
                name = "limited-" + next(iter(limits))
                server = Server(self.tmp, dict(CONFIG, limits=limits), name=name,
                                audit="sqlite:" + os.path.join(self.tmp, name + ".sqlite"))
                try:
                    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60 * FACTOR)
                    conn.request("POST", "/v1/codes/batch", body=iter(lines), encode_chunked=True,
                                 headers={"Authorization": "Bearer " + TOKENS["alpha"],
                                          "Content-Type": "application/jsonl"})
                    r = conn.getresponse()
                    self.assertEqual(r.status, 200)
                    out = [json.loads(line) for line in r.read().decode().splitlines()]
                    conn.close()
                    self.assertEqual(len(out), within + 1)
                    self.assertTrue(all("code" in o for o in out[:-1]))
                    self.assertEqual(out[-1]["line"], within + 1)
                    self.assertTrue(out[-1]["reason"].startswith(reason), out[-1])
                    records = server.records()
                    self.assertEqual(len(records), within + 1)
                    self.assertFalse(records[out[-1]["request_id"]]["issued"])
                finally:
                    server.stop()

    def test_batch_needs_json_lines(self):
        status, _, _ = self.server.request("POST", "/v1/codes/batch", '{"kind": "id4", "id": 1}')
        self.assertEqual(status, 415)

    # -- probes and documents ---------------------------------------------------

    def test_probes_metrics_and_openapi(self):
        self.assertEqual(self.server.request("GET", "/healthz", token=None)[0], 200)
        status, _, data = self.server.request("GET", "/readyz", token=None)
        self.assertEqual((status, json.loads(data)), (200, {"key": "ready", "audit": "ready"}))
        self.server.code({"kind": "id4", "id": 3})
        metrics = self.server.request("GET", "/metrics", token=None)[2].decode()
        self.assertRegex(metrics, r'talven_requests_total\{route="codes",kind="id4",outcome="issued"\} [1-9]')
        self.assertIn("talven_audit_commit_seconds_count", metrics)
        self.assertNotIn("305419896", metrics)
        doc = json.loads(self.server.request("GET", "/v1/openapi.json", token=None)[2])
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "openapi.json")) as f:
            self.assertEqual(doc, json.load(f))
        api = OpenApi(self, doc)
        # Every example of a code request is valid as the document says and
        # answered as it says.
        for path, check in [("/v1/codes", lambda answer: None),
                            # The inspect example is a code under some other key:
                            # answered, its verdict failed.
                            ("/v1/inspect", lambda answer: self.assertEqual(answer["verdict"], "failed"))]:
            examples = doc["paths"][path]["post"]["requestBody"]["content"]["application/json"]["examples"]
            self.assertTrue(examples)
            for name, example in examples.items():
                with self.subTest(path=path, example=name):
                    api.check(path, "post", "request", example["value"])
                    status, _, data = self.server.request("POST", path, example["value"])
                    self.assertEqual(status, 200, data)
                    api.check(path, "post", 200, json.loads(data))
                    check(json.loads(data))
        # Refusals and probes in the shapes the document gives them.
        for method, path, body, token, status in [("post", "/v1/codes", {"kind": "id4", "id": "x"}, "alpha", 400),
                                                  ("post", "/v1/codes", {"kind": "id4", "id": 1}, None, 401),
                                                  ("post", "/v1/inspect", {"code": "0" * 96}, "beta", 403),
                                                  ("get", "/healthz", None, None, 200),
                                                  ("get", "/readyz", None, None, 200)]:
            with self.subTest(path=path, status=status):
                got, _, data = self.server.request(method.upper(), path, body, token=token)
                self.assertEqual(got, status, data)
                api.check(path, method, status, json.loads(data))

    def test_an_issued_code_inspects_back_to_its_fields(self):
        row = {"kind": "access", "ident": 1053899987, "datetime1": "2028-04-12T15:00:00",
               "datetime2": "2028-06-20T19:23:00", "time1": "00:00:00", "time2": "14:30:59", "value1": 7,
               "value2": 1, "value3": 0, "value4": 0}
        status, _, data = self.server.code(row)
        self.assertEqual(status, 200, data)
        code = json.loads(data)["code"]
        status, headers, data = self.server.request("POST", "/v1/inspect", {"code": code.lower()})
        self.assertEqual(status, 200, data)
        got = json.loads(data)
        self.assertEqual((got["verdict"], got["reason"]), ("ok", None), got)
        self.assertEqual({k: got[k] for k in row}, row)
        # The same words as the companion's inspect --json prints for it.
        key_file = os.path.join(self.tmp, "site.key")
        out = subprocess.run([TALVEN, "inspect", "--json", "--key-file", key_file, code], capture_output=True,
                             check=True)
        self.assertEqual(got, json.loads(out.stdout))
        record = self.server.records()[headers["X-Request-Id"]]
        self.assertEqual(record["kind"], "inspect")
        self.assertEqual(record["code_sha256"], hashlib.sha256(code.encode()).hexdigest())
        self.assertNotIn(code, json.dumps(record))
        # A code that is not 96 hex digits is refused in its field.
        status, _, data = self.server.request("POST", "/v1/inspect", {"code": code[:-1] + "G"})
        self.assertEqual((status, json.loads(data)["error"]["field"]), (400, "code"))

    # -- hostile clients ----------------------------------------------------------

    def test_a_huge_body_is_refused_without_being_read(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30 * FACTOR) as s:
            s.sendall(b"POST /v1/codes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + TOKENS["alpha"].encode() +
                      b"\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n{\"kind\"")
            answer = s.recv(4096)
        self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer[:100])

    def test_idle_and_slow_clients_do_not_stop_others(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 2200 <= hard:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        count = 2000 if resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= 2200 else 300

        def rss():
            with open("/proc/%d/status" % self.server.proc.pid) as f:
                return int(next(l for l in f if l.startswith("VmRSS:")).split()[1])

        before = rss()
        idle = [socket.create_connection(("127.0.0.1", self.server.port)) for _ in range(count)]
        time.sleep(0.5)
        held = rss() - before
        print("%d idle connections: %d KiB more resident memory" % (count, held))
        self.assertLess(held, 256 * 1024)
        slow = socket.create_connection(("127.0.0.1", self.server.port), timeout=30 * FACTOR)
        try:
            request = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
            for i in range(4):  # a byte a second, others answered meanwhile
                slow.send(request[i:i + 1])
                status, _, data = self.server.code({"kind": "id4", "id": i})
                self.assertEqual(status, 200, data)
                time.sleep(1)
            slow.sendall(request[4:])  # and the slow one is answered too
            self.assertTrue(slow.recv(4096).startswith(b"HTTP/1.1 200"))
        finally:
            for s in idle + [slow]:
                s.close()

    def test_a_header_flood_is_refused(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=30 * FACTOR) as s:
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n" + b"X-Flood: " + b"a" * 100 + b"\r\n" * 1)
            try:
                for _ in range(2000):
                    s.sendall(b"X-Flood: " + b"a" * 100 + b"\r\n")
                s.sendall(b"\r\n")
                answer = s.recv(4096)
            except (BrokenPipeError, ConnectionResetError):
                answer = b""
        self.assertFalse(answer.startswith(b"HTTP/1.1 200"), answer[:100])
        self.assertEqual(self.server.request("GET", "/healthz", token=None)[0], 200)


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        subprocess.run([TALVEN, "keygen", os.path.join(self.tmp, "site.key")], check=True, capture_output=True)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_sighup_reloads_clients_and_sigterm_exits_cleanly(self):
        server = Server(self.tmp, CONFIG)
        try:
            self.assertEqual(server.code({"kind": "id4", "id": 1}, token="gamma-token")[0], 401)
            config = json.loads(json.dumps(CONFIG))
            config["clients"].append({"name": "gamma", "token_sha256": sha("gamma-token"), "kinds": ["id4"]})
            server.write_config(config)
            server.proc.send_signal(signal.SIGHUP)
            deadline = time.time() + 10 * FACTOR
            while server.code({"kind": "id4", "id": 1}, token="gamma-token")[0] != 200:
                self.assertLess(time.time(), deadline, "the new client was not taken")
                time.sleep(0.1)
            server.write_config({"clients": "broken"})
            server.proc.send_signal(signal.SIGHUP)
            deadline = time.time() + 10 * FACTOR
            while '"event":"reload_refused"' not in server.log_text():
                self.assertLess(time.time(), deadline, "the broken configuration was not looked at")
                time.sleep(0.05)
            self.assertEqual(server.code({"kind": "id4", "id": 1}, token="gamma-token")[0], 200)
        finally:
            status = server.stop()
            self.assertEqual(status, 0, server.log_text()[-6000:])
        log = server.log_text()
        self.assertIn('"event":"stopped"', log)
        self.assertIn('"event":"reload_refused"', log)
        for secret in list(TOKENS.values()) + ["gamma-token"]:
            self.assertNotIn(secret, log)
        self.assertEqual(subprocess.run([TALVEN, "audit", "verify", "--audit", server.audit]).returncode, 0)

    def test_sigkill_under_load_loses_no_record(self):
        server = Server(self.tmp, CONFIG)
        received, stop = [], threading.Event()

        def client(n):
            i = 0
            while not stop.is_set():
                i += 1
                try:
                    status, _, data = server.code({"kind": "id7", "id": n * 1000000 + i}, token="beta")
                except (ConnectionError, http.client.HTTPException, OSError):
                    return
                if status == 200:
                    received.append(json.loads(data)["code"])

        threads = [threading.Thread(target=client, args=(n,)) for n in range(6)]
        for t in threads:
            t.start()
        # Killed while the clients are busy: once they have codes in hand,
        # however slowly this machine gives them.
        time.sleep(1.5)
        deadline = time.time() + 30 * FACTOR
        while len(received) < 100 and time.time() < deadline:
            time.sleep(0.05)
        server.proc.kill()
        server.proc.wait()
        stop.set()
        for t in threads:
            t.join()
        server.log.close()
        self.assertGreater(len(received), 0)
        # Restarted on the same store: the chain goes on.
        server = Server(self.tmp, CONFIG)
        try:
            self.assertEqual(server.code({"kind": "id4", "id": 1})[0], 200)
        finally:
            status = server.stop()
            self.assertEqual(status, 0, server.log_text()[-6000:])
        issued = {r["code_sha256"] for r in server.records().values() if r["issued"]}
        missing = [c for c in received if sha(c) not in issued]
        print("SIGKILL under load: %d codes received, %d records issued, %d missing" %
              (len(received), len(issued), len(missing)))
        self.assertEqual(missing, [])
        self.assertEqual(subprocess.run([TALVEN, "audit", "verify", "--audit", server.audit],
                                        capture_output=True).returncode, 0)

    def test_sigterm_finishes_what_is_in_flight(self):
        server = Server(self.tmp, CONFIG)
        results, go = [], threading.Barrier(9)

        def client(n):
            go.wait()
            try:
                results.append(server.code({"kind": "id4", "id": n})[0])
            except (ConnectionError, OSError):
                results.append("refused")

        threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        go.wait()
        time.sleep(0.01)
        self.assertEqual(server.stop(), 0)
        for t in threads:
            t.join()
        # Every request got its answer or found the door closed: none was cut.
        self.assertTrue(set(results) <= {200, "refused"}, results)
        issued = sum(r["issued"] for r in server.records().values())
        self.assertEqual(issued, results.count(200))

    def test_start_faults_are_one_line_each(self):
        path = os.path.join(self.tmp, "bad.json")
        with open(path, "w") as f:
            json.dump({"clients": [{"name": "a", "token_sha256": "12", "kinds": ["door"]}, {"kinds": []}],
                       "limits": {"body_bytes": 1, "spool_bytes": 1 << 41}}, f)
        r = subprocess.run([TALVEN, "serve", "--config", path, "-k", os.path.join(self.tmp, "site.key"),
                            "--listen", "0.0.0.0:0", "--audit", os.path.join(self.tmp, "a.sqlite")],
                           capture_output=True, timeout=30 * FACTOR)
        self.assertEqual(r.returncode, 2)
        err = r.stderr.decode()
        for fault in ["clients[0].token_sha256", "clients[0].kinds", "clients[1].name", "limits.body_bytes",
                      "limits.spool_bytes", "--listen: TCP needs TLS"]:
            self.assertIn(fault, err)
        self.assertGreaterEqual(len(err.strip().splitlines()), 6)
        # A temporary directory where no batch could keep its answers.
        with open(path, "w") as f:
            json.dump(CONFIG, f)
        r = subprocess.run([TALVEN, "serve", "--config", path, "-k", os.path.join(self.tmp, "site.key"),
                            "--listen", "127.0.0.1:0", "--insecure-local", "--audit", os.path.join(self.tmp, "a.sqlite")],
                           capture_output=True, timeout=30 * FACTOR,
                           env=dict(os.environ, TMPDIR=os.path.join(self.tmp, "no-such-dir")))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("TMPDIR: the spool directory", r.stderr.decode())

    def test_unix_socket_without_credentials_for_its_group_only(self):
        sock = os.path.join(self.tmp, "s")
        config = json.loads(json.dumps(CONFIG))
        config["clients"].append({"name": "local", "kinds": ["id4"]})
        config["unix_client"] = "local"
        group = subprocess.run(["id", "-gn"], capture_output=True, check=True).stdout.decode().strip()
        server = Server(self.tmp, config, extra=["--unix", sock, "--unix-group", group])
        try:
            deadline = time.time() + 10 * FACTOR
            while not os.path.exists(sock):
                self.assertLess(time.time(), deadline)
                time.sleep(0.05)
            self.assertEqual(os.stat(sock).st_mode & 0o777, 0o660)
            s = socket.socket(socket.AF_UNIX)
            s.connect(sock)
            body = b'{"kind": "id4", "id": 9}'
            s.sendall(b"POST /v1/codes HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                      str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
            s.close()
            self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer)
            # Over TCP the same request needs a credential.
            self.assertEqual(server.code({"kind": "id4", "id": 9}, token=None)[0], 401)
        finally:
            status = server.stop()
            self.assertEqual(status, 0, server.log_text()[-6000:])
        self.assertFalse(os.path.exists(sock))


class TlsTest(unittest.TestCase):
    """TLS with client certificates made by openssl: a pinned fingerprint, a
    subject, and a certificate from another CA."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        subprocess.run([TALVEN, "keygen", os.path.join(self.tmp, "site.key")], check=True, capture_output=True)

        def run(*args):
            subprocess.run(args, cwd=self.tmp, check=True, capture_output=True)

        for ca in ("ca", "other"):
            run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj", "/CN=" + ca)

        def cert(name, ca, san=None):
            run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
            ext = os.path.join(self.tmp, name + ".ext")
            with open(ext, "w") as f:
                f.write("subjectAltName=IP:127.0.0.1\n" if san else "extendedKeyUsage=clientAuth\n")
            run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", ext)

        cert("server", "ca", san=True)
        cert("pinned", "ca")
        cert("named", "ca")
        cert("stranger", "other")
        der = subprocess.run(["openssl", "x509", "-in", os.path.join(self.tmp, "pinned.pem"), "-outform", "DER"],
                             capture_output=True, check=True).stdout
        self.config = {"clients": [
            {"name": "pinned", "cert_sha256": hashlib.sha256(der).hexdigest(), "kinds": ["id4"]},
            {"name": "named", "cert_subject": "CN=named", "kinds": ["id4"]},
            {"name": "alpha", "token_sha256": sha(TOKENS["alpha"]), "kinds": ["id4"]},
        ]}

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def test_client_certificates(self):
        p = lambda n: os.path.join(self.tmp, n)
        server = Server(self.tmp, self.config, tls=["--tls-cert", p("server.pem"), "--tls-key", p("server.key"),
                                                    "--tls-client-ca", p("ca.pem")])
        try:
            def ask(cert, token=None):
                ctx = ssl.create_default_context(cafile=p("ca.pem"))
                if cert:
                    ctx.load_cert_chain(p(cert + ".pem"), p(cert + ".key"))
                conn = http.client.HTTPSConnection("127.0.0.1", server.port, context=ctx, timeout=30 * FACTOR)
                headers = {"Content-Type": "application/json"}
                if token:
                    headers["Authorization"] = "Bearer " + token
                try:
                    conn.request("POST", "/v1/codes", body='{"kind": "id4", "id": 4}', headers=headers)
                    r = conn.getresponse()
                    return r.status, json.loads(r.read())
                except (ssl.SSLError, ConnectionError):
                    return "refused", None
                finally:
                    conn.close()

            for cert, token, want in [("pinned", None, 200), ("named", None, 200), (None, TOKENS["alpha"], 200),
                                      (None, None, 401)]:
                with self.subTest(cert=cert, token=bool(token)):
                    self.assertEqual(ask(cert, token)[0], want)
            self.assertIn(ask("stranger")[0], ("refused", 401))
            # Plain HTTP on the TLS port gets no code.
            with socket.create_connection(("127.0.0.1", server.port), timeout=30 * FACTOR) as s:
                s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
                try:
                    self.assertFalse(s.recv(100).startswith(b"HTTP/1.1 200"))
                except ConnectionError:
                    pass
            records = server.records().values()
            self.assertEqual(sorted(r["client"] for r in records if r["issued"]), ["alpha", "named", "pinned"])
        finally:
            status = server.stop()
            self.assertEqual(status, 0, server.log_text()[-6000:])


@unittest.skipUnless(os.environ.get("TALVEN_SOFTHSM_MODULE") and os.environ.get("TALVEN_P11_CLIENT"),
                     "no SoftHSM module and p11-kit client module given")
class TokenTest(unittest.TestCase):
    """The key in SoftHSM behind `p11-kit server`, reached through p11-kit's
    client module as a real HSM is."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        p = lambda n: os.path.join(self.tmp, n)
        os.mkdir(p("tokens"))
        with open(p("softhsm2.conf"), "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n" % p("tokens"))
        os.environ["SOFTHSM2_CONF"] = p("softhsm2.conf")
        subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", "svc", "--pin", "2468-1357-9900",
                        "--so-pin", "5678"], check=True, capture_output=True)
        with open(p("pin"), "w") as f:
            f.write("2468-1357-9900")
        os.chmod(p("pin"), 0o600)
        self.server_sock = p("p11.sock")
        os.environ["P11_KIT_SERVER_ADDRESS"] = "unix:path=" + self.server_sock
        self.p11 = None
        self.start_token_server()
        self.key = subprocess.run(["openssl", "rand", "-hex", "16"], capture_output=True, check=True).stdout.decode().strip()
        with open(p("site.hex"), "w") as f:
            f.write(self.key + "\n")
        os.chmod(p("site.hex"), 0o600)
        self.client = os.environ["TALVEN_P11_CLIENT"]
        subprocess.run([TALVEN, "keygen", "pkcs11:token=svc;object=site;id=%01?pin-source=" + p("pin"), "--import",
                        p("site.hex"), "--pkcs11-module", self.client], check=True, capture_output=True)
        os.unlink(p("site.hex"))

    def start_token_server(self):
        if os.path.exists(self.server_sock):
            os.unlink(self.server_sock)
        self.p11 = subprocess.Popen(["p11-kit", "server", "-f", "--provider", os.environ["TALVEN_SOFTHSM_MODULE"],
                                     "-n", self.server_sock, "pkcs11:token=svc"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.time() + 10 * FACTOR
        while not os.path.exists(self.server_sock):
            self.assertLess(time.time(), deadline, "p11-kit server did not start")
            time.sleep(0.05)

    def stop_token_server(self):
        # The server and the process it runs for each client connection.
        try:
            os.killpg(self.p11.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.p11.wait()

    def tearDown(self):
        self.stop_token_server()
        shutil.rmtree(self.tmp)

    def test_token_key_setkey_into_the_token_and_recovery(self):
        pin = os.path.join(self.tmp, "pin")
        open(os.path.join(self.tmp, "site.key"), "w").close()  # Server() passes -k; replaced below
        server = Server.__new__(Server)
        server.tmp = self.tmp
        server.name = "serve"
        server.config_path = os.path.join(self.tmp, "clients.json")
        server.write_config(CONFIG)
        server.port_file = os.path.join(self.tmp, "port")
        server.audit = "sqlite:" + os.path.join(self.tmp, "audit.sqlite")
        server.log = open(os.path.join(self.tmp, "serve.log"), "ab")
        server.proc = subprocess.Popen(
            [TALVEN, "serve", "--config", server.config_path, "--key", "pkcs11:token=svc;object=site?pin-source=" + pin,
             "--pkcs11-module", self.client, "--new-key-into", "pkcs11:token=svc?pin-source=" + pin,
             "--sessions", "2", "--audit", server.audit, "--listen", "127.0.0.1:0", "--insecure-local",
             "--port-file", server.port_file], stderr=server.log)
        deadline = time.time() + 30 * FACTOR
        while not os.path.exists(server.port_file):
            self.assertIsNone(server.proc.poll(), server.log_text())
            self.assertLess(time.time(), deadline)
            time.sleep(0.05)
        with open(server.port_file) as f:
            server.port = int(f.read())
        try:
            status, _, data = server.code({"kind": "id4", "id": 305419896})
            self.assertEqual(status, 200, data)
            plain = decrypt(json.loads(data)["code"], self.key)
            self.assertEqual(plain[:10], b"PRSQ" + (305419896).to_bytes(4, "little") + bytes([2, 0]))

            # A batch is sealed in chunks, a round of token calls for many
            # lines: the codes of the same key in a file.
            calls = lambda: int(next(l for l in server.request("GET", "/metrics", token=None)[2].decode().splitlines()
                                     if l.startswith("talven_token_calls_total ")).split()[1])
            before = calls()
            rows = [{"kind": "id4", "id": i} for i in range(300)]
            status, _, data = server.request("POST", "/v1/codes/batch", "".join(json.dumps(r) + "\n" for r in rows),
                                             ctype="application/jsonl")
            self.assertEqual(status, 200, data)
            served = [json.loads(line)["code"] for line in data.decode().splitlines()]
            self.assertLess(calls() - before, 10)
            p = lambda n: os.path.join(self.tmp, n)
            with open(p("same.key"), "w") as f:
                f.write(self.key + "\n")
            os.chmod(p("same.key"), 0o600)
            with open(p("rows.jsonl"), "w") as f:
                f.writelines(json.dumps(r) + "\n" for r in rows)
            subprocess.run([TALVEN, "batch", p("rows.jsonl"), "-k", p("same.key"), "-o", p("rows-out.jsonl")],
                           check=True, capture_output=True)
            os.unlink(p("same.key"))
            with open(p("rows-out.jsonl")) as f:
                self.assertEqual(served, [json.loads(line)["code"] for line in f])

            # A key change: the new key is drawn in the token; the answer
            # names it by fingerprint only.
            status, _, data = server.code({"kind": "setkey", "new_key": "door-7"})
            self.assertEqual(status, 200, data)
            answer = json.loads(data)
            plain = decrypt(answer["code"], self.key)
            carried = plain[10:26]
            self.assertEqual(plain[8:10], bytes([0, 16]))
            self.assertEqual(answer["new_key_fingerprint"], "sha256:" + hashlib.sha256(carried).hexdigest()[:8])
            self.assertNotIn(carried.hex(), data.decode().lower())
            record = server.records()[answer["request_id"]]
            self.assertEqual(record["fields"]["new_key"], answer["new_key_fingerprint"])
            # The same object name again is refused, and nothing issued.
            self.assertEqual(server.code({"kind": "setkey", "new_key": "door-7"})[0], 400)

            # The token server gone: 503 and nothing issued; back: codes again.
            self.stop_token_server()
            status, headers, data = server.code({"kind": "id4", "id": 1})
            self.assertEqual(status, 503, data)
            self.assertEqual(server.request("GET", "/readyz", token=None)[0], 503)
            self.assertFalse(server.records()[headers["X-Request-Id"]]["issued"])
            self.start_token_server()
            deadline = time.time() + 20 * FACTOR
            tries = 1
            while server.code({"kind": "id4", "id": 1})[0] != 200:
                self.assertLess(time.time(), deadline, "no recovery: " + server.log_text()[-2000:])
                time.sleep(0.2)
                tries += 1
            print("token server killed: 503 with a refused record, nothing issued; codes again at the %d. request "
                  "after its restart" % tries)

            # What the service's memory holds: no byte of the token key, nor of
            # the key it drew.
            if shutil.which("gcore"):
                core = os.path.join(self.tmp, "core")
                subprocess.run(["gcore", "-o", core, str(server.proc.pid)], capture_output=True)
                taken = core + "." + str(server.proc.pid)
                if os.path.exists(taken):
                    with open(taken, "rb") as f:
                        data = f.read()
                    os.unlink(taken)
                    def holds(k):
                        return any(form in data for form in (k, k.hex().encode(), k.hex().upper().encode()))

                    self.assertFalse(holds(bytes.fromhex(self.key)), "the token key is in the service's memory")
                    # A key drawn for a key change passes through this process
                    # on its way into the token (the code carries it); what the
                    # token client's message buffers leave of it is reported,
                    # not yet held to.
                    if holds(carried):
                        print("note: a key drawn into the token is still in the service's memory")
                else:
                    print("gcore could not take a core of the service (not dumpable to this user)")
        finally:
            status = server.stop()
            self.assertEqual(status, 0, server.log_text()[-6000:])


POSTGRES_BIN = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))


@unittest.skipUnless(POSTGRES_BIN, "no PostgreSQL server (Debian's postgresql)")
class PostgresTest(unittest.TestCase):
    """The audit in a PostgreSQL started here, in a temporary directory, as a
    user that is not root."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        os.chmod(self.tmp, 0o755)
        subprocess.run([TALVEN, "keygen", os.path.join(self.tmp, "site.key")], check=True, capture_output=True)
        self.bin = os.path.dirname(POSTGRES_BIN[-1])
        self.pg = os.path.join(self.tmp, "pg")
        os.mkdir(self.pg)
        self.as_user = []
        if os.getuid() == 0:
            import pwd
            nobody = pwd.getpwnam("nobody")
            os.chown(self.pg, nobody.pw_uid, nobody.pw_gid)
            self.as_user = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.pg_run("initdb", "-D", self.pg + "/data", "-U", "talven", "--auth=trust", "-E", "UTF8")
        self.pg_ctl("start")
        self.uri = "postgresql:///postgres?host=%s&port=%d&user=talven" % (self.pg, self.port)

    def pg_run(self, program, *args):
        subprocess.run(self.as_user + [os.path.join(self.bin, program)] + list(args), check=True,
                       capture_output=True, cwd=self.pg, timeout=120 * FACTOR)

    def pg_ctl(self, what):
        args = ["-D", self.pg + "/data", "-w", "-t", str(60 * FACTOR)]
        if what == "start":
            args += ["-l", self.pg + "/log", "-o", "-k %s -c listen_addresses='' -p %d" % (self.pg, self.port)]
        else:
            args += ["-m", "fast"]
        self.pg_run("pg_ctl", what, *args)

    def tearDown(self):
        try:
            self.pg_ctl("stop")
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(self.tmp)

    def test_store_stopped_gives_503_then_issuing_resumes(self):
        server = Server(self.tmp, CONFIG, audit=self.uri)
        try:
            self.assertEqual(server.code({"kind": "id4", "id": 1})[0], 200)
            self.pg_ctl("stop")
            # Clients at once, so that failed commits have several waiting on
            # them: each is told, none gets a code.
            answers = []

            def client():
                for _ in range(25):
                    answers.append(server.code({"kind": "id4", "id": 2}))

            threads = [threading.Thread(target=client) for _ in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for status, _, data in answers:
                self.assertEqual(status, 503, data)
                self.assertNotIn(b'"code"', data)
            self.assertEqual(server.request("GET", "/readyz", token=None)[0], 503)
            self.pg_ctl("start")
            deadline = time.time() + 30 * FACTOR
            while server.code({"kind": "id4", "id": 3})[0] != 200:
                self.assertLess(time.time(), deadline, "issuing did not resume")
                time.sleep(0.2)
            self.assertEqual(server.request("GET", "/readyz", token=None)[0], 200)
        finally:
            status = server.stop()
            self.assertEqual(status, 0, server.log_text()[-6000:])
        issued = [r for r in server.records().values() if r["issued"]]
        self.assertEqual(sorted(r["fields"]["id"] for r in issued)[:2], ["1", "3"])
        print("PostgreSQL stopped: %d requests, %d answered 503, %d codes; after its restart %d records issued" %
              (len(answers), sum(a[0] == 503 for a in answers), sum(b'"code"' in a[2] for a in answers),
               len(issued)))

    def test_two_instances_on_one_store(self):
        servers = [Server(self.tmp, CONFIG, audit=self.uri, name=n) for n in ("one", "two")]
        received, stop = [], threading.Event()

        def client(server, n):
            i = 0
            while not stop.is_set():
                i += 1
                status, _, data = server.code({"kind": "id7", "id": n * 1000000 + i}, token="beta")
                if status == 200:
                    received.append(json.loads(data)["code"])

        threads = [threading.Thread(target=client, args=(servers[n % 2], n)) for n in range(6)]
        for t in threads:
            t.start()
        time.sleep(2)
        stop.set()
        for t in threads:
            t.join()
        for server in servers:
            status = server.stop()
            self.assertEqual(status, 0, server.log_text()[-6000:])
        records = servers[0].records().values()
        issued = {r["code_sha256"] for r in records if r["issued"]}
        self.assertEqual({r["instance"] for r in records}, {"one", "two"})
        self.assertEqual([c for c in received if sha(c) not in issued], [])
        verdict = subprocess.run([TALVEN, "audit", "verify", "--audit", self.uri], capture_output=True)
        self.assertEqual(verdict.returncode, 0, verdict.stderr)
        print("two instances: %d codes received, %d records" % (len(received), len(records)))


if __name__ == "__main__":
    TALVEN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
