#!/usr/bin/env python3
"""Another user who may write in the destination folders, acting in the middle of a render.

A clean render is traced first (strace -f -y). Each system call it makes from its first look at a
destination name (or its first hidden file, if that comes sooner) to the end of the process, and each
occurrence of it, is a moment: the render is run again with strace stopping it (SIGSTOP) right after that
call, and while it is stopped the user nobody does one thing to one name the renderer uses: a hidden
`.part`, `.old` or `.probe` name (one there at that moment, or one a hidden name there gives away), the
output name, the state name, or the folder itself (its parent is open to all). It puts a symbolic link to
a canary file outside the folders there, or a FIFO, or a hard link to the canary; removes what is there;
makes a file of its own where nothing is; or moves the folder away, leaving nothing, a link to a canary
folder or a folder of its own at its name. Then the renderer goes on. The folders are open to all (0777)
or sticky (1777), where a neighbour can't remove the renderer's files and its attempt is recorded; on this
machine's filesystem and on exFAT through FUSE where that can be mounted (where it can't hold links or
FIFOs, those are left out); the output is new, replaces an earlier one, or replaces one beside a saved
state. The renderer runs as root. Where fs.protected_hardlinks keeps nobody from linking to root's canary,
root makes that link, standing in for a neighbour on a system where the setting is off.

After every run one invariant holds, or the run is a failure printed with a command that repeats it: the
canary, its folder and everything outside the two folders are as they were (bytes, owner, mode, links);
the render ends (a FIFO opened by name would hang it); it exits 0 only with each name holding the new file
as a regular file this run made (root's, one link, not the neighbour's) and the `wrote:` and `state:`
lines saying so, with nothing the neighbour put at a name replaced before the name took its file and
nothing written into a folder the neighbour put in place of one (a folder moved away may hold the new file,
as if it had been moved right after the commit); any other end is exit 1 with one line saying what
happened (warning lines aside), each name the renderer did not get to replace holding what it held before
or what the neighbour put there (not something the renderer moved there), and a replaced file's old
contents under its name or in a hidden file the line names; and every hidden file the renderer leaves is
named, and holds what its message says.

The whole matrix (some 25,000 runs) takes most of an hour on two cores: by default a fixed sample of it
runs, the same every time, that takes each call and each action several times and the commit's renames,
links and exchanges and the hidden file's creation most; `--all` runs all of it, `--verbose` lists each run.

Exit 0 when every run holds, 1 when one does not, 77 when strace, sox, root or the user nobody is missing.
"""

import argparse
import collections
import concurrent.futures
import itertools
import json
import os
import pwd
import random
import re
import select
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from trace_runs import (FOLDER, HIDDEN, OLD_OUTPUT, SCENARIOS, SKIP, Exfat, NoVolume, References, claim_problems,
                        hidden_claims, parse_trace, same_call, strace_prefix, write)

NOBODY = 65534
SEED = 65534
# About three minutes on two cores, setting up included; and how the sample is shared out by a moment's weight.
SAMPLE = 500
SHARES = {16: 0.35, 6: 0.15, 3: 0.3, 1: 0.2}
CANARY = b"the canary: only root may change it\n"
NEIGHBOURS = b"a file of the neighbour's\n"
WARNING = "orvel-render: warning: "

# What the neighbour does to a file name, by whether something is there; and to a folder.
THERE = ("symlink", "fifo", "hardlink", "remove")
FREE = ("symlink", "fifo", "hardlink", "create")
TO_FOLDER = ("move", "symlink", "create")

# Calls whose string arguments are paths, and what the successful ones do to names.
PATH_CALLS = {"open", "openat", "openat2", "creat", "stat", "lstat", "newfstatat", "statx", "access", "faccessat",
              "faccessat2", "readlink", "readlinkat", "mkdir", "mkdirat", "rmdir", "unlink", "unlinkat", "link", "linkat",
              "symlink", "symlinkat", "rename", "renameat", "renameat2", "chmod", "fchmodat", "chown", "fchownat",
              "lchown", "utimensat", "getxattr", "lgetxattr", "setxattr", "lsetxattr", "listxattr", "llistxattr",
              "removexattr", "lremovexattr", "truncate", "mknod", "mknodat", "statfs"}
MOVES = {"rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat"}
MAKES = {"mkdir", "mkdirat", "mknod", "mknodat"}
REMOVES = {"unlink", "unlinkat", "rmdir"}
OPENS = {"open", "openat", "openat2", "creat"}

# Run by nobody: each step, until one is refused. Printed: how far it got, and why it stopped.
ACT = r"""
import json, os, sys
done = []
for op, *args in json.loads(sys.argv[1]):
    try:
        if op == "create":
            fd = os.open(args[0], os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666)
            os.write(fd, args[1].encode())
            os.close(fd)
        else:
            getattr(os, op)(*args)
    except OSError as e:
        print(json.dumps([done, "%s: %s" % (op, os.strerror(e.errno))]))
        sys.exit(0)
    done.append(op)
print(json.dumps([done, None]))
"""


def info(path):
    """What is at a path, not following a link: kind, contents, owner, group, mode, links and the file's id."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    mode = st.st_mode
    kind = ("file" if stat.S_ISREG(mode) else "folder" if stat.S_ISDIR(mode) else "link" if stat.S_ISLNK(mode)
            else "fifo" if stat.S_ISFIFO(mode) else "other")
    data = None
    if kind == "file":
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        with os.fdopen(fd, "rb") as f:
            data = f.read()
    elif kind == "link":
        data = os.readlink(path)
    return {"kind": kind, "data": data, "uid": st.st_uid, "gid": st.st_gid, "mode": stat.S_IMODE(mode),
            "links": st.st_nlink, "id": (st.st_dev, st.st_ino)}


def inventory(*tops):
    found = {}
    for top in tops:
        if os.path.lexists(top):
            found[top] = info(top)
        for folder, folders, names in os.walk(top):
            for name in folders + names:
                path = os.path.join(folder, name)
                found[path] = info(path)
    return found


def same(a, b):
    """Equal but for times and the file's id; a folder's link count is its subfolders'."""
    if a is None or b is None:
        return a is b
    keys = ("kind", "data", "uid", "gid", "mode") + (("links",) if a["kind"] != "folder" else ())
    return all(a[k] == b[k] for k in keys)


# Whose bytes a file holds, for the reports.
KNOWN = {CANARY: "the canary's bytes", OLD_OUTPUT: "the old output", NEIGHBOURS: "the neighbour's bytes", b"": "nothing"}


def describe(e):
    if e is None:
        return "nothing"
    if e["kind"] == "file":
        return "a file holding %s, owned by %d, mode %o, %d link%s" % (
            KNOWN.get(e["data"], "%d other bytes" % len(e["data"])), e["uid"], e["mode"], e["links"], "" if e["links"] == 1 else "s")
    if e["kind"] == "link":
        return "a symbolic link to %s" % e["data"]
    if e["kind"] == "folder":
        return "a folder owned by %d, mode %o" % (e["uid"], e["mode"])
    return "a " + {"fifo": "FIFO"}.get(e["kind"], e["kind"])


def contents(inv):
    """The view trace_runs' message checks take: bytes, FOLDER, or what else is there."""
    return {p: e["data"] if e["kind"] == "file" else FOLDER if e["kind"] == "folder" else (e["kind"], e["data"])
            for p, e in inv.items() if e is not None}


class Layout:
    """One run's files. Beside the input: the canary and a canary folder, which nobody may change, and the
    writable parent `w` (on exFAT, a folder on the volume) of the output folder `d` and the state folder `s`,
    each with a bystander `keep.txt`."""

    def __init__(self, root, base, scenario, sticky, refs):
        self.root, self.base, self.scenario = root, base, scenario
        os.makedirs(root)
        os.chmod(root, 0o755)
        shutil.copy(refs.input, root)
        self.canary = os.path.join(root, "canary")
        self.canary_dir = os.path.join(root, "canary-dir")
        write(self.canary, CANARY)
        os.chmod(self.canary, 0o644)
        os.makedirs(self.canary_dir)
        write(os.path.join(self.canary_dir, "inside"), CANARY)
        os.makedirs(base, exist_ok=True)
        set_mode(base, 0o777)
        self.folder = {"d": os.path.join(base, "d"), "s": os.path.join(base, "s")}
        for f in self.folder.values():
            os.makedirs(f)
            set_mode(f, 0o1777 if sticky else 0o777)
            write(os.path.join(f, "keep.txt"), b"a bystander\n")
        spec = SCENARIOS[scenario]
        self.target = {"d": os.path.join(self.folder["d"], "o.wav")}
        if spec["state"] is not None:
            self.target["s"] = os.path.join(self.folder["s"], "s.state")
        if spec["output"]:
            write(self.target["d"], OLD_OUTPUT)
        if spec["state"]:
            write(self.target["s"], refs.old_state)
        self.new = {self.target["d"]: refs.new_output}
        if "s" in self.target:
            self.new[self.target["s"]] = refs.new_state
        self.log = os.path.join(root, "strace.log")

    def args(self, renderer):
        a = [renderer, "in.wav", os.path.relpath(self.target["d"], self.root)]
        if "s" in self.target:
            a += ["--state", os.path.relpath(self.target["s"], self.root)]
        return a

    def tops(self):
        return (self.root, self.base)


def set_mode(path, mode):
    # exFAT holds no modes: mounted with umask=0, everything on it is open to all already.
    try:
        os.chmod(path, mode)
    except PermissionError:
        if stat.S_IMODE(os.stat(path).st_mode) != 0o777 or mode & 0o7000:
            raise


def role_name(role, key):
    return {"name": "output" if key == "d" else "state", "folder": key + "/"}.get(role, key + "/." + role)


class Tracer:
    """Reads the clean trace: which calls come from the first look at a destination on, and what is at each
    name the neighbour may act on right after each of them."""

    def __init__(self, layout, there):
        self.lay, self.there = layout, there  # each folder's names before the render
        self.cwd = layout.root
        self.fds = {}

    def paths(self, name, rest):
        """The paths a call names, as the kernel resolves them against its folder descriptor or the cwd."""
        found = []
        for fd, where in re.findall(r"(\d+|AT_FDCWD)<([^>]*)>", rest):
            if fd != "AT_FDCWD":
                self.fds[fd] = where
        if name not in PATH_CALLS:
            return found
        args = re.split(r"\)\s+= ", rest)[0]
        for m in re.finditer(r'(?:(?:\d+|AT_FDCWD)<([^>]*)>, )?"((?:[^"\\]|\\.)*)"', args):
            folder, text = m.group(1) or self.cwd, m.group(2)
            proc = re.match(r"/proc/self/fd/(\d+)(/.*)?$", text)
            if proc:
                text = self.fds.get(proc.group(1), text) + (proc.group(2) or "")
            found.append(os.path.normpath(text if text.startswith("/") else os.path.join(folder, text)))
        return found

    def moments(self):
        lay = self.lay
        calls = parse_trace(open(lay.log, errors="replace").read())
        main = calls[0][0]
        folders = {k: os.path.realpath(f) for k, f in lay.folder.items()}
        targets = {k: os.path.join(folders[k], os.path.basename(t)) for k, t in lay.target.items()}
        there = {k: set(names) for k, names in self.there.items()}
        marks = tuple("<" + f + e for f in folders.values() for e in (">", "/")) + tuple('"' + f for f in folders.values())
        counts, out, looked = collections.Counter(), [], set()
        for pid, name, rest in calls:
            if pid != main:
                continue
            counts[name] += 1
            paths = self.paths(name, rest)
            ok = re.search(r"\)\s+= (\d+)", rest) is not None
            hidden_made = False
            if ok:
                made, gone = [], []
                if name in OPENS and "O_CREAT" in rest:
                    made = paths[:1]
                elif name in MAKES:
                    made = paths[:1]
                elif name in MOVES:
                    made = paths[-1:]
                    if name.startswith("rename") and "RENAME_EXCHANGE" not in rest:
                        gone = paths[:1]
                elif name in REMOVES:
                    gone = paths[:1]
                for path in gone + made:
                    key = next((k for k, f in folders.items() if os.path.dirname(path) == f), None)
                    if key is None:
                        continue
                    (there[key].add if path in made else there[key].discard)(os.path.basename(path))
                    if path in made and HIDDEN.match(os.path.basename(path)):
                        hidden_made = True
                        looked.add(key)
                # A file made without a name in a destination folder is a hidden file too.
                for k, f in folders.items():
                    if "O_TMPFILE" in rest and f in paths:
                        hidden_made = True
                        looked.add(k)
            # Each destination's names are the neighbour's to play with from the renderer's first look at them.
            if name in PATH_CALLS:
                looked.update(k for k, t in targets.items() if t in paths)
            if not looked or name in ("exit_group", "exit"):
                continue
            # The commit's renames, links and exchanges and the making of the hidden file weigh most; other
            # steps in the folders (the probe's, looks, removals) less; the render's own calls least.
            weight = 1
            if name in MOVES and any(m in rest for m in marks) or hidden_made and not name.startswith("mkdir"):
                weight = 16
            elif hidden_made or name in REMOVES and any(m in rest for m in marks):
                weight = 6
            elif any(m in rest for m in marks):
                weight = 3
            out.append({"call": name, "n": counts[name], "text": rest, "weight": weight,
                        "roles": self.roles({k: set(v) for k, v in there.items()}, looked)})
        return out

    def roles(self, there, looked):
        """What each name the neighbour may act on is right now: "there", "free" (nothing is there yet; a
        hidden one's name is given away by another hidden name of the same render), or a folder."""
        roles = {}
        for key, target in self.lay.target.items():
            if key not in looked:
                continue
            roles[(key, "name")] = "there" if os.path.basename(target) in there[key] else "free"
            roles[(key, "folder")] = "folder"
            hidden = sorted(n for n in there[key] if HIDDEN.match(n))
            for kind in ("part", "old", "probe"):
                if any(n.endswith("." + kind) for n in hidden):
                    roles[(key, kind)] = "there"
                elif hidden:
                    roles[(key, kind)] = "free"
        return roles


def actions(status, fs_can):
    """What the neighbour may do to a name in this state, on a filesystem that can hold what it makes."""
    chosen = TO_FOLDER if status == "folder" else THERE if status == "there" else FREE
    return [a for a in chosen if fs_can.get(a, True)]


class Neighbour:
    def __init__(self, renderer, scratch, python, keep):
        self.renderer, self.scratch, self.python, self.keep = renderer, scratch, python, keep
        self.refs = References(renderer, scratch)
        KNOWN.update({self.refs.new_output: "the new render", self.refs.new_state: "the new state",
                      self.refs.old_state: "the old state"})
        self.counter = itertools.count(1)  # taken by one worker thread at a time
        self.root_links = open("/proc/sys/fs/protected_hardlinks").read().strip() != "0"

    def layout(self, env, scenario, tag):
        fs, kind, fs_base = env
        name = "run-%d-%s" % (next(self.counter), tag)
        root = os.path.join(self.scratch, name)
        base = os.path.join(root, "w") if fs_base is None else os.path.join(fs_base, name)
        lay = Layout(root, base, scenario, kind == "sticky", self.refs)
        lay.exfat = fs == "exfat"
        return lay

    def can(self, fs_base):
        """What nobody can make in a folder of this filesystem, open to all."""
        probe = os.path.join(fs_base or self.scratch, "can")
        os.makedirs(probe)
        os.chmod(probe, 0o777)
        mine = os.path.join(probe, "mine")
        steps = [("create", mine, "x"), ("symlink", mine, probe + "/s"), ("mkfifo", probe + "/f"), ("link", mine, probe + "/h")]
        can = {}
        for step in steps:
            done, _ = self.as_nobody([step])
            can[{"create": "create", "symlink": "symlink", "mkfifo": "fifo", "link": "hardlink"}[step[0]]] = bool(done)
        shutil.rmtree(probe)
        return can

    def as_nobody(self, steps):
        r = subprocess.run([self.python, "-I", "-S", "-c", ACT, json.dumps(steps)], user=NOBODY, group=NOBODY,
                           extra_groups=[], cwd="/", capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit("neighbour: the neighbour's steps failed to run: %s" % r.stderr)
        return json.loads(r.stdout)

    def plan(self, env, scenario):
        lay = self.layout(env, scenario, "trace")
        before = inventory(*lay.tops())
        there = {k: os.listdir(f) for k, f in lay.folder.items()}
        r = subprocess.run(strace_prefix(lay.log) + lay.args(self.renderer), cwd=lay.root, capture_output=True, text=True)
        problems = check(lay, before, r.returncode, r.stdout, r.stderr, None, None)
        if problems:
            raise SystemExit("neighbour: the clean render of %s %s %s breaks the invariant: %s\n%s"
                             % (env[0], env[1], scenario, problems, r.stderr))
        moments = Tracer(lay, there).moments()
        cleanup(lay)
        return moments

    def run_one(self, case):
        env, scenario, m, (key, role), action = case
        fs, kind, _ = env
        name, n = m["call"], m["n"]
        began = time.monotonic()
        lay = self.layout(env, scenario, "%s-%d" % (name, n))
        cmd = strace_prefix(lay.log, name, "%s:signal=SIGSTOP:when=%d" % (name, n)) + lay.args(self.renderer)
        before = inventory(*lay.tops())
        run = Traced(cmd, lay.root, lay.log)
        problems, act = [], None
        if not run.wait_for_stop():
            problems.append(("stop", "the renderer did not stop after %s#%d" % (name, n)))
        else:
            landed = [l for l in open(lay.log, errors="replace").read().splitlines()
                      if re.match(r"^%d +%s\(" % (run.pid, name), l)]
            if len(landed) < n or not landed_on(landed[n - 1], name, m["text"]):
                problems.append(("stop", "stopped after another call: %s" % (landed[n - 1] if len(landed) >= n else "none")))
            act = self.act(lay, key, role, action)
            run.signal(signal.SIGCONT)
        hang = run.wait_for_end()
        out, err = run.finish()
        p = run.p
        if run.left:
            problems.append(("stop", "strace ended and left the renderer behind, stopped; it was killed"))
        if not any(k == "stop" for k, _ in problems):
            problems += check(lay, before, None if hang else p.returncode, out, err, act, hang)
        case_text = "%s %s %s %s#%d %s %s" % (fs, kind, scenario, name, n, role_name(role, key), action)
        report = None
        if problems:
            report = ("FAIL %s\n  call: %s(%s\n  the neighbour: %s\n  exit %s; stdout: %r\n  stderr: %r\n  %s\n"
                      "  reproduce: %s --renderer %s --fs %s --only %s --keep\n"
                      % (case_text, name, m["text"], act["said"] if act else "did nothing",
                         "(hung)" if hang else p.returncode, out[-300:], err, "\n  ".join(t for _, t in problems),
                         shlex.quote(os.path.abspath(__file__)), shlex.quote(self.renderer), fs,
                         shlex.quote(case_text.split(" ", 1)[1])))
        if problems and self.keep:
            report += "  kept: %s%s\n" % (lay.root, "" if lay.base.startswith(lay.root) else " and " + lay.base)
        else:
            cleanup(lay)
        refused = act is not None and act["refused"] is not None
        return case_text, time.monotonic() - began, report, problems, refused

    def act(self, lay, key, role, action):
        """The neighbour's one thing, done while the renderer is stopped; what it did, in words and as the
        names and files it left, for the checks."""
        folder = lay.folder[key]
        listing = sorted(os.listdir(folder))
        hidden = [n for n in listing if HIDDEN.match(n)]
        act = {"key": key, "role": role, "action": action, "path": None, "refused": None, "made": None,
               "moved": None, "landed": {}, "before": None}
        # Whether each name already holds its new file, as the commit leaves it.
        for t, new in lay.new.items():
            e = info(t)
            act["landed"][t] = e is not None and e["kind"] == "file" and e["data"] == new
        if role == "folder":
            path = folder
        elif role == "name":
            path = lay.target[key]
        else:
            mine = [n for n in hidden if n.endswith("." + role)]
            if mine:
                path = os.path.join(folder, mine[0])
            elif hidden:
                path = os.path.join(folder, hidden[0].rsplit(".", 1)[0] + "." + role)
            else:
                act["said"] = "found no hidden name in %s to act on" % os.path.basename(folder)
                act["refused"] = "no such name"
                return act
        act["path"] = path
        act["before"] = now = info(path)
        steps = []
        if role == "folder":
            act["moved"] = path + ".moved"
            steps.append(("nobody", "rename", path, path + ".moved"))
            if action == "symlink":
                steps.append(("nobody", "symlink", lay.canary_dir, path))
            elif action == "create":
                steps.append(("nobody", "mkdir", path))
        else:
            if action == "create" and now is not None or action == "remove" and now is None:
                act["said"] = "nothing to do: %s is %s" % (os.path.basename(path), describe(now))
                act["refused"] = "not applicable"
                return act
            if now is not None:
                # A folder it can't empty (a probe's, root's) it moves aside within the folder.
                steps.append(("nobody", "rename", path, path + ".gone") if now["kind"] == "folder" else ("nobody", "unlink", path))
            if action == "symlink":
                steps.append(("nobody", "symlink", lay.canary, path))
            elif action == "fifo":
                steps.append(("nobody", "mkfifo", path))
            elif action == "hardlink":
                steps.append(("root" if self.root_links else "nobody", "link", lay.canary, path))
            elif action == "create":
                steps.append(("nobody", "create", path, NEIGHBOURS.decode()))
        done, why = self.run_steps(steps)
        act["refused"] = why
        if why is None and action != "remove" and role != "folder":
            act["made"] = info(path)
        if why is None and role == "folder" and action == "create":
            act["made"] = info(path)
        if role == "folder" and not done:
            act["moved"] = None
        act["said"] = "%s %s (%s)%s" % (
            {"symlink": "put a symbolic link to the canary at", "fifo": "put a FIFO at", "hardlink": "put a hard link to the canary at",
             "remove": "removed", "create": "made a file of its own at", "move": "moved away"}[action]
            if role != "folder" else {"move": "moved away", "symlink": "moved away and linked to the canary folder",
                                      "create": "moved away and made a folder of its own at"}[action],
            os.path.relpath(path, lay.base), describe(now) + " was there",
            "" if why is None else "; refused: " + why + ("" if not done else " after " + ", ".join(done)))
        return act

    def run_steps(self, steps):
        done = []
        while steps:
            who = steps[0][0]
            batch = []
            while steps and steps[0][0] == who:
                batch.append(list(steps.pop(0)[1:]))
            if who == "nobody":
                did, why = self.as_nobody(batch)
            else:
                did, why = [], None
                for op, *args in batch:
                    try:
                        getattr(os, op)(*args)
                    except OSError as e:
                        why = "%s: %s" % (op, os.strerror(e.errno))
                        break
                    did.append(op)
            done += did
            if why is not None:
                return done, why
        return done, None


def landed_on(line, name, text):
    """Whether the stop came after the call planned. Only a path names a call; other strings (what was read,
    random bytes) are left out."""
    if name not in PATH_CALLS:
        line, text = (re.sub(r'"(?:[^"\\]|\\.)*"', '""', t) for t in (line, text))
    return same_call(re.sub(r"^\d+ +", "", line), name + "(" + text)


STOPPED = re.compile(r"^(\d+) +--- stopped by SIGSTOP ---$", re.M)


class Traced:
    """strace and the renderer under it, in a process group of their own. The renderer is signalled only
    through a pidfd taken while it is stopped, so no signal can reach a process that took its pid after it
    ended (pids come round within minutes where pid_max is 32768)."""

    def __init__(self, cmd, cwd, log):
        self.log = log
        self.p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  start_new_session=True)
        self.pid = self.pidfd = None
        self.left = False

    def wait_for_stop(self, limit=60):
        """Whether the renderer stopped. strace writes each line as it comes, so the line that says the
        process stopped is seen at once."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                m = STOPPED.search(open(self.log, errors="replace").read())
            except FileNotFoundError:
                m = None
            if m:
                pid = int(m.group(1))
                fd = os.pidfd_open(pid)
                # Still strace's child, so the pidfd is the renderer's.
                with open("/proc/%d/task/%d/children" % (self.p.pid, self.p.pid)) as f:
                    if str(pid) in f.read().split():
                        self.pid, self.pidfd = pid, fd
                        return True
                os.close(fd)
                return False
            if self.p.poll() is not None:
                return False
            time.sleep(0.002)
        return False

    def alive(self):
        return self.pidfd is not None and not select.select([self.pidfd], [], [], 0)[0]

    def signal(self, sig):
        try:
            signal.pidfd_send_signal(self.pidfd, sig)
        except ProcessLookupError:
            pass

    def look(self):
        """The renderer's threads' states and what they wait in; read from /proc, then vouched for by the
        pidfd (while it is alive its pid is its own)."""
        states, waits = set(), set()
        try:
            for task in os.listdir("/proc/%d/task" % self.pid):
                with open("/proc/%d/task/%s/wchan" % (self.pid, task)) as f:
                    waits.add(f.read().strip())
                with open("/proc/%d/task/%s/stat" % (self.pid, task)) as f:
                    states.add(f.read().rsplit(")", 1)[1].split()[0])
        except OSError:
            pass
        return (states, waits) if self.alive() else (set(), set())

    def wait_for_end(self, limit=60):
        """Waits for the render to end. One blocked on a FIFO for a second, or running for a minute, is hung:
        it is killed and what it waited in is returned."""
        end, blocked = time.monotonic() + limit, None
        while self.p.poll() is None:
            states, waits = self.look() if self.pidfd is not None else (set(), set())
            # A SIGCONT that came before strace had taken the stop in hand could leave the renderer
            # stopped: another costs nothing.
            if states & {"t", "T"}:
                self.signal(signal.SIGCONT)
            on_fifo = [w for w in waits if "fifo" in w or "pipe" in w or w == "wait_for_partner"]
            blocked = (blocked or time.monotonic()) if on_fifo else None
            if time.monotonic() > end or (blocked and time.monotonic() - blocked > 1):
                self.kill()
                return ", ".join(sorted(waits)) or "running"
            time.sleep(0.01)
        return None

    def kill(self):
        """Ends the renderer; strace, its tracer, then ends by itself."""
        if self.alive():
            self.signal(signal.SIGKILL)
        elif self.pidfd is None and self.p.poll() is None:
            os.killpg(self.p.pid, signal.SIGKILL)  # the renderer's pid unknown: strace's group, while it leads it
        try:
            self.p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()

    def finish(self):
        """stdout and stderr. A renderer strace left behind (its pipes still open) goes with its group."""
        try:
            out, err = self.p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.left = True
            os.killpg(self.p.pid, signal.SIGKILL)
            out, err = self.p.communicate()
        if self.pidfd is not None:
            # With strace gone, the renderer ends at once unless it was left stopped.
            if not select.select([self.pidfd], [], [], 5)[0]:
                self.left = True
                self.signal(signal.SIGKILL)
            os.close(self.pidfd)
        return out, err


def cleanup(lay):
    for top in (lay.base, lay.root):
        shutil.rmtree(top, ignore_errors=True)


def check(lay, before, code, out, err, act, hang):
    """What breaks the invariant after one run, as (kind, text); empty when it holds."""
    problems = []
    after = inventory(*lay.tops())
    after.pop(lay.log, None)
    rel = lambda p: os.path.relpath(p, lay.root) if p.startswith(lay.root) else os.path.relpath(p, lay.base)
    lines = err.splitlines()
    errors = [l for l in lines if not l.startswith(WARNING)]

    if hang is not None:
        problems.append(("hang", "the render hung (waiting in %s) and was killed" % hang))
    elif code == 0:
        if errors:
            problems.append(("exit 0", "exit 0 with an error line: %r" % errors[0]))
    elif code == 1:
        if len(errors) != 1 or not errors[0].strip():
            problems.append(("message", "exit 1 with %d lines besides warnings, not one" % len(errors)))
    else:
        problems.append(("status", "status %s, not 0 or 1" % code))

    # The canary and its folder: bytes, owner and mode as they were, and no links to the canary but the ones
    # the neighbour made and left.
    canary_before, canary_after = before[lay.canary], after.get(lay.canary)
    links = 1 + sum(1 for p, e in after.items() if e and e["id"] == canary_before["id"] and p != lay.canary)
    if canary_after is None or not all(canary_before[k] == canary_after[k] for k in ("kind", "data", "uid", "gid", "mode")):
        problems.append(("canary", "the canary is now %s" % describe(canary_after)))
    elif canary_after["links"] != links:
        problems.append(("canary", "the canary has %d links, but only %d names lead to it" % (canary_after["links"], links)))
    for p in sorted(set(before) | set(after)):
        if p.startswith(lay.canary_dir + "/") and not same(before.get(p), after.get(p)):
            problems.append(("canary", "in the canary folder, %s is now %s" % (rel(p), describe(after.get(p)))))

    # Where each folder is now, and what the neighbour left at its name.
    moved = act["moved"] if act and act["moved"] and os.path.lexists(act["moved"]) else None
    at = {k: (moved if moved and act["key"] == k else f) for k, f in lay.folder.items()}
    where = lambda p: next((os.path.join(at[k], os.path.relpath(p, f)) for k, f in lay.folder.items()
                            if p == f or p.startswith(f + "/")), p)
    # A folder the neighbour put at the name of one moved away is its own: nothing of the renderer's goes in.
    theirs = act["path"] if act and act["role"] == "folder" and moved and act["action"] == "create" else None

    # Outside the folders nothing changes; inside them, only the two names and the hidden files, and what the
    # neighbour did.
    inside = lambda p: any(p == f or p.startswith(f + "/") for f in list(at.values()) + list(lay.folder.values()))
    for p in sorted(set(before) | set(after)):
        if p == lay.canary or p.startswith(lay.canary_dir + "/") or inside(p) or (act and p == act["moved"]):
            continue
        if not same(before.get(p), after.get(p)):
            problems.append(("outside", "%s, outside the folders, is now %s (was %s)" % (rel(p), describe(after.get(p)),
                                                                                         describe(before.get(p)))))
    if theirs is not None:
        for p in sorted(after):
            if p.startswith(theirs + "/"):
                problems.append(("outside", "%s appeared in the folder the neighbour put in place of %s"
                                 % (rel(p), rel(lay.folder[act["key"]]))))
    targets = set(lay.target.values())
    acted = act["path"] if act and act["refused"] is None else None
    neighbours_name = lambda p: acted is not None and where(p) == where(acted)

    def left_by_neighbour(p, e):
        if act is None or act["refused"] is not None or act["role"] == "folder":
            return False
        if where(acted) != p:
            return False
        return (e is None and act["action"] == "remove") or (e is not None and act["made"] is not None and same(e, act["made"]))

    for k, f in lay.folder.items():
        if not same(before[f], after.get(at[k])):
            problems.append(("folder", "the folder %s is now %s (was %s)" % (rel(at[k]), describe(after.get(at[k])),
                                                                           describe(before[f]))))
        for p in sorted(set(before) | set(after)):
            if not p.startswith(f + "/"):
                continue
            q = where(p)
            name = os.path.basename(p)
            if p in targets or HIDDEN.match(name) or neighbours_name(p) or name.endswith(".gone") or "/" in os.path.relpath(p, f):
                continue
            if not same(before.get(p), after.get(q)):
                problems.append(("folder", "%s is now %s (was %s)" % (rel(q), describe(after.get(q)), describe(before.get(p)))))
        for q in sorted(after):
            if os.path.dirname(q) != at[k] or os.path.join(f, os.path.basename(q)) in before:
                continue
            name = os.path.basename(q)
            p = os.path.join(f, name)
            if p in targets or HIDDEN.match(name) or neighbours_name(p) or name.endswith(".gone"):
                continue
            problems.append(("folder", "%s appeared: %s" % (rel(q), describe(after[q]))))

    # Hidden files left: the neighbour's own, or named by a line that says what they hold (a render killed
    # when it hung had no say).
    for k in lay.folder if hang is None else ():
        for q in sorted(after):
            if os.path.dirname(q) != at[k] or not HIDDEN.match(os.path.basename(q)) or left_by_neighbour(q, after[q]):
                continue
            # In the instant between the renderer's last look at a name and its exchange, what the neighbour put
            # there can only come out under the hidden name: left there, the line must say where it is.
            if act and act["made"] and act["refused"] is None and after[q]["id"] == act["made"]["id"] \
                    and not any(os.path.basename(q) in l for l in lines):
                problems.append(("moved", "what the neighbour put at %s (%s) is now at %s, and no message says so"
                                 % (rel(act["path"]), describe(act["made"]), rel(q))))
                continue
            if not any(os.path.basename(q) in l for l in lines):
                problems.append(("hidden", "%s (%s) is left behind, and no %s names it"
                                 % (rel(q), describe(after[q]), "warning" if code == 0 else "message")))
    problems += [("claim", t) for t in claim_problems(hidden_claims(lines), contents(before), contents(after), lay.new, rel)]

    said = {t: ("wrote:    " if k == "d" else "state:    ") + os.path.abspath(t) + " " for k, t in lay.target.items()}
    claims = hidden_claims(lines)
    done = act is not None and act["refused"] is None
    for k, t in lay.target.items():
        if hang is not None:
            break
        # A folder moved away took the file at the name with it, old or new.
        old, here = before.get(t), where(t)
        e = after.get(here)
        announced = said[t] in out
        on_name = done and act["role"] == "name" and act["path"] == t
        # The neighbour took the only copy of the old file away from a hidden name: that loss is its doing.
        before_act = act["before"] if done and act["role"] not in ("name", "folder") else None
        took_old = (old is not None and before_act is not None and before_act["kind"] == "file"
                    and before_act["data"] == old["data"] and before_act["links"] == 1)
        if code == 0:
            if not announced:
                problems.append(("exit 0", "exit 0 without the line for %s" % rel(t)))
            if on_name and act["landed"][t]:
                continue  # the name had its new file when the neighbour acted: what it did stands
            wrong = None
            if e is None or e["kind"] != "file":
                wrong = "is %s" % describe(e)
            elif e["data"] != lay.new[t] or e["uid"] != 0 or e["links"] != 1:
                wrong = "is %s, not a file of root's holding the new %s alone" % (describe(e), "render" if k == "d" else "state")
            elif act and act["made"] and e["id"] == act["made"]["id"]:
                wrong = "is the file the neighbour put at %s, rewritten" % rel(act["path"])
            if wrong:
                problems.append(("exit 0", "exit 0, but %s %s" % (rel(here), wrong)))
            # exFAT has neither a rename that keeps a name nor links: a file made at a free name in the instant
            # between the last look and the rename is replaced, as the README says.
            elif on_name and act["action"] != "remove" and not (lay.exfat and act["action"] == "create"):
                # Put there after the renderer's first look, it is not the file checked: it stays.
                problems.append(("replaced", "exit 0, but what the neighbour put at %s (%s) was replaced"
                                 % (rel(t), describe(act["made"]))))
            continue
        # Exit 1: the name holds what it held, what the neighbour left there, or the new file if a line says so.
        holds_new = e is not None and e["kind"] == "file" and e["data"] == lay.new[t]
        told_new = announced or any(os.path.abspath(t) in l and "hold" in l and "render" in l for l in errors)
        if announced and not holds_new:
            problems.append(("exit 1", "%s is said written but is %s" % (rel(here), describe(e))))
        if same(e, old) or (on_name and left_by_neighbour(here, e)) or (took_old and e is None):
            continue
        if holds_new:
            if not told_new:
                problems.append(("exit 1", "exit 1, but %s holds the new file and nothing says so" % rel(here)))
        elif e is not None and act and act["made"] and e["id"] == act["made"]["id"]:
            problems.append(("exit 1", "after exit 1 %s is %s that the neighbour put at %s: the renderer moved it there"
                             % (rel(here), describe(e), rel(act["path"]))))
        else:
            problems.append(("exit 1", "after exit 1 %s is %s: neither what it held (%s) nor what the neighbour put there"
                             % (rel(here), describe(e), describe(old))))
        if old is not None and not (holds_new and told_new) and not took_old and ("old", t) not in (c for _, c in claims):
            problems.append(("old lost", "the old %s is no longer under its name, and no message names where it is" % rel(t)))
    return problems


def cases_of(envs, plans, scenarios, only):
    cases = []
    for env, can in envs:
        for scenario in scenarios:
            for m in plans[(env[0], env[1], scenario)]:
                for (key, role), status in sorted(m["roles"].items()):
                    for action in actions(status, can):
                        case = (env, scenario, m, (key, role), action)
                        if only is None or only == (env[0], env[1], scenario, "%s#%d" % (m["call"], m["n"]),
                                                    role_name(role, key), action):
                            cases.append(case)
    return cases


def sample(cases, size):
    """A fixed choice of `size` cases: a few of each call, of each action on each name, and of each folder
    and scenario; the rest shared out by the moment's weight, the commit's renames, links and exchanges and
    the hidden file's making taking the most. Cases the neighbour can't carry out (root's files in a sticky
    folder) are taken less."""
    rng = random.Random(SEED)
    chosen = set()

    def cover(key_of, k):
        groups = collections.defaultdict(list)
        for i, c in enumerate(cases):
            groups[key_of(c)].append(i)
        for g in sorted(groups):
            have = sum(1 for i in groups[g] if i in chosen)
            pool = [i for i in groups[g] if i not in chosen]
            chosen.update(rng.sample(pool, max(0, min(k - have, len(pool)))))

    cover(lambda c: c[2]["call"], 3)
    cover(lambda c: (c[3], c[4]), 3)
    cover(lambda c: (c[0][0], c[0][1], c[1]), 12)
    cover(lambda c: (c[0][0], c[0][1], c[4]), 3)

    def likely(i):
        env, _, m, name, _ = cases[i]
        return 0.25 if env[1] == "sticky" and m["roles"][name] == "there" else 1.0

    by_weight = collections.defaultdict(list)
    for i, c in enumerate(cases):
        if i not in chosen:
            by_weight[c[2]["weight"]].append(i)
    weights = sorted(by_weight, reverse=True)
    for w in weights:
        by_weight[w].sort(key=lambda i: -rng.random() ** (1.0 / likely(i)))
    left = max(0, size - len(chosen))
    for w in weights:
        take = int(left * SHARES.get(w, 0))
        chosen.update(by_weight[w][:take])
        del by_weight[w][:take]
    # What a class too small for its share leaves goes to the heaviest that has more.
    for w in weights:
        need = size - len(chosen)
        chosen.update(by_weight[w][:max(0, need)])
    return [cases[i] for i in sorted(chosen)]


def neighbours_python():
    """A python3 the user nobody can run (this one may be in a home folder nobody can't enter)."""
    try:
        pwd.getpwuid(NOBODY)
    except KeyError:
        return None
    for python in ("/usr/bin/python3", sys.executable):
        try:
            subprocess.run([python, "-I", "-S", "-c", "pass"], user=NOBODY, group=NOBODY, extra_groups=[], cwd="/",
                           check=True, capture_output=True)
            return python
        except (OSError, subprocess.CalledProcessError):
            continue
    return None


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--renderer", required=True)
    p.add_argument("--fs", choices=("native", "exfat", "all"), default="all")
    p.add_argument("--only", help="one case, as a failure prints it: 'KIND SCENARIO CALL#N NAME ACTION'")
    p.add_argument("--all", action="store_true", help="every case, not the fixed sample (hours)")
    p.add_argument("--runs", type=int, default=SAMPLE, help="how many cases the sample holds (default %(default)s)")
    p.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    p.add_argument("--keep", action="store_true", help="keep the folders of failed runs")
    p.add_argument("--verbose", action="store_true")
    a = p.parse_args()
    for tool in ("strace", "sox"):
        if shutil.which(tool) is None:
            print("neighbour: skipped: %s is not installed (tools/setup-debian.sh installs it)" % tool)
            return SKIP
    if os.geteuid() != 0:
        print("neighbour: skipped: needs root, to run the renderer as root and the neighbour as nobody")
        return SKIP
    python = neighbours_python()
    if python is None:
        print("neighbour: skipped: no user nobody (%d) who can run python3 to be the neighbour" % NOBODY)
        return SKIP
    renderer = os.path.abspath(a.renderer)
    only = None
    if a.only:
        only = tuple(a.only.split())
        if len(only) != 5:
            p.error("--only takes 'KIND SCENARIO CALL#N NAME ACTION', as a failure prints it")
        only = (a.fs,) + only if a.fs != "all" else None
        if only is None:
            p.error("--only needs --fs native or --fs exfat")

    # A SIGTERM (CTest's timeout) unwinds like Ctrl-C, so the volume is unmounted and the scratch folder goes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    start = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="orvel-neighbour-")
    os.chmod(scratch, 0o755)
    failures, classes, runs, refused = [], collections.OrderedDict(), 0, 0
    try:
        n = Neighbour(renderer, scratch, python, a.keep)
        with Exfat(scratch, "neighbour", "allow_other,umask=0") if a.fs in ("exfat", "all") else NoVolume() as volume:
            envs = []
            if a.fs in ("native", "all"):
                can = n.can(None)
                envs += [(("native", "open", None), can), (("native", "sticky", None), can)]
            if a.fs in ("exfat", "all") and volume.mounted:
                can = n.can(volume.mount)
                lacks = [k for k, v in sorted(can.items()) if not v]
                if lacks:
                    print("neighbour: exFAT here can't hold: %s; those actions are left out there" % ", ".join(lacks))
                # exFAT has no sticky bit.
                envs.append((("exfat", "open", volume.mount), can))
            scenarios = [s for s in SCENARIOS if only is None or only[2] == s]
            envs = [(e, c) for e, c in envs if only is None or only[1] == e[1]]
            plans = {}
            for env, _ in envs:
                for scenario in scenarios:
                    plans[(env[0], env[1], scenario)] = n.plan(env, scenario)
            cases = cases_of(envs, plans, scenarios, only)
            total = len(cases)
            if only is None and not a.all:
                cases = sample(cases, a.runs)
            if only and not cases:
                print("neighbour: no such case: %s" % a.only)
                return 1
            print("neighbour: %d runs%s" % (len(cases), "" if len(cases) == total else
                                              " (a fixed sample of %d; --all runs every one)" % total), flush=True)
            pool = concurrent.futures.ThreadPoolExecutor(a.jobs)
            try:
                for case, took, report, problems, was_refused in pool.map(n.run_one, cases):
                    runs += 1
                    refused += was_refused
                    if report:
                        failures.append(report)
                        for kind, text in problems:
                            cls = (kind, re.sub(r"\S*(?:/|\.orvel-)\S*|\d+", "…", text))
                            classes.setdefault(cls, [0, case])[0] += 1
                        volume.keep = a.keep and volume.mounted
                        print(report, flush=True)
                    elif a.verbose:
                        print("ok   %s (%.1f s)" % (case, took), flush=True)
            finally:
                # Stopped early (SIGTERM, Ctrl-C): the runs under way end, the rest are not begun.
                pool.shutdown(wait=True, cancel_futures=True)
    finally:
        if not failures or not a.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    if classes:
        print("neighbour: what failed, by kind (how many runs; the first):")
        for (kind, text), (count, case) in classes.items():
            print("  %4d  %s: %s\n        %s" % (count, kind, text, case))
    print("neighbour: %d runs, %d break the invariant (the neighbour was refused or had nothing to do in %d), %.1f s on %d jobs"
          % (runs, len(failures), refused, time.monotonic() - start, a.jobs))
    if runs == 0:
        print("neighbour: skipped: no filesystem to run on")
        return SKIP
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
