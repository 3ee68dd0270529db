#!/usr/bin/env python3
"""Fault injection through the renderer's commit.

A clean render is traced first (strace -y) to find every system call that touches a destination folder
from the moment the first hidden name is made: creating, writing and syncing the hidden files, the probe
folder, the checks, and the renames, links, unlinks, mode, owner and attribute changes that give the files
their names. Then each occurrence of each such call is run again under strace's injector: failing once
(EIO, ENOSPC, EPERM), failing from there on (EIO, as a disk gone bad, so putting things back fails too),
or taking SIGTERM or SIGKILL; for a new output, an existing output, and an existing output and state; on
this machine's filesystem and on an exFAT image mounted through FUSE where that is permitted. The audio
streamed into the hidden output before it is rewound for its header is the render, not the commit, and is
left alone.

After every run one invariant holds, or the run is a failure printed with a command that repeats it:
every file that was there before is, byte for byte, under its own name, or in a hidden `.orvel-*` file in
its folder that the error names (after exit 0, a warning: a hidden file that could not be removed; after
SIGKILL, unnamed, as the README describes what SIGKILL leaves: a `.part` file whose loss loses nothing, an
`.old` file, a probe folder holding at most an empty file);
nothing else changed; the status and the messages say which files hold what (exit 0: both new files
in place with their `wrote:` and `state:` lines; exit 1: the old contents under their names, or named where
they are; a signal: its own status, and a name holds its new file only with the line that says so); and each
hidden file a message names, error or warning, is there and holds what the message says (the old contents,
a second name of the new file, nothing, or, for a probe folder, at most an empty file).

Exit 0 when every run holds, 1 when one does not, 77 when strace is missing or nothing could run.
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from trace_runs import (HIDDEN, LINE, OLD_OUTPUT, SCENARIOS, SKIP, Exfat, NoVolume, References, claim_problems,
                        hidden_claims, normalise, parse_trace, read, same_call, snapshot, strace_prefix, write)

# Every call the commit and the hidden files' life may make; the clean trace says which ones are made.
CALLS = ("open,openat,openat2,creat,write,pwrite64,writev,lseek,fsync,fdatasync,ftruncate,close,"
         "mkdir,mkdirat,rmdir,rename,renameat,renameat2,link,linkat,unlink,unlinkat,chmod,fchmod,fchmodat,chown,fchown,"
         "fchownat,lchown,newfstatat,fstat,stat,lstat,statx,access,faccessat,faccessat2,setxattr,"
         "fsetxattr,lsetxattr,listxattr,llistxattr,flistxattr,getxattr,lgetxattr,fgetxattr,ioctl")

# Each fault once, at one call; and EIO from that call on, as a disk that has gone bad, so the steps that
# would put things back fail too.
FAULTS = (("error", "EIO"), ("error", "ENOSPC"), ("error", "EPERM"), ("error", "EIO+"), ("signal", "TERM"),
          ("signal", "KILL"))

class Setup:
    """One run's files: the input beside the two destination folders `d` (output) and `s` (state); `keep.txt` in
    each folder is a bystander that must never change."""

    def __init__(self, root, base, scenario, old_state):
        self.root, self.base, self.scenario = root, base, scenario
        spec = SCENARIOS[scenario]
        os.makedirs(root, exist_ok=True)
        self.out_dir = os.path.join(base, "d")
        self.state_dir = os.path.join(base, "s")
        os.makedirs(self.out_dir)
        os.makedirs(self.state_dir)
        self.output = os.path.join(self.out_dir, "o.wav")
        self.state = os.path.join(self.state_dir, "s.state") if spec["state"] is not None else None
        for folder in (self.out_dir, self.state_dir):
            write(os.path.join(folder, "keep.txt"), b"a bystander\n")
        if spec["output"]:
            write(self.output, OLD_OUTPUT)
            # Another owner and an extended attribute, so the commit's steps that keep them run too (where
            # this user may set them and the filesystem holds them).
            for keep in (lambda: os.chown(self.output, 65534, 65534),
                         lambda: os.setxattr(self.output, "user.orvel-fault-run", b"kept")):
                try:
                    keep()
                except OSError:
                    pass
        if spec["state"]:
            write(self.state, old_state)

    def args(self, renderer):
        a = [renderer, "in.wav", os.path.relpath(self.output, self.root)]
        if self.state is not None:
            a += ["--state", os.path.relpath(self.state, self.root)]
        return a

    def folders(self):
        return (self.out_dir, self.state_dir)

    def targets(self):
        return [t for t in (self.output, self.state) if t is not None]


def commit_calls(trace_text, folders):
    """Each call of the clean trace that belongs to the commit, as (name, occurrence, text)."""
    parsed = parse_trace(trace_text)
    main = parsed[0][0] if parsed else None
    marks = tuple("<" + f + s for f in folders for s in (">", "/")) + tuple('"' + f for f in folders) + ('"/proc/self/fd/',)
    # A hidden file that is rewound (for its header) was streamed into first: those writes are the render.
    rewound = {}
    for i, (_, name, rest) in enumerate(parsed):
        if name == "lseek":
            fd = re.match(r"\d+<([^>]*)>", rest)
            if fd and fd.group(1) not in rewound:
                rewound[fd.group(1)] = i
    counts, chosen, started = {}, [], False
    for i, (pid, name, rest) in enumerate(parsed):
        if pid != main:
            continue
        counts[name] = counts.get(name, 0) + 1
        if not started and ".orvel-" in rest and (name in ("mkdir", "mkdirat") or
                                                  name in ("open", "openat", "openat2", "creat") and "O_CREAT" in rest):
            started = True
        if not started or not any(m in rest for m in marks):
            continue
        if name in ("write", "pwrite64", "writev"):
            fd = re.match(r"\d+<([^>]*)>", rest)
            if fd and fd.group(1) in rewound and i < rewound[fd.group(1)]:
                continue
        chosen.append((name, counts[name], normalise(rest)))
    return chosen


class Matrix:
    def __init__(self, renderer, scratch, jobs, verbose):
        self.renderer, self.scratch, self.jobs, self.verbose = renderer, scratch, jobs, verbose
        # The new files every successful render writes, and an older state (another preset) to replace.
        refs = References(renderer, scratch)
        self.input, self.new_output, self.new_state, self.old_state = refs.input, refs.new_output, refs.new_state, refs.old_state
        self.counter = 0

    def setup(self, fs_base, scenario, tag):
        self.counter += 1
        root = os.path.join(self.scratch, "run-%d-%s" % (self.counter, tag))
        base = root if fs_base is None else os.path.join(fs_base, "run-%d-%s" % (self.counter, tag))
        s = Setup(root, base, scenario, self.old_state)
        shutil.copy(self.input, root)
        return s

    def plan(self, fs_name, fs_base, scenario):
        s = self.setup(fs_base, scenario, "trace")
        log = os.path.join(s.root, "strace.log")
        before = snapshot(s.root, s.base)
        # "?": a call this architecture does not have (open, stat) is not an error.
        trace = ",".join("?" + c for c in CALLS.split(","))
        r = subprocess.run(strace_prefix(log, trace) + s.args(self.renderer), cwd=s.root, capture_output=True, text=True)
        problems = check(s, before, r.returncode, r.stdout, r.stderr, None, self)
        if problems:
            raise SystemExit("the clean render of %s/%s breaks the invariant: %s\n%s" % (fs_name, scenario, problems, r.stderr))
        calls = commit_calls(read(log).decode(errors="replace"), [os.path.realpath(f) for f in s.folders()])
        cleanup(s)
        return calls

    def run_one(self, fs_name, fs_base, scenario, call, fault):
        name, n, expected = call
        kind, value = fault
        onwards = value.endswith("+")
        s = self.setup(fs_base, scenario, "%s-%d-%s" % (name, n, value))
        log = os.path.join(s.root, "strace.log")
        inject = "%s:%s=%s:when=%d%s" % (name, kind, value.rstrip("+"), n, "+" if onwards else "")
        cmd = strace_prefix(log, name, inject) + s.args(self.renderer)
        before = snapshot(s.root, s.base)
        try:
            r = subprocess.run(cmd, cwd=s.root, capture_output=True, text=True, timeout=120)
            code, out, err = r.returncode, r.stdout, r.stderr
        except subprocess.TimeoutExpired as e:
            code, out, err = None, str(e.stdout or ""), str(e.stderr or "")
        traced = read(log).decode(errors="replace") if os.path.exists(log) else ""
        landed = [l for l in traced.splitlines() if LINE.match(l) and LINE.match(l).group(2) == name]
        problems = []
        if len(landed) < n:
            problems.append("the injection did not land: only %d %s calls" % (len(landed), name))
        elif not same_call(landed[n - 1], name + "(" + expected):
            problems.append("the injection landed on another call: %s" % landed[n - 1])
        if code is None:
            problems.append("the render did not end within 120 s")
        else:
            problems += check(s, before, code, out, err, fault, self)
        case = "%s %s %s#%d %s" % (fs_name, scenario, name, n, value)
        report = None
        if problems:
            report = ("FAIL %s\n  call: %s(%s\n  exit %s; stdout: %r\n  stderr: %r\n  %s\n"
                      "  reproduce: %s --renderer %s --fs %s --only %s --keep\n"
                      "  (in the folders it sets up, that runs: %s)\n"
                      % (case, name, expected, code, out, err, "\n  ".join(problems),
                         shlex.quote(os.path.abspath(__file__)), shlex.quote(self.renderer), fs_name,
                         shlex.quote("%s %s#%d %s" % (scenario, name, n, value)),
                         " ".join(shlex.quote(a) for a in cmd)))
        if not (problems and self.keep):
            cleanup(s)
        else:
            report += "  kept: %s\n" % s.base
        return case, report


def cleanup(s):
    shutil.rmtree(s.base, ignore_errors=True)
    shutil.rmtree(s.root, ignore_errors=True)


def check(s, before, code, out, err, fault, m):
    """What breaks the invariant after one run; empty when it holds."""
    problems = []
    after = snapshot(s.root, s.base)
    after.pop(os.path.join(s.root, "strace.log"), None)
    new = {s.output: m.new_output}
    if s.state is not None:
        new[s.state] = m.new_state
    said = {s.output: "wrote:    " + os.path.abspath(s.output) + " ", s.state: "state:    " + os.path.abspath(s.state or "") + " "}
    hidden = {p: d for p, d in after.items() if HIDDEN.match(os.path.basename(p)) and os.path.dirname(p) in s.folders()}
    inside = {p: d for p, d in after.items() if any(p.startswith(h + "/") for h in hidden)}
    # Where a hidden file that stays must be named: after a success in a warning line (one that could not be
    # removed), after a failure in the error; a signal's status may come with either.
    lines = err.splitlines()
    warned = [l for l in lines if l.startswith("orvel-render: warning: ")]
    told = warned if code == 0 else [l for l in lines if l not in warned] if code == 1 else lines
    named = {p for p in hidden if any(os.path.basename(p) in l for l in told)}
    rel = lambda p: os.path.relpath(p, s.base)

    status = "signal %d" % -code if code < 0 else "exit %d" % code
    killed = code == -9
    if fault is None:
        expected_status = ("exit 0",)
    elif fault == ("signal", "KILL"):
        expected_status = ("signal 9",)
    elif fault == ("signal", "TERM"):
        expected_status = ("signal 15", "exit 143")
    else:
        expected_status = ("exit 0", "exit 1")
    if status not in expected_status:
        problems.append("status %s, expected %s" % (status, " or ".join(expected_status)))
    if code not in (0, -9, -15, 143) and not err.strip():
        problems.append("%s without a message" % status)

    # Nothing but the two names and the hidden files may change.
    for path in sorted(set(before) | set(after)):
        if path in new or path in hidden or path in inside:
            continue
        if before.get(path) != after.get(path):
            problems.append("%s changed (%s)" % (rel(path), "appeared" if path not in before else "gone" if path not in after else "other bytes"))

    # A hidden file that stays must be named by the message, but after SIGKILL, which leaves what the README
    # describes: a `.part` file whose loss loses nothing. A probe folder, named or not, holds at most an
    # empty file.
    for p in sorted(hidden):
        if p not in named and not killed:
            problems.append("%s left behind, and no %s names it" % (rel(p), "warning" if code == 0 else "message"))
        if p.endswith(".probe"):
            held = {q: d for q, d in inside.items() if q.startswith(p + "/")}
            if len(held) > 1 or any(d != b"" for d in held.values()):
                problems.append("%s holds more than an empty file: %s" % (rel(p), ", ".join(map(rel, held))))
    kept = {p: d for p, d in hidden.items() if not (killed and p.endswith(".part"))}
    # A hidden file a message names, error or warning, is there and holds what the message says.
    problems += claim_problems(hidden_claims(lines), before, after, new, rel)

    all_new = all(after.get(t) == new[t] for t in s.targets())
    for t in s.targets():
        old, now = before.get(t), after.get(t)
        keepers = [p for p, d in kept.items() if os.path.dirname(p) == os.path.dirname(t) and old is not None and d == old]
        old_named = [p for p in keepers if p in named]
        announced = said[t] in out
        if now is not None and now not in (old, new[t]):
            problems.append("%s holds neither its old nor its new contents (%d bytes)" % (rel(t), len(now)))
        if code == 0:
            if now != new[t]:
                problems.append("exit 0 but %s does not hold the new render" % rel(t))
            if not announced:
                problems.append("exit 0 without the line for %s" % rel(t))
            continue
        if announced and now != new[t]:
            problems.append("%s is said written but does not hold the new file" % rel(t))
        told_new = any(os.path.abspath(t) in l and "holds this render" in l for l in lines)
        if now == new[t] and now != old and not announced and not told_new and not old_named and not killed:
            problems.append("%s holds the new file, but nothing says so (%s)" % (rel(t), status))
        # A replaced file's old contents may go once the new file is said to be in place, or after SIGKILL
        # once every name holds its new file (the commit was whole; only its lines are missing).
        if old is None or now == old or (now == new[t] and (announced or (killed and all_new))):
            continue
        if killed:
            if not keepers:
                problems.append("after SIGKILL the old %s is neither under its name nor in a hidden file that is kept%s"
                                % (rel(t), "" if not [p for p, d in hidden.items() if d == old] else
                                   " (only in %s, which the README calls safe to delete)"
                                   % ", ".join(rel(p) for p, d in hidden.items() if d == old)))
        elif not old_named:
            problems.append("the old %s is %s, and no message names where it is"
                            % (rel(t), "in " + ", ".join(map(rel, keepers)) if keepers else "lost"))
    return problems


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--renderer", required=True)
    p.add_argument("--fs", choices=("native", "exfat", "all"), default="all")
    p.add_argument("--only", help="one case, as a failure prints it: 'SCENARIO CALL#N FAULT'")
    p.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    p.add_argument("--keep", action="store_true", help="keep the folders of failed runs")
    p.add_argument("--verbose", action="store_true")
    a = p.parse_args()
    if shutil.which("strace") is None:
        print("commit-faults: skipped: strace is not installed (tools/setup-debian.sh installs it)")
        return SKIP
    renderer = os.path.abspath(a.renderer)
    only = None
    if a.only:
        scenario, call, fault = a.only.split()
        name, n = call.split("#")
        only = (scenario, name, int(n), fault)

    start = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="orvel-commit-faults-")
    failures, runs = [], 0
    try:
        m = Matrix(renderer, scratch, a.jobs, a.verbose)
        m.keep = a.keep
        with Exfat(scratch, "commit-faults") if a.fs in ("exfat", "all") else NoVolume() as volume:
            systems = []
            if a.fs in ("native", "all"):
                systems.append(("native", None))
            if a.fs in ("exfat", "all") and volume.mounted:
                systems.append(("exfat", volume.mount))
            cases = []
            for fs_name, fs_base in systems:
                for scenario in SCENARIOS:
                    if only and only[0] != scenario:
                        continue
                    calls = m.plan(fs_name, fs_base, scenario)
                    if a.verbose:
                        print("%s %s: %d calls in the commit: %s" % (fs_name, scenario, len(calls),
                              ", ".join("%s#%d" % (c[0], c[1]) for c in calls)), flush=True)
                    for call in calls:
                        for fault in FAULTS:
                            # A write that fails from then on would also take the error message (stderr).
                            if fault[1].endswith("+") and call[0] in ("write", "pwrite64", "writev"):
                                continue
                            # An injected error skips the call, but a close that fails has still let its
                            # descriptor go: only a signal models it.
                            if fault[0] == "error" and call[0] == "close":
                                continue
                            if only and (call[0], call[1], fault[1]) != only[1:]:
                                continue
                            cases.append((fs_name, fs_base, scenario, call, fault))
            if only and not cases:
                print("commit-faults: no such case in the commit's calls: %s" % a.only)
                return 1
            with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
                for case, report in pool.map(lambda c: m.run_one(*c), cases):
                    runs += 1
                    if report:
                        failures.append(report)
                        volume.keep = a.keep and volume.mounted
                        print(report, flush=True)
                    elif a.verbose:
                        print("ok   " + case, flush=True)
    finally:
        if not failures or not a.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    print("commit-faults: %d runs, %d break the invariant, %.1f s on %d jobs" % (runs, len(failures), time.monotonic() - start, a.jobs))
    if runs == 0:
        print("commit-faults: skipped: no filesystem to run on")
        return SKIP
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
