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
# With --floors it holds this build against the SQLite floors instead
# (bench/sqlite_floor.cc: the same SQLite work done directly on a store of
# the same schema and rows), at 1,000, 10,000 and 100,000 users (--sizes;
# 1,000,000 when asked: it is slow), and prints per case this build's
# median, the floor's, their ratio and the factor aimed at:
#   - "-all on every user" against one synced UPDATE of the same rows
#     (the floor's own transaction timed, this build's whole process);
#   - "stream of N adds" (records on standard input, into a host that keeps
#     no user directories) against inserting the same rows in the same
#     groups of 1,000, one sync per group;
#   - "listing restored" (the output of "-list" run again as a command
#     stream into a store that holds the host alone) against the same;
#   - the single commands (show one, list all, add, modify), whole
#     processes both, against the same lookups and one synced transaction.
# The largest resident memory of this build's runs is printed beside them.
# Then the reference figures of pure-ftpd's pure-pw at 1,000 users, as the
# issue that set these targets measured them on its writer's machine (not
# measured here).
#
# Usage: bench/compare.py [--base REV] [--new BUILD_DIR] [--runs N]
#                         [--users N] [--work DIR] [--only NAME]
#        bench/compare.py --floors [--sizes 1000,10000,100000] [--runs N]
#                         [--new BUILD_DIR] [--work DIR] [--only NAME]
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
    for sub in ("cli", "tools", "bench", "."):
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


USERS_PATH = "Software\\Orvane\\Kestrix\\Domains\\%s\\Users" % HOST
# The figures of pure-pw at 1,000 users (its writer's machine), ms.
PURE_PW_MS = [("show one", 1.27), ("list all", 2.02)]


def copy_store(src, dst):
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(dst + suffix):
            os.unlink(dst + suffix)
        if os.path.exists(src + suffix):
            shutil.copyfile(src + suffix, dst + suffix)


def run_measured(argv, env, stdin=None, stdout=None):
    """Runs argv; (cpu ms, exit status)."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, stdout or os.devnull,
                os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    if stdin:
        actions.append((os.POSIX_SPAWN_OPEN, 0, stdin, os.O_RDONLY, 0))
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    return ((usage.ru_utime + usage.ru_stime) * 1000.0,
            os.waitstatus_to_exitcode(status))


def floor_run(argv, env):
    """Runs a floor that times itself; its CPU ms."""
    done = subprocess.run(argv, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s: %s" % (" ".join(argv), done.stderr.strip()))
    return float(done.stdout.split()[0])


def empty_host_store(work, reg_tool, env):
    """A store of the host alone: no users, no user directories."""
    store = os.path.join(work, "empty.db")
    if os.path.exists(store):
        return store
    text = "\n".join([
        "REGEDIT4", "",
        "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Global]",
        '"HostName"="%s"' % HOST, "",
        "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\%s]"
        % HOST,
        '"FtpTopDirectory"="%s"' % os.path.join(work, "top"),
        '"FtpFlags"=dword:00820000', ""])
    subprocess.run([reg_tool, "import", "-"], input=text + "\n", text=True,
                   check=True, env=dict(env, DOVRELIN_REGISTRY=store))
    subprocess.run(["sqlite3", store, "PRAGMA wal_checkpoint(TRUNCATE)"],
                   check=True, stdout=subprocess.DEVNULL)
    return store


def floors(args):
    dovrelin = program(args.new, "dovrelin")
    reg_tool = program(args.new, "dovrelin-reg")
    floor = program(args.new, "sqlite_floor")
    sizes = [int(x) for x in args.sizes.split(",") if x]
    print("build: %s\nfloors: %s\n%d runs each, medians; CPU ms (user + "
          "system). Bulk floors time their own transactions, everything "
          "else is whole processes." % (dovrelin, floor, args.runs))
    for users in sizes:
        work = os.path.join(args.work, "floors-%d" % users)
        os.makedirs(work, exist_ok=True)
        env = dict(os.environ, DOVRELIN_REGISTRY=os.path.join(work,
                                                              "registry.db"))
        store = make_store(work, users, reg_tool, env)
        empty = empty_host_store(work, reg_tool, env)
        run_db = os.path.join(work, "run.db")
        floor_db = os.path.join(work, "floor.db")
        run_env = dict(env, DOVRELIN_REGISTRY=run_db)

        records = os.path.join(work, "records.txt")
        with open(records, "w") as f:
            for i in range(users):
                f.write("user%07d,Pw%d!x,\"Bench, User %d\",%d,%d000000\n" %
                        (i, i, i, i % 1000, i % 100000))
        listing = os.path.join(work, "listing.txt")
        copy_store(store, run_db)
        with open(listing, "w") as out:  # its status counts the users
            subprocess.run([dovrelin, "-list", "-h", HOST], env=run_env,
                           stdout=out)

        def bulk(make_input, argv, floor_argv):
            def build(rss_file=None):
                copy_store(make_input, run_db)
                cmd = [dovrelin] + argv[0]
                if rss_file:  # GNU time's child: its own memory alone
                    cmd = ["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd
                cpu, status = run_measured(cmd, run_env, stdin=argv[1])
                if status != 0:
                    sys.exit("%s: exit status %d" % (" ".join(cmd), status))
                return cpu

            def floor_of():
                copy_store(make_input, floor_db)
                return floor_run([floor] + floor_argv, env)
            return build, floor_of

        user = USERS_PATH + "\\u0000042"
        single_db = os.path.join(work, "single.db")
        single_env = dict(env, DOVRELIN_REGISTRY=single_db)
        floor_single = os.path.join(work, "floor-single.db")

        def single(argv, floor_argv, undo=None):
            def build(rss_file=None):
                cpu, status = run_measured([dovrelin] + argv, single_env)
                if status < 0:
                    sys.exit("%s killed by signal %d" % (argv, -status))
                if undo:
                    run_measured([dovrelin] + undo, single_env)
                return cpu

            def floor_of():
                cpu, status = run_measured([floor] + floor_argv, env)
                if status != 0:
                    sys.exit("floor %s failed" % floor_argv)
                return cpu
            return build, floor_of

        copy_store(store, single_db)
        copy_store(store, floor_single)
        cases = [
            ("-all on every user", 5) + bulk(
                store, (["-all", HOST, "+active"], None),
                ["update", floor_db, run_db, USERS_PATH]),
            ("stream of %d adds" % users, 2) + bulk(
                empty, ([], records), ["insert", floor_db, run_db, "1000"]),
            ("listing restored", 2) + bulk(
                empty, (["-f", listing], None),
                ["insert", floor_db, run_db, "1000"]),
            ("show one", None) + single(
                ["-list", "u0000042", "-h", HOST],
                ["read", floor_single, user]),
            ("list all", None) + single(
                ["-list", "-h", HOST],
                ["read", floor_single, USERS_PATH, "children"]),
            ("add one", None) + single(
                ["-add", "benchadd", "-p", "pw", "-h", HOST],
                ["write", floor_single, USERS_PATH, "benchadd"],
                ["-kill", "benchadd", "-h", HOST]),
            ("modify one", None) + single(
                ["-mod", "u0000042", "-x", "7", "-h", HOST],
                ["write", floor_single, USERS_PATH, "u0000042"]),
        ]
        print("\n%d users" % users)
        print("%-22s %10s %10s %8s %7s %10s" %
              ("case", "build ms", "floor ms", "ratio", "target", "max RSS"))
        for name, target, build, floor_of in cases:
            if args.only and args.only not in name:
                continue
            ours, theirs = [], []
            for run in range(args.runs + 1):
                cpu = build()
                f = floor_of()
                if run == 0:
                    continue  # the warm-up
                ours.append(cpu)
                theirs.append(f)
            rss = ""
            if target:  # one more run, untimed, for the memory
                rss_file = os.path.join(work, "rss.txt")
                build(rss_file)
                rss = "%d KB" % int(open(rss_file).read().split()[-1])
            a, b = statistics.median(ours), statistics.median(theirs)
            ratio = a / b if b else float("inf")
            verdict = ""
            if target:
                verdict = "%4.0fx %s" % (target,
                                         "ok" if ratio <= target else "OVER")
            print("%-22s %10.2f %10.2f %8.2f %7s %10s" %
                  (name, a, b, ratio, verdict, rss))
    print("\npure-pw (pure-ftpd), 1,000 users, as the issue states it "
          "(measured on the issue writer's machine, not here):")
    for name, ms in PURE_PW_MS:
        print("  %-20s %8.2f ms" % (name, ms))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--base")
    ap.add_argument("--new", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--users", type=int, default=100000)
    ap.add_argument("--work", default="/tmp/dovrelin-compare")
    ap.add_argument("--only", default="")
    ap.add_argument("--floors", action="store_true")
    ap.add_argument("--sizes", default="1000,10000,100000")
    args = ap.parse_args()

    if args.floors:
        floors(args)
        return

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
