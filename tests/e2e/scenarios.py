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


def restart_events(cluster, master):
    return [e for e in cluster.inspect(master)["events"]
            if e[0] == "com.zembla.brl.ha.VmRestartedByHAEvent"]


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
    skipped = needs_restarts(cluster, "A2's restarts", build)
    if skipped:
        return Outcome(SKIPPED, "%s was declared dead after %.0f s; %s" % (victim, took,
                                                                           skipped.reason))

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
    from Unreachable 31, plus 8 s for polls). Then the old master's VMs run elsewhere, once
    each, within 130 s of the kill (the 75 s, watch 10 or 25 when the datastores were acquired
    under 30 s before, rescan 3, placement and power-on 15, plus polls), with one restart event
    per VM at the new master. The new master learns the protected VMs from the protected-list
    files of the datastores it locks and the rest of the VM metadata from its peers, so the
    management server sends it nothing."""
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
    took = declared_dead(cluster, master, old, max(0.0, 75 - (time.monotonic() - killed_at)))
    if took is None:
        return Outcome(FAILED, "%s did not declare %s Dead within 75 s" % (master, old))
    cluster.log("host %s declared dead after %.0f s" % (old, time.monotonic() - killed_at))
    skipped = needs_restarts(cluster, "B1's restarts", build)
    if skipped:
        return Outcome(SKIPPED, "the new master was elected; " + skipped.reason)
    cluster.log("the new master protects %d VMs" % len(cluster.inspect(master)["protected"]))
    now = watch_restarts(cluster, lost, killed_at, 130)
    for line in cluster.master_log_lines(
            master, r"declaring dead|Extending the request to monitor vm .*%s|Calling mapVm to "
            r"place" % old)[-8:]:
        cluster.log("new master's log: " + line)
    if not now:
        return Outcome(FAILED, "not every VM of %s runs again within 130 s" % old)
    events = restart_events(cluster, master)
    cluster.log("%d VmRestartedByHAEvent events at %s" % (len(events), master))
    if len(events) != len(lost):
        return Outcome(FAILED, "%d restart events at the new master for %d VMs" % (
            len(events), len(lost)))
    if not powered_on_once(cluster, lost, killed_at):
        return Outcome(FAILED, "a VM of %s was not powered on exactly once" % old)
    return Outcome(PASSED)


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
    skipped = needs_restarts(cluster, "A3", build)
    if skipped:
        return skipped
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
    disabled_events = [e for e in cluster.inspect(master)["events"]
                       if e[0] == "com.zembla.brl.HA.VMIsHADisabledRestartEvent"]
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
        ("A3", restart_priorities),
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
        ("C2", lambda c, b: not_written(c, "C2", b, "isolation responses on h4")),
    ],
}
