#!/usr/bin/env python3
"""The scenarios' checking functions on synthetic logs: each fails, naming what is missing or
wrong, where the evidence is missing or says otherwise."""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import campaign  # noqa: E402
import sanitizer  # noqa: E402
import scenarios  # noqa: E402
from cluster import Cluster, MissingEvidence  # noqa: E402

VM = "[ds1] h2vm1/h2vm1.cfg"
OTHER = "[ds2] h2vm2/h2vm2.cfg"


class SyntheticCluster(unittest.TestCase):
    """A cluster of three hosts whose stand-in files the test writes, in a folder of its own."""

    def setUp(self):
        self.run = tempfile.mkdtemp(prefix="kel-e2e-checks-")
        self.addCleanup(shutil.rmtree, self.run, ignore_errors=True)
        self.cluster = Cluster("T", "et", "10.0.0", "/nonexistent", self.run, hosts=3)
        for host in self.cluster.hosts:
            self.write(host, "operations", "")
            self.write(host, "vm-processes", "")

    def state(self, host, name):
        return os.path.join(self.run, self.cluster.agent(host), "kovd", "state", name)

    def write(self, host, name, text):
        os.makedirs(os.path.dirname(self.state(host, name)), exist_ok=True)
        with open(self.state(host, name), "w") as file:
            file.write(text)

    def quietly(self, check, *args):
        with contextlib.redirect_stdout(io.StringIO()):
            return check(*args)


class AgentFaultPowerOns(SyntheticCluster):
    """The campaign's check of a host agent's fault: no power-on attempt of its host's VMs from
    the fault's start until the next step, on any host, refused or not."""

    def test_a_power_on_attempt_in_the_window_fails_one_outside_does_not(self):
        step = campaign.Step(4, "agent-restart", 40, 0)
        for line, fails in (("150.000 et3 powerOn %s tovan.fault.FileLocked\n" % VM, True),
                            ("150.000 et1 powerOn %s ok\n" % VM, True),
                            ("250.000 et3 powerOn %s ok\n" % VM, False),
                            ("150.000 et3 powerOn %s ok\n" % OTHER, False)):
            with self.subTest(line=line):
                self.write("h3", "operations", "")
                self.write("h1", "operations", "")
                self.write(line.split()[1].replace("et", "h"), "operations", line)
                run = campaign.Campaign(self.cluster, [step])
                run.agent_faults = [[step, "h2", [VM], 100.0, 200.0]]
                self.quietly(run.check_agent_faults)
                self.assertEqual(bool(run.failures), fails, run.failures)
                if fails:
                    self.assertIn("h2's host agent", run.failures[0])


class MissingFiles(SyntheticCluster):
    def test_a_removed_operation_log_fails_the_run_check_naming_it(self):
        self.write("h1", "operations", "10.000 et1 powerOn %s ok\n" % VM)
        self.assertTrue(self.quietly(scenarios.no_vm_twice, self.cluster))
        os.remove(self.state("h2", "operations"))
        with self.assertRaises(MissingEvidence) as raised:
            self.quietly(scenarios.no_vm_twice, self.cluster)
        self.assertIn("h2's operation log", str(raised.exception))
        self.assertIn(self.state("h2", "operations"), str(raised.exception))

    def test_a_live_hosts_missing_process_list_fails_a_killed_ones_does_not(self):
        os.remove(self.state("h3", "vm-processes"))
        with self.assertRaises(MissingEvidence) as raised:
            self.cluster.running_vms("h3")
        self.assertIn("h3's running VMs", str(raised.exception))
        self.cluster.gone.add("h3")
        self.assertEqual(self.cluster.running_vms("h3"), [])

    def test_two_overlapping_runs_of_one_vm_fail(self):
        self.write("h1", "operations", "10.000 et1 powerOn %s ok\n" % VM)
        self.write("h2", "operations", "12.000 et2 powerOn %s ok\n" % VM)
        self.assertFalse(self.quietly(scenarios.no_vm_twice, self.cluster))
        self.write("h1", "operations",
                   "10.000 et1 powerOn %s ok\n11.000 et1 powerOff %s ok\n" % (VM, VM))
        self.assertTrue(self.quietly(scenarios.no_vm_twice, self.cluster))

    def test_no_master_is_missing_evidence(self):
        self.cluster.one_master = lambda hosts: None
        with self.assertRaises(MissingEvidence):
            self.cluster.find_master()
        self.cluster.master = "h2"
        self.assertEqual(self.cluster.find_master(), "h2")


def operation(seconds, name, vm=VM, result="ok"):
    return (seconds, "et2", name, vm, result)


class Checks(unittest.TestCase):
    def test_the_screenshot_must_come_before_the_reset(self):
        in_order = [operation(100.0, "createScreenshot"), operation(100.5, "reset")]
        self.assertEqual(scenarios.screenshot_before_reset(in_order, VM, 100.5, 90.0), "")
        delayed = [operation(100.5, "reset"), operation(101.0, "createScreenshot")]
        self.assertIn("after its reset", scenarios.screenshot_before_reset(delayed, VM, 100.5,
                                                                           90.0))
        for operations in ([operation(100.5, "reset")],
                           [operation(80.0, "createScreenshot"), operation(100.5, "reset")],
                           [operation(99.0, "createScreenshot", OTHER)],
                           [operation(99.0, "createScreenshot", result="tovan.fault.X")],
                           [operation(99.0, "createScreenshot")] * 2):
            self.assertIn("not one", scenarios.screenshot_before_reset(operations, VM, 100.5,
                                                                       90.0))

    def test_every_vm_must_be_protected(self):
        protected = ["/orfs/volumes/ds1/h2vm1/h2vm1.cfg", "/orfs/volumes/ds2/h2vm2/h2vm2.cfg"]
        self.assertEqual(scenarios.unprotected([VM, OTHER], protected), [])
        self.assertEqual(scenarios.unprotected([VM, OTHER], protected[:1]), [OTHER])
        self.assertEqual(scenarios.unprotected([VM, OTHER], []), [VM, OTHER])

    def test_the_new_master_knows_the_vms_before_the_first_restart(self):
        self.assertEqual(scenarios.known_before_restart(50.0, 80.0), "")
        self.assertIn("never", scenarios.known_before_restart(False, 80.0))
        self.assertIn("after the first", scenarios.known_before_restart(81.0, 80.0))

    def test_one_restart_event_per_restarted_vm_exactly(self):
        def event(vm, host):
            return ("com.zembla.brl.ha.VmRestartedByHAEvent",
                    "vm=%s host=%s restarted" % (scenarios.agent_path(vm), host))

        old = event(VM, "host-1")
        before = scenarios.restarts_per_vm([old], [VM, OTHER])
        self.assertEqual(before, {VM: 1, OTHER: 0})
        one = [old, event(VM, "host-3")]
        self.assertEqual(scenarios.restart_mismatch(one, before, {VM: "host-3"}, [OTHER]), "")
        self.assertIn("not one", scenarios.restart_mismatch(one + [event(VM, "host-3")], before,
                                                            {VM: "host-3"}, [OTHER]))
        self.assertIn("not one", scenarios.restart_mismatch([old], before, {VM: "host-3"}, []))
        self.assertIn("names host-2", scenarios.restart_mismatch(one, before, {VM: "host-2"},
                                                                 []))
        self.assertIn("not restarted", scenarios.restart_mismatch(
            one + [event(OTHER, "host-3")], before, {VM: "host-3"}, [OTHER]))

    def test_a_scenario_alone_brings_what_it_needs(self):
        for cluster, named, played in (("A", ["A2"], ["A1", "A2"]),
                                       ("A", ["A3", "A1"], ["A1", "A3"]),
                                       ("B", ["B1"], ["A1", "B1"]),
                                       ("C", ["C2"], ["A1", "C2"])):
            self.assertEqual([name for name, _ in scenarios.with_needs(
                scenarios.SCENARIOS[cluster], named)], played)


class PartitionLogs(SyntheticCluster):
    """C1's checks on an agent log written as the agent writes it, over a partition from
    1000 to 1100 s after 2026-12-29T00:00:00Z."""
    EPOCH = 1798502400

    def log(self, *lines):
        folder = os.path.join(self.run, self.cluster.agent("h1"), "root", "var", "log",
                              "zembla", "kel")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "kel-1.log"), "w") as part:
            part.write("".join("2026-12-29T00:%02d:%02d.%03dZ info kel[1] %s\n" % (
                seconds // 60, seconds % 60, 500, text) for seconds, text in lines))
        return self.cluster.agent_log("h1")

    def states(self, *lines):
        return scenarios.slave_states(self.log(*lines), ["host-6"], self.EPOCH + 1000,
                                      self.EPOCH + 1100)

    def test_a_short_dead_state_between_two_samples_fails(self):
        partitioned = (1010, "[HostStateChange::SaveToInventory] host host-6 changed state: "
                             "Partitioned")
        unreachable = (1005, "[HostStateChange::SaveToInventory] host host-6 changed state: "
                             "KELUnreachable")
        self.assertEqual(scenarios.partition_states_fault(self.states(unreachable,
                                                                      partitioned)), "")
        dead = (1012, "[HostStateChange::SaveToInventory] host host-6 changed state: Dead")
        self.assertIn("to Dead", scenarios.partition_states_fault(self.states(
            unreachable, partitioned, dead, (1020, partitioned[1]))))
        # Outside the partition it is no evidence either way.
        self.assertIn("never changed host-6 to Partitioned", scenarios.partition_states_fault(
            self.states((900, partitioned[1]), (1200, dead[1]))))

    def test_a_lock_released_or_taken_during_the_partition_is_found(self):
        lines = self.log(
            (990, "[ClusterDatastore::ReleaseDatastoreLocked] Releasing datastore /v/ds1"),
            (1030, "[ClusterDatastore::ReleaseDatastoreLocked] Releasing datastore /v/ds2"),
            (1040, "__localhost__ reported datastore /v/ds1 is now locked"),
            (1101, "__localhost__ reported datastore /v/ds2 is now locked"))
        start, end = self.EPOCH + 1000, self.EPOCH + 1100
        self.assertEqual(scenarios.lock_releases(lines, start, end), ["/v/ds2"])
        self.assertEqual(scenarios.locks_taken(lines, start, end), ["/v/ds1"])

    def test_an_agent_without_a_log_is_missing_evidence(self):
        with self.assertRaises(MissingEvidence) as raised:
            self.cluster.agent_log("h2")
        self.assertIn("h2's agent log", str(raised.exception))


class SanitizerReports(SyntheticCluster):
    """Reports as the sanitizers write them: a file per program in the host's log folder, a
    runtime error on the program's output, a file of the management stand-in."""

    def agent_file(self, host, *path):
        full = os.path.join(self.run, self.cluster.agent(host), *path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        return full

    def test_each_report_is_found_and_named_by_host_and_nothing_else_is(self):
        with open(self.agent_file("h1", "kel.out"), "w") as output:
            output.write("Main thread queue created.\nno runtime error: here\n")
        self.assertEqual(sanitizer.reports(self.cluster), [])

        report = self.agent_file("h2", "root", "var", "log", "zembla", "sanitizer.kel.7")
        with open(report, "w") as file:
            file.write("==7==ERROR: AddressSanitizer: heap-use-after-free\n")
        with open(self.agent_file("h3", "kovd.out"), "w") as output:
            output.write("listening 443\nx.cpp:3:49: runtime error: signed integer overflow\n")
        with open(sanitizer.mgmt_log(self.run) + ".kel-mgmt-standin.9", "w") as file:
            file.write("==9==ERROR: LeakSanitizer: detected memory leaks\n")
        self.cluster.mgmt_reports += sanitizer.output_reports(
            "mgmt status", "y.cpp:1:2: runtime error: load of misaligned address\n")
        found = sanitizer.reports(self.cluster)
        self.assertEqual([entry.split(":")[0] for entry in found],
                         ["h2", "h3 kovd.out", "mgmt", "mgmt status"])
        self.assertIn("sanitizer.kel.7", found[0])
        self.assertIn("signed integer overflow", found[1])

    def test_the_log_path_replaces_an_earlier_one_and_keeps_the_other_options(self):
        self.assertEqual(sanitizer.with_log_path("halt_on_error=1:log_path=/x:exitcode=86", "/y"),
                         "halt_on_error=1:exitcode=86:log_path=/y:log_exe_name=1")
        self.assertEqual(sanitizer.with_log_path(None, "/y"), "log_path=/y:log_exe_name=1")


class RemoteDatastoreLogs(PartitionLogs):
    """D7's readings of the master's log (h1's here)."""

    def test_each_request_to_a_slave_counts_for_the_datastore_named_before_it(self):
        self.log((1000, "[ClusterDatastore::Acquire] Acquiring remote datastore /v/ds3"),
                 (1000, "AcquireViaSlave: Selected slave host-2"),
                 (1000, "AcquireViaSlave: Acquiring from slave host-2"),
                 (1001, "[ClusterDatastore::Acquire] Acquiring remote datastore /v/ds2"),
                 (1001, "AcquireViaSlave: Acquiring from slave host-3"),
                 # A request whose datastore went unlogged counts for none.
                 (1002, "AcquireViaSlave: Acquiring from slave host-1"),
                 (1003, "[ClusterDatastore::Acquire] Acquiring remote datastore /v/ds3"),
                 (1003, "AcquireViaSlave: Acquiring from slave host-3"))
        self.assertEqual(scenarios.remote_holders(self.cluster, "h1", "/v/ds3"),
                         ["host-2", "host-3"])
        self.assertEqual(scenarios.remote_holders(self.cluster, "h1", "/v/ds9"), [])

    def test_a_dead_state_lasts_until_the_host_heartbeats_again_or_for_good(self):
        dead = "[ClusterSlave::Tick] Waited 15 seconds for disk heartbeat for host %s - " \
               "declaring dead"
        back = "[ClusterSlave::Tick] Slave host-3 heartbeating again => Dead to Partitioned"
        self.log((1000, dead % "host-3"), (1004, dead % "host-30"), (1006, back),
                 (1020, dead % "host-3"))
        self.assertEqual(scenarios.dead_gaps(self.cluster, "h1", "h3", 0), [6.0, None])
        self.assertEqual(scenarios.dead_gaps(self.cluster, "h1", "h3", 1), [None])

if __name__ == "__main__":
    unittest.main()
