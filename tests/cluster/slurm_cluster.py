"""A single-node Slurm cluster on this machine: munged, slurmctld and slurmd, with
every file (key, sockets, configuration, state, logs) under one directory.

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


def _descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(ppid, []).append(int(entry))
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


class SingleNodeSlurm:
    """with SingleNodeSlurm(directory) as cluster: ... -- the node is idle inside."""

    def __init__(self, top, cpus=4, memory_mb=4000):
        self.top = os.path.abspath(top)
        self.node = socket.gethostname().split(".")[0]
        self.cpus = cpus
        self.memory_mb = memory_mb
        self.conf = os.path.join(self.top, "slurm.conf")
        self.logs = os.path.join(self.top, "log")
        self.daemons = []  # (name, Popen), in the order they were started
        self.strays = []  # commands of processes that outlived the cluster and were killed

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
        """The ids of every batch job slurmd launched, from its log."""
        try:
            with open(os.path.join(self.logs, "slurmd.log")) as f:
                return re.findall(r"Launching batch job (\d+) ", f.read())
        except FileNotFoundError:
            return []

    def job_state(self, jobid):
        m = re.search(r"\bJobState=(\w+)", self.client("scontrol", "show", "job", "-o", jobid))
        return m.group(1) if m else None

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
    # controller and only node (by address, so no name lookup is needed), free ports.

    def start(self):
        # Orphans below the test (slurmstepd and its jobs) become its children.
        if _libc().prctl(PR_SET_CHILD_SUBREAPER, 1) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
        munge = os.path.join(self.top, "munge")
        for d in (munge, os.path.join(self.top, "state"), os.path.join(self.top, "spool"), self.logs):
            os.makedirs(d, exist_ok=True)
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
        self._daemon("slurmd", [_daemon_program("slurmd"), "-D", "-f", self.conf, "-N", self.node])
        self._wait_for(self._idle, "node %s to be idle" % self.node)

    def _configuration(self):
        t = self.top
        lines = [
            "ClusterName=rq47test",
            "SlurmctldHost=%s(127.0.0.1)" % self.node,
            "SlurmctldPort=%d" % _free_port(),
            "SlurmdPort=%d" % _free_port(),
            "AuthType=auth/munge",
            "CredType=cred/munge",
            "AuthInfo=socket=%s" % self.socket,
            "SlurmUser=root",
            "SlurmdUser=root",
            "StateSaveLocation=%s/state" % t,
            "SlurmdSpoolDir=%s/spool" % t,
            "SlurmctldPidFile=%s/slurmctld.pid" % t,
            "SlurmdPidFile=%s/slurmd.pid" % t,
            "SlurmctldLogFile=%s/slurmctld.log" % self.logs,
            "SlurmdLogFile=%s/slurmd.log" % self.logs,
            "SlurmdDebug=info",
            # No cgroups, no accounting daemon: what a bare machine offers.
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "MpiDefault=none",
            "AccountingStorageType=accounting_storage/none",
            "JobAcctGatherType=jobacct_gather/none",
            "JobCompType=jobcomp/none",
            # Cores and memory are consumable; a job that names no memory gets
            # DefMemPerCPU instead of the whole node, so jobs share the node.
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core_Memory",
            "DefMemPerCPU=500",
            "SchedulerParameters=batch_sched_delay=0",
            "KillWait=5",
            # slurmctld answers for a finished job this long (the default is 300 s).
            "MinJobAge=3600",
            "ReturnToService=2",
            # The node may claim more CPUs than the machine has: two generate jobs
            # (two CPUs each) then run side by side on a two-core machine.
            "SlurmdParameters=config_overrides",
            "NodeName=%s NodeAddr=127.0.0.1 CPUs=%d RealMemory=%d State=UNKNOWN"
            % (self.node, self.cpus, self.memory_mb),
            "PartitionName=%s Nodes=%s Default=YES MaxTime=INFINITE State=UP" % (PARTITION, self.node),
        ]
        return "\n".join(lines) + "\n"

    def _daemon(self, name, command):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("LD_", "SLURM_", "RQ47_HOLD"))}
        env["SLURM_CONF"] = self.conf
        with open(os.path.join(self.logs, name + ".out"), "wb") as out:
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

    def _idle(self):
        for name, proc in self.daemons:
            if proc.poll() is not None:
                raise RuntimeError("%s exited with %d:\n%s" % (name, proc.returncode, self.log_tail(name)))
        if not os.path.exists(self.conf):
            return False
        proc = subprocess.run(
            ["sinfo", "--noheader", "--nodes", self.node, "--format", "%T"],
            env=self.env(),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        return proc.returncode == 0 and proc.stdout.decode().strip() == "idle"

    def _wait_for(self, condition, what):
        deadline = time.monotonic() + START_SECONDS
        while not condition():
            if time.monotonic() > deadline:
                raise RuntimeError("timed out waiting for %s\n%s" % (what, self.log_tail()))
            time.sleep(0.05)

    def log_tail(self, name=None, lines=20):
        names = [name] if name else ["munged", "slurmctld", "slurmd"]
        text = []
        for n in names:
            for suffix in (".log", ".out"):
                path = os.path.join(self.logs, n + suffix)
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        text.append("== %s\n%s" % (path, "".join(f.readlines()[-lines:])))
        return "\n".join(text)

    # ------------------------------------------------------------------------------
    # Stop: cancel every job and wait until slurmctld has none, stop the daemons by
    # their ids (slurmd before slurmctld before munged), then end whatever else is
    # still below the test. Runs after a failure or an interrupt just the same.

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
