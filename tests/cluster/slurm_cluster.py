"""A two-node Slurm cluster on this machine: munged, slurmctld and one slurmd per
node, each started under its own node name (slurmd -N n1, slurmd -N n2) with its own
port, spool directory, pid file and log (%n in the configuration), and every file
(key, sockets, configuration, state, logs) under one directory. A node can be lost
(its slurmd and the processes of a job on it killed) and brought back.

The daemons run in the foreground as children of the test, in their own session, so
a Ctrl-C in the terminal reaches the test and not them; the test stops them by
their process ids. They also get SIGTERM when the test process dies (even killed),
and the test is the subreaper of everything started below it, so processes that
slurmd detaches (slurmstepd and the jobs) stay in its tree and are ended with it."""

import ctypes
import getpass
import os
import re
import shutil
import signal
import socket
import subprocess
import time

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
PARTITION = "rq47"
NODES = ("n1", "n2")
# slurmctld declares a silent node DOWN, and its jobs NODE_FAIL, once it has not
# heard from it for SLURMD_TIMEOUT seconds (default 300) and a ping has gone
# unanswered for MESSAGE_TIMEOUT (default 10): measured, a lost node is DOWN about
# 16 s after its slurmd died. A slurmd on this machine answers within milliseconds,
# even under load, so a busy node is not taken for a lost one.
SLURMD_TIMEOUT = 6
MESSAGE_TIMEOUT = 5
# Generous bounds for starting and stopping; conditions are polled, never assumed.
START_SECONDS = 60
STOP_SECONDS = 30


def _libc():
    return ctypes.CDLL(None, use_errno=True)


def die_with_parent():
    """preexec_fn: the child gets SIGTERM when the test process dies, however it dies."""
    _libc().prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _daemon_program(name):
    """The daemons live in /usr/sbin, which a CI job's PATH may lack."""
    found = shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if found is None:
        raise RuntimeError("%s is not installed (scripts/install-deps.sh --cluster)" % name)
    return found


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _pids():
    return [int(e) for e in os.listdir("/proc") if e.isdigit()]


def _parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    return int(stat[stat.rindex(")") + 2 :].split()[1])


def _descendants(pid):
    children = {}
    for p in _pids():
        ppid = _parent(p)
        if ppid is not None:
            children.setdefault(ppid, []).append(p)
    found, todo = [], list(children.get(pid, []))
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def _state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2]


def _command(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def job_processes(jobid):
    """The processes of a Slurm job on this machine: every process whose environment
    names the job (SLURM_JOB_ID, which slurmstepd sets for the batch script and every
    step), with their slurmstepd, the parent that launched them without it."""
    mark = ("SLURM_JOB_ID=%s" % jobid).encode()
    found = set()
    for pid in _pids():
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.add(pid)
        except OSError:
            continue
    stepds = {_parent(pid) for pid in found} - found - {None, os.getpid()}
    # The slurmstepds first: killed before their job, they cannot report its end.
    return sorted(stepds) + sorted(found)


class LocalSlurm:
    """with LocalSlurm(directory) as cluster: ... -- every node is idle inside."""

    def __init__(self, top, nodes=NODES, cpus=2, memory_mb=2000):
        self.top = os.path.abspath(top)
        self.host = socket.gethostname().split(".")[0]
        self.nodes = tuple(nodes)
        self.cpus = cpus
        self.memory_mb = memory_mb
        self.conf = os.path.join(self.top, "slurm.conf")
        self.logs = os.path.join(self.top, "log")
        self.daemons = []  # (name, Popen), in the order they were started
        self.strays = []  # commands of processes that outlived the cluster and were killed
        self.lost = []  # the Popen of every slurmd killed on purpose

    def env(self, extra=None):
        """The environment of a Slurm client (and of a workflow run) on this cluster."""
        e = dict(os.environ)
        e["SLURM_CONF"] = self.conf
        # Snakemake's SLURM executor reads USER; a CI job may not set it.
        e.setdefault("USER", getpass.getuser())
        e.update(extra or {})
        return e

    def client(self, *command, check=True):
        proc = subprocess.run(
            command,
            env=self.env(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        if check and proc.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(command), proc.stderr.decode(errors="replace")))
        return proc.stdout.decode(errors="replace")

    def launched_batch_jobs(self):
        """Node -> the ids of every batch job its slurmd launched, from its log."""
        launched = {}
        for node in self.nodes:
            try:
                with open(os.path.join(self.logs, "slurmd-%s.log" % node)) as f:
                    launched[node] = re.findall(r"Launching batch job (\d+) ", f.read())
            except FileNotFoundError:
                launched[node] = []
        return launched

    def job(self, jobid):
        """scontrol's fields of one job: JobState, NodeList, NumCPUs, ..."""
        return dict(re.findall(r"\b(\w+)=(\S*)", self.client("scontrol", "show", "job", "-o", jobid)))

    def job_state(self, jobid):
        return self.job(jobid).get("JobState")

    def node_state(self, node):
        return self.client("sinfo", "--noheader", "--nodes", node, "--format", "%T", check=False).strip()

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    # ------------------------------------------------------------------------------
    # Start: a fresh munge key and socket, a configuration naming this machine as
    # controller and every node (by address, so no name lookup is needed), free ports.

    def start(self):
        # Orphans below the test (slurmstepd and its jobs) become its children.
        if _libc().prctl(PR_SET_CHILD_SUBREAPER, 1) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
        munge = os.path.join(self.top, "munge")
        for d in (munge, os.path.join(self.top, "state"), self.logs):
            os.makedirs(d, exist_ok=True)
        for node in self.nodes:
            os.makedirs(os.path.join(self.top, "spool", node), exist_ok=True)
        # munged refuses a socket directory that others cannot search.
        os.chmod(self.top, 0o755)
        os.chmod(munge, 0o755)
        key = os.path.join(munge, "munge.key")
        self.socket = os.path.join(munge, "munge.socket")
        subprocess.run(
            [_daemon_program("mungekey"), "--create", "--keyfile", key], check=True, stdin=subprocess.DEVNULL
        )
        self._daemon(
            "munged",
            [
                _daemon_program("munged"),
                "--foreground",
                "--force",
                "--socket=" + self.socket,
                "--key-file=" + key,
                "--pid-file=" + os.path.join(munge, "munged.pid"),
                "--seed-file=" + os.path.join(munge, "munged.seed"),
                "--log-file=" + os.path.join(self.logs, "munged.log"),
            ],
        )
        self._wait_for(lambda: os.path.exists(self.socket), "munged's socket")
        with open(self.conf, "w") as f:
            f.write(self._configuration())
        self._daemon("slurmctld", [_daemon_program("slurmctld"), "-D", "-f", self.conf])
        for node in self.nodes:
            self.start_node(node)
        self._wait_for(lambda: all(self._idle(n) for n in self.nodes), "every node to be idle")

    def start_node(self, node):
        self._daemon("slurmd-" + node, [_daemon_program("slurmd"), "-D", "-f", self.conf, "-N", node])

    def _configuration(self):
        t = self.top
        lines = [
            "ClusterName=rq47test",
            "SlurmctldHost=%s(127.0.0.1)" % self.host,
            "SlurmctldPort=%d" % _free_port(),
            "AuthType=auth/munge",
            "CredType=cred/munge",
            "AuthInfo=socket=%s" % self.socket,
            "SlurmUser=root",
            "SlurmdUser=root",
            "StateSaveLocation=%s/state" % t,
            # %n: each slurmd, started with -N, expands it to its own node name.
            "SlurmdSpoolDir=%s/spool/%%n" % t,
            "SlurmctldPidFile=%s/slurmctld.pid" % t,
            "SlurmdPidFile=%s/slurmd-%%n.pid" % t,
            "SlurmctldLogFile=%s/slurmctld.log" % self.logs,
            "SlurmdLogFile=%s/slurmd-%%n.log" % self.logs,
            "SlurmdDebug=info",
            "SlurmdTimeout=%d" % SLURMD_TIMEOUT,
            "MessageTimeout=%d" % MESSAGE_TIMEOUT,
            # No cgroups, no accounting daemon: what a bare machine offers.
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "MpiDefault=none",
            "AccountingStorageType=accounting_storage/none",
            "JobAcctGatherType=jobacct_gather/none",
            "JobCompType=jobcomp/none",
            # Cores and memory are consumable; a job that names no memory gets
            # DefMemPerCPU instead of the whole node, so jobs share a node.
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core_Memory",
            "DefMemPerCPU=500",
            "SchedulerParameters=batch_sched_delay=0",
            "KillWait=5",
            # slurmctld answers for a finished job this long (the default is 300 s).
            "MinJobAge=3600",
            # A lost node that comes back (its slurmd registers again) takes jobs again.
            "ReturnToService=2",
            # The nodes together claim more CPUs than the machine has: a generate job
            # (two CPUs) fills a node, and one runs on each node at a time.
            "SlurmdParameters=config_overrides",
        ]
        for node in self.nodes:
            lines.append(
                "NodeName=%s NodeHostname=%s NodeAddr=127.0.0.1 Port=%d CPUs=%d RealMemory=%d State=UNKNOWN"
                % (node, self.host, _free_port(), self.cpus, self.memory_mb)
            )
        # LLN: each job goes to the least loaded node, so jobs that run at the same
        # time run on different nodes.
        lines.append(
            "PartitionName=%s Nodes=%s Default=YES MaxTime=INFINITE State=UP LLN=YES"
            % (PARTITION, ",".join(self.nodes))
        )
        return "\n".join(lines) + "\n"

    def _daemon(self, name, command):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LD_", "SLURM_", "RQ47_HOLD"))}
        env["SLURM_CONF"] = self.conf
        with open(os.path.join(self.logs, name + ".out"), "ab") as out:
            proc = subprocess.Popen(
                command,
                env=env,
                cwd=self.top,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=subprocess.STDOUT,
                start_new_session=True,
                preexec_fn=die_with_parent,
            )
        self.daemons.append((name, proc))

    def _idle(self, node):
        for name, proc in self.daemons:
            if proc.poll() is not None and proc not in self.lost:
                raise RuntimeError("%s exited with %d:\n%s" % (name, proc.returncode, self.log_tail(name)))
        return os.path.exists(self.conf) and self.node_state(node) == "idle"

    def _wait_for(self, condition, what):
        deadline = time.monotonic() + START_SECONDS
        while not condition():
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting for %s\n%s" % (what, self.log_tail()))
            time.sleep(0.05)

    def log_tail(self, name=None, lines=20):
        names = [name] if name else ["munged", "slurmctld"] + ["slurmd-" + n for n in self.nodes]
        text = []
        for n in names:
            for suffix in (".log", ".out"):
                path = os.path.join(self.logs, n + suffix)
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        text.append("== %s\n%s" % (path, "".join(f.readlines()[-lines:])))
        return "\n".join(text)

    # ------------------------------------------------------------------------------
    # Losing a node: what a node's crash does to Slurm, on this one machine. Its
    # slurmd dies, and with it every process of the job running there (slurmstepd,
    # the batch script, the job's own programs), found by their SLURM_JOB_ID and
    # killed by process id; processes of other jobs and nodes are not touched.
    # slurmctld hears nothing more from the node and, after SlurmdTimeout, declares
    # it DOWN and the job NODE_FAIL.

    def lose_node(self, node, jobid):
        """Kills NODE's slurmd and the processes of JOBID; returns their commands."""
        slurmd = self._running_slurmd(node)
        if not job_processes(jobid):
            raise RuntimeError("job %s has no process on this machine" % jobid)
        # slurmd first, so that nothing of the node reports the job's end; then the
        # job's processes, again until none is left (one may start another meanwhile).
        killed, victims = [_command(slurmd.pid)], set()
        slurmd.kill()
        slurmd.wait()
        self.lost.append(slurmd)
        deadline = time.monotonic() + STOP_SECONDS
        while True:
            alive = [pid for pid in job_processes(jobid) if _state(pid) not in (None, "Z")]
            alive += [pid for pid in victims if _state(pid) not in (None, "Z") and pid not in alive]
            if not alive:
                # Gone, not just signalled: nothing of the job writes after this returns.
                return killed
            if time.monotonic() > deadline:
                raise RuntimeError("job %s's processes outlived SIGKILL: %s" % (jobid, alive))
            for pid in alive:
                if pid not in victims:
                    killed.append(_command(pid))
                    victims.add(pid)
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.01)

    def bring_back(self, node):
        """Starts NODE's slurmd again and waits until the node is idle (ReturnToService=2)."""
        self.start_node(node)
        self._wait_for(lambda: self._idle(node), "node %s to be idle again" % node)

    def _running_slurmd(self, node):
        for name, proc in reversed(self.daemons):
            if name == "slurmd-" + node and proc.poll() is None:
                return proc
        raise RuntimeError("node %s has no running slurmd" % node)

    # ------------------------------------------------------------------------------
    # Stop: cancel every job and wait until slurmctld has none, stop the daemons by
    # their ids (the slurmds before slurmctld before munged), then end whatever else
    # is still below the test. Runs after a failure or an interrupt just the same.

    def stop(self):
        if any(name == "slurmctld" and proc.poll() is None for name, proc in self.daemons):
            try:
                self._cancel_all()
            except (OSError, RuntimeError):
                pass
        for name, proc in reversed(self.daemons):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(STOP_SECONDS)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        for pid in _descendants(os.getpid()):
            if _state(pid) in (None, "Z"):
                continue
            command = _command(pid)
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                continue
            self.strays.append(command)
        # Reap the orphans that became the test's children.
        for pid in _descendants(os.getpid()):
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass

    def _cancel_all(self):
        if self.client("squeue", "--noheader", "--format=%i", check=False).split():
            self.client("scancel", "--partition", PARTITION, check=False)
        deadline = time.monotonic() + STOP_SECONDS
        while time.monotonic() < deadline:
            if not self.client("squeue", "--noheader", "--format=%i", check=False).split():
                return
            time.sleep(0.1)
