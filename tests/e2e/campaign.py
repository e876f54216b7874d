"""A failure campaign: five hosts with protected VMs on scripts/harness, a run of random faults
chosen by a seed (partitions, isolations, heals, host kills that leave a majority, and, when
asked, faults of the hosts' host agents), and checks at the end from the stand-ins' operation
logs and the agents' own logs and processes.

The schedule is drawn from the seed alone and printed before the first fault, so that a failing
seed can be replayed: the same kinds of fault, in the same order, with the same holds. A fault
names its hosts by their role when it runs (the master, a slave), so a replay meets the same
situations even when another host won an election.
"""

import glob
import os
import random
import re
import socket
import threading
import time

from cluster import wait_until
from scenarios import elect, no_vm_twice, vm_name

HOSTS = 5
# The most kills that leave a majority of the five alive.
MAX_KILLS = 2
# What an agent prints, logs or writes in a crash report when it dies of a fault of its own.
PANIC = re.compile(r"Panic: |PANIC |Bad access at |^Crash Report")
# A partition of a minority cuts a minority off the master; one of a majority leaves the master
# with a minority, so that the majority must elect a master of its own.
SPLITS = ("partition-minority", "partition-majority", "isolate-master", "isolate-slave")
KILLS = ("kill-slave", "kill-master")
# Seconds from a kill until every VM of the dead host runs again elsewhere: the bounds of the
# end-to-end scenarios A2 (a slave's host: declared dead by 42 s, restarted by 70 s, plus 20 s
# for polls) and B1 (the master's host: a new master, the old one declared dead by 75 s, its
# VMs restarted by 130 s).
RESTART_BOUND = {"kill-slave": 90, "kill-master": 130}
# Faults of one host's host agent, drawn only when asked for (the schedules of the seeds run
# before stay as they were): restarted after a slow start of the hold, its first endpoint update
# refused; its calls held unanswered for the hold.
AGENT_FAULTS = ("agent-restart", "agent-hang")
# A slave's kill while every other host agent refuses its next power-on.
REFUSED_KILL = "kill-slave-refused"
ALL_KILLS = KILLS + (REFUSED_KILL,)
# The faults of a refused power-on, and of an endpoint update refused by a host agent still
# starting.
REFUSAL = "tovan.fault.InsufficientMemoryResourcesFault"
NOT_READY = "tovan.fault.InvalidState"
# Seconds between the agent's attempts to reach its host agent (kel.kovdMonitorPeriod), and
# for the calls of one attempt (service content, tickets, login, the walk, endpoints, filters).
MONITOR_PERIOD = 20
CONNECT_CALLS = 10
# A VM property in the agent's filter, with a value no policy acts on (application heartbeats
# not started): pinned after held calls, so that the agent's wait for updates has a change to
# answer, and unset after.
WATCHED, UNSTARTED = "guest.appHeartbeatStatus", '"appStatusGray"'
# Seconds past the wait limit for a host's agent to ask again after its quiet wait ended: the
# answer, the agent's next call and the campaign's poll of the calls on a loaded machine.
QUIET_WAIT_SLACK = 15
# Seconds before a power-on that failed with a plain fault is tried again
# (kel.executionRetryDelay), and for the retry's own round (the placement's batch, the command,
# the power-on's poll).
RETRY_DELAY = 120
RETRY_ROUND = 20
# Seconds between the master's placement passes (kel.placementReevaluationPeriod): a failed
# failover is tried again at the first pass after its retry delay.
REEVALUATION_PERIOD = 60
RESTART_BOUND[REFUSED_KILL] = RESTART_BOUND["kill-slave"] + RETRY_DELAY + RETRY_ROUND
# With failover faults asked for, one live host's host agent faults the failover action's own
# read of a VM's runtime once at each kill (not a refused one): the action fails, frees its
# slot, and the master's next attempt after the retry delay powers the VM on. A VM registered
# on a host is read first by the host's inventory, then by the failover: the fault skips each
# VM's first read. The agent names the failover that met it in its log.
FAILOVER_FAULT = "nalva.fault.HostCommunication"
FAILOVER_FAULT_SKIP = 1
FAILOVER_FAULT_MET = r"\] Action \S+ for (\S+) ended by an exception: " + re.escape(FAILOVER_FAULT)
# Seconds for one master with every other live host Live after a heal or before a kill: C1's
# 60 s after a heal, plus 30 s for a master elected on either side that must yield.
SETTLE_BOUND = 90
# Seconds at the end for every VM to run on exactly one live host: a VM an isolated host
# stopped is restarted within B1's 130 s of the heal.
PLACED_BOUND = 130


class Step:
    def __init__(self, number, kind, hold, draw):
        self.number = number
        self.kind = kind
        self.hold = hold
        # The seed of the step's own choice of hosts.
        self.draw = draw
        self.hosts = []
        self.at = None
        # (host, its calls before) of a failover fault armed at a kill.
        self.fault = None

    def __str__(self):
        return "%2d %-18s hold %3d s" % (self.number, self.kind, self.hold)


def make_schedule(seed, rounds, hold_min, hold_max, agent_faults=False):
    """The steps of a seed: a split is always followed by its heal; a kill or a fault of a host
    agent comes only while the network is whole, and a kill only while it leaves a majority of
    the five alive."""
    rng = random.Random(seed)
    steps, split, kills = [], False, 0
    for number in range(1, rounds + 1):
        if split:
            kind = "heal"
        else:
            kinds = list(SPLITS) + (list(KILLS) if kills < MAX_KILLS else [])
            if agent_faults:
                kinds += list(AGENT_FAULTS) + ([REFUSED_KILL] if kills < MAX_KILLS else [])
            kind = rng.choice(kinds)
        hold = rng.randint(hold_min, hold_max)
        if kind in ALL_KILLS:
            kills += 1
            hold = max(hold, RESTART_BOUND[kind])
        split = kind in SPLITS
        steps.append(Step(number, kind, hold, rng.randrange(1 << 32)))
    return steps


def reconnect_bound(kind):
    """Seconds from the end of a host agent's fault until its host's agent calls for updates
    again. After a restart the connection is lost at the stop: the next attempt after the resume
    comes within one monitor period and meets the refused endpoint update, the one after it
    connects. After held calls a change of a watched VM property answers the wait outstanding
    and the loop asks again at once; a connection lost meanwhile is tried again within a
    period. (A quiet wait may stay open longer than the wait limit, so only a change shows the
    loop alive.)"""
    if kind == "agent-restart":
        return 2 * MONITOR_PERIOD + CONNECT_CALLS
    return MONITOR_PERIOD + CONNECT_CALLS


def host_agent_calls(cluster, host, timeout=30):
    """The calls the host's stand-in host agent recorded so far (its "calls" query), read
    without printing them: the record holds thousands of lines."""
    path = os.path.join(cluster.run, cluster.agent(host), "kovd", "state", "control")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(timeout)
        connection.connect(path)
        connection.sendall(b"calls\n")
        lines = []
        for line in connection.makefile("r", encoding="utf-8", errors="replace"):
            line = line.rstrip("\n")
            if line == ".":
                return lines
            if not lines and line.startswith("error"):
                raise RuntimeError("%s's host agent: %s" % (host, line))
            lines.append(line)
    raise RuntimeError("%s's host agent ended its calls unfinished" % host)


def reconnected(kind, calls):
    """Whether the calls after a fault's end show the agent's update loop running again: after a
    restart a login and two endpoint updates (the first refused) before a wait for updates; after
    held calls and a change a new wait for updates."""
    methods = [c.split(" ", 1)[0] for c in calls]
    if kind == "agent-hang":
        return "waitForUpdatesEx" in methods
    if "login" not in methods or methods.count("addEndpoint") < 2:
        return False
    last = len(methods) - 1 - methods[::-1].index("addEndpoint")
    return "waitForUpdatesEx" in methods[last:]


def live_hosts(cluster):
    return [h for h in cluster.hosts if h not in cluster.gone]


def current_master(cluster, hosts):
    """The one host among `hosts` that calls itself master, else None."""
    states = cluster.status()
    masters = [h for h in hosts if states.get(h, {}).get("clusterState") == "Master"]
    return masters[0] if len(masters) == 1 else None


def settle(cluster, why):
    """Waits for one master with every other live host Live; the master, or None."""
    hosts = live_hosts(cluster)

    def settled():
        master = cluster.one_master(hosts)
        if master is None:
            return None
        view = cluster.inspect(master)
        return master if all(view["slaves"].get(h) == "Live" for h in hosts
                             if h != master) else None

    master, took = wait_until(SETTLE_BOUND, settled)
    if master is None:
        cluster.log("no master with %d Live slaves within %d s %s" % (len(hosts) - 1,
                                                                      SETTLE_BOUND, why))
    else:
        cluster.master = master
        cluster.log("master %s with %d Live slaves %.0f s %s" % (master, len(hosts) - 1, took,
                                                                 why))
    return master


def power_ons(cluster, names, since, hosts):
    """The VMs of `names` powered on after `since` on `hosts`, from their operation logs:
    name -> sorted [(seconds, host)]."""
    found = {}
    for host in hosts:
        for seconds, _, operation, path, result in cluster.operations(host):
            if operation == "powerOn" and result == "ok" and seconds > since and \
                    vm_name(path) in names:
                found.setdefault(vm_name(path), []).append((seconds, host))
    return {name: sorted(times) for name, times in found.items()}


class Campaign:
    def __init__(self, cluster, steps, failover_faults=False):
        self.cluster = cluster
        self.steps = steps
        self.failover_faults = failover_faults
        self.failures = []
        # (step, victim, kill time, the VMs that ran there, bound)
        self.kills = []
        # [step, host, the VMs that ran there, start, end]: a host agent's fault, from its start
        # until the next step starts (or the checks at the end do).
        self.agent_faults = []

    def fail(self, text):
        self.cluster.log("FAILED: " + text)
        self.failures.append(text)

    def pick(self, step, hosts, count):
        return sorted(random.Random(step.draw).sample(sorted(hosts), count))

    def run_step(self, step):
        cluster = self.cluster
        self.end_agent_fault()
        hosts = live_hosts(cluster)
        if step.kind in ALL_KILLS:
            master = settle(cluster, "before the kill")
            if master is None:
                self.fail("step %d: the cluster did not settle before the kill" % step.number)
        else:
            master = current_master(cluster, hosts)
        # Without a master a role names any live host.
        slaves = [h for h in hosts if h != master]
        chief = [master] if master else hosts
        minority = (len(hosts) - 1) // 2
        if step.kind == "heal":
            cluster.heal()
        elif step.kind == "partition-minority":
            size = random.Random(step.draw ^ 1).randint(1, minority)
            step.hosts = self.pick(step, slaves, size)
            cluster.partition(step.hosts)
        elif step.kind == "partition-majority":
            step.hosts = sorted(self.pick(step, slaves, minority - 1) + chief[:1]) \
                if master else self.pick(step, hosts, minority)
            cluster.partition(step.hosts)
        elif step.kind in AGENT_FAULTS:
            # The master's host agent or a slave's, as the step's draw says.
            on_master = master is not None and random.Random(step.draw ^ 2).random() < 0.5
            step.hosts = [master] if on_master else self.pick(step, slaves, 1)
            self.agent_faults.append([step, step.hosts[0], cluster.running_vms(step.hosts[0]),
                                      time.monotonic(), None])
        elif step.kind in ("isolate-master", "isolate-slave") + ALL_KILLS:
            step.hosts = self.pick(step, chief if step.kind.endswith("master") else slaves, 1)
            if step.kind.startswith("isolate"):
                cluster.isolate(step.hosts[0])
            else:
                victim = step.hosts[0]
                bound = RESTART_BOUND[step.kind]
                if step.kind == REFUSED_KILL:
                    self.refuse_power_ons([h for h in hosts if h != victim])
                elif self.failover_faults:
                    self.arm_failover_fault(step, [h for h in hosts if h != victim])
                    bound += RETRY_DELAY + REEVALUATION_PERIOD + RETRY_ROUND
                lost = cluster.running_vms(victim)
                cluster.kill(victim)
                self.kills.append((step, victim, cluster.kill_times[victim], lost, bound))
        step.at = time.monotonic()
        cluster.log("step %s: %s (master %s)" % (step, ",".join(step.hosts) or "-", master))
        if step.kind in AGENT_FAULTS:
            self.host_agent_fault(step)
            settle(cluster, "after the host agent's fault")
            return
        time.sleep(step.hold)
        if step.kind == REFUSED_KILL:
            self.end_refusals([h for h in hosts if h != step.hosts[0]])
        elif step.kind in KILLS and self.failover_faults:
            self.check_failover_fault(step)
        if step.kind in SPLITS:
            states = cluster.status()
            cluster.log("masters at the end of the hold: %s" % (", ".join(
                h for h in sorted(states) if states[h].get("clusterState") == "Master")
                or "none"))
        elif step.kind == "heal":
            settle(cluster, "after the heal")

    def arm_failover_fault(self, step, survivors):
        """Before the kill, so that no failover can come first: one survivor, as the step's
        draw says, faults the failover action's runtime read."""
        host = random.Random(step.draw ^ 3).choice(sorted(survivors))
        met = len(self.cluster.master_log_lines(host, FAILOVER_FAULT_MET, limit=None))
        command = "fault GetRuntime %s 1 after %d" % (FAILOVER_FAULT, FAILOVER_FAULT_SKIP)
        if self.cluster.control(host, command) != ["ok"]:
            self.fail("step %d: %s's host agent refused %s" % (step.number, host, command))
        step.fault = (host, met)

    def check_failover_fault(self, step):
        """Once every VM of the killed host ran again, or the kill's bound passed: the fault
        met a failover's read on its host, and each of those VMs was powered on exactly once
        since the kill (the failed action left no power-on behind, its retry did one)."""
        cluster = self.cluster
        _, victim, killed_at, lost, bound = self.kills[-1]
        host, met = step.fault
        names = {vm_name(p) for p in lost}
        others = [h for h in cluster.hosts if h != victim]
        wait_until(max(0, killed_at + bound - time.monotonic()),
                   lambda: set(power_ons(cluster, names, killed_at, others)) >= names)
        if cluster.control(host, "unfault GetRuntime") == ["ok"]:
            self.fail("step %d: no failover met the fault of %s's host agent" % (step.number,
                                                                                  host))
        else:
            lines = cluster.master_log_lines(host, FAILOVER_FAULT_MET, limit=None)[met:]
            if not lines:
                self.fail("step %d: the fault of %s's host agent met no failover there" %
                          (step.number, host))
            else:
                cluster.log("step %d: %s's host agent faulted the failover of %s" % (
                    step.number, host, re.search(FAILOVER_FAULT_MET, lines[0]).group(1)))
        for name, times in sorted(power_ons(cluster, names, killed_at, others).items()):
            if len(times) != 1:
                self.fail("step %d: %s of the killed %s was powered on %d times: %s" % (
                    step.number, name, victim, len(times), ", ".join(
                        "%s at %+.0f s" % (h, t - killed_at) for t, h in times)))

    def refuse_power_ons(self, hosts):
        for host in hosts:
            if self.cluster.control(host, "fault powerOn %s 1" % REFUSAL) != ["ok"]:
                self.fail("%s's host agent did not take the power-on refusal" % host)

    def end_refusals(self, hosts):
        """Drops the refusals no power-on met, so that later steps meet none; says which were
        met."""
        met = [h for h in hosts if self.cluster.control(h, "unfault powerOn") != ["ok"]]
        self.cluster.log("power-ons refused on %s" % (", ".join(met) or "no host"))

    def host_agent_fault(self, step):
        """The step's fault of its host's host agent for the hold, then the wait for the host's
        agent to call for updates again within its bound."""
        cluster, host = self.cluster, step.hosts[0]
        if step.kind == "agent-restart":
            commands = (["stop"], ["restart", "proxy-reset", "fault addEndpoint %s 1" % NOT_READY,
                                   "resume"])
        else:
            vms = cluster.running_vms(host) or cluster.vm_paths(host)
            changed = vm_name(vms[0]) if vms else None
            commands = (["hang"], ["resume"] + (["set %s %s %s" % (changed, WATCHED, UNSTARTED)]
                                                if changed else []))
        for command in commands[0]:
            if cluster.control(host, command) != ["ok"]:
                self.fail("step %d: %s's host agent refused %s" % (step.number, host, command))
        time.sleep(step.hold)
        # Held calls are recorded when they come: what comes later counts from here.
        before = len(host_agent_calls(cluster, host))
        for command in commands[1]:
            if cluster.control(host, command) != ["ok"]:
                self.fail("step %d: %s's host agent refused %s" % (step.number, host, command))
        bound = reconnect_bound(step.kind)
        done, took = wait_until(bound, lambda: reconnected(
            step.kind, host_agent_calls(cluster, host)[before:]))
        if step.kind == "agent-hang" and changed:
            cluster.control(host, "set %s %s null" % (changed, WATCHED))
        if done:
            cluster.log("step %d: %s's agent calls for updates again %.0f s after its host agent "
                        "came back (bound %d s)" % (step.number, host, took, bound))
        else:
            calls = [c.split(" ", 1)[0] for c in host_agent_calls(cluster, host)[before:]]
            self.fail("step %d: %s's agent did not call for updates again within %d s of its "
                      "host agent's return; its calls since: %s" % (
                          step.number, host, bound, " ".join(calls[-30:]) or "none"))

    def run(self):
        for step in self.steps:
            self.run_step(step)
        if self.steps and self.steps[-1].kind in SPLITS:
            self.cluster.heal()
            self.cluster.log("healed after the last step")
        self.check()

    def end_agent_fault(self):
        if self.agent_faults and self.agent_faults[-1][4] is None:
            self.agent_faults[-1][4] = time.monotonic()

    # The checks at the end ------------------------------------------------------------------
    def check(self):
        cluster = self.cluster
        self.end_agent_fault()
        self.check_agent_faults()
        hosts = live_hosts(cluster)
        master = settle(cluster, "at the end")
        all_vms = sorted(vm_name(p) for h in cluster.hosts for p in cluster.vm_paths(h))
        if not all_vms:
            self.fail("the cluster file names no VM")

        def where():
            placed = {vm: [] for vm in all_vms}
            for host in hosts:
                for path in cluster.running_vms(host):
                    placed.setdefault(vm_name(path), []).append(host)
            return placed

        placed, took = wait_until(
            PLACED_BOUND, lambda: (lambda p: p if all(len(h) == 1 for h in p.values())
                                   else None)(where()))
        placed = placed or where()
        wrong = {vm: h for vm, h in placed.items() if len(h) != 1}
        for vm, on in sorted(wrong.items()):
            self.fail("%s runs on %s at the end" % (vm, ",".join(on) or "no live host"))
        if not wrong:
            cluster.log("each of the %d VMs runs on exactly one live host (%.0f s after the "
                        "last step)" % (len(placed), took))
        if not no_vm_twice(cluster):
            self.fail("a VM ran on two hosts at once")
        if master is None or cluster.one_master(hosts) != master:
            self.fail("not one master of the %d live hosts at the end" % len(hosts))
        self.check_restarts()
        self.check_agents(hosts)
        self.count_quiet_waits(hosts)

    def check_agent_faults(self):
        """No fault of a host agent led to a power-on attempt, refused or not, of a VM whose
        host is up: from each such fault's start until the next step, no host's operation log
        holds a power-on of a VM that the fault's host ran at its start (they run all along)."""
        cluster = self.cluster
        for step, host, vms, start, end in self.agent_faults:
            names = {vm_name(path) for path in vms}
            tried = sorted("%s on %s at %+.0f s (%s)" % (vm_name(path), h, seconds - start,
                                                         result)
                           for h in cluster.hosts
                           for seconds, _, operation, path, result in cluster.operations(h)
                           if operation == "powerOn" and start <= seconds <= end and
                           vm_name(path) in names)
            if tried:
                self.fail("step %d: the fault of %s's host agent led to power-ons of its VMs, "
                          "which it still ran: %s" % (step.number, host, ", ".join(tried)))
            else:
                cluster.log("step %d: no power-on of the %d VMs of %s during its host agent's "
                            "fault and after it (%.0f s)" % (step.number, len(names), host,
                                                             end - start))

    def count_quiet_waits(self, hosts):
        """Prints how often each live host's agent asked again with the version it had sent:
        the answers with no update set it met."""
        cluster = self.cluster
        counts = []
        for host in hosts:
            versions = [re.search(r" version=(\S+)", line) for line in cluster.control(
                host, "calls", timeout=30) if line.startswith("waitForUpdatesEx ")]
            versions = [m.group(1) for m in versions if m]
            counts.append("%s %d" % (host, sum(
                1 for a, b in zip(versions, versions[1:]) if a == b and a != "unset")))
        cluster.log("waits answered with no update set: %s" % ", ".join(counts))

    def check_restarts(self):
        cluster = self.cluster
        for step, victim, killed_at, lost, bound in self.kills:
            if not lost:
                cluster.log("step %d: %s ran no VM when it was killed" % (step.number, victim))
                continue
            # A host killed later still logged the power-ons it did before.
            firsts = {name: times[0][0] for name, times in power_ons(
                cluster, {vm_name(p) for p in lost}, killed_at,
                [h for h in cluster.hosts if h != victim]).items()}
            for path in lost:
                name = vm_name(path)
                if name not in firsts:
                    self.fail("step %d: %s of the killed %s never ran again" % (step.number, name,
                                                                                 victim))
                elif firsts[name] - killed_at > bound:
                    self.fail("step %d: %s of the killed %s ran again after %.0f s, bound %d s" %
                              (step.number, name, victim, firsts[name] - killed_at, bound))
                else:
                    cluster.log("step %d: %s of the killed %s ran again after %.0f s (bound %d s)"
                                % (step.number, name, victim, firsts[name] - killed_at, bound))

    def check_agents(self, hosts):
        """Every live host's agent still runs as the process the harness started; no agent,
        killed hosts' included, printed, logged or reported a crash or a panic; every agent left
        a log."""
        cluster = self.cluster
        for host in cluster.hosts:
            folder = os.path.join(cluster.run, cluster.agent(host))
            # The logs, and the crash reports beside them.
            written = [p for p in glob.glob(os.path.join(
                folder, "root", "var", "log", "zembla", "**", "*"), recursive=True)
                if os.path.isfile(p) and not os.path.islink(p)]
            if not [p for p in written if re.search(r"/kel-[0-9]+\.log$", p)]:
                self.fail("%s's agent left no log" % host)
            for path in written + [os.path.join(folder, "kel.out")]:
                try:
                    with open(path, errors="replace") as text:
                        for line in text:
                            if PANIC.search(line):
                                self.fail("%s's agent: %s: %s" % (host, os.path.basename(path),
                                                                  line.strip()[:200]))
                                break
                except OSError as e:
                    self.fail("%s's agent: cannot read %s: %s" % (host, path, e))
            if host not in hosts:
                continue
            if os.path.exists(os.path.join(folder, "kel.status")):
                with open(os.path.join(folder, "kel.status")) as status:
                    self.fail("%s's agent ended with status %s" % (host, status.read().strip()))
            elif not agent_runs(cluster, host):
                self.fail("%s's agent is not the process the harness started" % host)
        cluster.log("agents checked: %d live, %d killed" % (len(hosts),
                                                            len(cluster.hosts) - len(hosts)))


def agent_runs(cluster, host):
    """Whether the agent process the harness recorded for the host still runs (same start)."""
    recorded = None
    with open(cluster.state_file) as records:
        for line in records:
            words = line.split()
            if len(words) == 5 and words[0] == "proc" and words[1] == cluster.agent(host) \
                    and words[2] == "kel":
                recorded = (words[3], words[4])
    if recorded is None:
        return False
    try:
        with open("/proc/%s/stat" % recorded[0]) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return False
    return fields[0] != "Z" and fields[19] == recorded[1]


def quiet_waits(cluster, hosts, wait_limit):
    """The failures of the hosts whose agent did not ask again for updates of version "1"
    within `wait_limit` plus QUIET_WAIT_SLACK seconds of its first wait for them, while nothing
    changed: the stand-in ends that quiet wait at the limit and the loop asks again at once.
    Run right after the cluster came up, before any wait could end: measured from when the
    check first saw the wait, which is no earlier than it began, or from the check's start when
    the first sight already shows the second."""
    bound = wait_limit + QUIET_WAIT_SLACK
    failures = []
    first_seen = {}
    pending = set(hosts)
    # A host whose first wait is not there within a bound of the check's start never reached
    # it.
    start = time.monotonic()
    while pending:
        now = time.monotonic()
        for host in sorted(pending):
            # The call's version argument, as text without its quotes.
            versions = [m.group(1).strip('"') for m in (
                re.search(r" version=(\S+)", line) for line in host_agent_calls(cluster, host)
                if line.startswith("waitForUpdatesEx ")) if m]
            later = versions[versions.index("1") + 1:] if "1" in versions else []
            if "1" in versions:
                first_seen.setdefault(host, start if later else now)
            if later[:1] == ["1"]:
                cluster.log("%s's agent waited for version 1 again within %.0f s of its first "
                            "wait (bound %d s)" % (host, now - first_seen[host], bound))
                pending.discard(host)
            elif later:
                failures.append("%s's first wait for version 1 was answered by a change (next "
                                "wait for version %s), not by the wait limit" % (host, later[0]))
                pending.discard(host)
            elif now - first_seen.get(host, start) > bound:
                failures.append("%s's agent did not wait for version 1 %s within %d s" % (
                    host, "again" if host in first_seen else "at all", bound))
                pending.discard(host)
        if pending:
            time.sleep(1)
    for failure in failures:
        cluster.log("FAILED: " + failure)
    return failures


def campaign(cluster, seed, rounds, hold_min, hold_max, wait_limit, agent_faults=False,
             failover_faults=False):
    """Runs the seed's schedule on the cluster, which is up with its stand-ins given
    `wait_limit`; the failures found. The stand-ins end a wait for updates that names no time
    after that many seconds with no update set, as the host agent does after 900 s, so that
    quiet hosts meet that answer within a run: before the first fault every host's quiet wait
    must end so. `agent_faults` adds the faults of host agents to the draw; `failover_faults`
    has a host agent fault a failover at each kill that refuses no power-on."""
    steps = make_schedule(seed, rounds, hold_min, hold_max, agent_faults)
    cluster.log("seed %d, %d faults, holds %d-%d s:" % (seed, rounds, hold_min, hold_max))
    for step in steps:
        cluster.log("  " + str(step))
    # Beside the election, from right after the start, when the agents' first waits began:
    # it reads only the stand-ins' records of calls.
    quiet = []

    def watch_quiet_waits():
        try:
            quiet.extend(quiet_waits(cluster, cluster.hosts, wait_limit))
        except (OSError, RuntimeError) as e:
            # A check that could not read its records has not passed.
            quiet.append("the quiet waits could not be read: %s" % e)

    watch = threading.Thread(target=watch_quiet_waits)
    watch.start()
    outcome = elect(cluster)
    watch.join()
    if outcome.status != "passed":
        return quiet + ["no master elected: " + outcome.reason]
    run = Campaign(cluster, steps, failover_faults)
    run.failures.extend(quiet)
    run.run()
    cluster.log("replay: scripts/campaign --seed %d --rounds %d --hold %d:%d --wait-limit %d%s%s"
                % (seed, rounds, hold_min, hold_max, wait_limit,
                   " --agent-faults" if agent_faults else "",
                   " --failover-faults" if failover_faults else ""))
    return run.failures
