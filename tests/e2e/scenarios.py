"""The scenarios of the simulated clusters; each prints its evidence and returns an Outcome.

Bounds are the agent's default timers summed plus a margin for polls, ticks and tasks; each
one says how it is made.
"""

import os
import time

from cluster import wait_until

PASSED, FAILED, SKIPPED = "passed", "failed", "skipped"

# Texts of the code paths a scenario needs (placement, the policies' VM reset, the storage
# terminate), looked for in the daemon; the compiler may store a short literal as immediate
# data, so only texts it keeps whole serve.
RESTART_MARKERS = ("Calling mapVm to place",)
RESET_MARKERS = ("com.zembla.brl.HA.VmRuvoResetAbortedEvent",)
TERMINATE_MARKERS = ("com.zembla.brl.HA.VmcpTerminatingVm",)


class Outcome:
    def __init__(self, status, reason=""):
        self.status = status
        self.reason = reason


def not_in_daemon(build, markers, what):
    """Why the agent cannot do `what` yet (the daemon holds none of the code that prints
    `markers`), or "" once it can."""
    path = os.path.join(build, "qor", "csi", "kel", "service", "kel")
    try:
        with open(path, "rb") as program:
            image = program.read()
    except OSError as e:
        return "cannot read %s: %s" % (path, e)
    missing = [m for m in markers if m.encode() not in image]
    if missing:
        return "the agent does not %s yet: its daemon lacks \"%s\"" % (
            what, "\", \"".join(missing))
    return ""


# Operations that end a VM's run on its host.
RUN_ENDS = ("powerOff", "shutdown", "terminate", "kill", "unregister")
# Refused power-ons already printed, per cluster.
_shown_refusals = {}


def running_intervals(cluster):
    """From every host's operation log: VM -> [(host, start, end)], end None while it runs,
    and the refused power-ons as (seconds, host, VM, fault). A run opens at an "ok" powerOn and
    ends at an "ok" power-off, shutdown, terminate, kill or unregister, or at its host's kill."""
    intervals, refused = {}, []
    for host in cluster.hosts:
        started = {}
        for seconds, _, operation, vm, result in cluster.operations(host):
            if operation == "powerOn" and result == "ok":
                started.setdefault(vm, seconds)
            elif operation == "powerOn":
                refused.append((seconds, host, vm, result))
            elif operation in RUN_ENDS and result == "ok" and vm in started:
                intervals.setdefault(vm, []).append((host, started.pop(vm), seconds))
        for vm, seconds in started.items():
            intervals.setdefault(vm, []).append((host, seconds, cluster.kill_times.get(host)))
    for runs in intervals.values():
        runs.sort(key=lambda run: run[1])
    return intervals, sorted(refused)


def overlaps(runs):
    """The pairs of runs of one VM on two hosts that share a moment."""
    found = []
    for i, (host, start, end) in enumerate(runs):
        for other, other_start, other_end in runs[i + 1:]:
            if other != host and start < (other_end if other_end is not None else float("inf")) \
                    and other_start < (end if end is not None else float("inf")):
                found.append(((host, start, end), (other, other_start, other_end)))
    return found


def no_vm_twice(cluster):
    """Fails when one VM runs on two hosts at once: in the hosts' operation logs, over the whole
    run so far, or in the processes running now. Prints each refused power-on as evidence."""
    def at(seconds):
        return "%.1f s" % (seconds - cluster.started) if seconds is not None else "now"

    intervals, refused = running_intervals(cluster)
    shown = _shown_refusals.setdefault(cluster.name, set())
    for seconds, host, vm, fault in refused:
        if (seconds, host, vm) not in shown:
            shown.add((seconds, host, vm))
            cluster.log("%s refused to power on %s at %s: %s" % (host, vm, at(seconds), fault))
    twice = False
    for vm, runs in sorted(intervals.items()):
        if len({host for host, _, _ in runs}) > 1:
            cluster.log("%s ran on %s" % (vm, ", then ".join(
                "%s from %s to %s" % (host, at(start), at(end)) for host, start, end in runs)))
        for (host, start, end), (other, other_start, other_end) in overlaps(runs):
            twice = True
            cluster.log("FAILED: %s ran on %s from %s to %s and on %s from %s to %s" % (
                vm, host, at(start), at(end), other, at(other_start), at(other_end)))
    seen = {}
    for host in cluster.hosts:
        for vm in cluster.running_vms(host):
            seen.setdefault(vm, []).append(host)
    for vm, hosts in seen.items():
        if len(hosts) > 1:
            twice = True
            cluster.log("FAILED: %s runs on %s at once" % (vm, ", ".join(hosts)))
    cluster.log("%d VMs' runs checked in the operation logs: none on two hosts at once" %
                len(intervals) if not twice else "a VM ran on two hosts at once")
    return not twice


def print_view(cluster, host, view):
    cluster.log("%s sees: %s" % (host, ", ".join(
        "%s %s" % (h, s) for h, s in sorted(view["slaves"].items())) or "no slaves"))
    if view["locked"]:
        cluster.log("%s holds locks on: %s" % (host, ", ".join(
            "%s%s" % (p, "" if mine else " (not as master)")
            for p, mine in sorted(view["locked"].items()))))


def master_with_live_slaves(cluster, hosts):
    """The master among `hosts` whose own view has every other one Live, else None."""
    master = cluster.one_master(hosts)
    if master is None:
        return None
    view = cluster.inspect(master)
    others = [h for h in hosts if h != master]
    if all(view["slaves"].get(h) == "Live" for h in others):
        print_view(cluster, master, view)
        return master
    return None


def elect(cluster):
    """A1: 40 s after the host list one master and seven slaves it confirms Live. Startup 20 s
    (startup timeout 5 + startup delay 5 + host timeout 10) + election timeout 10, plus 10 s
    for polls and the first messages."""
    if not cluster.configure_when_answering(60):
        return Outcome(FAILED, "the management server could not configure every agent")
    master, took = wait_until(40, lambda: master_with_live_slaves(cluster, cluster.hosts))
    for host, state in sorted(cluster.status().items()):
        cluster.log("%s %s masterId=%s" % (host, state.get("clusterState"), state.get("masterId")))
    if master is None:
        return Outcome(FAILED, "no master with %d Live slaves within 40 s of the host list" %
                       (len(cluster.hosts) - 1))
    cluster.master = master
    cluster.log("master %s with %d Live slaves after %.0f s" % (master, len(cluster.hosts) - 1,
                                                                took))
    code, out, err = cluster.mgmt("set-vm-metadata")
    for line in (out + err).strip().splitlines():
        cluster.log("set-vm-metadata: " + line)
    if code != 0:
        return Outcome(FAILED, "the master refused the VM metadata")
    protected, _ = wait_until(10, lambda: cluster.inspect(master)["protected"])
    cluster.log("the master protects %d VMs" % len(protected or []))
    return Outcome(PASSED)


def needs_restarts(cluster, name, build, markers=RESTART_MARKERS,
                   what="restart VMs (placement and failover execution)"):
    reason = not_in_daemon(build, markers, what)
    if reason:
        cluster.log("%s skipped: %s" % (name, reason))
        return Outcome(SKIPPED, reason)
    return None


def declared_dead(cluster, master, host, limit):
    """Seconds until `master` reports `host` Dead, or None after `limit`; a Partitioned state on
    the way is a fault (the host's link went first)."""
    seen = set()

    def dead():
        state = cluster.inspect(master)["slaves"].get(host)
        seen.add(state)
        return state == "Dead"

    found, took = wait_until(limit, dead, period=1.0)
    cluster.log("%s's states of %s on the way: %s" % (master, host, ", ".join(
        sorted(str(s) for s in seen))))
    return took if found and "Partitioned" not in seen else None


def host_killed(cluster, build):
    """A2: slave h3 killed. Dead by 42 s (host timeout 10 + 1 s poll, ICMP ping timeout 5 + 1,
    first heartbeat reading 10, 15 s without progress), plus 8 s for polls: 50 s. Then its VMs
    powered on once each elsewhere, placed by the master's engine, one event per VM, the other
    VMs untouched, by 90 s (unknown-state watch 10, rescan 3, placement, registration and
    power-on 15: 70 s, plus 20 s for polls)."""
    victim = "h3" if cluster.master != "h3" else "h4"
    before = {h: cluster.running_vms(h) for h in cluster.hosts}
    lost = before[victim]
    cluster.log("killing %s, which runs %s" % (victim, ", ".join(lost) or "no VM"))
    killed_at = time.monotonic()
    cluster.kill(victim)
    took = declared_dead(cluster, cluster.master, victim, 50)
    if took is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 50 s" % (cluster.master,
                                                                          victim))
    cluster.log("host %s declared dead after %.0f s" % (victim, took))
    skipped = needs_restarts(cluster, "A2's restarts", build)
    if skipped:
        return Outcome(SKIPPED, "%s was declared dead after %.0f s; %s" % (victim, took,
                                                                           skipped.reason))

    def restarted():
        now = {h: cluster.running_vms(h) for h in cluster.hosts if h != victim}
        return all(sum(vm in vms for vms in now.values()) == 1 for vm in lost) and now

    now, _ = wait_until(max(0.0, 90 - (time.monotonic() - killed_at)), restarted)
    since_kill = time.monotonic() - killed_at
    for vm in lost:
        where = [h for h, vms in (now or {}).items() if vm in vms]
        cluster.log("%s restarted on %s after %.0f s" % (vm, ",".join(where) or "no host",
                                                         since_kill))
    if not now:
        return Outcome(FAILED, "not every VM of %s runs again within 90 s" % victim)
    untouched = all(set(before[h]) <= set(now[h]) for h in now)
    placed = cluster.master_log_lines(cluster.master, r"Calling mapVm to place")
    events = [e for e in cluster.inspect(cluster.master)["events"]
              if e[0] == "com.zembla.brl.ha.VmRestartedByHAEvent"]
    for line in placed[-3:]:
        cluster.log("master log: " + line)
    cluster.log("%d VmRestartedByHAEvent events" % len(events))
    if not untouched or not placed or len(events) != len(lost):
        return Outcome(FAILED, "other VMs moved, no placement line, or not one event per VM")
    return Outcome(PASSED)


def not_written(cluster, name, build, what, markers=RESTART_MARKERS,
                needs="restart VMs (placement and failover execution)"):
    """A scenario whose steps are not written yet: they need more of the management server
    (per-VM settings, VM monitoring, storage protection) than it has. Skipped, never passed."""
    skipped = needs_restarts(cluster, name, build, markers, needs)
    if skipped:
        return skipped
    reason = "the steps of %s (%s) are not written yet" % (name, what)
    cluster.log("%s skipped: %s" % (name, reason))
    return Outcome(SKIPPED, reason)


def master_killed(cluster, build):
    """B1: the master's host killed. The election part: the seven elect a new master whose
    other six slaves are Live within 60 s (slaves time out 11 s, startup 5, candidate 10: 26 s,
    plus 34 s for polls and a loaded machine), and it declares the old master's host Dead within
    75 s of the kill (26 s, host timeout 10 before "Adding not-present slave host", A2's chain
    from Unreachable 31, plus 8 s for polls). The old master's VMs running elsewhere (130 s)
    needs restarts."""
    old = cluster.master
    rest = [h for h in cluster.hosts if h != old]
    cluster.log("killing the master's host %s" % old)
    killed_at = time.monotonic()
    cluster.kill(old)
    master, took = wait_until(60, lambda: master_with_live_slaves(cluster, rest))
    if master is None:
        for host, state in sorted(cluster.status().items()):
            cluster.log("%s %s masterId=%s" % (host, state.get("clusterState"),
                                               state.get("masterId")))
        return Outcome(FAILED, "no new master with six Live slaves within 60 s")
    cluster.log("new master %s after %.0f s" % (master, took))
    for line in cluster.master_log_lines(master, r"not-present slave host")[-3:]:
        cluster.log("new master's log: " + line)
    cluster.master = master
    took = declared_dead(cluster, master, old, max(0.0, 75 - (time.monotonic() - killed_at)))
    if took is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 75 s" % (master, old))
    cluster.log("host %s declared dead after %.0f s" % (old, time.monotonic() - killed_at))
    skipped = needs_restarts(cluster, "B1's restarts", build)
    if skipped:
        return Outcome(SKIPPED, "the new master was elected; " + skipped.reason)
    reason = "the new master was elected; B1's restart steps are not written yet"
    cluster.log("B1 skipped: " + reason)
    return Outcome(SKIPPED, reason)


def partitioned(cluster, build):
    """C1: nftables split {h6, h7, h8} from the rest: the majority's master reports them
    Partitioned, never Dead, within 45 s (11 + 6 + 10 + 10, plus 8 s for polls; 30 s more
    when the master was in the minority and the majority elects one first); no VM powered on
    anywhere for 60 s more; the rules removed, one master and seven Live slaves within 60 s.
    Datastore locks: the lock is the protected list held open exclusively, kept while its holder
    verifies it, so a master that was master before the split keeps its locks in the minority
    and the majority's master finds them busy. No datastore is ever held by both masters, and a
    master elected inside the minority holds none."""
    minority = [h for h in cluster.hosts if h in ("h6", "h7", "h8")]
    majority = [h for h in cluster.hosts if h not in minority]
    before = {h: cluster.running_vms(h) for h in cluster.hosts}
    bound = 53 if cluster.master in majority else 83
    old_master = cluster.master
    cluster.log("partition of %s from %s (master %s), bound %d s" % (
        ",".join(minority), ",".join(majority), cluster.master, bound))
    cluster.partition(minority)
    dead = set()

    def majority_sees_partition():
        master = cluster.one_master(majority)
        if master is None:
            return None
        view = cluster.inspect(master)
        dead.update(h for h in minority if view["slaves"].get(h) == "Dead")
        if all(view["slaves"].get(h) == "Partitioned" for h in minority):
            print_view(cluster, master, view)
            return master
        return None

    master, took = wait_until(bound, majority_sees_partition)
    if master is None:
        cluster.heal()
        return Outcome(FAILED, "the majority's master did not report %s Partitioned within %d s"
                       % (",".join(minority), bound))
    cluster.log("%s reports %s Partitioned after %.0f s" % (master, ",".join(minority), took))

    steady_until = time.monotonic() + 60
    minority_locks = {}
    both = set()
    while time.monotonic() < steady_until:
        view = cluster.inspect(master)
        dead.update(h for h in minority if view["slaves"].get(h) == "Dead")
        held = {p for p, mine in view["locked"].items() if mine}
        for host, state in cluster.status().items():
            if host in minority and state.get("clusterState") == "Master":
                mine = {p for p, m in cluster.inspect(host)["locked"].items() if m}
                minority_locks.setdefault(host, set()).update(mine)
                both.update(held & mine)
        time.sleep(3)
    after = {h: cluster.running_vms(h) for h in cluster.hosts}
    powered_on = {h: sorted(set(after[h]) - set(before[h])) for h in cluster.hosts}
    powered_on = {h: vms for h, vms in powered_on.items() if vms}
    cluster.log("minority masters and their locks: %s" % (
        {h: sorted(p) for h, p in minority_locks.items()} or "no minority master"))
    cluster.log("VMs powered on during the partition: %s" % (powered_on or "none"))
    for line in cluster.master_log_lines(master, r"Partitioned|Dead")[-5:]:
        cluster.log("master log: " + line)

    cluster.heal()
    healed, took = wait_until(60, lambda: master_with_live_slaves(cluster, cluster.hosts))
    if healed:
        cluster.master = healed
        cluster.log("healed: master %s with seven Live slaves after %.0f s" % (healed, took))
    if dead:
        return Outcome(FAILED, "the master reported %s Dead" % ",".join(sorted(dead)))
    if powered_on:
        return Outcome(FAILED, "a VM was powered on during the partition")
    if both:
        return Outcome(FAILED, "both masters held %s at once" % ", ".join(sorted(both)))
    elected = [h for h, p in minority_locks.items() if p and h != old_master]
    if elected:
        return Outcome(FAILED, "%s, elected in the minority, held a datastore lock" %
                       ", ".join(elected))
    if minority_locks.get(old_master):
        cluster.log("%s, master before the split, kept its locks; %s found them busy" % (
            old_master, master))
    if not healed:
        return Outcome(FAILED, "no master with seven Live slaves within 60 s of heal")
    return Outcome(PASSED)


VOLUMES = "/orfs/volumes"
POWER_OFF_FILE = ".AmbrineHA-poweroff"
STOP_BOUND, RESTART_BOUND = 110, 175
# The stand-in's operations that end a VM's run, by what they do.
STOPS = {"powerOff": "powered off", "shutdown": "shut down", "terminate": "terminated"}


def agent_path(cfg_path):
    """"[ds1] vm/vm.cfg" as the agents name it: "/orfs/volumes/ds1/vm/vm.cfg"."""
    if not cfg_path.startswith("["):
        return cfg_path
    datastore, rest = cfg_path[1:].split("] ", 1)
    return "%s/%s/%s" % (VOLUMES, datastore, rest)


def power_off_file(cluster, cfg_path):
    """Where the VM's power-off file lies on the run's shared folder."""
    datastore, rest = agent_path(cfg_path)[len(VOLUMES) + 1:].split("/", 1)
    return os.path.join(cluster.run, datastore, os.path.dirname(rest), POWER_OFF_FILE)


def stops_of(cluster, host, since):
    """cfgPath -> how the host's stand-in stopped it after `since`, from its operation log."""
    stops = {}
    for seconds, _, operation, cfg_path, result in cluster.operations(host):
        if seconds >= since and operation in STOPS and result == "ok":
            stops.setdefault(cfg_path, STOPS[operation])
    return stops


def events_of(cluster, host, kind):
    return [e for e in cluster.inspect(host)["events"] if e[0] == kind]


def isolated(cluster, build):
    """C2: every packet of h4 dropped (peers and the isolation address), its datastores kept.
    Its VMs answer with their own isolation response: powerOff, shutdown, none, and the
    cluster's default (powerOff) for the fourth. Isolated by 31 s: the slave times out 11 s,
    then startup 5 and candidate 10 (a ping time-out of 5 ends with the startup, and the
    check waits for more than 5 s, so the host finds itself isolated as its own master). By
    110 s the first and fourth are off, the second shut down, the third runs, power-off files
    written: isolation delay 30, the lease wait 30 (`kel.lockLeaseTimeoutUS`), then 10 for the
    lock checks, the power-off files and the operations, plus 9 s for polls. By 175 s the
    master runs the three stopped VMs elsewhere and never the third: power-on list 15, watch
    30, rescan 3, placement and power-on 15, plus 2 s; one VmRestartedByHAEvent each. Healed,
    the host's isolation events reach the master within 40 s."""
    victim = "h4"
    skipped = needs_restarts(cluster, "C2's restarts", build)
    if skipped:
        return skipped
    vms = cluster.running_vms(victim)
    if len(vms) < 4:
        return Outcome(FAILED, "%s runs %d VMs, not four" % (victim, len(vms)))
    by_name = {os.path.basename(v).rsplit(".", 1)[0]: v for v in vms}
    names = sorted(by_name)[:4]
    responses = dict(zip(names, ("powerOff", "shutdown", "none", None)))
    # A default record replaces the agents' own defaults whole: it names the restart priority
    # too, else every VM counts as restart-disabled.
    lines = ["hostMonitoring enabled",
             "defaultVmSettings restartPriority=medium isolationResponse=powerOff"] + [
        "vmSettings %s isolationResponse=%s" % (agent_path(by_name[n]), r)
        for n, r in responses.items() if r]
    for line in lines:
        cluster.log("cluster configuration: " + line)
    if not cluster.set_config(lines, 2):
        return Outcome(FAILED, "the management server could not set the configuration")
    # Slaves take the configuration over from the master's copy too: a few seconds.
    time.sleep(10)
    expected = {n: {"none": "running"}.get(r, "shut down" if r == "shutdown" else
                                           "powered off") for n, r in responses.items()}
    stopped = [n for n in names if expected[n] != "running"]
    others = [h for h in cluster.hosts if h != victim]
    before = {h: cluster.running_vms(h) for h in others}
    restarts_before = len(events_of(cluster, cluster.master,
                                    "com.zembla.brl.ha.VmRestartedByHAEvent")
                          ) if cluster.master != victim else 0

    cluster.log("isolating %s, which runs %s" % (victim, ", ".join(names)))
    isolated_at = time.monotonic()
    cluster.isolate(victim)
    files = {}

    def responded():
        running = cluster.running_vms(victim)
        for n in stopped:
            if n not in files and os.path.exists(power_off_file(cluster, by_name[n])):
                files[n] = time.monotonic() - isolated_at
        return all((by_name[n] in running) == (expected[n] == "running") for n in names)

    done, took = wait_until(STOP_BOUND, responded)
    stops = stops_of(cluster, victim, isolated_at)
    for n in names:
        cluster.log("%s (%s): %s, %s; power-off file %s" % (
            n, responses[n] or "cluster default", "running" if by_name[n] in
            cluster.running_vms(victim) else "not running", stops.get(by_name[n], "not stopped"),
            "after %.0f s" % files[n] if n in files else "not seen"))
    if not done:
        cluster.heal()
        return Outcome(FAILED, "%s's VMs did not answer isolation as configured within %d s"
                       % (victim, STOP_BOUND))
    cluster.log("%s answered isolation after %.0f s" % (victim, took))
    wrong = [n for n in names if stops.get(by_name[n], "running") != expected[n]]
    if wrong or sorted(files) != sorted(stopped):
        cluster.heal()
        return Outcome(FAILED, "isolation responses or power-off files not as configured: %s"
                       % ", ".join(wrong or sorted(set(stopped) - set(files))))

    master = cluster.master if cluster.master != victim else None

    def restarted():
        boss = master or cluster.one_master(others)
        now = {h: cluster.running_vms(h) for h in others}
        where = {n: [h for h in others if by_name[n] in now[h]] for n in names}
        if boss and all(len(where[n]) == 1 for n in stopped):
            return boss, now, where
        return None

    found, _ = wait_until(max(0.0, RESTART_BOUND - (time.monotonic() - isolated_at)), restarted)
    since = time.monotonic() - isolated_at
    boss, now, where = found or (master, {h: cluster.running_vms(h) for h in others}, {})
    for n in names:
        cluster.log("%s runs on %s after %.0f s" % (n, ",".join(where.get(n, [])) or
                                                   "no other host", since))
    if not found:
        cluster.heal()
        return Outcome(FAILED, "the stopped VMs of %s did not run elsewhere within %d s"
                       % (victim, RESTART_BOUND))
    cluster.log("%s sees %s %s" % (boss, victim, cluster.inspect(boss)["slaves"].get(victim)))
    # The restarting hosts report their results in batches (10 s).
    restarts, _ = wait_until(max(20.0, RESTART_BOUND - since), lambda: len(
        events_of(cluster, boss, "com.zembla.brl.ha.VmRestartedByHAEvent")) >= restarts_before +
        len(stopped))
    cluster.log("%d VmRestartedByHAEvent events on %s since the isolation" % (len(events_of(
        cluster, boss, "com.zembla.brl.ha.VmRestartedByHAEvent")) - restarts_before, boss))
    for line in cluster.master_log_lines(boss, r"Calling mapVm to place")[-2:]:
        cluster.log("master log: " + line)
    cluster.heal()
    kept = [n for n in names if n not in stopped]
    if any(where[n] for n in kept) or any(by_name[n] not in cluster.running_vms(victim)
                                          for n in kept):
        return Outcome(FAILED, "a VM whose isolation response is none was restarted or stopped")
    if not all(set(before[h]) <= set(now[h]) for h in others):
        return Outcome(FAILED, "VMs of other hosts moved")
    if not restarts:
        return Outcome(FAILED, "not one VmRestartedByHAEvent per restarted VM")
    # Back on the network, the host's events reach the master.
    wanted = {"VmPowerOffOnIsolationEvent": 2, "VmShutdownOnIsolationEvent": 1}
    seen, _ = wait_until(40, lambda: all(
        len(events_of(cluster, boss, "tovan.event." + kind)) >= count
        for kind, count in wanted.items()))
    for kind in wanted:
        cluster.log("%d %s events on %s" % (len(events_of(cluster, boss, "tovan.event." + kind)),
                                            kind, boss))
    if not seen:
        return Outcome(FAILED, "%s's isolation events did not reach the master" % victim)
    return Outcome(PASSED)


# Per cluster, in their fixed order: (name, function(cluster, build)).
SCENARIOS = {
    "A": [
        ("A1", lambda c, b: elect(c)),
        ("A2", host_killed),
        ("A3", lambda c, b: not_written(c, "A3", b, "restart priorities on h7 and h8")),
    ],
    "B": [
        ("A1", lambda c, b: elect(c)),
        ("B2", lambda c, b: not_written(c, "B2", b, "VM monitoring and a guest heartbeat lost",
                                        RESET_MARKERS, "reset a VM whose guest heartbeat is lost")),
        ("B3", lambda c, b: not_written(c, "B3", b, "storage protection, PDL and APD",
                                        RESTART_MARKERS + TERMINATE_MARKERS,
                                        "terminate VMs on lost storage and restart them")),
        ("B1", master_killed),
    ],
    "C": [
        ("A1", lambda c, b: elect(c)),
        ("C1", partitioned),
        ("C2", isolated),
    ],
}
