#!/usr/bin/env python3
# What a single command costs from exec to exit: one add, one modify, one
# list of one user and a list of every user of a host of --users users
# (1,000 by default; several sizes, comma-separated, each with a store of its
# own), as whole processes, for one build or two side by side. With
# --callgrind, the list of every user also gives its instructions per
# listed user: (its instructions - those of the list of one user) / users.
#
# Each run starts from the same store: a host imported with dovrelin-reg and
# checkpointed (its log empty), copied back before every run (untimed), so
# no run finds the log another run left. Every frame in the log would cost
# each process that opens the store alone about 13,500 instructions (SQLite
# rebuilds its index of the log from the frames).
#
# It prints, per command and build: the median wall and CPU time (user +
# system, the kernel's accounting of each finished process) of --runs runs,
# the builds run in turn (A B A B ...), and with two builds the median of the
# ratios new/old pair by pair; with --callgrind the instructions of one run
# (valgrind --tool=callgrind; they repeat exactly); and the shared libraries
# each program names and the loader's relocation counts at start
# (LD_DEBUG=statistics).
#
# Usage: bench/startup.py [--new BUILD_DIR] [--old BUILD_DIR] [--users N[,N..]]
#                         [--runs N] [--callgrind] [--work DIR]
#                         [--commands show,list]
#   --new DIR   the build measured (default: build), already built.
#   --old DIR   a second build (a directory holding cli/dovrelin or
#               dovrelin), run in turn with the first.
# Run by hand; never part of the test command.
import argparse
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = "bench.example"
SUFFIXES = ("", "-wal", "-shm")


def program(build, name):
    for sub in ("cli", "tools", "."):
        path = os.path.join(build, sub, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    sys.exit("no %s in %s: build it first" % (name, build))


def make_store(work, users, reg_tool, dovrelin):
    """The store of one host of `users` users, its log checkpointed."""
    store = os.path.join(work, "start-%d.db" % users)
    if all(os.path.exists(store + suffix) for suffix in SUFFIXES) and \
            os.path.getsize(store + "-wal") == 0:
        return store
    for suffix in SUFFIXES:
        if os.path.exists(store + suffix):
            os.unlink(store + suffix)
    top = os.path.join(work, "top")
    os.makedirs(top, exist_ok=True)
    base = "HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix"
    lines = ["REGEDIT4", "", "[%s\\Global]" % base,
             '"HostName"="%s"' % HOST, '"TopDirectory"="%s"' % work, "",
             "[%s\\Domains\\%s]" % (base, HOST),
             '"FtpTopDirectory"="%s"' % top, '"FtpFlags"=dword:00020000', "",
             "[%s\\Domains\\%s\\Users]" % (base, HOST), ""]
    for i in range(users):
        lines += ["[%s\\Domains\\%s\\Users\\u%07d]" % (base, HOST, i),
                  '"FullName"="Bench User %07d"' % i,
                  '"Password"="KQbenchstoredform"',
                  '"FtpFlags"=dword:00000001',
                  '"FtpMaxFiles"=dword:00000064',
                  '"FtpMaxSpace"="1073741824"', ""]
    env = dict(os.environ, DOVRELIN_REGISTRY=store)
    subprocess.run([reg_tool, "import", "-"], input="\n".join(lines) + "\n",
                   text=True, check=True, env=env, stdout=subprocess.DEVNULL)
    db = sqlite3.connect(store)
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    # An empty log and its index as a store in use has them: the process
    # that creates the log syncs its directory, which no run should do.
    subprocess.run([dovrelin, "-list", "u0000000", "-h", HOST], env=env,
                   check=False, stdout=subprocess.DEVNULL)
    return store


def reset(store, copy):
    for suffix in SUFFIXES:
        shutil.copyfile(store + suffix, copy + suffix)


def run(argv, env):
    """Runs argv, output thrown away; (wall seconds, cpu seconds, status)."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(
        status)


COMMANDS = [
    ("add", ["-add", "benchadd", "-p", "pw", "-h", HOST]),
    ("modify", ["-mod", "u0000042", "-x", "7", "-h", HOST]),
    ("show one", ["-list", "u0000042", "-h", HOST]),
    ("list all", ["-list", "-h", HOST]),
]


def instructions(binary, args, env):
    out = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
         binary] + args, env=env, stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE, text=True).stderr
    found = re.search(r"Collected : (\d+)", out)
    return int(found.group(1)) if found else 0


def libraries(binary, env):
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                        subprocess.run(["readelf", "-d", binary],
                                       capture_output=True,
                                       text=True).stdout)
    stats = subprocess.run([binary, "-list", "u0000042", "-h", HOST],
                           env=dict(env, LD_DEBUG="statistics"),
                           capture_output=True, text=True).stderr
    counts = re.findall(r"final number of relocations: (\d+)", stats)
    relative = re.findall(r"number of relative relocations: (\d+)", stats)
    return "%s; symbol relocations %s, relative %s" % (
        " ".join(needed), counts[0] if counts else "?",
        relative[0] if relative else "?")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--new", default=os.path.join(ROOT, "build"))
    ap.add_argument("--old")
    ap.add_argument("--users", default="1000",
                    help="host sizes, comma-separated (1000,10000,100000)")
    ap.add_argument("--commands",
                    help="only these commands (add,modify,show,list)")
    ap.add_argument("--runs", type=int, default=101)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--work", default="/tmp/dovrelin-startup")
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    builds = {"new": program(args.new, "dovrelin")}
    if args.old:
        builds["old"] = program(args.old, "dovrelin")
    wanted = None
    if args.commands:
        wanted = set(args.commands.split(","))
    for users in (int(n) for n in args.users.split(",")):
        measure(args, builds, users, wanted)


def measure(args, builds, users, wanted):
    store = make_store(args.work, users,
                       program(args.new, "dovrelin-reg"), builds["new"])
    copies = {w: os.path.join(args.work, w + ".db") for w in builds}
    envs = {w: dict(os.environ, DOVRELIN_REGISTRY=copies[w]) for w in builds}

    for which, binary in builds.items():
        reset(store, copies[which])
        print("%s: %s\n  loads %s" % (which, binary,
                                       libraries(binary, envs[which])))
    print("store: %d users, log empty; %d runs each, in turn; medians" %
          (users, args.runs))
    head = "%-9s" % "command"
    for which in builds:
        head += " %11s %11s" % (which + " wall", which + " cpu")
        if args.callgrind:
            head += " %11s" % (which + " Ir")
    if len(builds) == 2:
        head += " %9s %9s" % ("wall n/o", "cpu n/o")
    print(head)
    shown = {}  # instructions of the list of one user, per build
    for name, cmd in COMMANDS:
        if wanted is not None and name.split()[0] not in wanted:
            continue
        wall = {w: [] for w in builds}
        cpu = {w: [] for w in builds}
        ratios = {"wall": [], "cpu": []}
        for i in range(args.runs + 1):
            order = list(builds) if i % 2 == 0 else list(reversed(builds))
            pair = {}
            for which in order:
                reset(store, copies[which])
                w, c, status = run([builds[which]] + cmd, envs[which])
                if status < 0:
                    sys.exit("%s: %s killed by signal %d" %
                             (which, name, -status))
                pair[which] = (w, c)
            if i == 0:
                continue  # the warm-up
            for which, (w, c) in pair.items():
                wall[which].append(w)
                cpu[which].append(c)
            if len(builds) == 2:
                ratios["wall"].append(pair["new"][0] / pair["old"][0])
                if pair["old"][1] > 0:
                    ratios["cpu"].append(pair["new"][1] / pair["old"][1])
        line = "%-9s" % name
        for which in builds:
            line += " %9.3fms %9.3fms" % (
                statistics.median(wall[which]) * 1e3,
                statistics.median(cpu[which]) * 1e3)
            if args.callgrind:
                reset(store, copies[which])
                count = instructions(builds[which], cmd, envs[which])
                line += " %11d" % count
                if name == "show one":
                    shown[which] = count
                elif name == "list all" and which in shown:
                    line += " (%d per user)" % (
                        (count - shown[which]) / users)
        if len(builds) == 2:
            line += " %9.3f %9.3f" % (
                statistics.median(ratios["wall"]),
                statistics.median(ratios["cpu"]) if ratios["cpu"] else 0)
        print(line, flush=True)


if __name__ == "__main__":
    main()
