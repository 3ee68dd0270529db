"""What the scripts that run the renderer under strace share: the files a run starts from, the reference
renders, reading strace's log, an exFAT volume through FUSE, and what the renderer's messages say about the
hidden files they name."""

import os
import re
import shutil
import subprocess

SKIP = 77

# The hidden names the README describes: files being written or kept, and the folder that asks the
# filesystem which names it takes as one.
HIDDEN = re.compile(r"^\.orvel-[0-9a-f]{8}\.(part|old|probe)$")
FOLDER = "a folder"
OLD_OUTPUT = b"an earlier render, not audio at all\n"

# What exists before the render.
SCENARIOS = {
    "new": {"output": False, "state": None},
    "old": {"output": True, "state": None},
    "old+state": {"output": True, "state": True},
}


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(*tops):
    """Every file's bytes under the folders given (and FOLDER for each folder)."""
    files = {}
    for top in tops:
        for folder, folders, names in os.walk(top):
            for name in folders:
                files[os.path.join(folder, name)] = FOLDER
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[path] = f.read()
    return files


class References:
    """The input, and what a clean render of it writes: the new output and state, and an older state (another
    preset) for a render to replace."""

    def __init__(self, renderer, scratch):
        self.input = os.path.join(scratch, "in.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", self.input, "synth", "0.1", "sine", "100",
                        "vol", "0.5"], check=True)
        ref = os.path.join(scratch, "reference")
        os.makedirs(ref)
        shutil.copy(self.input, ref)
        for args in (["ref.wav", "--state", "ref.state"], ["old.wav", "--preset", "1", "--state", "old.state"]):
            subprocess.run([renderer, "in.wav"] + args, cwd=ref, check=True, stdout=subprocess.DEVNULL)
        self.new_output = read(os.path.join(ref, "ref.wav"))
        self.new_state = read(os.path.join(ref, "ref.state"))
        self.old_state = read(os.path.join(ref, "old.state"))
        shutil.rmtree(ref)


def strace_prefix(log, trace=None, inject=None):
    cmd = ["strace", "-f", "-qq", "-y", "-o", log]
    if trace is not None:
        cmd += ["-e", "trace=" + trace]
    if inject is not None:
        cmd += ["-e", "inject=" + inject]
    return cmd


LINE = re.compile(r"^(\d+) +([a-z0-9_]+)\((.*)$")


def parse_trace(text):
    """The calls of a trace, as (pid, name, arguments and result) in the order made."""
    return [(m.group(1), m.group(2), m.group(3)) for m in map(LINE.match, text.splitlines()) if m]


def normalise(text):
    """A call as any run makes it: without its pid, the run's folder, the hidden names' random part, addresses,
    and the numbers of sockets, pipes and unnamed files, which differ from run to run."""
    text = re.sub(r"/run-\d+-[^/>\"]*", "/run", re.sub(r"^\d+ +", "", text))
    text = re.sub(r"0x[0-9a-f]+", "0x", re.sub(r"(:\[|/#)\d+", r"\1", text))
    return re.sub(r"\.orvel-[0-9a-f]{8}", ".orvel-X", text)


def same_call(landed, expected):
    a, b = first_arguments(landed), first_arguments(expected)
    return a[0] == b[0] and (len(a) < 2 or len(b) < 2 or a[1] == b[1])


def first_arguments(text):
    """The call's name and its first two arguments: what picks out one call of a run. A second argument
    that is not a string (a buffer the call fills) is left out."""
    args = re.split(r"\)\s+= ", normalise(text))[0].split(",")[:2]
    return args[:1] + [a for a in args[1:] if a.strip().startswith('"')]


class Exfat:
    """A scratch exFAT volume, mounted through FUSE from an image on a loop device, as the tests do."""

    def __init__(self, scratch, who, options=None):
        self.image = os.path.join(scratch, "volume.exfat")
        self.mount = os.path.join(scratch, "exfat")
        self.who, self.options = who, options
        self.loop = None
        self.mounted = False
        self.keep = False  # set when failed runs' folders are kept

    def __enter__(self):
        os.makedirs(self.mount)
        try:
            subprocess.run(["truncate", "-s", "64M", self.image], check=True)
            subprocess.run(["mkfs.exfat", self.image], check=True, capture_output=True)
            self.loop = subprocess.run(["losetup", "-f", "--show", self.image], check=True, capture_output=True,
                                       text=True).stdout.strip()
            subprocess.run(["mount.exfat-fuse"] + (["-o", self.options] if self.options else []) + [self.loop, self.mount],
                           check=True, capture_output=True)
            self.mounted = True
        except (OSError, subprocess.CalledProcessError) as e:
            print("%s: skipping exFAT: cannot mount an exFAT image here (needs root, a loop device, "
                  "exfatprogs and exfat-fuse): %s" % (self.who, e), flush=True)
        return self

    def __exit__(self, *exc):
        if self.keep:
            print("%s: the exFAT volume stays mounted at %s; afterwards: umount %s; losetup -d %s"
                  % (self.who, self.mount, self.mount, self.loop))
            return
        if self.mounted:
            subprocess.run(["umount", self.mount])
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop])


class NoVolume:
    mounted = False
    keep = False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass


NAMED = re.compile(r"'([^']*/\.orvel-[0-9a-f]{8}\.(?:part|old|probe))'")


def hidden_claims(lines):
    """What the lines say of each hidden file they name, as (path, claim): ("old", X) holds the old contents
    of X, ("new", X) holds the new X, ("empty", None), ("probe", None) a folder holding at most an empty
    file, or ("there", None) only that it is there. Each clause (between "; ") speaks for itself."""
    claims = []
    for line in lines:
        for clause in line.split("; "):
            old = re.search(r"the old contents of '([^']*)' are (?:still )?in", clause)
            second = re.search(r"a second name of the (old|new) '([^']*)'", clause)
            for m in NAMED.finditer(clause):
                path = m.group(1)
                if old and m.start() >= old.end():
                    claim = ("old", old.group(1))
                elif second and m.end() <= second.start():
                    claim = (second.group(1), second.group(2))
                elif path.endswith(".probe"):
                    claim = ("probe", None)
                elif "left empty" in clause:
                    claim = ("empty", None)
                else:
                    claim = ("there", None)
                claims.append((path, claim))
    return claims


def claim_problems(claims, before, after, new, rel):
    """Where a named hidden file is not there or does not hold what its message says. `before` and `after`
    map paths to bytes (FOLDER for a folder, anything else for what is neither); `new` maps each target to
    the file a render writes."""
    problems = []
    for path, (what, of) in claims:
        now = after.get(path)
        if now is None:
            problems.append("a message names %s, which is not there" % rel(path))
        elif what == "old" and now != before.get(of):
            problems.append("a message says %s holds the old %s, but it does not%s"
                            % (rel(path), rel(of), " (it holds the new file)" if now == new.get(of) else ""))
        elif what == "new" and now != new.get(of):
            problems.append("a message says %s is a second name of the new %s, but it does not hold it" % (rel(path), rel(of)))
        elif what == "empty" and now != b"":
            problems.append("a message says %s is left empty, but it is not" % rel(path))
        elif what == "probe":
            inside = {p: d for p, d in after.items() if p.startswith(path + "/")}
            if now != FOLDER or len(inside) > 1 or any(d != b"" for d in inside.values()):
                problems.append("a message says %s is a folder holding at most an empty file, but it is not" % rel(path))
    return problems
