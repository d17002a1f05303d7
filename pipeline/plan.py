"""Planning: frame counts of every family from the counting tool, a second count of
every family from the independent census, both cached under the metadata's digest,
and the plan numbers of every (family, profile) run.

Frame IDs of one profile are numbered over all sixteen families in family order,
so every run's plan needs the counts of all families, selected or not.

The counts of a family depend on nothing but hexagon/metadata.txt and the counting
program, so besides OUT/plan/<digest>/ they are kept in a cache under the
repository's build directory, keyed by both digests: a new output directory takes
them from there instead of counting again. OUT always holds its own copy."""

import concurrent.futures
import json
import os
import subprocess

from .files import create_exclusive, create_or_same, dump_json, excerpt, sha256_file
from .manifest import MissingProgram, find_program
from .untrusted import Missing, Refused, Tree, join

FAMILIES = tuple(range(16))
PROFILES = ("51", "42", "33", "411", "321", "222", "3111", "2211", "21111", "111111")
METADATA = "hexagon/metadata.txt"
# The widest frame ID a chunk record can hold.
MAX_PROFILE_FRAMES = 2**32
# The programs that count a family, and the name of their record in the plan
# directory: framecount (the enumerator, whose counts are the plan) and census (an
# independent count that must agree with it).
COUNTERS = {"framecount": "family", "census": "census"}
CACHE = os.path.join("build", "plan-cache")
# The largest plan files a reader takes in: a count is one line of about 400 bytes,
# plan.json about 30 kB.
COUNT_LIMIT = 64 << 10
PLAN_LIMIT = 16 << 20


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
    return record_path(out, digest, "framecount", family)


def census_path(out, digest, family):
    return record_path(out, digest, "census", family)


def record_path(out, digest, program, family):
    return os.path.join(plan_dir(out, digest), record_name(program, family))


def record_name(program, family):
    return "%s-%02d.json" % (COUNTERS[program], family)


def read_record(out, digest, program, family):
    """PROGRAM's recorded count of FAMILY in OUT's plan DIGEST, checked; PlanError
    names the file (relative to OUT) when it is missing or wrong."""
    rel = join("plan", digest, record_name(program, family))
    try:
        text = Tree(out).text(rel, COUNT_LIMIT, "count")
    except Refused as e:
        raise PlanError(str(e)) from None
    try:
        return PARSERS[program](text, family)
    except PlanError as e:
        raise PlanError("%s: %s" % (rel, e)) from None


def _counted_line(program, text, family, tables):
    """The JSON object of one line of a counting program, with its TABLES of the ten
    profiles and its total checked."""
    try:
        value = json.loads(text)
    except ValueError:
        raise PlanError("%s %d printed no JSON line: %r" % (program, family, text[:200])) from None
    if not isinstance(value, dict) or value.get("family") != family:
        raise PlanError("%s %d reported another family" % (program, family))
    for key in tables:
        table = value.get(key)
        if not isinstance(table, dict) or set(table) != set(PROFILES):
            raise PlanError('%s %d: "%s" does not list the ten profiles' % (program, family, key))
        for p in PROFILES:
            if not _count(table[p]):
                raise PlanError("%s %d: bad %s count for profile %s" % (program, family, key, p))
    total = value.get("all_profiles_frames")
    if not _count(total):
        raise PlanError('%s %d: bad "all_profiles_frames"' % (program, family))
    if sum(value["frames"][p] for p in PROFILES) != total:
        raise PlanError("%s %d: profile counts do not add up to all_profiles_frames" % (program, family))
    return value


def parse_count(text, family):
    """Checks one line of the counting tool and returns it as a dict."""
    value = _counted_line("framecount", text, family, ("frames", "cycles"))
    for p in PROFILES:
        if value["cycles"][p] > value["frames"][p]:
            raise PlanError("framecount %d: more cycles than frames in profile %s" % (family, p))
    return value


def parse_census(text, family):
    """Checks one line of the census and returns it as a dict."""
    value = _counted_line("census", text, family, ("frames",))
    if not isinstance(value.get("method"), str):
        raise PlanError('census %d: no "method"' % family)
    return value


PARSERS = {"framecount": parse_count, "census": parse_census}


def _count(x):
    return isinstance(x, int) and not isinstance(x, bool) and 0 <= x < 2**63


def _counter(bindir, program):
    try:
        return find_program(bindir, program, "Counting tool" if program == "framecount" else "Census")
    except MissingProgram as e:
        raise PlanError(str(e)) from None


def run_counter(root, exe, program, family):
    """PROGRAM's checked line for FAMILY, from the executable EXE."""
    proc = subprocess.run(
        [exe, str(family)], cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL
    )
    if proc.returncode != 0:
        raise PlanError(
            "%s %d failed (exit %d): %s"
            % (program, family, proc.returncode, proc.stderr.decode(errors="replace").strip()[:500])
        )
    lines = proc.stdout.decode(errors="replace").splitlines()
    if len(lines) != 1:
        raise PlanError("%s %d printed %d lines, expected one" % (program, family, len(lines)))
    return PARSERS[program](lines[0], family)


def cache_path(root, digest, program, exe_digest, family):
    return os.path.join(
        root, CACHE, digest, "%s-%s" % (program, exe_digest), "%s-%02d.json" % (COUNTERS[program], family)
    )


def counted(root, bindir, out, digest, program, family):
    """PROGRAM's count of FAMILY (framecount or census): from OUT's plan directory,
    else from the cache of counts made by this very program from this very
    metadata, else by running it. Returns (the count, where it came from: "out",
    "cache" or "counted")."""
    path = record_path(out, digest, program, family)
    parse = PARSERS[program]
    if Tree(out).exists(join("plan", digest, record_name(program, family))):
        return read_record(out, digest, program, family), "out"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    exe = _counter(bindir, program)
    cached = cache_path(root, digest, program, sha256_file(exe), family)
    source = "cache"
    try:
        text = _read(cached)
        parse(text, family)
    except (OSError, UnicodeDecodeError, PlanError):
        value = run_counter(root, exe, program, family)
        if metadata_digest(root) != digest:
            raise PlanError("%s changed while planning" % METADATA)
        text = dump_json(value)
        source = "counted"
        try:
            os.makedirs(os.path.dirname(cached), exist_ok=True)
            create_or_same(cached, text)
        except (OSError, RuntimeError):
            pass  # a cache that cannot be written only means counting again next time
    try:
        create_exclusive(path, text)
    except FileExistsError:
        pass  # counted meanwhile by another job: the recorded count wins
    return read_record(out, digest, program, family), source


def count_family(root, bindir, out, digest, family):
    """framecount's count of one family (see counted)."""
    return counted(root, bindir, out, digest, "framecount", family)[0]


def census_family(root, bindir, out, digest, family):
    """The census's count of one family (see counted)."""
    return counted(root, bindir, out, digest, "census", family)[0]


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
    """Counts every family not yet counted for the current metadata, with framecount
    and with the census (WORKERS programs at once), and writes, or confirms,
    OUT/plan/DIGEST/plan.json. With CACHED_ONLY a family without both counts is an
    error (the workflow counts in jobs of their own). LOG receives a line per family
    counted."""
    digest = metadata_digest(root)
    todo = [f for f in FAMILIES if not all(os.path.exists(record_path(out, digest, p, f)) for p in COUNTERS)]
    if todo and cached_only:
        raise PlanError("family %d has not been counted for this metadata" % todo[0])
    say = log or (lambda line: None)
    if todo:
        made = {p: sha256_file(_counter(bindir, p)) for p in COUNTERS}
        fresh = [
            f
            for f in todo
            if not all(os.path.exists(cache_path(root, digest, p, made[p], f)) for p in COUNTERS)
        ]
        if len(todo) > len(fresh):
            say(
                "planning: the counts of %s were made before, taken from %s"
                % (_families(len(todo) - len(fresh)), CACHE)
            )
        if fresh:
            say("planning: counting %s with framecount and the census" % _families(len(fresh)))
    jobs = [(program, f) for f in FAMILIES for program in COUNTERS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        done = dict(zip(jobs, pool.map(lambda job: counted(root, bindir, out, digest, *job), jobs)))
    fresh = [f for f in todo if done[("framecount", f)][1] == "counted"]
    if fresh:
        # One line for all: each family's numbers are in the plan directory and the report.
        say(
            "planning: %s counted, %d frames in all ten profiles (framecount %.1f s, census %.1f s in all)"
            % (
                _families(len(fresh)),
                sum(done[("framecount", f)][0]["all_profiles_frames"] for f in fresh),
                sum(done[("framecount", f)][0]["seconds"] for f in fresh),
                sum(done[("census", f)][0]["seconds"] for f in fresh),
            )
        )
    return write_plan(out, digest, {f: done[("framecount", f)][0] for f in FAMILIES})


def _families(n):
    return "%d famil%s" % (n, "y" if n == 1 else "ies")


def census_check(out, digest):
    """Whether the census agrees with framecount in every profile of every family, from
    the counts recorded in OUT: {"agrees", "families" (the families compared),
    "disagreements": [{"family", "profile", "framecount", "census"}]}."""
    disagreements = []
    for f in FAMILIES:
        count = read_record(out, digest, "framecount", f)
        census = read_record(out, digest, "census", f)
        for p in PROFILES:
            if count["frames"][p] != census["frames"][p]:
                disagreements.append(
                    {
                        "family": f,
                        "profile": int(p),
                        "framecount": count["frames"][p],
                        "census": census["frames"][p],
                    }
                )
    return {"agrees": not disagreements, "families": len(FAMILIES), "disagreements": disagreements}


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
    try:
        return Tree(out).json(join("plan", digest, "plan.json"), PLAN_LIMIT, "plan")
    except Refused as e:
        raise PlanError(str(e)) from None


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


def derived_plans(out):
    """({digest: plan derived from its counts}, problems) for every plan in OUT (read
    as untrusted, pipeline.untrusted). A
    plan.json must be exactly what its sixteen family counts give; the derived plan,
    not the file, is what the runs are then held to."""
    tree = Tree(out)
    plans, problems = {}, []
    try:
        digests = tree.listdir("plan")
    except Missing:
        digests = []
    except Refused as e:
        return plans, [str(e)]
    for digest in digests:
        directory = join("plan", digest)
        plan_file = join(directory, "plan.json")
        try:
            if not tree.exists(plan_file):
                continue  # counting never finished; a run planned from it is refused below
            counts = {}
            for f in FAMILIES:
                rel = join(directory, "family-%02d.json" % f)
                try:
                    counts[f] = parse_count(tree.text(rel, COUNT_LIMIT, "count"), f)
                except Refused as e:
                    problems.append(str(e))
                except PlanError as e:
                    problems.append("%s: %s" % (rel, e))
        except Refused as e:
            problems.append(str(e))
            continue
        if len(counts) != len(FAMILIES):
            continue
        problems += census_problems(tree, directory, counts)
        try:
            profile_frames, runs = derive_runs(counts)
        except PlanError as e:
            problems.append("%s: %s" % (directory, e))
            continue
        derived = {
            "metadata_sha256": digest,
            "profile_frames": profile_frames,
            "family_seconds": {str(f): counts[f].get("seconds", 0) for f in FAMILIES},
            "runs": runs,
        }
        try:
            recorded = tree.json(plan_file, PLAN_LIMIT, "plan")
        except Refused as e:
            recorded = None
            problems.append(str(e))
        if recorded is not None and recorded != derived:
            problems.append("%s: %s" % (plan_file, _plan_difference(recorded, derived)))
        plans[digest] = derived
    return plans, problems


def census_problems(tree, directory, counts):
    """The census's independent count of every family, beside framecount's COUNTS in
    the plan DIRECTORY: it must be there and agree in every profile."""
    problems = []
    for f in FAMILIES:
        rel = join(directory, "census-%02d.json" % f)
        try:
            census = parse_census(tree.text(rel, COUNT_LIMIT, "count"), f)
        except Missing:
            problems.append("%s: missing (no independent count of family %d)" % (rel, f))
            continue
        except Refused as e:
            problems.append(str(e))
            continue
        except PlanError as e:
            problems.append("%s: %s" % (rel, e))
            continue
        for p in PROFILES:
            if census["frames"][p] != counts[f]["frames"][p]:
                problems.append(
                    "%s: the census counts %d frames of profile %s, framecount %d (family-%02d.json)"
                    % (rel, census["frames"][p], p, counts[f]["frames"][p], f)
                )
    return problems


def _plan_difference(recorded, derived):
    what = "does not follow from the family counts beside it"
    if not isinstance(recorded, dict):
        return what + ": not a plan"
    runs = recorded.get("runs")
    for r, d in zip(runs if isinstance(runs, list) else [], derived["runs"]):
        if r != d:
            key = next((k for k in d if not isinstance(r, dict) or r.get(k) != d[k]), None)
            return "%s: family %d profile %s %s is %s, the counts give %r" % (
                what,
                d["family"],
                d["profile"],
                key,
                excerpt(r.get(key) if isinstance(r, dict) else r),
                d[key],
            )
    key = next((k for k in derived if recorded.get(k) != derived[k]), None)
    return "%s: %s" % (what, '"%s" differs' % key if key else "it holds more")
