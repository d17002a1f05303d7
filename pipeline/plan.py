"""Planning: frame counts of every family from the counting tool, cached under the
metadata's digest, and the plan numbers of every (family, profile) run.

Frame IDs of one profile are numbered over all sixteen families in family order,
so every run's plan needs the counts of all families, selected or not."""

import concurrent.futures
import json
import os
import subprocess

from .files import create_exclusive, create_or_same, dump_json, read_json, sha256_file
from .manifest import MissingProgram, find_program

FAMILIES = tuple(range(16))
PROFILES = ("51", "42", "33", "411", "321", "222", "3111", "2211", "21111", "111111")
METADATA = "hexagon/metadata.txt"
# The widest frame ID a chunk record can hold.
MAX_PROFILE_FRAMES = 2**32


class PlanError(RuntimeError):
    pass


def metadata_digest(root):
    path = os.path.join(root, METADATA)
    try:
        return sha256_file(path)
    except OSError as e:
        raise PlanError("Cannot read %s: %s" % (METADATA, e.strerror or e)) from None


def plan_dir(out, digest):
    return os.path.join(out, "plan", digest)


def count_path(out, digest, family):
    return os.path.join(plan_dir(out, digest), "family-%02d.json" % family)


def parse_count(text, family):
    """Checks one line of the counting tool and returns it as a dict."""
    try:
        value = json.loads(text)
    except ValueError:
        raise PlanError("framecount %d printed no JSON line: %r" % (family, text[:200])) from None
    if not isinstance(value, dict) or value.get("family") != family:
        raise PlanError("framecount %d reported another family" % family)
    for key in ("frames", "cycles"):
        table = value.get(key)
        if not isinstance(table, dict) or set(table) != set(PROFILES):
            raise PlanError('framecount %d: "%s" does not list the ten profiles' % (family, key))
        for p in PROFILES:
            if not _count(table[p]):
                raise PlanError("framecount %d: bad %s count for profile %s" % (family, key, p))
    total = value.get("all_profiles_frames")
    if not _count(total):
        raise PlanError('framecount %d: bad "all_profiles_frames"' % family)
    if sum(value["frames"][p] for p in PROFILES) != total:
        raise PlanError("framecount %d: profile counts do not add up to all_profiles_frames" % family)
    for p in PROFILES:
        if value["cycles"][p] > value["frames"][p]:
            raise PlanError("framecount %d: more cycles than frames in profile %s" % (family, p))
    return value


def _count(x):
    return isinstance(x, int) and not isinstance(x, bool) and 0 <= x < 2**63


def run_counter(root, bindir, family):
    try:
        exe = find_program(bindir, "framecount", "Counting tool")
    except MissingProgram as e:
        raise PlanError(str(e)) from None
    proc = subprocess.run(
        [exe, str(family)], cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL
    )
    if proc.returncode != 0:
        raise PlanError(
            "framecount %d failed (exit %d): %s"
            % (family, proc.returncode, proc.stderr.decode(errors="replace").strip()[:500])
        )
    lines = proc.stdout.decode(errors="replace").splitlines()
    if len(lines) != 1:
        raise PlanError("framecount %d printed %d lines, expected one" % (family, len(lines)))
    return parse_count(lines[0], family)


def count_family(root, bindir, out, digest, family):
    """Counts one family unless its count is cached under DIGEST; returns the count."""
    path = count_path(out, digest, family)
    if os.path.exists(path):
        return parse_count(_read(path), family)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    value = run_counter(root, bindir, family)
    if metadata_digest(root) != digest:
        raise PlanError("%s changed while planning" % METADATA)
    try:
        create_exclusive(path, dump_json(value))
    except FileExistsError:
        pass  # counted meanwhile by another job: the cached count wins
    return parse_count(_read(path), family)


def _read(path):
    with open(path) as f:
        return f.read()


def derive_runs(counts):
    """Plan numbers of every (family, profile) from the sixteen families' counts."""
    if sorted(counts) != list(FAMILIES):
        raise PlanError("Planning needs the counts of all sixteen families")
    runs = []
    profile_frames = {}
    for p in PROFILES:
        total = sum(counts[f]["frames"][p] for f in FAMILIES)
        if total > MAX_PROFILE_FRAMES:
            raise PlanError("Profile %s has %d frames, more than frame IDs can number" % (p, total))
        profile_frames[p] = total
        first = 0
        for f in FAMILIES:
            frames = counts[f]["frames"][p]
            runs.append(
                {
                    "family": f,
                    "profile": p,
                    "profile_frames": total,
                    "family_first": first,
                    "family_frames": frames,
                    "family_keys": counts[f]["cycles"][p],
                    "all_type_frames": counts[f]["all_profiles_frames"],
                }
            )
            first += frames
    return profile_frames, runs


def make_plan(root, bindir, out, workers=1, cached_only=False, log=None):
    """Counts every family not yet counted for the current metadata (WORKERS at once)
    and writes, or confirms, OUT/plan/DIGEST/plan.json. With CACHED_ONLY a family
    without its count is an error (the workflow counts in jobs of their own). LOG
    receives a line per family counted."""
    digest = metadata_digest(root)
    todo = [f for f in FAMILIES if not os.path.exists(count_path(out, digest, f))]
    if todo and cached_only:
        raise PlanError("family %d has not been counted for this metadata" % todo[0])
    say = log or (lambda line: None)
    if todo:
        say("planning: counting %d families with framecount" % len(todo))

    def count(f):
        c = count_family(root, bindir, out, digest, f)
        if f in todo:
            say("planning: family %d has %d frames (%.1f s)" % (f, c["all_profiles_frames"], c["seconds"]))
        return c

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        counts = list(pool.map(count, FAMILIES))
    return write_plan(out, digest, dict(zip(FAMILIES, counts)))


def write_plan(out, digest, counts):
    profile_frames, runs = derive_runs(counts)
    plan = {
        "metadata_sha256": digest,
        "profile_frames": profile_frames,
        "family_seconds": {str(f): counts[f].get("seconds", 0) for f in FAMILIES},
        "runs": runs,
    }
    os.makedirs(plan_dir(out, digest), exist_ok=True)
    create_or_same(os.path.join(plan_dir(out, digest), "plan.json"), dump_json(plan))
    return plan


def load_plan(out, digest):
    return read_json(os.path.join(plan_dir(out, digest), "plan.json"))


def run_name(family, profile):
    """A run's name in the output directory and in the workflow's markers."""
    return "F%02d_P%s" % (family, profile)


def selected_runs(plan, families, profiles):
    """The plan's runs of the selected families and profiles, in plan order."""
    return [r for r in plan["runs"] if r["family"] in families and r["profile"] in profiles]


def find_run(plan, family, profile):
    for r in plan["runs"]:
        if r["family"] == family and r["profile"] == profile:
            return r
    raise PlanError("No plan for family %d profile %s" % (family, profile))
