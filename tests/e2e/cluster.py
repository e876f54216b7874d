"""One simulated cluster of hosts h1..hN on scripts/harness, driven by kel-mgmt-standin.

Host hI is the harness's agent PREFIX+I with host id "host-I"; what the run prints names it hI
alone. Everything the run makes is recorded by the harness in the run's state file
(RUN/records) as it is made; `down` removes what it lists and ends processes only by their
recorded ids, and the run checks that none of it is left.
"""

import calendar
import glob
import gzip
import os
import re
import socket
import subprocess
import time

import sanitizer

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HARNESS = os.path.join(ROOT, "scripts", "harness")


class MissingEvidence(Exception):
    """A log or listing a check rests on is missing or unreadable: the scenario fails with
    this message instead of passing on nothing."""


class Cluster:
    def __init__(self, name, prefix, net, build, run, hosts=8, vms=4, host_vms=None,
                 reserve=None, wait_limit=None):
        self.name = name
        self.prefix = prefix
        self.net = net
        self.build = build
        self.run = run
        self.hosts = ["h%d" % i for i in range(1, hosts + 1)]
        self.vms = vms
        # host -> its own number of VMs, for the hosts that have more or fewer than `vms`.
        self.host_vms = dict(host_vms or {})
        # (host, MB): the host's first VM reserves that much memory; None for no reservation.
        self.reserve = reserve
        # Seconds after which the stand-ins end a wait for updates that names no time, from
        # their first call; None for their 900 s.
        self.wait_limit = wait_limit
        self.started = time.monotonic()
        self.is_up = False
        # Killed hosts: the management server calls them no more (each call would wait for a
        # connection that never comes).
        self.gone = set()
        # host -> time.monotonic() once it was killed: CLOCK_MONOTONIC, as the operation logs.
        self.kill_times = {}
        # False: the configurations sent name no isolation address, so that the agents ping
        # their hosts' default gateways.
        self.isolation_address = True
        # The elected master, once a scenario found it (`find_master`).
        self.master = None
        # The sanitizer's report lines on the management stand-in's standard error.
        self.mgmt_reports = []

    # Names -------------------------------------------------------------------------------
    def agent(self, host):
        return self.prefix + host[1:]

    def host_id(self, host):
        return "host-" + host[1:]

    def host_of_id(self, host_id):
        return "h" + host_id.split("-", 1)[1] if host_id.startswith("host-") else host_id

    def host_of_agent(self, agent):
        return "h" + agent[len(self.prefix):]

    @property
    def state_file(self):
        return os.path.join(self.run, "records")

    def host_names(self, text):
        """`text` with the harness's agent names and the agents' host ids replaced by the
        cluster's host names: hI is also PREFIX+I and "host-I" elsewhere."""
        text = re.sub(r"\b%s(\d+)\b" % re.escape(self.prefix), r"h\1", text)
        text = re.sub(r"\b%smgmt\b" % re.escape(self.prefix), "mgmt", text)
        return re.sub(r"\bhost-(\d+)\b", r"h\1", text)

    def log(self, text):
        print("[%s %6.1f s] %s" % (self.name, time.monotonic() - self.started,
                                   self.host_names(text)), flush=True)

    # The harness --------------------------------------------------------------------------
    def harness(self, *args, check=True, quiet=False):
        command = [HARNESS, "--prefix", self.prefix, "--net", self.net, "--build", self.build,
                   "--run", self.run, "--vms", str(self.vms)]
        if self.host_vms:
            command += ["--host-vms", ",".join(
                "%s:%d" % (h[1:], n) for h, n in sorted(self.host_vms.items()))]
        if self.reserve:
            command += ["--reserve", "%s:%d" % (self.reserve[0][1:], self.reserve[1])]
        if self.wait_limit:
            command += ["--wait-limit", str(self.wait_limit)]
        command += list(args)
        # On a sanitizer build, every agent and stand-in host agent reports to a file in its
        # own host's log folder.
        env = dict(os.environ, ASAN_OPTIONS=sanitizer.with_log_path(
            os.environ.get("ASAN_OPTIONS"), sanitizer.HOST_LOG))
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=300, env=env)
        if not quiet and done.stdout.strip():
            for line in done.stdout.strip().splitlines():
                # The harness names itself in its own messages.
                self.log("harness: " + re.sub(r"^harness: ", "", line))
        if check and done.returncode != 0:
            raise RuntimeError("harness %s failed with status %d" % (args[0], done.returncode))
        return done

    def up(self):
        self.is_up = True
        self.harness("up", str(len(self.hosts)))

    def down(self):
        """Removes everything the run made: (whether the harness's down succeeded, what of
        the run's namespaces, links, processes and folder is still there)."""
        if not self.is_up:
            return True, []
        self.is_up = False
        made = self.records()
        done = self.harness("down", check=False).returncode == 0
        return done, left_over(made, self.run)

    def records(self):
        """The state file's lines, split into words; none when it is missing."""
        try:
            with open(self.state_file) as listing:
                return [line.split() for line in listing if line.strip()]
        except OSError:
            return []

    def kill(self, host):
        self.gone.add(host)
        self.harness("kill", self.agent(host))
        # Taken once the kill is done, when the host's VM processes are surely gone.
        self.kill_times[host] = time.monotonic()

    def restart(self, hosts):
        """The hosts' agents end and start again with their kel.cfg; the hosts and VMs stay."""
        self.harness("restart", *[self.agent(h) for h in hosts])

    def mount_datastore(self, datastore, hosts):
        """The shared datastore `datastore` (a name, not ds1 or ds2) mounted by `hosts` alone,
        their host agents told to report it from now on; its path as the agents see it."""
        self.harness("mount", datastore, *[self.agent(h) for h in hosts])
        path = "/orfs/volumes/" + datastore
        for host in hosts:
            if self.control(host, "ds-add %s %s" % (datastore, path)) != ["ok"]:
                raise RuntimeError("%s's host agent refused the datastore %s" % (host, datastore))
        return path

    def partition(self, hosts):
        self.harness("partition", *[self.agent(h) for h in hosts])

    def isolate(self, host):
        self.harness("isolate", self.agent(host))

    def heal(self):
        self.harness("heal")

    # The management server ----------------------------------------------------------------
    def cluster_file(self):
        """The harness's cluster file, or a copy without the killed hosts' agents (and without
        the isolation address when `isolation_address` is False)."""
        path = os.path.join(self.run, "cluster")
        if not self.gone and self.isolation_address:
            return path
        gone = {self.agent(h) for h in self.gone}
        with open(path) as full:
            lines = [line for line in full
                     if not (line.startswith("agent ") and line.split()[1] in gone)
                     and (self.isolation_address or not line.startswith("isolationAddress "))]
        live = os.path.join(self.run, "cluster-live")
        with open(live, "w") as copy:
            copy.writelines(lines)
        return live

    def mgmt(self, *args, timeout=120):
        return self.mgmt_with(self.cluster_file(), *args, timeout=timeout)

    def status(self):
        """host -> {clusterState, masterId, ...} for each agent that answers."""
        _, out, _ = self.mgmt("status", timeout=60)
        states = {}
        for line in out.splitlines():
            words = line.split()
            if not words:
                continue
            fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
            states[self.host_of_agent(words[0])] = fields
        return states

    def inspect(self, host):
        """The agent's own status, its slaves (host -> state), locked datastores, events."""
        code, out, _ = self.mgmt("inspect", self.agent(host), timeout=60)
        view = {"answered": code == 0, "slaves": {}, "locked": {}, "events": [], "protected": []}
        for line in out.splitlines():
            words = line.split(" ", 3)
            if words[0] == "slave" and len(words) >= 3:
                view["slaves"][self.host_of_id(words[1])] = words[2]
            elif words[0] == "lockedDatastore" and len(words) >= 3:
                view["locked"][words[1]] = words[2] == "true"
            elif words[0] == "protectedVm" and len(words) >= 2:
                view["protected"].append(line.split(" ", 1)[1])
            elif words[0] == "event" and len(words) >= 3:
                view["events"].append((words[2], words[3] if len(words) > 3 else ""))
            elif words[0] == self.agent(host):
                view["state"] = dict(w.split("=", 1) for w in line.split()[1:] if "=" in w)
        return view

    def configure_when_answering(self, limit):
        """Sets the host list and configuration once every agent answers (or after `limit`)."""
        begin = time.monotonic()
        while time.monotonic() - begin < limit:
            if len(self.status()) == len(self.hosts):
                break
            time.sleep(2)
        code, out, err = self.mgmt("configure")
        for line in (out + err).strip().splitlines():
            self.log("configure: " + line)
        return code == 0

    def mgmt_with(self, path, *args, timeout=120):
        """The management server on the cluster file `path`: (status, out, err)."""
        program = os.path.join(self.build, "tools", "mgmt-standin", "kel-mgmt-standin")
        command = [HARNESS, "--prefix", self.prefix, "--net", self.net, "--build", self.build,
                   "--run", self.run, "exec", "mgmt", program, path] + list(args)
        env = dict(os.environ, ASAN_OPTIONS=sanitizer.with_log_path(
            os.environ.get("ASAN_OPTIONS"), sanitizer.mgmt_log(self.run)))
        try:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, timeout=timeout, env=env)
        except subprocess.TimeoutExpired:
            return 1, "", "timed out after %d s" % timeout
        self.mgmt_reports += sanitizer.output_reports("mgmt %s" % " ".join(args[:1]),
                                                      done.stderr)
        return done.returncode, done.stdout, done.stderr

    def settings_file(self, lines, leave_out=()):
        """A copy of the cluster file (without killed hosts and the lines of `leave_out`) with
        `lines` appended; its path."""
        with open(self.cluster_file()) as base:
            text = "".join(line for line in base if line.rstrip("\n") not in leave_out)
        if text and not text.endswith("\n"):
            text += "\n"
        path = os.path.join(self.run, "cluster-settings")
        with open(path, "w") as copy:
            copy.write(text + "".join(line + "\n" for line in lines))
        return path

    def _send_settings(self, command, lines, leave_out=()):
        code, out, err = self.mgmt_with(self.settings_file(lines, leave_out), command)
        for line in (out + err).strip().splitlines():
            self.log("%s: %s" % (command, line))
        return code == 0

    def set_config(self, lines, version, leave_out=(), host_list=False):
        """Sends the configuration of `lines` at `version` to every agent, without the cluster
        file's lines of `leave_out`, and the host list before it when `host_list` is set (the
        hosts' heartbeat datastores are in the list); True when all took it."""
        return self._send_settings("configure" if host_list else "set-config",
                                   list(lines) + ["configVersion %d" % version], leave_out)

    def set_vm_metadata(self, lines, version):
        """Sends the master the VM metadata of `lines` at `version` (its update at the next)."""
        return self._send_settings("set-vm-metadata",
                                   list(lines) + ["vmMetadataVersion %d" % version])

    # The stand-in host agents ---------------------------------------------------------------
    def control(self, host, command, timeout=10):
        """One command on the host's stand-in host agent's control socket: its answer lines
        ("ok", "error TEXT", or a query's lines without the closing ".")."""
        path = os.path.join(self.run, self.agent(host), "kovd", "state", "control")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(timeout)
            connection.connect(path)
            connection.sendall((command + "\n").encode())
            answer = connection.makefile("r", encoding="utf-8", errors="replace")
            lines = []
            for line in answer:
                line = line.rstrip("\n")
                if line == "." or (not lines and (line == "ok" or line.startswith("error"))):
                    if line != ".":
                        lines.append(line)
                    break
                lines.append(line)
        self.log("%s's host agent: %s -> %s" % (host, command, "; ".join(lines[:5])))
        return lines

    def operations(self, host):
        """The host's stand-in's "operations" lines as (seconds, host name, operation, cfgPath,
        result); seconds are CLOCK_MONOTONIC, as time.monotonic(). Lines that do not parse (a
        last one cut by the kill) are left out. The stand-in makes the file when it starts, so
        a missing or unreadable one raises MissingEvidence."""
        path = os.path.join(self.run, self.agent(host), "kovd", "state", "operations")
        return parse_operations(host, path)

    # Views --------------------------------------------------------------------------------
    def one_master(self, hosts):
        """The master among `hosts` that all others follow as slaves, else None."""
        states = self.status()
        if any(h not in states for h in hosts):
            return None
        masters = [h for h in hosts if states[h].get("clusterState") == "Master"]
        if len(masters) != 1:
            return None
        master_id = self.host_id(masters[0])
        for h in hosts:
            if h != masters[0] and (states[h].get("clusterState") != "Slave" or
                                    states[h].get("masterId") != master_id):
                return None
        return masters[0]

    def find_master(self):
        """The master a scenario acts on: the one found before, else the one all live hosts
        follow now; MissingEvidence when there is none."""
        if self.master is None:
            self.master = self.one_master([h for h in self.hosts if h not in self.gone])
        if self.master is None:
            raise MissingEvidence("no master that every live host follows")
        return self.master

    def running_vms(self, host):
        """The configuration paths of the VMs whose processes the host's stand-in runs; none on a
        killed host, whose file still lists what ran when it died. The stand-in writes the list
        when it starts, so a live host's missing one raises MissingEvidence."""
        if host in self.gone:
            return []
        path = os.path.join(self.run, self.agent(host), "kovd", "state", "vm-processes")
        try:
            with open(path) as listing:
                return sorted(line.split(" ", 1)[1].strip() for line in listing if " " in line)
        except OSError as e:
            raise MissingEvidence("%s's running VMs: cannot read %s (%s)" % (
                host, path, e.strerror or e)) from e

    def agent_log(self, host):
        """Every line of the host's agent log, its rotated and compressed parts first, as
        (seconds since the epoch, text); lines without a time of their own are left out.
        MissingEvidence when the agent left no log."""
        folder = os.path.join(self.run, self.agent(host), "root", "var", "log", "zembla", "kel")
        return read_agent_log(host, folder)

    def master_log_lines(self, host, pattern, limit=20):
        """The last `limit` lines (all for None) of the host's agent log that match
        `pattern`."""
        logs = sorted(p for p in glob.glob(os.path.join(
            self.run, self.agent(host), "root", "var", "log", "zembla", "kel", "kel-*.log"))
            if "profiler" not in p)
        matcher = re.compile(pattern)
        found = []
        for path in logs:
            with open(path, errors="replace") as log:
                found.extend(line.rstrip() for line in log if matcher.search(line))
        return found if limit is None else found[-limit:]

    # The restart scenarios ------------------------------------------------------------------
    def vm_paths(self, host):
        """The configuration paths of the host's VMs as the agents see them, from the cluster
        file the harness wrote."""
        paths, mine = [], False
        with open(os.path.join(self.run, "cluster")) as listing:
            for line in listing:
                words = line.split()
                if words and words[0] == "agent":
                    mine = len(words) > 1 and words[1] == self.agent(host)
                elif mine and len(words) == 2 and words[0] == "vm":
                    paths.append(words[1])
        return paths


def parse_operations(host, path):
    """The stand-in's operation log at `path` as Cluster.operations gives it."""
    parsed = []
    try:
        with open(path, errors="replace") as log:
            for line in log:
                words = line.rstrip("\n").split(" ")
                if not line.endswith("\n") or len(words) < 5:
                    continue
                try:
                    seconds = float(words[0])
                except ValueError:
                    continue
                parsed.append((seconds, words[1], words[2], " ".join(words[3:-1]), words[-1]))
    except OSError as e:
        raise MissingEvidence("%s's operation log: cannot read %s (%s)" % (
            host, path, e.strerror or e)) from e
    return parsed


LOG_PART = re.compile(r"^kel-(\d+)\.log(\.gz)?$")
LOG_TIME = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?Z ")


def read_agent_log(host, folder):
    """The agent log in `folder` as Cluster.agent_log gives it."""
    try:
        names = os.listdir(folder)
    except OSError as e:
        raise MissingEvidence("%s's agent log: cannot read %s (%s)" % (host, folder,
                                                                      e.strerror or e)) from e
    parts = sorted((int(m.group(1)), name) for name in names for m in [LOG_PART.match(name)] if m)
    if not parts:
        raise MissingEvidence("%s's agent log: no kel-N.log in %s" % (host, folder))
    lines = []
    for _, name in parts:
        path = os.path.join(folder, name)
        try:
            opener = gzip.open if name.endswith(".gz") else open
            with opener(path, "rt", errors="replace") as log:
                for line in log:
                    found = LOG_TIME.match(line)
                    if found:
                        seconds = calendar.timegm(time.strptime(found.group(1),
                                                                "%Y-%m-%dT%H:%M:%S"))
                        lines.append((seconds + float(found.group(2) or 0),
                                      line.rstrip("\n")))
        except (OSError, EOFError) as e:
            raise MissingEvidence("%s's agent log: cannot read %s (%s)" % (host, path, e)) from e
    return lines


def left_over(made, run):
    """What of the recorded namespaces, links and processes still exists, and the run folder
    when it is still there or any mount names it."""
    names = subprocess.run(["ip", "netns", "list"], stdout=subprocess.PIPE, text=True).stdout
    links = subprocess.run(["ip", "-o", "link", "show"], stdout=subprocess.PIPE,
                           text=True).stdout
    left = []
    for entry in made:
        kind, name = entry[0], entry[1] if len(entry) > 1 else ""
        if kind == "netns" and re.search(r"^%s\b" % re.escape(name), names, re.M):
            left.append("network namespace " + name)
        elif kind in ("link", "bridge") and re.search(r": %s[@:]" % re.escape(name), links):
            left.append("%s %s" % (kind, name))
        elif kind in ("holder", "holderparent", "proc") and len(entry) >= 4 and \
                running(entry[-2], entry[-1]):
            left.append("process %s (%s of %s)" % (entry[-2], entry[-3] if kind == "proc"
                                                   else kind, name))
    if os.path.exists(run):
        left.append("folder " + run)
    for mounts in glob.glob("/proc/[0-9]*/mountinfo"):
        try:
            with open(mounts) as listing:
                if run in listing.read():
                    left.append("mounts of %s in process %s" % (run, mounts.split("/")[2]))
                    break
        except OSError:
            pass
    return left


def running(pid, started):
    """Whether process `pid` runs and started at `started` (clock ticks), not a zombie."""
    try:
        with open("/proc/%s/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return fields[0] != "Z" and fields[19] == started
    except (OSError, IndexError):
        return False


def wait_until(limit, probe, period=2.0):
    """Calls `probe` until it returns something true or `limit` seconds passed; returns the
    last value and the seconds it took."""
    begin = time.monotonic()
    while True:
        value = probe()
        took = time.monotonic() - begin
        if value or took >= limit:
            return value, took
        time.sleep(period)
