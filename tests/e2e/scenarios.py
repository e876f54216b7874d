"""The scenarios of the simulated clusters; each prints its evidence and returns an Outcome.

Bounds are the agent's default timers summed plus a margin for polls, ticks and tasks; each
one says how it is made.
"""

import calendar
import glob
import os
import re
import struct
import time

from cluster import LOG_TIME, MissingEvidence, wait_until

PASSED, FAILED, SKIPPED = "passed", "failed", "skipped"
# Where the agents see the shared datastores.
VOLUMES = "/orfs/volumes"


def needs(scenario):
    """The scenarios this one needs played before it: every one but A1 acts on A1's elected
    master and on the VMs its VM metadata protects."""
    return () if scenario == "A1" else ("A1",)


def with_needs(scenarios, wanted):
    """The (name, play) pairs of `scenarios` named in `wanted` or needed by one of them, in
    the cluster's fixed order."""
    named, more = set(), set(wanted)
    while more:
        named |= more
        more = {need for scenario in more for need in needs(scenario)} - named
    return [(scenario, play) for scenario, play in scenarios if scenario in named]


class Outcome:
    def __init__(self, status, reason=""):
        self.status = status
        self.reason = reason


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


def vm_name(path):
    """A VM's name from its configuration path, in the agents' or the host agents' form."""
    return os.path.splitext(os.path.basename(path.split("] ", 1)[-1]))[0]


def print_vms(cluster):
    """The master and each host's running VMs."""
    cluster.log("master %s" % cluster.master)
    for host in cluster.hosts:
        if host not in cluster.gone:
            cluster.log("%s runs %s" % (host, ", ".join(
                sorted(vm_name(vm) for vm in cluster.running_vms(host))) or "no VM"))


def power_ons(cluster, host, after):
    """The VMs the host's stand-in powered on after the monotonic time `after`, in order, as
    (seconds, VM name)."""
    return [(seconds, vm_name(vm)) for seconds, _, operation, vm, result
            in cluster.operations(host)
            if operation == "powerOn" and result == "ok" and seconds > after]


def powered_on_once(cluster, lost, after):
    """Whether each VM of `lost` was powered on exactly once on all hosts since `after`."""
    counts = {vm_name(vm): 0 for vm in lost}
    for host in cluster.hosts:
        for _, name in power_ons(cluster, host, after):
            if name in counts:
                counts[name] += 1
    twice = {name: n for name, n in counts.items() if n != 1}
    if twice:
        cluster.log("power-ons since the kill: %s" % ", ".join(
            "%s %d" % (name, n) for name, n in sorted(twice.items())))
    return not twice


def watch_restarts(cluster, lost, killed_at, limit):
    """Waits until every VM of `lost` runs on exactly one living host, at most until `limit` s
    after the kill, printing "NAME restarted on hM after S s" as each comes up. Returns host ->
    its running VMs then, or None when one did not come back."""
    reported = set()
    while True:
        now = {h: cluster.running_vms(h) for h in cluster.hosts if h not in cluster.gone}
        since = time.monotonic() - killed_at
        for vm in lost:
            where = [h for h, vms in now.items() if vm in vms]
            if where and vm not in reported:
                reported.add(vm)
                # When its stand-in powered it on, else when the poll saw it.
                at = [t for h in where for t, name in power_ons(cluster, h, killed_at)
                      if name == vm_name(vm)]
                cluster.log("%s restarted on %s after %.0f s" % (
                    vm_name(vm), ",".join(where), (min(at) if at else time.monotonic())
                    - killed_at))
        if all(sum(vm in vms for vms in now.values()) == 1 for vm in lost):
            return now
        if since >= limit:
            for vm in lost:
                if vm not in reported:
                    cluster.log("%s not restarted after %.0f s" % (vm_name(vm), since))
            return None
        time.sleep(1.0)


def events_of(cluster, host, kind):
    return [e for e in cluster.inspect(host)["events"] if e[0] == kind]


def restart_events(cluster, host):
    return events_of(cluster, host, "com.zembla.brl.ha.VmRestartedByHAEvent")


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
    for polls and the first messages. Then the VM metadata: within PROTECTION_BOUND the master
    lists every VM of the cluster file among its protected VMs."""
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
    every = [vm for host in cluster.hosts for vm in cluster.vm_paths(host)]
    left, _ = wait_until(PROTECTION_BOUND, lambda: not unprotected(
        every, cluster.inspect(master)["protected"]))
    protected = cluster.inspect(master)["protected"]
    cluster.log("the master protects %d VMs" % len(protected))
    missing = unprotected(every, protected)
    if missing:
        return Outcome(FAILED, "%d s after the VM metadata the master does not protect %s" % (
            PROTECTION_BOUND, ", ".join(missing)))
    return Outcome(PASSED)


# The master writes a VM's protection once its inventory reported the VM and it holds the
# metadata: a few seconds, more for a loaded machine.
PROTECTION_BOUND = 20


def unprotected(vms, protected):
    """The VMs of `vms` missing from the agent's protected VMs, compared as the agents name
    them; all of them when the agent listed none."""
    listed = {agent_path(vm) for vm in protected}
    return [vm for vm in vms if agent_path(vm) not in listed]


def declared_dead(cluster, master, host, limit):
    """Seconds until `master` reports `host` Dead, or None after `limit`; a Partitioned state on
    the way is a fault (the host's link went first)."""
    seen = []

    def dead():
        # "unlisted" while the master's view has no state for the host.
        state = cluster.inspect(master)["slaves"].get(host, "unlisted")
        if not seen or seen[-1] != state:
            seen.append(state)
        return state == "Dead"

    found, took = wait_until(limit, dead, period=1.0)
    cluster.log("%s's states of %s on the way, in order: %s" % (master, host, ", ".join(seen)))
    return took if found and "Partitioned" not in seen else None


def host_killed(cluster, build):
    """A2: slave h3 killed. Dead by 42 s (host timeout 10 + 1 s poll, ICMP ping timeout 5 + 1,
    first heartbeat reading 10, 15 s without progress), plus 8 s for polls: 50 s. Then its VMs
    powered on once each elsewhere, placed by the master's engine, one event per VM, the other
    VMs untouched, by 90 s (unknown-state watch 10, rescan 3, placement, registration and
    power-on 15: 70 s, plus 20 s for polls)."""
    cluster.find_master()
    victim = "h3" if cluster.master != "h3" else "h4"
    before = {h: cluster.running_vms(h) for h in cluster.hosts}
    lost = before[victim]
    print_vms(cluster)
    cluster.log("killing %s, which runs %s" % (victim, ", ".join(
        sorted(vm_name(vm) for vm in lost)) or "no VM"))
    killed_at = time.monotonic()
    cluster.kill(victim)
    took = declared_dead(cluster, cluster.master, victim, 50)
    if took is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 50 s" % (cluster.master,
                                                                          victim))
    took = time.monotonic() - killed_at
    cluster.log("host %s declared dead after %.0f s" % (victim, took))

    now = watch_restarts(cluster, lost, killed_at, 90)
    if not now:
        return Outcome(FAILED, "not every VM of %s runs again within 90 s" % victim)
    untouched = all(set(before[h]) <= set(now[h]) for h in now)
    placed = cluster.master_log_lines(cluster.master, r"Calling mapVm to place")
    events = restart_events(cluster, cluster.master)
    for line in placed[-3:]:
        cluster.log("master log: " + line)
    cluster.log("%d VmRestartedByHAEvent events" % len(events))
    if not untouched or not placed or len(events) != len(lost):
        return Outcome(FAILED, "other VMs moved, no placement line, or not one event per VM")
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % victim)
    return Outcome(PASSED)


def host_agent_calls(cluster, host, pattern):
    """The host agent's calls so far whose line (method, target, user, arguments) matches."""
    matcher = re.compile(pattern)
    return [c for c in cluster.control(host, "calls") if matcher.search(c)]


# The agent's own defaults, given whenever the cluster's default VM settings are: it takes the
# record whole (an unset restart priority disables restarts) and keeps it until the next one.
VM_DEFAULTS = "restartPriority=medium restartPriorityTimeout=600 isolationResponse=none"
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
    cluster.find_master()
    host = next(h for h in cluster.hosts if h != cluster.master and h not in cluster.gone)
    vms = cluster.running_vms(host)
    if not vms:
        return Outcome(FAILED, "%s runs no VM" % host)
    vm = vms[0]
    name = os.path.basename(vm).rsplit(".", 1)[0]
    # The minimum up-time is the VM's own: while the VM has run less than the cluster's 120 s,
    # its reset also rests on the agent's per-VM settings.
    if not set_config_and_wait(cluster, ["vmMonitoring vmMonitoringOnly",
                                         "defaultVmSettings " + VM_DEFAULTS + " failureInterval=30",
                                         "vmSettings %s minUpTime=0" % agent_path(vm),
                                         "option ruvo.iostatsInterval 0"]):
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
    off = turn_vm_monitoring_off(cluster, host)
    mine = [op for op in resets if op[1] == cluster.agent(host) and op[3] == vm and
            op[4] == "ok" and op[0] - stopped_at <= RESET_BOUND]
    if len(mine) != 1 or len(resets) != 1:
        return Outcome(FAILED, "%d resets of %s on %s within %d s of the heartbeat's loss, %d "
                       "resets in all" % (len(mine), vm, host, RESET_BOUND, len(resets)))
    if len(screenshots) != 1:
        return Outcome(FAILED, "%d screenshots before the reset, not one" % len(screenshots))
    for seconds, _, _, path, result in [op for op in cluster.operations(host)
                                        if op[2] == "createScreenshot" and op[0] >= stopped_at]:
        cluster.log("screenshot of %s on %s after %.3f s: %s" % (path, host,
                                                                seconds - stopped_at, result))
    shot = screenshot_before_reset(cluster.operations(host), vm, mine[0][0], stopped_at)
    if shot:
        return Outcome(FAILED, shot)
    if len(events) != 1:
        return Outcome(FAILED, "%d reset events at the master %s, not one" % (len(events),
                                                                              cluster.master))
    if not off:
        return Outcome(FAILED, "VM monitoring could not be turned off again")
    return Outcome(PASSED)


def screenshot_before_reset(operations, vm, reset_at, since):
    """Why the host's operations since `since` do not show one screenshot of `vm` taken no
    later than its reset at `reset_at`; "" when they do."""
    shots = [op[0] for op in operations if op[2] == "createScreenshot" and op[3] == vm and
             op[4] == "ok" and op[0] >= since]
    if len(shots) != 1:
        return "%d screenshots of %s in its host agent's operations, not one" % (len(shots), vm)
    if shots[0] > reset_at:
        return "the screenshot of %s was taken %.3f s after its reset" % (vm,
                                                                          shots[0] - reset_at)
    return ""


# From the application heartbeat's red: the property update reaches the state machine within a
# few seconds, the failure timer runs out after 31 s at whole seconds, the pending-work passes
# come every 3 s (the check, then the reset): 37 s, plus 13 s for the updates and the reset
# calls. No quick statistics confirm an application heartbeat.
APP_RESET_BOUND = 50
APP_HEARTBEAT = "guest.appHeartbeatStatus"


def app_heartbeat_lost(cluster, build):
    """B4: application monitoring on (failure interval 30 s, the VM's minimum up-time 0, no I/O
    check); a slave's VM whose application heartbeat runs green turns red while its guest
    heartbeat stays green: within APP_RESET_BOUND one reset of it on its host, no reset of any
    other VM, and at the master one application-heartbeat failure event and one reset event
    that name the VM's host (the master applies the slave's heartbeat record to its own model
    and posts a failure event of its own as well, naming itself). Then the
    heartbeat is unpinned and monitoring goes off with a newer configuration, as B3 and B1
    expect."""
    cluster.find_master()
    host = next(h for h in cluster.hosts if h != cluster.master and h not in cluster.gone)
    vms = cluster.running_vms(host)
    if not vms:
        return Outcome(FAILED, "%s runs no VM" % host)
    # Another VM than B2's, whose resets count against its own limit.
    vm = vms[-1]
    name = vm_name(vm)
    if cluster.control(host, 'set %s %s "appStatusGreen"' % (name, APP_HEARTBEAT)) != ["ok"]:
        return Outcome(FAILED, "the host agent refused a green application heartbeat")
    if not set_config_and_wait(cluster, ["vmMonitoring vmAndAppMonitoring",
                                         "defaultVmSettings " + VM_DEFAULTS + " failureInterval=30",
                                         "vmSettings %s minUpTime=0" % agent_path(vm),
                                         "option ruvo.iostatsInterval 0"]):
        return Outcome(FAILED, "the agents did not take the application monitoring configuration")
    live = [h for h in cluster.hosts if h not in cluster.gone]
    events_before = set(cluster.inspect(cluster.master)["events"])
    cluster.log("the application heartbeat of %s on %s turns red" % (vm, host))
    stopped_at = time.monotonic()
    if cluster.control(host, 'set %s %s "appStatusRed"' % (name, APP_HEARTBEAT)) != ["ok"]:
        return Outcome(FAILED, "the host agent refused a red application heartbeat")

    def resets_since(hosts):
        return [op for h in hosts for op in cluster.operations(h)
                if op[2] == "reset" and op[0] >= stopped_at]

    wait_until(APP_RESET_BOUND, lambda: resets_since([host]), period=1.0)
    # The application is up again after its reset; a few seconds more for a second reset or
    # one of another VM to show.
    cluster.control(host, 'set %s %s "appStatusGreen"' % (name, APP_HEARTBEAT))
    time.sleep(5)
    resets = resets_since(live)
    for seconds, on, _, path, result in resets:
        cluster.log("reset of %s on %s after %.0f s: %s" % (path, on, seconds - stopped_at,
                                                           result))
    for line in cluster.master_log_lines(host, r"application heartbeat transitioned|"
                                         r"going to reset state|has been reset", limit=6):
        cluster.log("%s's log: %s" % (host, line))
    events = [e for e in cluster.inspect(cluster.master)["events"] if e not in events_before]
    failed = [e for e in events if e[0].endswith(".VmRuvoAppHeartbeatFailedEvent")]
    reset = [e for e in events if e[0].rsplit(".", 1)[-1] in RESET_EVENTS]
    for event in failed + reset:
        cluster.log("master's event: %s %s" % event)
    failed, reset = naming(failed, vm, cluster.host_id(host)), naming(reset, vm,
                                                                     cluster.host_id(host))
    cluster.control(host, "set %s %s null" % (name, APP_HEARTBEAT))
    off = turn_vm_monitoring_off(cluster, host)
    mine = [op for op in resets if op[1] == cluster.agent(host) and op[3] == vm and
            op[4] == "ok" and op[0] - stopped_at <= APP_RESET_BOUND]
    if len(mine) != 1 or len(resets) != 1:
        return Outcome(FAILED, "%d resets of %s on %s within %d s of its application heartbeat's "
                       "loss, %d resets in all" % (len(mine), vm, host, APP_RESET_BOUND,
                                                   len(resets)))
    if len(failed) != 1 or len(reset) != 1:
        return Outcome(FAILED, "%d application heartbeat failures and %d reset events at the "
                       "master %s that name %s, not one each" % (len(failed), len(reset),
                                                                 cluster.master, host))
    if not off:
        return Outcome(FAILED, "VM monitoring could not be turned off again")
    return Outcome(PASSED)


def master_killed(cluster, build):
    """B1: the master's host killed. The election part: the seven elect a new master whose
    other six slaves are Live within 60 s (slaves time out 11 s, startup 5, candidate 10: 26 s,
    plus 34 s for polls and a loaded machine), and it declares the old master's host Dead within
    75 s of the kill (26 s, host timeout 10 before "Adding not-present slave host", A2's chain
    from Unreachable 31, plus 8 s for polls). Then the old master's VMs run elsewhere, once
    each, within 130 s of the kill (the 75 s, watch 10 or 25 when the datastores were acquired
    under 30 s before, rescan 3, placement and power-on 15, plus polls), with one restart event
    per VM at the new master. The new master learns the protected VMs from the protected-list
    files of the datastores it locks and the rest of the VM metadata from its peers, so the
    management server sends it nothing."""
    cluster.find_master()
    old = cluster.master
    rest = [h for h in cluster.hosts if h != old]
    lost = cluster.running_vms(old)
    print_vms(cluster)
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

    def knows_lost():
        return not unprotected(lost, cluster.inspect(master)["protected"]) and time.monotonic()

    known_at, _ = wait_until(max(0.0, 75 - (time.monotonic() - killed_at)), knows_lost,
                             period=1.0)
    cluster.log("the new master protects %s %s" % (", ".join(sorted(vm_name(vm) for vm in lost)),
                                                   "after %.0f s" % (known_at - killed_at)
                                                   if known_at else "not all"))
    if not known_at:
        return Outcome(FAILED, "the new master %s within 75 s of the kill" %
                       known_before_restart(known_at, None))
    took = declared_dead(cluster, master, old, max(0.0, 75 - (time.monotonic() - killed_at)))
    if took is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 75 s" % (master, old))
    cluster.log("host %s declared dead after %.0f s" % (old, time.monotonic() - killed_at))
    cluster.log("the new master protects %d VMs" % len(cluster.inspect(master)["protected"]))
    now = watch_restarts(cluster, lost, killed_at, 130)
    for line in cluster.master_log_lines(
            master, r"declaring dead|Extending the request to monitor vm .*%s|Calling mapVm to "
            r"place" % old)[-8:]:
        cluster.log("new master's log: " + line)
    if not now:
        return Outcome(FAILED, "not every VM of %s runs again within 130 s" % old)
    # A slave sends the new master the events the old one may not have passed on, earlier
    # scenarios' restarts too: only the restarts of the lost VMs where they run now count.
    where = {vm: h for h, vms in now.items() for vm in vms}
    events = [e for e in restart_events(cluster, master)
              if any(("vm=%s host=%s " % (agent_path(vm), cluster.host_id(where[vm])))
                     in e[1] + " " for vm in lost if vm in where)]
    cluster.log("%d VmRestartedByHAEvent events at %s for the lost VMs where they run" % (
        len(events), master))
    if len(events) != len(lost):
        return Outcome(FAILED, "%d restart events at the new master for %d VMs" % (
            len(events), len(lost)))
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % old)
    names = {vm_name(vm) for vm in lost}
    first = min((t for h in cluster.hosts for t, name in power_ons(cluster, h, killed_at)
                 if name in names), default=None)
    unknown = known_before_restart(known_at, first)
    if unknown:
        return Outcome(FAILED, "the new master %s" % unknown)
    return Outcome(PASSED)


def known_before_restart(known_at, first_power_on):
    """Why the new master did not list the lost VMs as protected before it powered the first
    of them on; "" when it did."""
    if not known_at:
        return "never listed every lost VM as protected"
    if first_power_on is not None and first_power_on < known_at:
        return "listed the lost VMs as protected only %.1f s after the first was powered on" % (
            known_at - first_power_on)
    return ""


# A3's restart priorities of h7's six VMs in their order, shuffled against it, so that restarts
# in the VMs' order do not pass.
A3_PRIORITIES = ("lowest", "disabled", "highest", "low", "high", "medium")
PRIORITY_ORDER = ("highest", "high", "medium", "low", "lowest")


def scheduler_order(cluster, host, paths):
    """Whether the host's action scheduler started each of `paths` only after the action of
    the one before it was removed, from its log; prints the lines."""
    lines = cluster.master_log_lines(
        host, r"Execute action opId = .* for |Action is removed: opId = ", limit=400)
    started, operation, removed = {}, {}, {}
    for index, line in enumerate(lines):
        if "Execute action opId = " in line:
            op, path = line.split("Execute action opId = ", 1)[1].split(" for ", 1)
            if path.strip() in paths:
                started[path.strip()] = index
                operation[op.strip()] = path.strip()
                cluster.log("%s's log: %s" % (host, line))
        else:
            op = line.split("Action is removed: opId = ", 1)[1].strip()
            if op in operation:
                removed[operation[op]] = index
                cluster.log("%s's log: %s" % (host, line))
    if any(p not in started for p in paths) or any(p not in removed for p in paths[:-1]):
        return False
    return all(removed[paths[k]] < started[paths[k + 1]] for k in range(len(paths) - 1))


def restart_priorities(cluster, build):
    """A3: h7's six VMs get the restart priorities highest, high, medium, low, lowest and
    disabled and may restart on h7 and h8 only. h7 killed: h8 powers the five on in the order
    of their priorities, each once the action of the one before ended (its scheduler starts a
    lower priority only when the higher ones are done), and the disabled one never, with one
    VMIsHADisabledRestartEvent at the master; 100 s: A2's 70 s for the first, then a power-on
    and its task's end for each of the four others, plus polls."""
    cluster.find_master()
    victim, spare = "h7", "h8"
    paths = cluster.vm_paths(victim)
    if len(paths) != len(A3_PRIORITIES):
        return Outcome(FAILED, "%s has %d VMs, not %d" % (victim, len(paths),
                                                          len(A3_PRIORITIES)))
    priority = dict(zip(paths, A3_PRIORITIES))
    ordered = sorted((p for p in paths if priority[p] != "disabled"),
                     key=lambda p: PRIORITY_ORDER.index(priority[p]))
    disabled = [p for p in paths if priority[p] == "disabled"]
    for path in paths:
        cluster.log("%s: restart priority %s, restarts on %s and %s only" % (
            vm_name(path), priority[path], victim, spare))
    state = cluster.status().get(cluster.master, {})
    config_version = int(state.get("configVersion", "1")) + 1
    metadata_version = int(state.get("vmMetadataVersion", "2")) + 1
    if not cluster.set_config(["vmSettings %s restartPriority=%s" % (p, priority[p])
                               for p in paths], config_version):
        return Outcome(FAILED, "an agent refused configuration %d" % config_version)
    if not cluster.set_vm_metadata(["vmCompat %s %s %s" % (p, cluster.host_id(victim),
                                                           cluster.host_id(spare))
                                    for p in paths], metadata_version):
        return Outcome(FAILED, "the master refused VM metadata %d" % metadata_version)

    def applied():
        state = cluster.status().get(cluster.master, {})
        return (int(state.get("configVersion", "0")) >= config_version and
                int(state.get("vmMetadataVersion", "0")) >= metadata_version)

    if not wait_until(20, applied)[0]:
        return Outcome(FAILED, "the master did not take configuration %d and VM metadata %d" % (
            config_version, metadata_version))

    # A killed master must be replaced first: B1's election and declaration, 75 s, more.
    bound = 100 if cluster.master != victim else 130
    print_vms(cluster)
    cluster.log("killing %s, bound %d s" % (victim, bound))
    killed_at = time.monotonic()
    cluster.kill(victim)
    master = cluster.master
    if master == victim:
        rest = [h for h in cluster.hosts if h not in cluster.gone]
        master, _ = wait_until(60, lambda: master_with_live_slaves(cluster, rest))
        if master is None:
            return Outcome(FAILED, "no new master within 60 s of the kill")
        cluster.master = master
    if declared_dead(cluster, master, victim,
                     max(0.0, bound - (time.monotonic() - killed_at))) is None:
        return Outcome(FAILED, "%s did not declare %s Dead" % (master, victim))
    cluster.log("host %s declared dead after %.0f s" % (victim, time.monotonic() - killed_at))

    # Seen on the spare host, by a poll each half second.
    seen, elsewhere = {}, set()
    while time.monotonic() - killed_at < bound:
        on_spare = {vm_name(vm) for vm in cluster.running_vms(spare)}
        for path in ordered + disabled:
            if vm_name(path) in on_spare:
                if path not in seen:
                    seen[path] = time.monotonic() - killed_at
                    cluster.log("%s restarted on %s after %.1f s" % (vm_name(path), spare,
                                                                     seen[path]))
        for host in cluster.hosts:
            if host not in cluster.gone and host != spare:
                elsewhere.update(vm_name(vm) for vm in cluster.running_vms(host)
                                 if vm_name(vm) in {vm_name(p) for p in paths})
        if all(p in seen for p in ordered) and time.monotonic() - killed_at > bound - 30:
            break
        time.sleep(0.5)
    in_order = scheduler_order(cluster, spare, ordered)
    names = {vm_name(p) for p in paths}
    started = [(t, name) for t, name in power_ons(cluster, spare, killed_at) if name in names]
    for seconds, name in started:
        cluster.log("%s's host agent powered on %s at %.3f s after the kill" % (
            spare, name, seconds - killed_at))
    once_in_order = [name for _, name in started] == [vm_name(p) for p in ordered]
    disabled_events = events_of(cluster, master, "com.zembla.brl.HA.VMIsHADisabledRestartEvent")
    for event in disabled_events:
        cluster.log("%s's event: %s %s" % (master, event[0], event[1]))
    for line in cluster.master_log_lines(master, r"will not be restarted because")[-3:]:
        cluster.log("master log: " + line)
    missing = [vm_name(p) for p in ordered if p not in seen]
    if missing:
        return Outcome(FAILED, "%s not running on %s within %d s" % (", ".join(missing), spare,
                                                                    bound))
    if elsewhere:
        return Outcome(FAILED, "%s ran on a host they may not restart on" % ", ".join(
            sorted(elsewhere)))
    if any(p in seen for p in disabled):
        return Outcome(FAILED, "the VM whose restart priority is disabled was restarted")
    if not in_order:
        return Outcome(FAILED, "%s did not start each VM after the one of higher priority ended"
                       % spare)
    if not once_in_order:
        return Outcome(FAILED, "%s's host agent did not power the five on once each in the order "
                       "of their priorities" % spare)
    if len(disabled_events) != len(disabled):
        return Outcome(FAILED, "%d VMIsHADisabledRestartEvent events for %d disabled VMs" % (
            len(disabled_events), len(disabled)))
    return Outcome(PASSED)


# The failover timers shortened through the cluster configuration (A4): host time-out 3, check
# start 1, ICMP ping time-out 1, heartbeat write 1, check 1 and completion 2 declare a dead host
# after about 5 s; the unknown-state watch of 7 s then ends after the stand-in's 10 s VM lock
# lease ran out (a shorter one meets FileLocked and the 60 s retry); rescan 3, placement and
# power-on 1: 13-14 s, 5 s more for a VM whose registration the target's inventory had not seen
# at the failover's first look (it looks again every 5 s): 19 s at worst by the timers, so the
# bound allows the polls and a loaded machine 6 s beyond that.
TUNED_KEYS = (
    ("kel.hostTimeout", "3"),
    ("kel.datastoreHBCheckingStartTime", "1"),
    ("kel.icmpPingTimeout", "1"),
    ("kel.datastoreHeartbeatWriteInterval", "1"),
    ("kel.datastoreHeartbeatCheckInterval", "1"),
    ("kel.datastoreHeartbeatCheckCompletionTime", "2"),
    ("kel.policy.unknownStateMonitorPeriod", "7"),
)
TUNED_BOUND = 25
# The master's datastore acquisition counts as recent for 30 s (kel.datastoreAcquireThreshold),
# plus 2 s for the poll that saw its locks.
ACQUIRED_WAIT = 32


def agent_config_file(cluster, host):
    return os.path.join(cluster.run, cluster.agent(host), "root", "etc", "opt", "zembla", "kel",
                        "kel.cfg")


def tuned_host_killed(cluster, build):
    """A4: A2 once more with TUNED_KEYS given in the cluster configuration, in every live
    agent's kel.cfg, and the agents restarted (most of them are read at start): a slave's VMs
    run once each elsewhere within TUNED_BOUND of its kill, by the stand-ins' operation logs,
    and the master's restart event of each names the host it runs on: the restarted agents
    know their host ids from their host-list files alone, as no new host list came."""
    live = [h for h in cluster.hosts if h not in cluster.gone]
    lines = ["option ruvo.config.%s %s" % key for key in TUNED_KEYS]
    # The configuration is whole: after A3 its priorities stay, or the new master would restart
    # h7's disabled VM beside the victim's.
    if "h7" in cluster.gone:
        lines += ["vmSettings %s restartPriority=%s" % (path, priority)
                  for path, priority in zip(cluster.vm_paths("h7"), A3_PRIORITIES)]
    if not set_config_and_wait(cluster, lines + ["defaultVmSettings " + VM_DEFAULTS]):
        return Outcome(FAILED, "an agent did not take the tuned configuration")
    for host in live:
        with open(agent_config_file(cluster, host)) as config:
            text = config.read()
        missing = [key for key, value in TUNED_KEYS
                   if "<%s>%s</%s>" % (key.rsplit(".", 1)[1], value, key.rsplit(".", 1)[1])
                   not in text]
        if missing:
            cluster.log("%s's kel.cfg: %s" % (host, text.strip()))
            return Outcome(FAILED, "%s's kel.cfg lacks %s" % (host, ", ".join(missing)))
    cluster.log("every live agent's kel.cfg holds the tuned keys; restarting %s" % ",".join(live))
    cluster.restart(live)
    # Startup 5 + 5, host time-out 3, election 10, plus polls.
    master, took = wait_until(40, lambda: master_with_live_slaves(cluster, live))
    if master is None:
        return Outcome(FAILED, "no master with every live slave within 40 s of the restart")
    cluster.master = master
    cluster.log("master %s after the restart, %.0f s" % (master, took))
    # A VM on a datastore the master acquired within kel.datastoreAcquireThreshold (30 s, its
    # floor) is watched 25 s in all: the kill waits until the master's locks are older.
    locked, _ = wait_until(20, lambda: (lambda held: held and all(held.values()))(
        cluster.inspect(master)["locked"]))
    if not locked:
        return Outcome(FAILED, "%s holds no datastore lock after the restart" % master)
    cluster.log("%s holds its datastore locks; the kill waits %d s" % (master, ACQUIRED_WAIT))
    time.sleep(ACQUIRED_WAIT)
    # h7 and h8 hold A3's VMs, which may run on h7 and h8 only.
    victim = next(h for h in live if h not in (master, "h7", "h8") and cluster.running_vms(h))
    lost = cluster.running_vms(victim)
    names = {vm_name(vm) for vm in lost}
    protected, _ = wait_until(20, lambda: names <= {
        vm_name(vm) for vm in cluster.inspect(master)["protected"]})
    if not protected:
        return Outcome(FAILED, "%s does not protect %s's VMs after the restart" % (master, victim))
    cluster.log("killing %s, which runs %s" % (victim, ", ".join(
        sorted(vm_name(vm) for vm in lost))))
    events_before = restarts_per_vm(restart_events(cluster, master), lost)
    killed_at = time.monotonic()
    cluster.kill(victim)
    if declared_dead(cluster, master, victim, TUNED_BOUND) is None:
        return Outcome(FAILED, "%s did not declare %s Dead within %d s" % (master, victim,
                                                                          TUNED_BOUND))
    cluster.log("host %s declared dead after %.1f s" % (victim, time.monotonic() - killed_at))
    # The polls lag the power-ons: the bound is checked on the operation logs.
    if not watch_restarts(cluster, lost, killed_at, TUNED_BOUND + 10):
        return Outcome(FAILED, "not every VM of %s runs again within %d s" % (
            victim, TUNED_BOUND + 10))
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % victim)
    times = [t - killed_at for h in cluster.hosts if h not in cluster.gone
             for t, name in power_ons(cluster, h, killed_at) if name in names]
    cluster.log("%s's VMs powered on elsewhere %s s after the kill" % (
        victim, ", ".join("%.1f" % t for t in sorted(times))))
    if len(times) != len(lost) or max(times) >= TUNED_BOUND:
        return Outcome(FAILED, "the last VM of %s ran again %.1f s after the kill, not under %d s"
                       % (victim, max(times or [0.0]), TUNED_BOUND))
    running_on = {vm: cluster.host_id(h) for h in cluster.hosts if h not in cluster.gone
                  for vm in cluster.running_vms(h) if vm in lost}
    events, _ = wait_until(10, lambda: (lambda found: found if all(
        naming(found, vm, host_id) for vm, host_id in running_on.items()) else None)(
        restart_events(cluster, master)))
    events = events or restart_events(cluster, master)
    for event in events[-len(lost):]:
        cluster.log("master's event: %s %s" % event)
    mismatch = restart_mismatch(events, events_before, running_on, [])
    if mismatch:
        return Outcome(FAILED, mismatch)
    return Outcome(PASSED)


def partitioned(cluster, build):
    """C1: nftables split {h6, h7, h8} from the rest: the majority's master reports them
    Partitioned within 45 s (11 + 6 + 10 + 10, plus 8 s for polls; 30 s more when the master
    was in the minority and the majority elects one first); the split holds 60 s more; the
    rules removed, one master and seven Live slaves within 60 s. Over the whole partition, from
    the logs: the majority's master's log changes each minority host to Partitioned and none to
    Dead, and the stand-ins' operation logs show no power-on anywhere.
    Datastore locks: a master holds a datastore's lock (its protected list, open exclusively)
    until a verification fails or it stops being master, and only a master that finds itself
    isolated drops to Startup and releases them all. A partitioned master still reaches the
    isolation address, so it stays master of its side: the master from before the split keeps
    every lock it held over the whole partition, on whichever side it is, and no host of the
    other side takes one of them (its master finds them busy)."""
    cluster.find_master()
    minority = [h for h in cluster.hosts if h in ("h6", "h7", "h8")]
    majority = [h for h in cluster.hosts if h not in minority]
    bound = 53 if cluster.master in majority else 83
    old_master = cluster.master
    held = sorted(p for p, mine in cluster.inspect(old_master)["locked"].items() if mine)
    if not held:
        return Outcome(FAILED, "%s held no datastore lock before the split" % old_master)
    other_side = majority if old_master in minority else minority
    cluster.log("partition of %s from %s (master %s, holding %s), bound %d s" % (
        ",".join(minority), ",".join(majority), old_master, ", ".join(held), bound))
    split_at, split_wall = time.monotonic(), time.time()
    cluster.partition(minority)

    def majority_sees_partition():
        master = cluster.one_master(majority)
        if master is None:
            return None
        view = cluster.inspect(master)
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
    time.sleep(60)
    # The other side's master, as the agents see it just before the heal.
    other = master if old_master in minority else cluster.one_master(minority)
    keeps = sorted(p for p, mine in cluster.inspect(old_master)["locked"].items() if mine)
    other_holds = sorted(p for p, mine in cluster.inspect(other)["locked"].items()
                         if mine) if other else []
    cluster.log("before the heal: %s holds %s; the other side's master %s holds %s" % (
        old_master, ", ".join(keeps) or "no lock", other or "(none found)",
        ", ".join(other_holds) or "no lock"))
    heal_wall = time.time()
    cluster.heal()
    healed, took = wait_until(60, lambda: master_with_live_slaves(cluster, cluster.hosts))
    if healed:
        cluster.master = healed
        cluster.log("healed: master %s with seven Live slaves after %.0f s" % (healed, took))

    minority_ids = [cluster.host_id(h) for h in minority]
    states = slave_states(cluster.agent_log(master), minority_ids, split_wall, heal_wall)
    for host_id in minority_ids:
        cluster.log("%s's log: %s changed to %s during the partition" % (
            master, host_id, ", ".join(states[host_id]) or "no state"))
    starts = [op for h in cluster.hosts for op in cluster.operations(h)
              if op[2] == "powerOn" and op[0] >= split_at]
    for seconds, on, _, vm, result in starts:
        cluster.log("%s powered on %s %.0f s after the split: %s" % (on, vm, seconds - split_at,
                                                                    result))
    released = lock_releases(cluster.agent_log(old_master), split_wall, heal_wall)
    taken = {h: locks_taken(cluster.agent_log(h), split_wall, heal_wall) for h in other_side}
    cluster.log("%s's log: %s during the partition" % (
        old_master, "released " + ", ".join(released) if released else "no lock released"))
    cluster.log("the other side's logs: %s" % ("; ".join(
        "%s locked %s" % (h, ", ".join(p)) for h, p in sorted(taken.items()) if p) or
        "no lock taken"))

    fault = partition_states_fault(states)
    if fault:
        return Outcome(FAILED, "%s: %s" % (master, fault))
    if starts:
        return Outcome(FAILED, "%d VMs were powered on during the partition" % len(starts))
    if released or set(held) - set(keeps):
        return Outcome(FAILED, "%s, master before the split, released %s during the partition"
                       % (old_master, ", ".join(sorted(set(released) | (set(held) -
                                                                         set(keeps))))))
    took_over = set(other_holds) | {path for paths in taken.values() for path in paths}
    both = sorted(set(held) & took_over)
    if both:
        return Outcome(FAILED, "both sides' masters held %s at once" % ", ".join(both))
    if not healed:
        return Outcome(FAILED, "no master with seven Live slaves within 60 s of heal")
    return Outcome(PASSED)


SLAVE_STATE = re.compile(r"\bhost (\S+) changed state: (\w+)")
LOCK_RELEASED = re.compile(r"\] Releasing datastore (\S+)|reported datastore (\S+) is now "
                           r"unlocked")
LOCK_TAKEN = re.compile(r"reported datastore (\S+) is now locked")


def within(lines, start, end):
    return [text for seconds, text in lines if start <= seconds <= end]


def slave_states(lines, host_ids, start, end):
    """Host id of `host_ids` -> the states a master's log changed it to from `start` to `end`
    (seconds since the epoch), in order."""
    states = {host_id: [] for host_id in host_ids}
    for text in within(lines, start, end):
        found = SLAVE_STATE.search(text)
        if found and found.group(1) in states:
            states[found.group(1)].append(found.group(2))
    return states


def partition_states_fault(states):
    """Why the states a master's log gave the cut-off hosts are not Partitioned, never Dead, for
    each of them; "" when they are."""
    for host_id, seen in sorted(states.items()):
        if "Dead" in seen:
            return "its log changed %s to Dead during the partition" % host_id
        if "Partitioned" not in seen:
            return "its log never changed %s to Partitioned during the partition" % host_id
    return ""


def lock_releases(lines, start, end):
    """The datastores whose lock an agent's log releases from `start` to `end`."""
    return sorted({m.group(1) or m.group(2) for text in within(lines, start, end)
                   for m in [LOCK_RELEASED.search(text)] if m})


def locks_taken(lines, start, end):
    """The datastores an agent's log, as master, reports locked from `start` to `end`."""
    return sorted({m.group(1) for text in within(lines, start, end)
                   for m in [LOCK_TAKEN.search(text)] if m})


def config_version(cluster, field="configVersion"):
    """The newest cluster configuration version (or the version `field` names) any agent
    reports."""
    versions = [int(state.get(field, "0")) for state in cluster.status().values()
                if state.get(field, "").isdigit()]
    return max(versions or [0])


def placement_took(cluster, pattern, what):
    """None once the master's log shows its placement took the settings (the line is logged),
    else the failed outcome."""
    taken, _ = wait_until(10, lambda: cluster.master_log_lines(cluster.master, pattern))
    for line in (taken or [])[-1:]:
        cluster.log("master log: " + line)
    if not taken:
        return Outcome(FAILED, "%s's placement did not take %s" % (cluster.master, what))
    return None


def turn_vm_monitoring_off(cluster, host):
    """Turns VM monitoring off with a newer configuration and waits for the master to log, for
    `host`, that it stopped watching heartbeats; true once it did."""
    stopped_line = r"DisableVmMonitoring\] Stopped monitoring all heartbeats"
    stops = len(cluster.master_log_lines(host, stopped_line, limit=1000))
    off = set_config_and_wait(cluster, ["vmMonitoring vmMonitoringDisabled",
                                        "defaultVmSettings " + VM_DEFAULTS])
    if off:
        off, _ = wait_until(10, lambda: len(cluster.master_log_lines(
            host, stopped_line, limit=1000)) > stops, period=1.0)
        cluster.log("%s's VM monitoring %s" % (host, "stopped" if off else "still on"))
    return off


def set_config_and_wait(cluster, lines, limit=20, leave_out=(), host_list=False):
    """Sends the configuration lines with the next version, without the cluster file's lines
    of `leave_out` (and first the host list at its next version when `host_list` is set);
    true once every live agent reports the versions (within `limit` seconds)."""
    version = config_version(cluster) + 1
    wanted = {"configVersion": str(version)}
    if host_list:
        wanted["hostListVersion"] = str(config_version(cluster, "hostListVersion") + 1)
        lines = list(lines) + ["hostListVersion " + wanted["hostListVersion"]]
    applied = cluster.set_config(lines, version, leave_out, host_list)
    cluster.log("configuration %d: %s%s%s" % (
        version, "; ".join(lines), "".join("; without " + line for line in leave_out),
        "" if applied else " (refused)"))
    if not applied:
        return False
    live = [h for h in cluster.hosts if h not in cluster.gone]

    def everywhere():
        states = cluster.status()
        return all(states.get(h, {}).get(field) == value for h in live
                   for field, value in wanted.items())

    found, _ = wait_until(limit, everywhere)
    return bool(found)


# Storage protection of B3: a device loss terminates at once (only "restartAggressive" lets it
# terminate), an APD timeout after a reservation granted by the master and a 10 s delay. The
# default VM settings replace the agents' whole record, so they name the restart priority too
# (without it a VM counts as not to be restarted).
STORAGE_PROTECTION = [
    "vmComponentProtecting enabled",
    "defaultVmSettings restartPriority=medium vmStorageProtectionForPDL=restartAggressive "
    "vmStorageProtectionForAPD=restartConservative vmTerminateDelayForAPDSec=10",
]
STORAGE_PROTECTION_OFF = ["vmComponentProtecting disabled",
                          "defaultVmSettings restartPriority=medium"]


def vms_on(cluster, host, datastore):
    return [vm for vm in cluster.running_vms(host)
            if vm.startswith(("[%s] " % datastore, "/orfs/volumes/%s/" % datastore))]


def storage_lost(cluster):
    """B3: storage protection on; permanent device loss of ds2 on h5 and an APD timeout of ds1
    on h6 (neither the master's host: the next slaves then). Each affected VM is terminated
    (after the APD one's reservation, messages 28 and 29 with the master) and powered on once on
    a host that sees its datastore; the VMs on the other datastore stay. 120 s: terminate delay
    10 + the master's coalescing of reservations 30 + unclean power-off watch 30 + rescan 3 +
    placement, registration and power-on 15, plus 32 s for the terminate, polls and ticks. At
    the end the datastores are healed and protection is off again (a newer configuration)."""
    cluster.find_master()
    slaves = [h for h in cluster.hosts if h != cluster.master and h not in cluster.gone]
    order = [h for h in ("h5", "h6") if h in slaves] + [h for h in slaves
                                                        if h not in ("h5", "h6")]
    pdl_host, apd_host = order[0], order[1]
    before = {h: cluster.running_vms(h) for h in cluster.hosts}
    lost = {vm: pdl_host for vm in vms_on(cluster, pdl_host, "ds2")}
    lost.update({vm: apd_host for vm in vms_on(cluster, apd_host, "ds1")})
    if not lost:
        return Outcome(FAILED, "no VM runs on ds2 of %s or ds1 of %s" % (pdl_host, apd_host))
    cluster.log("PDL of ds2 on %s (%s), APD timeout of ds1 on %s (%s), master %s" % (
        pdl_host, ", ".join(vm for vm, h in lost.items() if h == pdl_host), apd_host,
        ", ".join(vm for vm, h in lost.items() if h == apd_host), cluster.master))
    if not set_config_and_wait(cluster, STORAGE_PROTECTION):
        return Outcome(FAILED, "not every agent took the storage protection configuration")
    try:
        return storage_lost_steps(cluster, pdl_host, apd_host, before, lost)
    finally:
        cluster.control(pdl_host, "ds-heal ds2")
        cluster.control(apd_host, "ds-heal ds1")
        if not set_config_and_wait(cluster, STORAGE_PROTECTION_OFF):
            cluster.log("not every agent took the configuration without storage protection")


def storage_lost_steps(cluster, pdl_host, apd_host, before, lost):
    broken_at = time.monotonic()
    # What a host shows: a device loss at once; all paths down first, timed out later.
    cluster.control(pdl_host, "ds-break ds2 PermanentDeviceLoss")
    cluster.control(apd_host, "ds-break ds1 AllPathsDown_Start")
    time.sleep(3)
    cluster.control(apd_host, "ds-break ds1 AllPathsDown_Timeout")

    def restarted():
        now = {h: cluster.running_vms(h) for h in cluster.hosts}
        where = {vm: [h for h, vms in now.items() if vm in vms] for vm in lost}
        if all(len(hosts) == 1 and hosts[0] != lost[vm] for vm, hosts in where.items()):
            return now
        return None

    finished, _ = wait_until(max(0.0, 120 - (time.monotonic() - broken_at)), restarted)
    took = time.monotonic() - broken_at
    now = finished or {h: cluster.running_vms(h) for h in cluster.hosts}
    for vm, host in sorted(lost.items()):
        where = [h for h, vms in now.items() if vm in vms]
        cluster.log("%s (of %s) runs on %s %.0f s after the break" % (
            vm, host, ",".join(where) or "no host", took))
    # By the cluster's host names (the stand-ins log their own).
    operations = sorted((op[0], h) + op[2:] for h in cluster.hosts for op in cluster.operations(h)
                        if op[0] >= broken_at and op[2] in ("terminate", "powerOn"))
    for seconds, host, operation, vm, result in operations:
        cluster.log("%s %s %s %s at %.0f s" % (host, operation, vm, result, seconds - broken_at))
    apd_vms = [agent_path(vm) for vm, host in sorted(lost.items()) if host == apd_host]
    reserved = reservation_evidence(cluster, apd_host, apd_vms)
    events = [e for e in cluster.inspect(cluster.master)["events"] if ".Vmcp" in e[0]]
    cluster.log("storage events at the master: %s" % (", ".join(
        sorted(set(name.rsplit(".", 1)[-1] for name, _ in events))) or "none"))
    if not finished:
        return Outcome(FAILED, "not every VM of the lost datastores runs once elsewhere within "
                       "120 s")
    moved = [vm for h in cluster.hosts for vm in before[h]
             if vm not in lost and vm not in now.get(h, [])]
    if moved:
        return Outcome(FAILED, "VMs on the other datastore moved: %s" % ", ".join(moved))
    operated = terminated_then_powered_on(operations, lost, now)
    if operated:
        return Outcome(FAILED, operated)
    if reserved:
        return Outcome(FAILED, reserved)
    return Outcome(PASSED)


GOODNESS_UNKNOWN = r"=> Uninitialized : The node goodness has not been determined"
NO_DATASTORE = r"\[ClusterElection::UpdateGoodness\] IM reprts no locally accessible"
FIREWALL_REFUSAL = "tovan.fault.InvalidState"
FIREWALL_RETRIED = r"\[ClusterElection::RetryFirewall\] Firewall opened on a retry"
DATASTORES = ("ds1", "ds2")


def logged_since(cluster, host, pattern, since):
    """Whether the host's agent logged a line matching `pattern` at or after `since` (seconds
    since the epoch), its rotated parts included."""
    matcher = re.compile(pattern)
    return any(seconds >= since and matcher.search(text)
               for seconds, text in cluster.agent_log(host))


def tried_power_ons(cluster, vms, after):
    """Every power-on of one of `vms` tried on any host since `after`, refused or not, as
    "host vm result"."""
    names = {vm_name(vm) for vm in vms}
    return ["%s %s %s" % (h, vm_name(vm), result) for h in cluster.hosts if h not in cluster.gone
            for seconds, _, operation, vm, result in cluster.operations(h)
            if operation == "powerOn" and seconds > after and vm_name(vm) in names]


def live_at(cluster, master, host):
    return cluster.inspect(master)["slaves"].get(host) == "Live"


def goodness_follows_storage(cluster, build):
    """B5: the election counts the accessible datastores again at each change of accessibility,
    and a refused firewall open is tried again without a new host list. A slave that loses both
    datastores leaves the election (closing its firewall ports); its agent, restarted while its
    host agent reports them inaccessible and will refuse the next firewall open once, stays
    out, then joins as a Live slave within 30 s of one datastore's return (the inventory's
    update and the next poll, the firewall's retry a message period later, a period to hear the
    master, the connect and the master's next pass, with room for a loaded machine). The
    master whose datastores all become inaccessible leaves for Uninitialized within 15 s and,
    healed, the cluster has one master (the same host when it is still the best) with every
    host a Live slave within 90 s of the break (slaves time out 11 s, startup 5 to 20,
    candidate 10, then the joins). The VMs of both hosts keep running where they are: no
    power-on of them is tried anywhere."""
    master = cluster.find_master()
    slave = next(h for h in ("h3", "h4", "h2") if h != master and h not in cluster.gone)
    kept = cluster.running_vms(slave) + cluster.running_vms(master)
    began = time.monotonic()
    try:
        since = time.time()
        for ds in DATASTORES:
            cluster.control(slave, "ds-break %s PermanentDeviceLoss" % ds)
        # Out of the election, the slave closes its firewall ports; the next open is refused.
        if not wait_until(15, lambda: logged_since(cluster, slave, GOODNESS_UNKNOWN, since),
                          period=1.0)[0]:
            return Outcome(FAILED, "%s with no accessible datastore still ran the election 15 s "
                           "later" % slave)
        if cluster.control(slave, "fault enableRuleset %s 1" % FIREWALL_REFUSAL) != ["ok"]:
            return Outcome(FAILED, "%s's host agent took no fault for the firewall" % slave)
        restarted_at = time.time()
        cluster.restart([slave])
        if not wait_until(30, lambda: logged_since(cluster, slave, NO_DATASTORE, restarted_at),
                          period=1.0)[0]:
            return Outcome(FAILED, "%s, started with no accessible datastore, did not say so "
                           "within 30 s" % slave)
        time.sleep(5)
        if live_at(cluster, master, slave):
            return Outcome(FAILED, "%s joined with no accessible datastore" % slave)
        cluster.control(slave, "ds-heal ds1")
        joined, took = wait_until(30, lambda: live_at(cluster, master, slave), period=1.0)
        if not joined:
            return Outcome(FAILED, "%s not a Live slave within 30 s of its datastore's return" %
                           slave)
        cluster.log("%s a Live slave %.0f s after ds1 came back" % (slave, took))
        if not logged_since(cluster, slave, FIREWALL_RETRIED, restarted_at):
            return Outcome(FAILED, "%s joined without the firewall's refused open and its retry "
                           "in its log" % slave)
        cluster.control(slave, "ds-heal ds2")

        since = time.time()
        broken_at = time.monotonic()
        for ds in DATASTORES:
            cluster.control(master, "ds-break %s PermanentDeviceLoss" % ds)
        left, took = wait_until(15, lambda: logged_since(cluster, master, GOODNESS_UNKNOWN,
                                                         since), period=1.0)
        if not left:
            return Outcome(FAILED, "the master %s with no accessible datastore still ran the "
                           "election 15 s later" % master)
        cluster.log("the master %s went Uninitialized %.0f s after losing its datastores" % (
            master, took))
        for ds in DATASTORES:
            cluster.control(master, "ds-heal %s" % ds)
        rest = [h for h in cluster.hosts if h not in cluster.gone]
        back, took = wait_until(max(0.0, 90 - (time.monotonic() - broken_at)),
                                lambda: master_with_live_slaves(cluster, rest), period=2.0)
        if back is None:
            return Outcome(FAILED, "no master with every host a Live slave within 90 s of the "
                           "master's datastore loss")
        cluster.log("%s is master with every host a Live slave %.0f s after the break" % (
            back, time.monotonic() - broken_at))
        cluster.master = back
        tried = tried_power_ons(cluster, kept, began)
        if tried:
            return Outcome(FAILED, "power-ons tried of VMs whose host was up: %s" %
                           ", ".join(tried))
        return Outcome(PASSED)
    finally:
        for host in (slave, master):
            for ds in DATASTORES:
                cluster.control(host, "ds-heal %s" % ds)
        cluster.control(slave, "unfault enableRuleset")


def terminated_then_powered_on(operations, lost, now):
    """Why the stand-ins' operations since the break are not one terminate of each lost VM on
    its host followed by one power-on where it runs now, and nothing for any other VM; "" when
    they are."""
    for vm, host in sorted(lost.items()):
        mine = [op for op in operations if op[3] == vm and op[4] == "ok"]
        ends = [op[0] for op in mine if op[2] == "terminate" and op[1] == host]
        starts = [op for op in mine if op[2] == "powerOn"]
        where = [h for h, vms in now.items() if vm in vms]
        if len(ends) != 1:
            return "%s was terminated %d times on %s" % (vm, len(ends), host)
        if len(starts) != 1 or starts[0][0] < ends[0] or [starts[0][1]] != where:
            return "%s was not powered on once after its terminate where it runs (%s)" % (
                vm, ",".join(where) or "no host")
    others = sorted(set(op[3] for op in operations if op[3] not in lost))
    if others:
        return "other VMs were terminated or powered on: %s" % ", ".join(others)
    return ""


def agent_path(vm):
    """A VM's configuration path as the agents log it: "[ds1] a/a.cfg" is
    "/orfs/volumes/ds1/a/a.cfg"."""
    if vm.startswith("[") and "] " in vm:
        datastore, rest = vm[1:].split("] ", 1)
        return "%s/%s/%s" % (VOLUMES, datastore, rest)
    return vm


def reservation_evidence(cluster, host, vms):
    """Why the APD terminates of `vms` on `host` did not follow a reservation the master
    granted (message 28 to the master, 29 back with code 0), or "" when they did; the log
    lines are printed."""
    asked = cluster.master_log_lines(cluster.master, r"A reservation request with type 2 for vm|"
                                     r"Sent reservation result to slave %s$" %
                                     cluster.host_id(host), limit=40)
    answered = cluster.master_log_lines(host, r"Result of VM reservation for VM", limit=40)
    terminated = cluster.master_log_lines(host, r"Terminating a list of \d+ VMs", limit=40)
    for line in asked[-2 * len(vms) - 1:]:
        cluster.log("master's log: " + line[line.find(" kel[") + 1:][:240])
    for line in answered[-len(vms):] + terminated[-2:]:
        cluster.log("%s's log: %s" % (host, line[line.find(" kel[") + 1:][:240]))
    for vm in vms:
        if not any(line.endswith("for vm %s." % vm) for line in asked):
            return "the master logged no reservation request (type 28) for %s" % vm
        grants = [line.split()[0] for line in answered if line.endswith("VM %s: 0" % vm)]
        if not grants:
            return "%s logged no granted reservation (type 29, code 0) for %s" % (host, vm)
        if not any(line.split()[0] >= grants[0] for line in terminated):
            return "%s terminated no VM after the grant for %s" % (host, vm)
    if not any(line.endswith("slave %s" % cluster.host_id(host)) for line in asked):
        return "the master logged no reservation result sent to %s" % host
    return ""


POWER_OFF_FILE = ".AmbrineHA-poweroff"
STOP_BOUND, RESTART_BOUND = 110, 175
# The stand-in's operations that end a VM's run, by what they do.
STOPS = {"powerOff": "powered off", "shutdown": "shut down", "terminate": "terminated"}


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


def isolated(cluster, build, victim="h4"):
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
    cluster.find_master()
    vms = cluster.running_vms(victim)
    if len(vms) < 4:
        return Outcome(FAILED, "%s runs %d VMs, not four" % (victim, len(vms)))
    by_name = {vm_name(v): v for v in vms}
    names = sorted(by_name)[:4]
    responses = dict(zip(names, ("powerOff", "shutdown", "none", None)))
    # A default record replaces the agents' own defaults whole: it names the restart priority
    # too, else every VM counts as restart-disabled.
    lines = ["hostMonitoring enabled",
             "defaultVmSettings restartPriority=medium isolationResponse=powerOff"] + [
        "vmSettings %s isolationResponse=%s" % (agent_path(by_name[n]), r)
        for n, r in responses.items() if r]
    if not set_config_and_wait(cluster, lines):
        return Outcome(FAILED, "the management server could not set the configuration")
    # Slaves take the configuration over from the master's copy too: a few seconds.
    time.sleep(10)
    expected = {n: {"none": "running"}.get(r, "shut down" if r == "shutdown" else
                                           "powered off") for n, r in responses.items()}
    stopped = [n for n in names if expected[n] != "running"]
    others = [h for h in cluster.hosts if h != victim]
    before = {h: cluster.running_vms(h) for h in others}
    restarts_before = (restarts_per_vm(restart_events(cluster, cluster.master), vms)
                       if cluster.master != victim else {})
    # Back on the network, the host's events reach the master: counted from here, since an
    # earlier isolation left its own.
    wanted = {"VmPowerOffOnIsolationEvent": 2, "VmShutdownOnIsolationEvent": 1}
    if cluster.master != victim:
        wanted = {kind: count + len(events_of(cluster, cluster.master, "tovan.event." + kind))
                  for kind, count in wanted.items()}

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
    ran_on = {by_name[n]: cluster.host_id(where[n][0]) for n in stopped}
    wait_until(max(20.0, RESTART_BOUND - since), lambda: not restart_mismatch(
        restart_events(cluster, boss), restarts_before, ran_on, []))
    for line in cluster.master_log_lines(boss, r"Calling mapVm to place")[-2:]:
        cluster.log("master log: " + line)
    cluster.heal()
    kept = [n for n in names if n not in stopped]
    if any(where[n] for n in kept) or any(by_name[n] not in cluster.running_vms(victim)
                                          for n in kept):
        return Outcome(FAILED, "a VM whose isolation response is none was restarted or stopped")
    if not all(set(before[h]) <= set(now[h]) for h in others):
        return Outcome(FAILED, "VMs of other hosts moved")
    seen, _ = wait_until(40, lambda: all(
        len(events_of(cluster, boss, "tovan.event." + kind)) >= count
        for kind, count in wanted.items()))
    for kind in wanted:
        cluster.log("%d %s events on %s" % (len(events_of(cluster, boss, "tovan.event." + kind)),
                                            kind, boss))
    # Counted once the isolation events came too: a second restart event had time to come.
    events = restart_events(cluster, boss)
    cluster.log("VmRestartedByHAEvent events on %s since the isolation: %s" % (boss, ", ".join(
        "%s %d" % (vm_name(vm), n - restarts_before.get(vm, 0))
        for vm, n in sorted(restarts_per_vm(events, vms).items()))))
    wrong_restarts = restart_mismatch(events, restarts_before, ran_on,
                                      [by_name[n] for n in kept])
    if wrong_restarts:
        return Outcome(FAILED, wrong_restarts)
    if not seen:
        return Outcome(FAILED, "%s's isolation events did not reach the master" % victim)
    return Outcome(PASSED)


def isolated_by_gateway(cluster, build):
    """C3: C2 again on h5 with a configuration that names no isolation address: the agents
    ping their hosts' default gateways (the bridge's address, from the host agent's routes),
    so the isolated host still answers with its VMs' isolation responses. Every host's log
    must show the gateway taken as an isolation address after that configuration."""
    cluster.isolation_address = False
    gateway = cluster.net + ".1"
    pattern = r"Adding isolation address %s(?!\d)" % re.escape(gateway)
    before = {h: len(cluster.master_log_lines(h, pattern, limit=10 ** 6)) for h in cluster.hosts}
    outcome = isolated(cluster, build, victim="h5")
    cluster.isolation_address = True
    if outcome.status == FAILED:
        return outcome
    missing = [h for h in cluster.hosts
               if len(cluster.master_log_lines(h, pattern, limit=10 ** 6)) <= before[h]]
    if missing:
        return Outcome(FAILED, "%s took no gateway as isolation address" % ", ".join(missing))
    disabled = [h for h in cluster.hosts if any(
        "Isolation detection disabled" in line for line in cluster.master_log_lines(
            h, r"No isolation addresses|Adding isolation address", limit=10 ** 6)[-1:])]
    if disabled:
        return Outcome(FAILED, "isolation detection ended disabled on %s" % ", ".join(disabled))
    return Outcome(PASSED)


def naming(events, vm, host_id=None):
    """The events of `events` whose subjects are the VM `vm` (and the host `host_id`)."""
    subjects = "vm=%s " % agent_path(vm) + ("host=%s " % host_id if host_id else "")
    return [e for e in events if e[1].startswith(subjects) or (e[1] + " ").startswith(subjects)]


def restarts_per_vm(events, vms):
    """VM of `vms` -> how many of the restart events `events` name it."""
    return {vm: len(naming(events, vm)) for vm in vms}


def restart_mismatch(events, before, restarted, kept):
    """Why the restart events `events` are not, beyond the counts `before` (VM -> events naming
    it before), exactly one for each VM of `restarted` (VM -> the host id it runs on now),
    naming that host, and none for the VMs of `kept`; "" when they are."""
    for vm, host_id in sorted(restarted.items()):
        new = len(naming(events, vm)) - before.get(vm, 0)
        if new != 1:
            return "%d VmRestartedByHAEvent events for %s, not one" % (new, vm)
        if not naming(events, vm, host_id):
            return "no VmRestartedByHAEvent event for %s names %s, where it runs" % (vm, host_id)
    for vm in kept:
        new = len(naming(events, vm)) - before.get(vm, 0)
        if new:
            return "%d VmRestartedByHAEvent events for %s, which was not restarted" % (new, vm)
    return ""


def runs_own_two(cluster, host):
    """Whether the host runs the first two VMs the cluster file gives it."""
    running = {vm_name(vm) for vm in cluster.running_vms(host)}
    paths = cluster.vm_paths(host)
    return len(paths) >= 2 and all(vm_name(p) in running for p in paths[:2])


def slave_running_two(cluster, spare):
    """A live slave besides `spare` that runs its first two VMs, else None."""
    for host in cluster.hosts:
        if host not in cluster.gone and host not in (cluster.master, spare) and runs_own_two(
                cluster, host):
            return host
    return None


def anti_affinity_failover_host(cluster, build):
    """D1: h8 the failover host, and the two VMs of a slave under an anti-affinity rule. The
    slave killed: both VMs powered on once each, on two hosts, one of them h8 (the engine's
    first pass places only on failover hosts, and the rule lets h8 take one), by A2's 90 s."""
    spare = "h8"
    victim = slave_running_two(cluster, spare)
    if victim is None:
        return Outcome(FAILED, "no slave besides %s runs two VMs of its own" % spare)
    pair = cluster.vm_paths(victim)[:2]
    if not set_config_and_wait(cluster, [
            "failoverHosts %s" % cluster.host_id(spare),
            "antiAffinityRule %s %s" % tuple(pair)]):
        return Outcome(FAILED, "not every agent took the failover host and the rule")
    # The master's placement settings read the failover host from the configuration.
    refused = placement_took(cluster, r"1 failover hosts specified", "the failover host")
    if refused:
        return refused
    names = {vm_name(p) for p in pair}
    lost = [vm for vm in cluster.running_vms(victim) if vm_name(vm) in names]
    if len(lost) != 2:
        return Outcome(FAILED, "%s does not run %s" % (victim, ", ".join(sorted(names))))
    print_vms(cluster)
    cluster.log("killing %s, whose %s may not share a host" % (victim, " and ".join(
        sorted(names))))
    killed_at = time.monotonic()
    cluster.kill(victim)
    if declared_dead(cluster, cluster.master, victim, 50) is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 50 s" % (cluster.master,
                                                                          victim))
    if not watch_restarts(cluster, lost, killed_at, 90):
        return Outcome(FAILED, "%s and %s did not run again within 90 s" % tuple(sorted(names)))
    # Where each was powered on, from the stand-ins' operation logs.
    hosts_of = {name: [] for name in names}
    for host in cluster.hosts:
        for seconds, name in power_ons(cluster, host, killed_at):
            if name in hosts_of:
                hosts_of[name].append(host)
                cluster.log("%s's host agent powered on %s %.1f s after the kill" % (
                    host, name, seconds - killed_at))
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % victim)
    placed = [hosts_of[name][0] for name in sorted(names)]
    if placed[0] == placed[1]:
        return Outcome(FAILED, "both VMs under the anti-affinity rule run on %s" % placed[0])
    if spare not in placed:
        return Outcome(FAILED, "neither VM was placed on the failover host %s" % spare)
    return Outcome(PASSED)


def mandatory_vm_host_rules(cluster, build):
    """D2: a slave's two VMs under mandatory VM-host rules, one to a group of one other host
    alone (not h8, which D1's failover host policy, kept while no other is sent, would
    prefer), the other to a group of the slave alone, which the management server keeps in the
    VM metadata's restart compatibility. The slave killed: the first powered on once, on its
    host, by A2's 90 s; the second on no host, and the master raises
    NotEnoughResourcesToStartVmEvent for it by 120 s (the next placement round, one
    re-evaluation period of 60 s at most, after the first, plus the event's way)."""
    victim = slave_running_two(cluster, "h8")
    spares = [h for h in reversed(cluster.hosts) if h not in cluster.gone and h not in
              (victim, "h8")]
    if victim is None or not spares:
        return Outcome(FAILED, "no slave besides h8 runs two VMs of its own")
    spare = spares[0]
    pinned, orphan = cluster.vm_paths(victim)[:2]
    lines = ["vmGroup pinned %s" % pinned, "vmGroup orphan %s" % orphan,
             "hostGroup spare %s" % cluster.host_id(spare),
             "hostGroup victim %s" % cluster.host_id(victim),
             "vmHostRule pinned must spare", "vmHostRule orphan must victim"]
    if not set_config_and_wait(cluster, lines):
        return Outcome(FAILED, "not every agent took the VM-host rules")
    metadata_version = int(cluster.status().get(cluster.master, {}).get(
        "vmMetadataVersion", "2")) + 1
    if not cluster.set_vm_metadata(lines, metadata_version):
        return Outcome(FAILED, "the master refused VM metadata %d" % metadata_version)
    if not wait_until(20, lambda: int(cluster.status().get(cluster.master, {}).get(
            "vmMetadataVersion", "0")) >= metadata_version)[0]:
        return Outcome(FAILED, "the master did not take VM metadata %d" % metadata_version)
    names = {vm_name(pinned): "pinned", vm_name(orphan): "orphan"}
    lost = {names[vm_name(vm)]: vm for vm in cluster.running_vms(victim) if vm_name(vm) in names}
    print_vms(cluster)
    cluster.log("killing %s: %s may restart on %s only, %s on %s only" % (
        victim, vm_name(pinned), spare, vm_name(orphan), victim))
    events_before = len(events_of(cluster, cluster.master,
                                  "tovan.event.NotEnoughResourcesToStartVmEvent"))
    killed_at = time.monotonic()
    cluster.kill(victim)
    if declared_dead(cluster, cluster.master, victim, 50) is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 50 s" % (cluster.master,
                                                                          victim))
    if not watch_restarts(cluster, [lost["pinned"]], killed_at, 90):
        return Outcome(FAILED, "%s did not run again within 90 s" % vm_name(pinned))

    def raised():
        events = events_of(cluster, cluster.master, "tovan.event.NotEnoughResourcesToStartVmEvent")
        return events[events_before:]

    events, _ = wait_until(max(30.0, 120 - (time.monotonic() - killed_at)), raised)
    for event in events or []:
        cluster.log("%s's event: %s %s" % (cluster.master, event[0], event[1]))
    where = {}
    for host in cluster.hosts:
        for seconds, name in power_ons(cluster, host, killed_at):
            if name in names:
                where.setdefault(names[name], []).append(host)
                cluster.log("%s's host agent powered on %s %.1f s after the kill" % (
                    host, name, seconds - killed_at))
    if where.get("pinned") != [spare]:
        return Outcome(FAILED, "%s was powered on on %s, not once on %s" % (
            vm_name(pinned), ",".join(where.get("pinned", [])) or "no host", spare))
    if where.get("orphan"):
        return Outcome(FAILED, "%s, whose only host is dead, was powered on on %s" % (
            vm_name(orphan), ",".join(where["orphan"])))
    if not any(vm_name(orphan) in event[1] for event in events or []):
        return Outcome(FAILED, "no NotEnoughResourcesToStartVmEvent for %s at %s" % (
            vm_name(orphan), cluster.master))
    return Outcome(PASSED)


# D3's post-ready delay: long enough to show the wait, short enough for cluster D's time.
POST_READY_DELAY = 10
# The agent's default kel.placementReevaluationPeriod: a VM left waiting is tried again only
# at the next periodic evaluation.
REEVALUATION_PERIOD = 60


def slave_running_own(cluster, count):
    """A live slave besides h8 that runs its first `count` VMs, else None."""
    for host in cluster.hosts:
        if host in cluster.gone or host in (cluster.master, "h8"):
            continue
        running = {vm_name(vm) for vm in cluster.running_vms(host)}
        paths = cluster.vm_paths(host)
        if len(paths) >= count and all(vm_name(p) in running for p in paths[:count]):
            return host
    return None


def dependency_waits_for_ready(cluster, build):
    """D3: a slave's first two VMs the VM group "db", its next two "app", a dependency rule app
    on db, the cluster's ready condition guestHbStatusGreen with a post-ready delay of
    POST_READY_DELAY s. The slave killed: each of the four powered on once elsewhere, the db
    VMs by A2's 90 s, and no app VM before the last db VM's guest heartbeat is green plus the
    delay.

    An app VM waits while a VM it depends on holds a tier entry, which goes only once the VM is
    ready (powered on, its guest heartbeat known and green) and the delay has passed since the
    evaluation that first saw it ready; that evaluation comes no earlier than the power-on. The
    stand-in host agent logs no heartbeat change: a VM it powers on reports green from that
    moment while its heartbeats run, which they do unless hb-stop stopped them (not in this
    cluster), so a db VM's green time is its power-on in the operation log, and the lower
    bound is: app power-on >= last db power-on + POST_READY_DELAY. The upper bound: a waiting
    VM is tried only at the periodic evaluations, so the first that sees the db VMs ready comes
    within REEVALUATION_PERIOD of their power-on, and the app VMs are placed at the one after
    it (the delay is shorter than the period): within two periods plus 10 s for the inventory's
    update and the power-on, 130 s after the last db power-on."""
    victim = slave_running_own(cluster, 4)
    if victim is None:
        return Outcome(FAILED, "no slave besides h8 runs four VMs of its own")
    paths = cluster.vm_paths(victim)[:4]
    groups = {vm_name(p): "db" for p in paths[:2]}
    groups.update({vm_name(p): "app" for p in paths[2:]})
    if not set_config_and_wait(cluster, [
            "vmGroup db %s %s" % tuple(paths[:2]), "vmGroup app %s %s" % tuple(paths[2:]),
            "dependencyRule app db",
            "vmReadiness guestHbStatusGreen %d" % POST_READY_DELAY]):
        return Outcome(FAILED, "not every agent took the groups, the rule and the readiness")
    refused = placement_took(cluster, r"Update cluster orchestration settings",
                             "the orchestration settings")
    if refused:
        return refused
    lost = [vm for vm in cluster.running_vms(victim) if vm_name(vm) in groups]
    if len(lost) != 4:
        return Outcome(FAILED, "%s does not run %s" % (victim, ", ".join(sorted(groups))))
    print_vms(cluster)
    cluster.log("killing %s: %s may start only %d s after %s run green" % (
        victim, " and ".join(vm_name(p) for p in paths[2:]), POST_READY_DELAY,
        " and ".join(vm_name(p) for p in paths[:2])))
    killed_at = time.monotonic()
    cluster.kill(victim)
    if declared_dead(cluster, cluster.master, victim, 50) is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 50 s" % (cluster.master,
                                                                          victim))
    after_db = 2 * REEVALUATION_PERIOD + 10
    restarted = watch_restarts(cluster, lost, killed_at, 90 + after_db)
    started = {"db": [], "app": []}
    for host in cluster.hosts:
        for seconds, name in power_ons(cluster, host, killed_at):
            if name in groups:
                started[groups[name]].append(seconds - killed_at)
                cluster.log("%s's host agent powered on %s (%s) %.1f s after the kill" % (
                    host, name, groups[name], seconds - killed_at))
    if not restarted:
        return Outcome(FAILED, "the four VMs did not run again within %d s" % (90 + after_db))
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % victim)
    green = max(started["db"])
    if green > 90:
        return Outcome(FAILED, "the last db VM was powered on %.1f s after the kill, not by 90 s"
                       % green)
    first_app, last_app = min(started["app"]), max(started["app"])
    cluster.log("the app VMs came %.1f s and %.1f s after the last db VM's green, the delay "
                "%d s" % (first_app - green, last_app - green, POST_READY_DELAY))
    if first_app < green + POST_READY_DELAY:
        return Outcome(FAILED, "an app VM was powered on %.1f s after the last db VM's guest "
                       "heartbeat turned green, before the delay of %d s" % (
                           first_app - green, POST_READY_DELAY))
    if last_app > green + after_db:
        return Outcome(FAILED, "an app VM was powered on %.1f s after the last db VM, not "
                       "within %d s" % (last_app - green, after_db))
    return Outcome(PASSED)

# The questions of D4 a VM asks at its next power-on, and the choice a failover gives: the
# moved question's fixed key, and the only choice of a question the agent knows no answer of.
FAILOVER_QUESTIONS = (("msg.uuid.moved", ("0", "1", "2"), "2"),
                      ("msg.disk.retry", ("0",), "0"))
# A2's 90 s for the restarts, plus the question's round: the update that shows it, the answer
# and the power-on's next step.
QUESTION_RESTART_BOUND = 100


def question_during_failover(cluster, build):
    """D4: a slave's first two VMs ask a question when next powered on, on whichever host that
    is: the first the moved question with the choices 0, 1 and 2, the second a question of
    another id with one choice, each power-on waiting for its answer. The slave killed: each of
    its VMs powered on once elsewhere within QUESTION_RESTART_BOUND, each question answered
    by the agent of the VM's new host while the failover's power-on waited, with the moved
    question's key 2 and the other question's only choice."""
    if not set_config_and_wait(cluster, ["defaultVmSettings " + VM_DEFAULTS]):
        return Outcome(FAILED, "not every agent took the configuration")
    victim = slave_running_own(cluster, len(FAILOVER_QUESTIONS))
    if victim is None:
        return Outcome(FAILED, "no slave besides h8 runs two VMs of its own")
    asked = {}
    for number, (path, (message, choices, answer)) in enumerate(
            zip(cluster.vm_paths(victim), FAILOVER_QUESTIONS), 1):
        asked[vm_name(path)] = ("failover-q%d" % number, message, choices, answer)
    live = [h for h in cluster.hosts if h not in cluster.gone and h != victim]
    for host in live:
        for name, (question, message, choices, _) in sorted(asked.items()):
            if cluster.control(host, "ask-at-power-on %s %s %s %s" % (
                    name, question, message, " ".join(choices))) != ["ok"]:
                return Outcome(FAILED, "%s's host agent refused the question" % host)
    lost = cluster.running_vms(victim)
    print_vms(cluster)
    cluster.log("killing %s: %s ask at their power-on" % (victim, " and ".join(sorted(asked))))
    killed_at = time.monotonic()
    cluster.kill(victim)
    if declared_dead(cluster, cluster.master, victim, 50) is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 50 s" % (cluster.master,
                                                                          victim))
    restarted = watch_restarts(cluster, lost, killed_at, QUESTION_RESTART_BOUND)
    if not restarted:
        return Outcome(FAILED, "%s's VMs did not run again within %d s" % (
            victim, QUESTION_RESTART_BOUND))
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % victim)
    for name, (question, message, _, answer) in sorted(asked.items()):
        host = next(h for h, vms in restarted.items() if name in {vm_name(v) for v in vms})
        # The host agent writes a text argument as its dump does, quoted or not.
        given = host_agent_calls(cluster, host, r'^answer\w* .*questionId="?%s"? ' %
                                 re.escape(question))
        for line in cluster.master_log_lines(host, r"Question while failing over vm|Answered "
                                             r"(single choice )?question", limit=4):
            cluster.log("%s's log: %s" % (host, line))
        for line in given:
            cluster.log("%s's host agent was answered: %s" % (host, line))
        if len(given) != 1 or not re.search(r' answerChoice="?%s"?$' % re.escape(answer),
                                             given[0]):
            return Outcome(FAILED, "%s's question %s on %s: answers %s, not one with choice %s" % (
                name, message, host, given or "none", answer))
    return Outcome(PASSED)


# A disable is answered once the master's cluster manager let the datastore go, at its next
# main-loop pass, and a pause of a few seconds after it. The bound is far below the 300 s after
# which the call gives up with a fault; a lock is taken again, through a slave or locally,
# within a few passes and a write of the protected list.
DISABLE_BOUND, RELOCK_BOUND = 20, 30
VIA_SLAVE = r"AcquireViaSlave: Acquiring from slave (\S+)"


def acquired_via_slave(cluster, master, since):
    """The host ids of the slaves the master asked to acquire a datastore for it, in order,
    beyond the first `since` such lines of its log."""
    lines = cluster.master_log_lines(master, VIA_SLAVE, limit=1000)
    return [re.search(VIA_SLAVE, line).group(1) for line in lines[since:]]


def datastore_call(cluster, command, master, path):
    """None when the master answered the management server's `command` on `path` without a
    fault within DISABLE_BOUND, else the failed outcome."""
    begin = time.monotonic()
    code, out, err = cluster.mgmt(command, cluster.agent(master), path,
                                  timeout=DISABLE_BOUND + 10)
    took = time.monotonic() - begin
    for line in (out + err).strip().splitlines():
        cluster.log("%s: %s" % (command, line))
    cluster.log("%s of %s on %s answered after %.1f s" % (command, path, master, took))
    if code != 0:
        return Outcome(FAILED, "%s of %s on %s failed: %s" % (command, path, master,
                                                             err.strip() or out.strip()))
    if took > DISABLE_BOUND:
        return Outcome(FAILED, "%s of %s took %.1f s, not under %d s" % (command, path, took,
                                                                        DISABLE_BOUND))
    return None


def relocked(cluster, master, path):
    held, waited = wait_until(RELOCK_BOUND, lambda: cluster.inspect(master)["locked"].get(path),
                              period=1.0)
    cluster.log("%s %s its lock on %s after %.0f s" % (master, "holds" if held else "holds no",
                                                       path, waited))
    return held


def datastore_disabled(cluster, build):
    """D6: as a management server does before a host unmounts a datastore, the host list names
    the heartbeat datastores without it, then setDatastoreDisabled on the master for that
    datastore, which it holds locked, through the agent's API: answered without a fault within
    DISABLE_BOUND. The master no longer mounts it, so it acquires it again through a slave that
    does, within RELOCK_BOUND; that slave killed, it acquires it through another one, and the
    slave's own VMs run again once each. Then
    unsetDatastoreDisabled, answered without a fault within DISABLE_BOUND, the lock held
    within RELOCK_BOUND, and the host list names both heartbeat datastores again. (A
    datastore still used for heartbeats holds the disable until the end of its window.)"""
    master = cluster.find_master()
    # Read until the master names a lock of its own: one reading alone once came back without
    # the locks it held throughout.
    held, _ = wait_until(RELOCK_BOUND, lambda: sorted(
        p for p, mine in cluster.inspect(master)["locked"].items() if mine), period=1.0)
    if not held:
        return Outcome(FAILED, "%s holds no datastore lock within %d s" % (master, RELOCK_BOUND))
    path = held[-1]
    if not set_config_and_wait(cluster, ["defaultVmSettings " + VM_DEFAULTS],
                               leave_out=["heartbeatDatastore " + path], host_list=True):
        return Outcome(FAILED, "not every agent took the heartbeat datastores without %s" % path)
    asked = len(cluster.master_log_lines(master, VIA_SLAVE, limit=1000))
    refused = datastore_call(cluster, "disable-datastore", master, path)
    if refused:
        return refused
    if not relocked(cluster, master, path):
        return Outcome(FAILED, "%s did not lock %s again through a slave" % (master, path))
    slaves = acquired_via_slave(cluster, master, asked)
    cluster.log("%s acquired %s through %s" % (master, path, ", ".join(slaves) or "no slave"))
    if not slaves:
        return Outcome(FAILED, "%s holds %s but asked no slave to acquire it" % (master, path))
    proxy = cluster.host_of_id(slaves[-1])
    asked += len(slaves)
    lost = own_running_vms(cluster, proxy)
    killed_at = time.monotonic()
    cluster.kill(proxy)
    if declared_dead(cluster, master, proxy, 50) is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 50 s" % (master, proxy))
    again, _ = wait_until(RELOCK_BOUND, lambda: acquired_via_slave(cluster, master, asked))
    if not again or cluster.host_of_id(again[-1]) == proxy or not relocked(cluster, master,
                                                                           path):
        return Outcome(FAILED, "%s did not lock %s through another slave after %s's death" % (
            master, path, proxy))
    cluster.log("%s acquired %s through %s after %s's death" % (master, path, again[-1], proxy))
    if not watch_restarts(cluster, lost, killed_at, 90):
        return Outcome(FAILED, "%s's own VMs did not run again within 90 s" % proxy)
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % proxy)
    refused = datastore_call(cluster, "enable-datastore", master, path)
    if refused:
        return refused
    if not relocked(cluster, master, path):
        return Outcome(FAILED, "%s holds no lock on %s after the enable" % (master, path))
    if not set_config_and_wait(cluster, ["defaultVmSettings " + VM_DEFAULTS], host_list=True):
        return Outcome(FAILED, "not every agent took both heartbeat datastores again")
    return Outcome(PASSED)


def own_running_vms(cluster, host):
    """The host's own VMs (of the cluster file) that it runs: those an earlier scenario moved
    there may be bound by its rules to hosts that are gone."""
    own = {vm_name(p) for p in cluster.vm_paths(host)}
    return [vm for vm in cluster.running_vms(host) if vm_name(vm) in own]


PROTECTED_LIST_MAGIC = 0xBAFD1949
BLOCK = 1024


def protected_slot(cluster, vm):
    """The master's protected-list slot of `vm` on its datastore, as read from the file: the
    memory reservation (None when unset), or MissingEvidence when no file holds the VM."""
    datastore = agent_path(vm)[len(VOLUMES) + 1:].split("/", 1)[0]
    for path in glob.glob(os.path.join(cluster.run, datastore, ".Ambrine-HA", "*",
                                       "protectedlist")):
        with open(path, "rb") as listing:
            data = listing.read()
        if len(data) < BLOCK or struct.unpack_from("<I", data, 0)[0] != PROTECTED_LIST_MAGIC:
            continue
        for slot in range(struct.unpack_from("<I", data, 20)[0]):
            at = (slot + 1) * BLOCK
            if len(data) < at + BLOCK or not data[at + 8]:
                continue
            length = struct.unpack_from("<I", data, at + 64)[0]
            if data[at + 68:at + 68 + length].decode(errors="replace") == agent_path(vm):
                is_set, value = struct.unpack_from("<B3xq", data, at + 16)
                return value if is_set else None
    raise MissingEvidence("no protected list on %s holds %s" % (datastore, vm))


# Every host's root pool has room for 16384 MB of reservations (the harness's host files); D5
# leaves the others too little for the reserving VM, set through their host agents.
POOL_MB, SMALL_POOL_MB = 16384, 1024
POOL_MEMORY = "summary.runtime.memory.unreservedForVm"
POOL_LINE = r"Pool for root: UnreservedCpu = \d+Mhz, UnreservedMem = (\d+)Mb"


def set_pool_memory(cluster, hosts, megabytes):
    """Each host's root pool reports `megabytes` of memory unreserved; False when a host agent
    refused."""
    return all(cluster.control(h, "set ha-root-pool %s %d" % (
        POOL_MEMORY, megabytes * 1024 * 1024)) == ["ok"] for h in hosts)


def reservation_kept(cluster, build):
    """D5: the VM that reserves memory (the cluster's `reserve`): its slot in the master's
    protected list holds the reservation. Every live host but one, the roomy one, then reports
    SMALL_POOL_MB unreserved, less than the reservation. The VM's host killed, it and the
    host's other own VMs run once elsewhere within A2's 90 s, the reserving VM on the roomy
    host, the master's placement having counted the smaller pools (its root pool's sum under
    two hosts' POOL_MB); its slot still holds the reservation, not a zero written over it.
    The pools are given back after."""
    owner, megabytes = cluster.reserve
    vm = cluster.vm_paths(owner)[0]
    master = cluster.find_master()
    host = next((h for h in cluster.hosts if h not in cluster.gone and
                 vm_name(vm) in {vm_name(v) for v in cluster.running_vms(h)}), None)
    if host is None or host == master:
        return Outcome(FAILED, "%s runs %s" % (host or "no live host", vm_name(vm)))
    held, _ = wait_until(PROTECTION_BOUND, lambda: protected_slot(cluster, vm) == megabytes)
    cluster.log("%s's slot holds a memory reservation of %s MB" % (
        vm_name(vm), protected_slot(cluster, vm)))
    if not held:
        return Outcome(FAILED, "%s's slot does not hold its reservation of %d MB" % (
            vm_name(vm), megabytes))
    others = [h for h in cluster.hosts if h not in cluster.gone and h not in (host, master)]
    if len(others) < 2:
        return Outcome(FAILED, "fewer than two live slaves besides %s" % host)
    roomy, small = others[0], [h for h in cluster.hosts if h not in cluster.gone and
                               h not in (host, others[0])]
    if not set_pool_memory(cluster, small, SMALL_POOL_MB):
        return Outcome(FAILED, "a host agent refused the smaller pool")
    cluster.log("%s have %d MB unreserved, %s %d MB: only %s has room for %s's %d MB" % (
        ", ".join(small), SMALL_POOL_MB, roomy, POOL_MB, roomy, vm_name(vm), megabytes))
    outcome = restarted_with_room(cluster, master, host, vm, megabytes, roomy)
    if not set_pool_memory(cluster, small, POOL_MB) and outcome.status != FAILED:
        return Outcome(FAILED, "a host agent refused its pool of %d MB back" % POOL_MB)
    return outcome


def restarted_with_room(cluster, master, host, vm, megabytes, roomy):
    """D5 from the kill of the reserving VM's host on."""
    lost = own_running_vms(cluster, host)
    pools_before = len(cluster.master_log_lines(master, POOL_LINE, limit=100000))
    cluster.log("killing %s, which runs %s" % (host, vm_name(vm)))
    killed_at = time.monotonic()
    cluster.kill(host)
    if declared_dead(cluster, master, host, 50) is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 50 s" % (master, host))
    restarted = watch_restarts(cluster, lost, killed_at, 90)
    if not restarted:
        return Outcome(FAILED, "%s's own VMs did not run again within 90 s" % host)
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % host)
    pools = cluster.master_log_lines(master, POOL_LINE, limit=100000)[pools_before:]
    for line in pools[-2:]:
        cluster.log("master log: " + line)
    counted = [int(re.search(POOL_LINE, line).group(1)) for line in pools]
    if not counted or max(counted) >= 2 * POOL_MB:
        return Outcome(FAILED, "%s's placement counted %s MB unreserved in all, not the smaller "
                       "pools" % (master, max(counted) if counted else "no"))
    runs_on = [h for h, vms in restarted.items() if vm_name(vm) in {vm_name(v) for v in vms}]
    if runs_on != [roomy]:
        return Outcome(FAILED, "%s, which reserves %d MB, runs on %s, not on %s, the only host "
                       "with room" % (vm_name(vm), megabytes, ",".join(runs_on), roomy))
    after = protected_slot(cluster, vm)
    cluster.log("after the restart %s's slot holds %s MB" % (vm_name(vm), after))
    if after != megabytes:
        return Outcome(FAILED, "after the restart %s's slot holds %s, not %d MB" % (
            vm_name(vm), after, megabytes))
    return Outcome(PASSED)


# D7's datastore, which three slaves mount once the master is elected (a host's election
# goodness counts the datastores it mounts, so a host that mounted it at the start would be
# elected), and the VM on it that makes the master lock it.
SOME_DATASTORE, SOME_VM = "ds3", "ds3vm"
HB_VIA_SLAVE = r"Checking heartbeat datastore %s via slave (\S+)"
# The isolated host finds itself isolated as its own master by 31 s (C2), then drops its
# locks; the master sees its heartbeats through a slave advance by 45 s (host timeout 10 + 1,
# ping 5 + 1, two readings 10 apart, one more for its baseline) plus 10 s for polls.
ISOLATION_BOUND, PARTITIONED_BOUND = 45, 55
REMOTE_ACQUIRE = r"Acquiring remote datastore (\S+)"
# A reading sent to the slave that dies meanwhile gets no answer, and the next pass, one
# check interval (10 s) later, reads through another; with the disk heartbeat timeout of 15 s
# the watched host may be declared Dead in between, and is Partitioned again at the next
# reading: at most one interval plus 5 s for the main loop's tick.
DEAD_GAP = 15
WATCHED_DEAD = r"for host %s - declaring dead"
WATCHED_BACK = r"Slave %s heartbeating again => Dead to Partitioned"


def log_seconds(line):
    """The seconds since the epoch of an agent log line's time."""
    found = LOG_TIME.match(line)
    return calendar.timegm(time.strptime(found.group(1), "%Y-%m-%dT%H:%M:%S")) + float(
        found.group(2) or 0)


def dead_gaps(cluster, master, host, since):
    """The seconds the master held `host` Dead each time it declared it so, beyond the first
    `since` such declarations; None for one it did not end."""
    host_id = re.escape(cluster.host_id(host))
    dead = cluster.master_log_lines(master, WATCHED_DEAD % host_id, limit=100000)[since:]
    back = [log_seconds(line) for line in cluster.master_log_lines(
        master, WATCHED_BACK % host_id, limit=100000)]
    gaps = []
    for line in dead:
        at = log_seconds(line)
        later = [t for t in back if t >= at]
        gaps.append(min(later) - at if later else None)
    return gaps


def remote_holders(cluster, master, path):
    """The host ids of the slaves the master asked to acquire `path` for it, in order: each
    request's line follows the one naming the datastore."""
    holders, current = [], None
    for line in cluster.master_log_lines(master, "%s|%s" % (REMOTE_ACQUIRE, VIA_SLAVE),
                                         limit=100000):
        named = re.search(REMOTE_ACQUIRE, line)
        if named:
            current = named.group(1)
        elif current == path:
            holders.append(re.search(VIA_SLAVE, line).group(1))
            current = None
    return holders


def some_mount(cluster, build):
    """D7: a datastore three slaves mount, not the master, and a VM on it, running on the
    first, protected: the master locks it through a slave within RELOCK_BOUND, and adds no
    mount of its own. The host list then makes it the only heartbeat datastore of a mounting
    slave that holds no lock, the watched one. The watched slave isolated: the master reads
    its heartbeats on that datastore through a slave, which keeps it Partitioned (without a
    reading it would be Dead). That slave killed: the master reads them, and locks the
    datastore if the dead slave held it, through the other mounting slave; the isolated host
    is held Dead at most DEAD_GAP s at a time and ends Partitioned or Isolated, none of its
    VMs is powered on elsewhere, and the dead slave's VMs run again once each within 90 s, the
    one on the datastore on a host that mounts it. Healed, the isolated host follows the
    master again within 60 s."""
    master = cluster.find_master()
    live = [h for h in cluster.hosts if h not in cluster.gone and h != master]
    if len(live) < 3:
        return Outcome(FAILED, "%d live slaves, not the three that mount %s" % (
            len(live), SOME_DATASTORE))
    mounting = live[-3:]
    path = cluster.mount_datastore(SOME_DATASTORE, mounting)
    vm = "%s/%s/%s.cfg" % (path, SOME_VM, SOME_VM)
    if cluster.control(mounting[0], 'vm-add {"name": "%s", "cfgPath": "[%s] %s/%s.cfg", '
                       '"power": "poweredOn", "numCPU": 1, "memoryMB": 256, "disks": ["%s"]}' % (
                           SOME_VM, SOME_DATASTORE, SOME_VM, SOME_VM, SOME_DATASTORE)) != ["ok"]:
        return Outcome(FAILED, "%s's host agent refused %s" % (mounting[0], SOME_VM))
    version = int(cluster.status().get(master, {}).get("vmMetadataVersion", "2")) + 1
    if not cluster.set_vm_metadata(["vm " + vm], version):
        return Outcome(FAILED, "the master refused VM metadata %d" % version)
    protected, _ = wait_until(PROTECTION_BOUND, lambda: not unprotected(
        [vm], cluster.inspect(master)["protected"]))
    if not protected:
        return Outcome(FAILED, "%s does not protect %s" % (master, SOME_VM))
    if not relocked(cluster, master, path):
        return Outcome(FAILED, "%s holds no lock on %s" % (master, path))
    added = cluster.master_log_lines(master, r"AddDatastore\] path=%s mountHost=" % path,
                                     limit=100)
    for line in added:
        cluster.log("master log: " + line)
    own = [line for line in added if "mountHost=%s " % cluster.host_id(master) in line]
    if not added or own:
        return Outcome(FAILED, "%s's datastore adds of %s: %s" % (
            master, path, "its own mount" if own else "none"))
    holders = remote_holders(cluster, master, path)
    holder = cluster.host_of_id(holders[-1]) if holders else None
    cluster.log("%s locked %s through %s" % (master, path, holder or "no slave"))
    if holder not in mounting:
        return Outcome(FAILED, "%s locked %s through %s, not a mounting slave" % (
            master, path, holder))
    watched = [h for h in mounting if h != holder][-1]
    if not set_config_and_wait(cluster, [
            "defaultVmSettings " + VM_DEFAULTS,
            "hostHeartbeatDatastores %s %s" % (cluster.host_id(watched), path)],
            host_list=True):
        return Outcome(FAILED, "not every agent took the host list with %s" % path)
    proxies = [h for h in mounting if h != watched]
    return isolated_read_through(cluster, master, path, proxies, watched, holder)


def isolated_read_through(cluster, master, path, proxies, watched, holder):
    """D7 from the isolation of the watched slave on."""
    pattern = HB_VIA_SLAVE % re.escape(path)
    readers_before = len(cluster.master_log_lines(master, pattern, limit=100000))
    isolated_at = time.monotonic()
    cluster.log("isolating %s, whose only heartbeat datastore is %s" % (watched, path))
    cluster.isolate(watched)
    try:
        if not wait_until(ISOLATION_BOUND, lambda: cluster.master_log_lines(
                watched, r"Am isolated! Dropping to STARTUP", limit=1))[0]:
            return Outcome(FAILED, "%s did not find itself isolated within %d s" % (
                watched, ISOLATION_BOUND))
        states = []

        def partitioned():
            state = cluster.inspect(master)["slaves"].get(watched, "unlisted")
            if not states or states[-1] != state:
                states.append(state)
            return state == "Partitioned"

        seen, took = wait_until(PARTITIONED_BOUND, partitioned, period=1.0)
        cluster.log("%s's states of %s, in order: %s" % (master, watched, ", ".join(states)))
        readers = [cluster.host_of_id(r) for r in re.findall(pattern, "\n".join(
            cluster.master_log_lines(master, pattern, limit=100000)[readers_before:]))]
        cluster.log("%s read %s's heartbeats on %s through %s" % (
            master, watched, path, ", ".join(sorted(set(readers))) or "no slave"))
        if not seen or "Dead" in states:
            return Outcome(FAILED, "%s did not see %s Partitioned within %d s" % (
                master, watched, PARTITIONED_BOUND))
        if not readers or set(readers) - set(proxies):
            return Outcome(FAILED, "%s read %s through %s, not only a mounting slave" % (
                master, path, ", ".join(readers) or "no slave"))
        return reader_killed(cluster, master, path, proxies, watched, holder, readers[-1])
    finally:
        cluster.heal()


def reader_killed(cluster, master, path, proxies, watched, holder, reader):
    """D7 from the kill of the slave the master reads through on, the watched slave isolated."""
    other = next(h for h in proxies if h != reader)
    pattern = HB_VIA_SLAVE % re.escape(path)
    readers_before = len(cluster.master_log_lines(master, pattern, limit=100000))
    locks_before = len(remote_holders(cluster, master, path))
    deaths_before = len(cluster.master_log_lines(
        master, WATCHED_DEAD % re.escape(cluster.host_id(watched)), limit=100000))
    kept = {vm_name(v) for v in cluster.running_vms(watched)}
    lost = cluster.running_vms(reader)
    cluster.log("killing %s, which %s" % (reader, "holds the lock too" if reader == holder
                                          else "holds no lock"))
    killed_at = time.monotonic()
    cluster.kill(reader)
    if not wait_until(50, lambda: cluster.inspect(master)["slaves"].get(reader) == "Dead",
                      period=1.0)[0]:
        return Outcome(FAILED, "%s did not declare %s Dead within 50 s" % (master, reader))
    restarted = watch_restarts(cluster, lost, killed_at, 90)
    state = cluster.inspect(master)["slaves"].get(watched, "unlisted")
    gaps = dead_gaps(cluster, master, watched, deaths_before)
    moved = sorted(name for h in cluster.hosts if h != watched
                   for _, name in power_ons(cluster, h, killed_at) if name in kept)
    readers = [cluster.host_of_id(r) for r in re.findall(pattern, "\n".join(
        cluster.master_log_lines(master, pattern, limit=100000)[readers_before:]))]
    after = [r for r in readers if r != reader]
    cluster.log("after %s's kill %s read %s through %s; %s is %s, held Dead %s" % (
        reader, master, path, ", ".join(sorted(set(readers))) or "no slave", watched, state,
        ", ".join("for %.0f s" % g if g is not None else "for good" for g in gaps) or "never"))
    if not after or set(after) != {other}:
        return Outcome(FAILED, "after %s's death %s read %s through %s, not %s" % (
            reader, master, path, ", ".join(sorted(set(after))) or "no slave", other))
    if state not in ("Partitioned", "Isolated") or any(g is None or g > DEAD_GAP for g in gaps):
        return Outcome(FAILED, "%s is %s, held Dead %s, while %s read it through %s" % (
            watched, state, ", ".join("%s s" % g for g in gaps) or "never", master, other))
    if moved:
        return Outcome(FAILED, "%s's VMs %s, which it still runs, were powered on elsewhere" % (
            watched, ", ".join(moved)))
    if reader == holder:
        again = [cluster.host_of_id(h) for h in remote_holders(cluster, master,
                                                               path)[locks_before:]]
        if other not in again or not relocked(cluster, master, path):
            return Outcome(FAILED, "%s did not lock %s through %s after %s's death" % (
                master, path, other, reader))
    if not restarted:
        return Outcome(FAILED, "%s's VMs did not run again within 90 s" % reader)
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % reader)
    on_datastore = [h for h, vms in restarted.items() if SOME_VM in {vm_name(v) for v in vms}]
    if any(SOME_VM == vm_name(v) for v in lost) and on_datastore != [other]:
        return Outcome(FAILED, "%s runs on %s, not on %s, the only live host mounting %s" % (
            SOME_VM, ",".join(on_datastore) or "no host", other, path))
    cluster.heal()
    back, took = wait_until(60, lambda: cluster.one_master(
        [h for h in cluster.hosts if h not in cluster.gone]))
    if back != master:
        return Outcome(FAILED, "healed, the live hosts follow %s, not %s" % (back, master))
    cluster.log("healed, %s follows %s again after %.0f s" % (watched, master, took))
    return Outcome(PASSED)


# A slave's host agent restarted REJOINS times: its first endpoint update refused and answered
# late, then its first wait for updates answered late, each by AGENT_SLOW_MS, so that a host that
# joined on the login alone would be a slave for that long. The refused attempt comes a monitor
# period (kel.kovdMonitorPeriod, 20 s) after the loss, the good one a period after the refusal,
# the join within a second of the full state: 2 x (20 s + 3 s late answer + 10 s for the
# attempt's other calls, the join and the master's view on a loaded machine).
REJOINS = 2
AGENT_SLOW_MS = 3000
REJOIN_BOUND = 66
# The stop closes the agent's connection: its next wait for updates fails at once.
AGENT_LOST_BOUND = 15
NOT_READY = "tovan.fault.InvalidState"
FULL_STATE = "Loaded the host agent's full state"
# One master with every live host Live after the scenario before: C1's 60 s after a heal, plus
# 30 s for a master elected on either side that must yield.
SETTLE_BOUND = 90


def first_after(lines, pattern, since):
    """The time of the first line of (seconds, text) `lines` at or after `since` that matches
    `pattern`, else None."""
    matcher = re.compile(pattern)
    return next((t for t, text in lines if t >= since and matcher.search(text)), None)


def rejoined_once(cluster, master, slave, slave_vms):
    """One restart of `slave`'s host agent: None when it held, else the failure's text."""
    host_id = cluster.host_id(slave)
    stopped_at = time.time()
    if cluster.control(slave, "stop") != ["ok"]:
        return "%s's host agent refused stop" % slave
    lost, _ = wait_until(AGENT_LOST_BOUND, lambda: first_after(
        cluster.agent_log(slave), r"=> Uninitialized", stopped_at), period=0.5)
    if lost is None:
        return "%s did not go Uninitialized within %d s of its host agent's stop" % (
            slave, AGENT_LOST_BOUND)
    for command in ("restart", "proxy-reset", "fault addEndpoint %s 1" % NOT_READY,
                    "delay addEndpoint %d 1" % AGENT_SLOW_MS,
                    "delay waitForUpdatesEx %d 1" % AGENT_SLOW_MS, "resume"):
        if cluster.control(slave, command) != ["ok"]:
            return "%s's host agent refused %s" % (slave, command)
    back, took = wait_until(REJOIN_BOUND, lambda: cluster.inspect(master)["slaves"].get(
        slave) == "Live" and cluster.status().get(slave, {}).get("clusterState") == "Slave")
    if not back:
        return "%s was no Live slave within %d s of its host agent's return" % (slave,
                                                                               REJOIN_BOUND)
    lines = cluster.agent_log(slave)
    refused = first_after(lines, r"Could not load data from kovd", lost)
    whole = first_after(lines, FULL_STATE, lost)
    joined = first_after(lines, r"=> Slave", lost)
    live = first_after(cluster.agent_log(master), r"\bhost %s changed state: Live" %
                       re.escape(host_id), lost)
    cluster.log("%s: Uninitialized %.3f, refused connect %s, full state %s, Slave %s; "
                "%s records it Live %s; Live slave %.0f s after the return" % (
                    slave, lost, refused, whole, joined, master, live, took))
    if refused is None or joined is None or live is None:
        raise MissingEvidence("%s's rejoin: a refused connect, the Slave state and the master's "
                              "Live all logged after %.3f" % (slave, lost))
    if joined < refused or live < refused:
        return "%s was a slave (%.3f) or Live on %s (%.3f) before its refused connect (%.3f)" % (
            slave, joined, master, live, refused)
    if whole is None or whole < refused:
        raise MissingEvidence("%s's rejoin: no full state logged after the refused connect" %
                              slave)
    if joined < whole or live < whole:
        return "%s was a slave (%.3f) or Live on %s (%.3f) before its full state (%.3f)" % (
            slave, joined, master, live, whole)
    added = first_after(lines, r"Adding new vm: vmPath=", refused)
    if slave_vms and (added is None or added > joined):
        return "%s said hello (%.3f) before its inventory held its VMs (%s)" % (slave, joined,
                                                                              added)
    return None


def host_agent_restarted(cluster, build):
    """C4: a slave's host agent restarts and refuses its first endpoint update (the campaign's
    fault), REJOINS times. The slave says no hello and is no slave until its host-agent
    connection is whole (listener running, first full state loaded), the master records it
    Live only after that, and no host tries to power on its VMs, which run all along; each
    time it is a Live slave again within REJOIN_BOUND."""
    hosts = [h for h in cluster.hosts if h not in cluster.gone]
    master, _ = wait_until(SETTLE_BOUND, lambda: master_with_live_slaves(cluster, hosts))
    if master is None:
        return Outcome(FAILED, "no master with every live host Live before the restarts")
    slave = next((h for h in hosts if h != master and cluster.running_vms(h)), None)
    if slave is None:
        return Outcome(FAILED, "no slave runs a VM")
    slave_vms = {vm_name(v) for v in cluster.running_vms(slave)}
    since = time.monotonic()
    for attempt in range(1, REJOINS + 1):
        cluster.log("restart %d of %s's host agent (master %s)" % (attempt, slave, master))
        failure = rejoined_once(cluster, master, slave, slave_vms)
        if failure:
            return Outcome(FAILED, failure)
    tried = sorted("%s %s (%s)" % (h, vm, result) for h in cluster.hosts
                   for seconds, _, operation, vm, result in cluster.operations(h)
                   if operation == "powerOn" and seconds >= since and vm_name(vm) in slave_vms)
    if tried:
        return Outcome(FAILED, "power-ons of %s's VMs, which it still runs: %s" % (
            slave, ", ".join(tried)))
    running = {vm_name(v) for v in cluster.running_vms(slave)}
    if running != slave_vms:
        return Outcome(FAILED, "%s runs %s, not %s as before" % (
            slave, ", ".join(sorted(running)), ", ".join(sorted(slave_vms))))
    return Outcome(PASSED)


# Per cluster, in their fixed order: (name, function(cluster, build)).
SCENARIOS = {
    "A": [
        ("A1", lambda c, b: elect(c)),
        ("A2", host_killed),
        ("A3", restart_priorities),
        ("A4", tuned_host_killed),
    ],
    "B": [
        ("A1", lambda c, b: elect(c)),
        ("B2", guest_heartbeat_lost),
        ("B4", app_heartbeat_lost),
        ("B3", lambda c, b: storage_lost(c)),
        ("B5", goodness_follows_storage),
        ("B1", master_killed),
    ],
    "C": [
        ("A1", lambda c, b: elect(c)),
        ("C1", partitioned),
        ("C2", isolated),
        ("C3", isolated_by_gateway),
        ("C4", host_agent_restarted),
    ],
    "D": [
        ("A1", lambda c, b: elect(c)),
        ("D1", anti_affinity_failover_host),
        ("D2", mandatory_vm_host_rules),
        ("D3", dependency_waits_for_ready),
        ("D4", question_during_failover),
        ("D5", reservation_kept),
        ("D6", datastore_disabled),
        ("D7", some_mount),
    ],
}
