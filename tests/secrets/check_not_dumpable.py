#!/usr/bin/env python3
"""Checks that dovrelin and dovrelin-reg leave no core dump and are not
dumpable while they run, and that a password given as an argument is gone
from the process's command line once it has been read (Linux).

    check_not_dumpable.py --bin-dir DIR

Each program is given a FIFO as its command file or .reg file: opening it
for writing returns only once the program has opened it for reading, that
is after its start-up, so the process is looked at in a known state without
any timing. The programs start with a core size limit as high as allowed.

Whether a process is dumpable shows in the owner of its /proc/PID/status
file: its own user while it is dumpable, root once it is not. Run as
root, the programs are started as the user nobody so that the two differ.
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile

PASSWORD = 'Wm7-secret-Qx'
NOBODY = 65534

# The user the programs run as.
CHILD_UID = NOBODY if os.geteuid() == 0 else os.getuid()


def start_child():
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


def core_limit(pid):
    with open('/proc/%d/limits' % pid) as f:
        for line in f:
            if line.startswith('Max core file size'):
                return line.split()[4:6]
    return None


def look_at(program, args, fifo, feed, env, problems):
    process = subprocess.Popen([program] + args, env=env,
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=start_child)
    name = os.path.basename(program)
    with open(fifo, 'wb') as writer:  # returns once the program reads it
        owner = os.stat('/proc/%d/status' % process.pid).st_uid
        limit = core_limit(process.pid)
        with open('/proc/%d/cmdline' % process.pid, 'rb') as f:
            cmdline = f.read()
        writer.write(feed)
    out, err = process.communicate(timeout=60)
    if owner != 0:
        problems.append('%s: dumpable (/proc/PID/status is owned by %d, not root)' %
                        (name, owner))
    if limit != ['0', '0']:
        problems.append('%s: core size limit %s, expected 0 0' % (name, limit))
    if PASSWORD.encode() in cmdline:
        problems.append('%s: the password is still in /proc/PID/cmdline' %
                        name)
    if process.returncode != 0:
        problems.append('%s: exit status %d: %s' %
                        (name, process.returncode, err.decode('replace')))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin-dir', required=True)
    args = parser.parse_args()
    dovrelin = os.path.join(args.bin_dir, 'cli', 'dovrelin')
    reg = os.path.join(args.bin_dir, 'tools', 'dovrelin-reg')
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        if CHILD_UID == 0:
            print('cannot tell: the programs would run as root')
            return 1
        env = {k: v for k, v in os.environ.items()
               if not k.startswith('DOVRELIN_')}
        env['DOVRELIN_REGISTRY'] = os.path.join(tmp, 'registry.db')
        os.chmod(tmp, 0o777)
        fifo = os.path.join(tmp, 'commands')
        os.mkfifo(fifo, 0o666)
        look_at(reg, ['import', fifo], fifo,
                b'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix'
                b'\\Domains\\main.test]\n"FtpFlags"=dword:00800000\n',
                env, problems)
        look_at(dovrelin, ['-p', PASSWORD, '-f', fifo], fifo,
                b'-h main.test\n-add anna -p ' + PASSWORD.encode() + b'\n',
                env, problems)
    for problem in problems:
        print(problem)
    print('%s' % ('FAILED' if problems else 'passed'))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
