#!/usr/bin/env python3
"""Fault injection on the renderer's calls on its input.

A clean render of each input (a WAV with a trailing ID3v1 tag, an IMA ADPCM WAV, an AIFF, and a FLAC between
an ID3v2 and an ID3v1 tag) is traced with strace, limited to the input's name, to find every call made on
it: looking it up, opening it, asking its size, reading it. Each occurrence of each call is then run again
under strace's injector, failing once with EIO (a disk going bad) or EINTR (a signal landing there).

After EIO the render must end with exit 1 and one line that gives the system's reason, "Input/output
error": read as a malformed, cut or empty file instead, a good file would be thrown away. After EINTR it
must either write the same output as the clean render or end with one line that gives that reason
("Interrupted system call"), never another error's text. Either way nothing else is left in the folder.

Exit 0 when every run holds, 1 when one does not, 77 when strace is missing or may not trace here.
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

SKIP = 77

# Every call that can look up, open, size or read a file; "?" lets one this architecture lacks pass.
CALLS = ",".join("?" + c for c in ("open", "openat", "openat2", "stat", "lstat", "fstat", "newfstatat", "statx",
                                   "fcntl", "lseek", "read", "pread64", "readv", "preadv", "preadv2"))
FAULTS = ("EIO", "EINTR")
REASON = {"EIO": "Input/output error", "EINTR": "Interrupted system call"}
LINE = re.compile(r"^\d+ +([a-z0-9_]+)\(")


def make_inputs(folder):
    """The inputs, by name: each takes a different way through the readers."""
    def sox(*args):
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2"] + list(args) + ["synth", "0.2", "sine", "100", "vol", "0.5"],
                       cwd=folder, check=True)

    sox("-b", "16", "plain.wav")
    sox("-e", "ima-adpcm", "ima.wav")
    sox("-b", "16", "plain.aiff")
    sox("-b", "16", "plain.flac")
    id3v1 = b"TAG" + b" " * 125
    with open(os.path.join(folder, "plain.wav"), "ab") as f:
        f.write(id3v1)  # the walk looks at what follows the audio
    frame = b"TIT2" + bytes([0, 0, 0, 5, 0, 0, 3]) + b"Bass"
    id3v2 = b"ID3" + bytes([4, 0, 0, 0, 0, 0, len(frame)]) + frame
    with open(os.path.join(folder, "plain.flac"), "rb") as f:
        flac = f.read()
    with open(os.path.join(folder, "tagged.flac"), "wb") as f:
        f.write(id3v2 + flac + id3v1)
    os.remove(os.path.join(folder, "plain.flac"))
    return ("plain.wav", "ima.wav", "plain.aiff", "tagged.flac")


def strace(log, name, path, trace, inject=None):
    # The name as given and as the kernel sees it from the root: calls relative to a held folder are
    # matched by the first, calls on a descriptor by the second.
    cmd = ["strace", "-f", "-qq", "-o", log, "-P", name, "-P", path, "-e", "trace=" + trace]
    return cmd + (["-e", "inject=" + inject] if inject else [])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def own_lines(stderr):
    """The renderer's stderr without strace's own notes."""
    return [l for l in stderr.splitlines() if not l.startswith("strace: ")]


class Sweep:
    def __init__(self, renderer, scratch):
        self.renderer, self.scratch = renderer, scratch
        self.source = os.path.join(scratch, "inputs")
        os.makedirs(self.source)
        self.inputs = make_inputs(self.source)
        self.counter = 0
        self.clean = {}

    def folder(self, name, tag):
        self.counter += 1
        root = os.path.join(self.scratch, "run-%d-%s" % (self.counter, tag))
        os.makedirs(root)
        os.link(os.path.join(self.source, name), os.path.join(root, name))
        return root

    def command(self, root, name, trace, inject=None):
        return strace(os.path.join(root, "strace.log"), name, os.path.join(root, name), trace, inject) + [
            self.renderer, name, "out.wav"]

    def plan(self, name):
        """Each call the clean render makes on the input, as (call, occurrence)."""
        root = self.folder(name, "trace")
        r = subprocess.run(self.command(root, name, CALLS), cwd=root, capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit("the clean render of %s fails: %s" % (name, r.stderr))
        self.clean[name] = read(os.path.join(root, "out.wav"))
        counts, calls = {}, []
        for line in read(os.path.join(root, "strace.log")).decode(errors="replace").splitlines():
            m = LINE.match(line)
            if m:
                counts[m.group(1)] = counts.get(m.group(1), 0) + 1
                calls.append((m.group(1), counts[m.group(1)]))
        shutil.rmtree(root)
        if not any(call in ("read", "pread64", "readv", "preadv", "preadv2") for call, _ in calls):
            raise SystemExit("the trace of %s shows no read of the input: the path filter matched nothing" % name)
        return calls

    def run_one(self, name, call, n, fault):
        case = "%s %s#%d %s" % (name, call, n, fault)
        root = self.folder(name, "%s-%d-%s" % (call, n, fault))
        cmd = self.command(root, name, call, "%s:error=%s:when=%d" % (call, fault, n))
        problems = []
        try:
            r = subprocess.run(cmd, cwd=root, capture_output=True, text=True, timeout=120)
            code, err = r.returncode, own_lines(r.stderr)
        except subprocess.TimeoutExpired:
            code, err = None, []
            problems.append("the render did not end within 120 s")
        landed = [l for l in read(os.path.join(root, "strace.log")).decode(errors="replace").splitlines()
                  if LINE.match(l) and LINE.match(l).group(1) == call]
        if len(landed) < n or "INJECTED" not in landed[n - 1]:
            problems.append("the injection did not land")
        left = sorted(set(os.listdir(root)) - {name, "strace.log", "out.wav"})
        if left:
            problems.append("left in the folder: %s" % ", ".join(left))
        wrote = os.path.exists(os.path.join(root, "out.wav"))
        if code == 0 and fault == "EINTR":
            if not wrote or read(os.path.join(root, "out.wav")) != self.clean[name]:
                problems.append("exit 0, but the output is not the clean render's")
        elif code is not None:
            if code != 1:
                problems.append("exit %d, expected 1%s" % (code, " or 0" if fault == "EINTR" else ""))
            if len(err) != 1 or not err[0].startswith("orvel-render: ") or not err[0].endswith(": " + REASON[fault]):
                problems.append("expected one line that ends with the system's reason, %r" % REASON[fault])
            if wrote:
                problems.append("an output was written")
        report = None
        if problems:
            report = ("FAIL %s\n  exit %s; stderr: %r\n  %s\n  reproduce: %s --renderer %s --only %s\n"
                      % (case, code, "\n".join(err), "\n  ".join(problems), shlex.quote(os.path.abspath(__file__)),
                         shlex.quote(self.renderer), shlex.quote(case)))
        shutil.rmtree(root, ignore_errors=True)
        return case, report


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--renderer", required=True)
    p.add_argument("--only", help="one case, as a failure prints it: 'INPUT CALL#N FAULT'")
    p.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    p.add_argument("--verbose", action="store_true")
    a = p.parse_args()
    if shutil.which("strace") is None or subprocess.run(["strace", "-o", "/dev/null", "true"],
                                                        capture_output=True).returncode != 0:
        print("input-faults: skipped: strace is missing or may not trace here")
        return SKIP
    renderer = os.path.abspath(a.renderer)
    start = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="orvel-input-faults-")
    failures, runs = [], 0
    try:
        sweep = Sweep(renderer, scratch)
        cases = []
        for name in sweep.inputs:
            calls = sweep.plan(name)
            if a.verbose:
                print("%s: %d calls on the input: %s" % (name, len(calls), ", ".join("%s#%d" % c for c in calls)), flush=True)
            cases += [(name, call, n, fault) for call, n in calls for fault in FAULTS
                      if not a.only or a.only == "%s %s#%d %s" % (name, call, n, fault)]
        if a.only and not cases:
            print("input-faults: no such case among the calls on the inputs: %s" % a.only)
            return 1
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            for case, report in pool.map(lambda c: sweep.run_one(*c), cases):
                runs += 1
                if report:
                    failures.append(report)
                    print(report, flush=True)
                elif a.verbose:
                    print("ok   " + case, flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("input-faults: %d runs, %d fail, %.1f s on %d jobs" % (runs, len(failures), time.monotonic() - start, a.jobs))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
