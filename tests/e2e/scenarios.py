"""The scenarios of the simulated clusters; each prints its evidence and returns an Outcome.

Bounds are the agent's default timers summed plus a margin for polls, ticks and tasks; each
one says how it is made.
"""

import os
import re
import time

from cluster import wait_until

PASSED, FAILED, SKIPPED = "passed", "failed", "skipped"

# Texts of the code paths a scenario needs (placement, the storage terminate), looked for in
# the daemon; the compiler may store a short literal as immediate data, so only texts it keeps
# whole serve.
RESTART_MARKERS = ("Calling mapVm to place",)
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


def config_version(cluster):
    """The configuration version the agents report (the highest one), 0 when none answers."""
    versions = [int(state.get("configVersion", "0")) for state in cluster.status().values()
                if state.get("configVersion", "").isdigit()]
    return max(versions, default=0)


def configure_everywhere(cluster, lines, limit=20):
    """Sends a configuration newer than the agents' and waits until every live one reports its
    version; the version, or None."""
    version = config_version(cluster) + 1
    cluster.log("configuration %d: %s" % (version, "; ".join(lines)))
    if not cluster.set_config(lines, version):
        return None
    live = [h for h in cluster.hosts if h not in cluster.gone]

    def everywhere():
        states = cluster.status()
        return all(states.get(h, {}).get("configVersion") == str(version) for h in live)

    done, took = wait_until(limit, everywhere, period=1.0)
    cluster.log("configuration %d %s after %.0f s" % (
        version, "on every agent" if done else "not on every agent", took))
    return version if done else None


def host_agent_calls(cluster, host, pattern):
    """The host agent's calls so far whose line (method, target, user, arguments) matches."""
    matcher = re.compile(pattern)
    return [c for c in cluster.control(host, "calls") if matcher.search(c)]


def agent_path(cluster, vm):
    """The configuration path by which the agents and the cluster file name `vm` ("[ds] d/f")."""
    with open(cluster.cluster_file()) as listing:
        paths = [line.split()[1] for line in listing if line.startswith("vm ")]
    store, rest = vm[1:].split("] ", 1)
    return next(p for p in paths if p.endswith("/%s/%s" % (store, rest)))


SCREENSHOT_CALLS = r"^createScreenshot "
RESET_EVENTS = ("VmRuvoBeingResetEvent", "VmRuvoBeingResetWithScreenshotEvent")
# From the heartbeat's loss: the first quick-statistics sample of a new subscription comes one
# host refresh interval (20 s) later, the failure timer runs out after 31 s at whole seconds,
# the pending-work passes come every 3 s (the check, then the reset): 57 s, plus 13 s for the
# property update, the screenshot and the reset calls.
RESET_BOUND = 70


def guest_heartbeat_lost(cluster, build):
    """B2: VM monitoring on (failure interval 30 s, the VM's minimum up-time 0, no I/O check); a
    slave's VM loses its guest heartbeat: within RESET_BOUND one reset of it on its host after a
    screenshot, no reset of any other VM, its reset event at the master. The heartbeat runs
    again and monitoring goes off with a newer configuration, as B3 and B1 expect."""
    host = next(h for h in cluster.hosts if h != cluster.master and h not in cluster.gone)
    vms = cluster.running_vms(host)
    if not vms:
        return Outcome(FAILED, "%s runs no VM" % host)
    vm = vms[0]
    name = os.path.basename(vm).rsplit(".", 1)[0]
    # The minimum up-time is the VM's own: while the VM has run less than the cluster's 120 s,
    # its reset also rests on the agent's per-VM settings.
    if configure_everywhere(cluster, ["vmMonitoring vmMonitoringOnly",
                                      "defaultVmSettings failureInterval=30",
                                      "vmSettings %s minUpTime=0" % agent_path(cluster, vm),
                                      "option ruvo.iostatsInterval 0"]) is None:
        return Outcome(FAILED, "the agents did not take the VM monitoring configuration")
    live = [h for h in cluster.hosts if h not in cluster.gone]
    screenshots_before = len(host_agent_calls(cluster, host, SCREENSHOT_CALLS))
    events_before = len([e for e in cluster.inspect(cluster.master)["events"]
                         if e[0].rsplit(".", 1)[-1] in RESET_EVENTS])
    cluster.log("stopping the guest heartbeat of %s on %s" % (vm, host))
    stopped_at = time.monotonic()
    if cluster.control(host, "hb-stop " + name) != ["ok"]:
        return Outcome(FAILED, "the host agent refused hb-stop %s" % name)

    def resets_since(hosts):
        return [op for h in hosts for op in cluster.operations(h)
                if op[2] == "reset" and op[0] >= stopped_at]

    wait_until(RESET_BOUND, lambda: resets_since([host]), period=1.0)
    # A few seconds more, for a second reset or one of another VM to show.
    time.sleep(5)
    cluster.control(host, "hb-start " + name)
    resets = resets_since(live)
    for seconds, on, _, path, result in resets:
        cluster.log("reset of %s on %s after %.0f s: %s" % (path, on, seconds - stopped_at,
                                                           result))
    screenshots = host_agent_calls(cluster, host, SCREENSHOT_CALLS)[screenshots_before:]
    for line in cluster.master_log_lines(host, r"Guest heartbeat is lost|going to reset state|"
                                         r"screenshot path|has been reset", limit=6):
        cluster.log("%s's log: %s" % (host, line))
    cluster.log("%s's host agent's screenshots: %s" % (host, "; ".join(screenshots) or "none"))
    events = [e for e in cluster.inspect(cluster.master)["events"]
              if e[0].rsplit(".", 1)[-1] in RESET_EVENTS][events_before:]
    for event in events:
        cluster.log("master's event: %s %s" % event)
    stopped_line = r"DisableVmMonitoring\] Stopped monitoring all heartbeats"
    stops = len(cluster.master_log_lines(host, stopped_line, limit=1000))
    off = configure_everywhere(cluster, ["vmMonitoring vmMonitoringDisabled"])
    if off is not None:
        off, _ = wait_until(10, lambda: len(cluster.master_log_lines(
            host, stopped_line, limit=1000)) > stops, period=1.0)
        cluster.log("%s's VM monitoring %s" % (host, "stopped" if off else "still on"))
    mine = [op for op in resets if op[1] == cluster.agent(host) and op[3] == vm and
            op[4] == "ok" and op[0] - stopped_at <= RESET_BOUND]
    if len(mine) != 1 or len(resets) != 1:
        return Outcome(FAILED, "%d resets of %s on %s within %d s of the heartbeat's loss, %d "
                       "resets in all" % (len(mine), vm, host, RESET_BOUND, len(resets)))
    if len(screenshots) != 1:
        return Outcome(FAILED, "%d screenshots before the reset, not one" % len(screenshots))
    if len(events) != 1:
        return Outcome(FAILED, "%d reset events at the master %s, not one" % (len(events),
                                                                              cluster.master))
    if not off:
        return Outcome(FAILED, "VM monitoring could not be turned off again")
    return Outcome(PASSED)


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
    anywhere for 60 s more (the minority's master's datastore locks are shown); the rules removed,
    one master and seven Live slaves within 60 s."""
    minority = [h for h in cluster.hosts if h in ("h6", "h7", "h8")]
    majority = [h for h in cluster.hosts if h not in minority]
    before = {h: cluster.running_vms(h) for h in cluster.hosts}
    bound = 53 if cluster.master in majority else 83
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
    while time.monotonic() < steady_until:
        view = cluster.inspect(master)
        dead.update(h for h in minority if view["slaves"].get(h) == "Dead")
        for host, state in cluster.status().items():
            if host in minority and state.get("clusterState") == "Master":
                minority_locks[host] = [p for p, mine in cluster.inspect(host)["locked"].items()
                                        if mine]
        time.sleep(3)
    after = {h: cluster.running_vms(h) for h in cluster.hosts}
    powered_on = {h: sorted(set(after[h]) - set(before[h])) for h in cluster.hosts}
    powered_on = {h: vms for h, vms in powered_on.items() if vms}
    cluster.log("minority masters and their locks: %s" % (minority_locks or "no minority master"))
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
    if any(minority_locks.values()):
        # Whether the old master must give its locks up to the majority's is still open: the
        # lock is shown, not failed on.
        cluster.log("not checked yet: the minority's master held %s" % minority_locks)
    if not healed:
        return Outcome(FAILED, "no master with seven Live slaves within 60 s of heal")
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
        ("B2", guest_heartbeat_lost),
        ("B3", lambda c, b: not_written(c, "B3", b, "storage protection, PDL and APD",
                                        RESTART_MARKERS + TERMINATE_MARKERS,
                                        "terminate VMs on lost storage and restart them")),
        ("B1", master_killed),
    ],
    "C": [
        ("A1", lambda c, b: elect(c)),
        ("C1", partitioned),
        ("C2", lambda c, b: not_written(c, "C2", b, "isolation responses on h4")),
    ],
}
