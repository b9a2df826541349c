#!/usr/bin/env python3
# Holds a build of the tree against a build of an earlier commit: the same
# whole-process commands, run in turn by each build (A B A B ...), each on
# its own copy of one registry store of a host with 100,000 users (so that
# neither finds the store as the other leaves it: how a build keeps the
# store's log between processes is part of what it costs), and the medians
# of their CPU times (user + system, the kernel's accounting of each
# finished process) with the ratio new/old pair by pair.
#
# The commands: "-list -h HOST" (every user), one add (the user is removed
# again between runs, untimed), one modify, one list of one user, and
# "-all HOST" changing every account (each run flips the accounts of its
# build's store between enabled and disabled, so every run changes all).
#
# Usage: bench/compare.py [--base REV] [--new BUILD_DIR] [--runs N]
#                         [--users N] [--work DIR] [--only NAME]
#   --base REV   the earlier commit (default: HEAD when the working tree has
#                changes, else HEAD~1). It is built in Release, once, in a
#                worktree below --work, and kept for later runs.
#   --new DIR    the new build's directory (default: build), already built.
#   --runs N     counted runs of each command per build (default 7), after
#                one run of each that is not counted.
#   --only NAME  run only the commands whose name holds NAME.
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = "bench.example"


def git(*args, cwd=ROOT):
    return subprocess.run(["git", *args], cwd=cwd, check=True,
                          capture_output=True, text=True).stdout.strip()


def default_base():
    dirty = git("status", "--porcelain", "--untracked-files=no")
    return "HEAD" if dirty else "HEAD~1"


def build_base(rev, work):
    sha = git("rev-parse", "--short=12", rev)
    tree = os.path.join(work, "base-" + sha)
    build = os.path.join(tree, "build")
    if not os.path.exists(os.path.join(tree, ".git")):
        git("worktree", "add", "--detach", "--force", tree, sha)
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release"], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build, "dovrelin", "dovrelin-reg"],
                   check=True, stdout=subprocess.DEVNULL)
    return sha, build


def program(build, name):
    for sub in ("cli", "tools", "."):
        path = os.path.join(build, sub, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    sys.exit("no %s in %s: build it first" % (name, build))


def make_store(work, users, reg_tool, env):
    """A store with one host of `users` users, disabled, flat directories."""
    store = os.path.join(work, "registry.db")
    marker = store + ".users"
    if os.path.exists(store) and os.path.exists(marker) and \
            open(marker).read() == str(users):
        return store
    for suffix in ("", "-wal", "-shm", ".users"):
        if os.path.exists(store + suffix):
            os.unlink(store + suffix)
    top = os.path.join(work, "top")
    os.makedirs(top, exist_ok=True)
    lines = ["REGEDIT4", "",
             "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Global]",
             '"HostName"="%s"' % HOST, '"TopDirectory"="%s"' % work, "",
             "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\%s]"
             % HOST,
             '"FtpTopDirectory"="%s"' % top, '"FtpFlags"=dword:00020000', "",
             "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\%s"
             "\\Users]" % HOST, ""]
    for i in range(users):
        lines += ["[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains"
                  "\\%s\\Users\\u%07d]" % (HOST, i),
                  '"FullName"="Bench User %07d"' % i,
                  '"Password"="KQbenchstoredform"',
                  '"FtpFlags"=dword:00000001',
                  '"FtpMaxFiles"=dword:00000064',
                  '"FtpMaxSpace"="1073741824"', ""]
    subprocess.run([reg_tool, "import", "-"], input="\n".join(lines) + "\n",
                   text=True, check=True, env=env)
    with open(marker, "w") as f:
        f.write(str(users))
    return store


def run_cpu(argv, env):
    """Runs argv, output thrown away; (cpu seconds, wall seconds, status)."""
    start = time.monotonic()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    return usage.ru_utime + usage.ru_stime, wall, os.waitstatus_to_exitcode(
        status)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--base")
    ap.add_argument("--new", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--users", type=int, default=100000)
    ap.add_argument("--work", default="/tmp/dovrelin-compare")
    ap.add_argument("--only", default="")
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    base = args.base or default_base()
    sha, base_build = build_base(base, args.work)
    builds = {"new": program(args.new, "dovrelin"),
              "old": program(base_build, "dovrelin")}

    env = dict(os.environ)
    env["DOVRELIN_REGISTRY"] = os.path.join(args.work, "registry.db")
    store = make_store(args.work, args.users, program(args.new, "dovrelin-reg"),
                       env)
    # Each build's own copy of the store, its log included.
    envs = {}
    for which in builds:
        copy = os.path.join(args.work, which + ".db")
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(copy + suffix):
                os.unlink(copy + suffix)
            if os.path.exists(store + suffix):
                shutil.copyfile(store + suffix, copy + suffix)
        envs[which] = dict(env, DOVRELIN_REGISTRY=copy)

    # Each build's store starts with its accounts disabled.
    flip = {"new": "-active", "old": "-active"}

    def all_accounts(which):
        flip[which] = "-active" if flip[which] == "+active" else "+active"
        return ["-all", HOST, flip[which]]

    commands = [
        ("list every user", lambda which: ["-list", "-h", HOST], None),
        ("add one user",
         lambda which: ["-add", "benchadd", "-p", "pw", "-h", HOST],
         ["-kill", "benchadd", "-h", HOST]),
        ("modify one user",
         lambda which: ["-mod", "u0000042", "-x", "7", "-h", HOST], None),
        ("list one user",
         lambda which: ["-list", "u0000042", "-h", HOST], None),
        ("-all on every user", all_accounts, None),
    ]

    print("new: %s\nold: %s (%s)\nstore: %d users; %d runs each, "
          "alternating; CPU = user + system seconds" %
          (builds["new"], builds["old"], sha, args.users, args.runs))
    print("%-20s %10s %10s %8s %8s %8s" %
          ("command", "new cpu", "old cpu", "ratio", "min", "max"))
    for name, make_args, undo in commands:
        if args.only and args.only not in name:
            continue
        cpu = {"new": [], "old": []}
        ratios = []
        for run in range(args.runs + 1):
            pair = {}
            order = ("new", "old") if run % 2 == 0 else ("old", "new")
            for which in order:
                c, _, status = run_cpu([builds[which]] + make_args(which),
                                       envs[which])
                if status < 0:  # exit statuses count users; a signal is a fault
                    sys.exit("%s: %s killed by signal %d" %
                             (which, name, -status))
                pair[which] = c
                if undo:
                    run_cpu([builds[which]] + undo, envs[which])
            if run == 0:
                continue  # the warm-up
            for which in pair:
                cpu[which].append(pair[which])
            ratios.append(pair["new"] / pair["old"] if pair["old"] else 1.0)
        print("%-20s %10.4f %10.4f %8.3f %8.3f %8.3f" %
              (name, statistics.median(cpu["new"]),
               statistics.median(cpu["old"]), statistics.median(ratios),
               min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
