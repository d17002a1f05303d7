"""sifter on the committed pentagon sample rows. Its receipt lives in a directory
named by the digests of its inputs and program, so a rerun keeps a valid one."""

import os
import subprocess

from .evidence import attempt_names
from .files import make_read_only, new_attempt, sha256_bytes, sha256_file
from .manifest import find_program
from .protocol import ProtocolError, check_sifter_receipt
from .untrusted import Refused, Tree, join

INPUTS = ("pentagon/types.txt", "pentagon/radials.txt", "pentagon/samples.txt")
ROW_TOKENS = 17
# A sample-check receipt is seven short lines.
RECEIPT_LIMIT = 64 << 10


def receipt_rels(out, key):
    """The receipts recorded for the sample KEY in OUT, newest attempt first (relative
    to OUT); Refused when the samples directory is not a real directory."""
    base = join("samples", key)
    return [join(base, n, "receipt.json") for n in reversed(attempt_names(Tree(out), base))]


def count_rows(path):
    with open(path, "rb") as f:
        tokens = len(f.read().split())
    if tokens % ROW_TOKENS:
        raise RuntimeError(
            "pentagon/samples.txt holds %d tokens, not whole rows of %d" % (tokens, ROW_TOKENS)
        )
    return tokens // ROW_TOKENS


def run_sifter(root, bindir, out):
    """Returns the result object for the report: always a dict with "proved"."""
    try:
        exe = find_program(bindir, "sifter")
        for p in INPUTS:
            if not os.path.isfile(os.path.join(root, p)):
                raise RuntimeError("sample input missing: %s" % p)
        key = sha256_bytes(
            "".join(sha256_file(os.path.join(root, p)) for p in INPUTS).encode() + sha256_file(exe).encode()
        )
        rows = count_rows(os.path.join(root, INPUTS[2]))
        tree = Tree(out)
        for rel in receipt_rels(out, key):
            try:
                value = check_sifter_receipt(tree.text(rel, RECEIPT_LIMIT, "receipt"), rows)
                return dict(value, proved=True, receipt=rel, kept=True)
            except (Refused, ProtocolError):
                continue
        receipt = os.path.join(new_attempt(os.path.join(out, "samples", key)), "receipt.json")
        proc = subprocess.run(
            [exe, *INPUTS, receipt],
            cwd=root,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        if proc.returncode != 0:
            raise RuntimeError(
                "sifter failed (exit %d): %s"
                % (proc.returncode, proc.stderr.decode(errors="replace").strip()[:500])
            )
        with open(receipt) as f:
            value = check_sifter_receipt(f.read(), rows)
        want = "PASS samples=%d GP=%d edges=%d\n" % (
            value["samples"],
            value["gp_relations_checked"],
            value["edges_checked"],
        )
        if proc.stdout.decode(errors="replace") != want:
            raise RuntimeError("sifter printed %r, expected %r" % (proc.stdout[:200], want))
        make_read_only(receipt)
        return dict(value, proved=True, receipt=os.path.relpath(receipt, out), kept=False)
    except (OSError, RuntimeError) as e:
        return {"proved": False, "error": str(e)}
