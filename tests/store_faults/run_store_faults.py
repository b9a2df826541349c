#!/usr/bin/env python3
"""Runs dovrelin (Linux) against registry stores that cannot be used.

    run_store_faults.py --bin-dir DIR

Each case makes a faulty store file from a good one, runs one command on it
and checks that standard error holds exactly the one line that names the
fault ("dovrelin: registry: FILE: REASON"), that standard output and the
exit status are what the program gives when the store answers nothing (or
refuses the write), and that the file is left as it was, byte for byte.

Run as root, the cases about permissions run the program as the user
"nobody" (root reads and writes every file).
"""

import argparse
import os
import pwd
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

FIXTURE = (
    'REGEDIT4\n\n'
    '[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\sales]\n'
    '"FtpFlags"=dword:00000000\n\n'
    '[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\sales\\Users\\alice]\n'
    '"FullName"="Alice"\n')

ADD = ['-add', 'newbie', '-p', 'pw', '-h', 'sales']
LIST = ['-list']
LIST_ALICE = '-h sales -u alice -n "Alice" -x 0 -s 0 +chgpass +active\n'
NO_HOST = 'ERR: host sales does not exist\n'
NOT_SAVED = 'ERR: failed to save user newbie on sales\n'


class Store:
    """The case's directory and store file."""

    def __init__(self, root, good):
        self.dir = os.path.join(root, 'store')
        os.mkdir(self.dir)
        os.chmod(self.dir, 0o755)
        self.path = os.path.join(self.dir, 'registry.db')
        self.good = good
        self.user = None  # run the program as this user (uid, gid)
        self.holder = None  # a process holding the write lock

    def copy_good(self):
        shutil.copyfile(self.good, self.path)

    def as_other_user(self):
        """Permissions bind root only as another user."""
        if os.geteuid() == 0:
            nobody = pwd.getpwnam('nobody')
            self.user = (nobody.pw_uid, nobody.pw_gid)

    def snapshot(self):
        if os.path.isdir(self.path):
            return ('directory', sorted(os.listdir(self.path)))
        with open(self.path, 'rb') as f:
            return ('file', f.read())


# --- the faults ------------------------------------------------------------

def unreadable(store):
    store.copy_good()
    os.chmod(store.path, 0o000)
    store.as_other_user()


def read_only(store):
    store.copy_good()
    os.chmod(store.path, 0o444)
    store.as_other_user()
    if store.user:
        # The directory stays writable: only the file refuses writes.
        os.chown(store.dir, *store.user)


def directory(store):
    os.mkdir(store.path)


def not_a_database(store):
    with open(store.path, 'w') as f:
        f.write('HostName=sales\n')


def truncated(store):
    with open(store.good, 'rb') as f:
        data = f.read()
    with open(store.path, 'wb') as f:
        f.write(data[:len(data) // 2 + 100])


def other_program(store):
    db = sqlite3.connect(store.path)
    db.execute('CREATE TABLE keys(parent, uname, id, data)')
    db.execute("INSERT INTO keys VALUES(0, 'SOFTWARE', 1, x'0000')")
    db.commit()
    db.close()


LOCK_HOLDER = '''
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute('BEGIN IMMEDIATE')
print('locked', flush=True)
sys.stdin.read()
'''


def locked(store):
    store.copy_good()
    store.holder = subprocess.Popen(
        [sys.executable, '-c', LOCK_HOLDER, store.path],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if store.holder.stdout.readline().strip() != 'locked':
        raise RuntimeError('the lock holder did not start')


# name, fault, arguments, standard output, exit status, reason
CASES = [
    ('unreadable: list', unreadable, LIST, '', 0, 'permission denied'),
    ('unreadable: add', unreadable, ADD, NO_HOST, 0, 'permission denied'),
    ('read-only: add', read_only, ADD, NOT_SAVED, 0,
     'attempt to write a readonly database'),
    ('directory: list', directory, LIST, '', 0, 'is a directory'),
    ('directory: add', directory, ADD, NO_HOST, 0, 'is a directory'),
    ('not a database: list', not_a_database, LIST, '', 0,
     'file is not a database'),
    ('not a database: add', not_a_database, ADD, NO_HOST, 0,
     'file is not a database'),
    ('truncated: list', truncated, LIST, '', 0,
     'database disk image is malformed'),
    ('another program\'s SQLite file: list', other_program, LIST, '', 0,
     'not a Dovrelin registry store'),
    ('another program\'s SQLite file: add', other_program, ADD, NO_HOST, 0,
     'not a Dovrelin registry store'),
    ('locked by a writer: add', locked, ADD, NOT_SAVED, 0,
     'database is locked'),
]


def make_good_store(bin_dir, root):
    path = os.path.join(root, 'good.db')
    env = dict(os.environ, DOVRELIN_REGISTRY=path)
    done = subprocess.run([os.path.join(bin_dir, 'tools', 'dovrelin-reg'),
                           'import', '-'], input=FIXTURE.encode(),
                          capture_output=True, env=env)
    if done.returncode != 0:
        sys.exit('fixture import failed: %s' % done.stderr.decode())
    # The store is its file and its log (good.db-wal), which outlives the
    # import; the cases copy and compare one file, so the log is copied into
    # the file first.
    db = sqlite3.connect(path)
    db.execute('PRAGMA wal_checkpoint(TRUNCATE)')
    db.close()
    # The good store lists alice, and says nothing on standard error.
    done = subprocess.run([os.path.join(bin_dir, 'cli', 'dovrelin')] + LIST,
                          capture_output=True, env=env)
    if (done.stdout.decode(), done.stderr, done.returncode) != (
            LIST_ALICE, b'', 1):
        sys.exit('the good store does not list as expected: %r %r %d' %
                 (done.stdout, done.stderr, done.returncode))
    os.chmod(path, 0o644)
    return path


def run_case(bin_dir, root, good, case):
    name, fault, args, stdout, status, reason = case
    store = Store(root, good)
    fault(store)
    before = store.snapshot() if os.path.exists(store.path) else None
    env = {k: v for k, v in os.environ.items() if not k.startswith('DOVRELIN_')}
    env['DOVRELIN_REGISTRY'] = store.path
    env['HOME'] = store.dir
    extra = {}
    if store.user:
        extra = dict(user=store.user[0], group=store.user[1], extra_groups=[])
    try:
        done = subprocess.run([os.path.join(bin_dir, 'cli', 'dovrelin')] + args,
                              capture_output=True, env=env, cwd=store.dir,
                              timeout=120, **extra)
    finally:
        if store.holder:
            store.holder.communicate('')
    problems = []
    want_err = 'dovrelin: registry: %s: %s\n' % (store.path, reason)
    if done.stderr.decode(errors='replace') != want_err:
        problems.append('stderr %r, expected %r' % (done.stderr, want_err))
    if done.stdout.decode(errors='replace') != stdout:
        problems.append('stdout %r, expected %r' % (done.stdout, stdout))
    if done.returncode != status:
        problems.append('exit status %d, expected %d' %
                        (done.returncode, status))
    if before is not None and store.snapshot() != before:
        problems.append('the store file changed')
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--bin-dir', required=True)
    parser.add_argument('--filter', default='')
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    failed = passed = 0
    started = time.time()
    top = tempfile.mkdtemp(prefix='dovrelin-store-faults-')
    os.chmod(top, 0o755)
    try:
        good = make_good_store(bin_dir, top)
        for number, case in enumerate(CASES):
            if args.filter not in case[0]:
                continue
            root = os.path.join(top, str(number))
            os.mkdir(root)
            os.chmod(root, 0o755)
            problems = run_case(bin_dir, root, good, case)
            if problems:
                failed += 1
                print('FAIL %s\n%s' % (case[0], ''.join(
                    '    %s\n' % p for p in problems)))
            else:
                passed += 1
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print('%d passed, %d failed (%.1f s)' %
          (passed, failed, time.time() - started))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
