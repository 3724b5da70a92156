# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
# The audit chain's rule, written from its description in docs/audit.md and
# nothing else: a record's canonical text is the compact JSON array
# [instance, seq, time, client, kind, request_id, fields, issued, reason,
#  key_fingerprint, code_sha256], and its hash is the SHA-256 of prev's 64 hex
# characters followed by that text.
#   python3 audit_chain.py check ROWS.tsv   every row's hash and link; exit 1 naming the first bad one
#   python3 audit_chain.py hash PREV <ROW   the hash of one record after PREV: ROW is its
#                                         eleven fields separated by US (0x1f)
# ROWS.tsv: the columns of the table in that order, then prev and hash, as
# sqlite3 -tabs or psql -At -F<TAB> print them (issued as 1/0 or t/f).
import hashlib
import json
import sys


def canonical(instance, seq, time, client, kind, request_id, fields, issued, reason, fp, code):
    return json.dumps([instance, int(seq), time, client, kind, request_id, fields, issued in ("1", "t", "true"),
                       reason, fp, code], separators=(",", ":"), ensure_ascii=False)


def chain_hash(prev, *fields):
    return hashlib.sha256((prev + canonical(*fields)).encode("utf-8")).hexdigest()


def check(path):
    prev_of = {}
    n = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            *fields, prev, stored = cols
            instance, seq = fields[0], int(fields[1])
            want_prev = prev_of.get(instance, (0, "0" * 64))
            if want_prev[0] + 1 != seq or want_prev[1] != prev or chain_hash(prev, *fields) != stored:
                print(f"bad link: instance {instance} record {seq}")
                return 1
            prev_of[instance] = (seq, stored)
            n += 1
    print(f"{n} records in {len(prev_of)} chains")
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "check":
        sys.exit(check(sys.argv[2]))
    print(chain_hash(sys.argv[2], *sys.stdin.read().rstrip("\n").split("\x1f")))
