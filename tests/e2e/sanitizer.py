"""Sanitizer reports of a cluster run on a sanitizer build: any report fails the run.

AddressSanitizer writes to the file its log_path names. All agents have the same process id
inside their namespaces, so each agent and stand-in host agent writes in its own host's log
folder (the one the harness binds over the fixed path), the management stand-in in the run
folder. UndefinedBehaviorSanitizer writes to standard error, which the harness keeps per
program and host.
"""

import glob
import os
import re

STEM = "sanitizer"
# Seen from inside a host's namespaces: the host's own folder.
HOST_LOG = "/var/log/zembla/" + STEM
HEADER = re.compile(r"ERROR: [A-Za-z]+Sanitizer|^\S+:\d+:\d+: runtime error: |"
                    r"^SUMMARY: [A-Za-z]+Sanitizer")


def with_log_path(options, path):
    """AddressSanitizer's `options` (a colon-separated list) with its reports written to
    PATH.PROGRAM.PID; an earlier log_path is replaced."""
    kept = [o for o in (options or "").split(":")
            if o and not o.startswith(("log_path=", "log_exe_name="))]
    return ":".join(kept + ["log_path=" + path, "log_exe_name=1"])


def mgmt_log(run):
    """Where the management stand-in's reports go."""
    return os.path.join(run, "mgmt-" + STEM)


def output_reports(where, text):
    """`where: line` for each line of `text` that starts a sanitizer's report."""
    return ["%s: %s" % (where, line.strip()) for line in text.splitlines()
            if HEADER.search(line)]


def reports(cluster):
    """Every report of the run so far, one entry per report file or report line, naming the
    host and program."""
    found = []
    for host in cluster.hosts:
        agent = os.path.join(cluster.run, cluster.agent(host))
        folder = os.path.join(agent, "root", HOST_LOG.lstrip("/"))
        for path in sorted(glob.glob(folder + ".*")):
            found.append("%s: %s in its log folder" % (host, os.path.basename(path)))
        for path in sorted(glob.glob(os.path.join(agent, "*.out"))):
            try:
                with open(path, errors="replace") as output:
                    found += output_reports("%s %s" % (host, os.path.basename(path)),
                                            output.read())
            except OSError:
                pass
    for path in sorted(glob.glob(mgmt_log(cluster.run) + ".*")):
        found.append("mgmt: %s" % os.path.basename(path))
    return found + [line for line in cluster.mgmt_reports]
