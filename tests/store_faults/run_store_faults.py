#!/usr/bin/env python3
"""Runs dovrelin (Linux) against registry stores that cannot be used.

    run_store_faults.py --bin-dir DIR

Each case makes a faulty store file from a good one, runs one command on it
and checks that standard error holds exactly the one line that names the
fault ("dovrelin: registry: FILE: REASON"), that standard output and the
exit status are what the program gives when the store answers nothing (or
refuses the write), and that the file and its log are left as they were,
byte for byte. A store that can be read but not written (read-only media)
lists as any store does, with nothing on standard error.

Run as root, the cases about permissions run the program as the user
"nobody" (root reads and writes every file). The cases of a read-only file
system run the program in a mount namespace of its own, on a read-only bind
mount of the case's directory; where no namespace can be made (not root)
they are skipped, and counted as such.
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

BIN_DIR = None  # the build's directory, set by main()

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
        self.read_only_mount = None  # run on a read-only bind mount here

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
            data = f.read()
        log = b''  # an empty log is none: SQLite makes one when it opens
        if os.path.exists(self.path + '-wal'):
            with open(self.path + '-wal', 'rb') as f:
                log = f.read()
        return ('file', data, log)

    def program_path(self):
        """The store's path as the program sees it."""
        if self.read_only_mount:
            return os.path.join(self.read_only_mount, 'registry.db')
        return self.path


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


def read_only_media(store):
    """A store that no one can write, with no log (as on a CD)."""
    store.copy_good()
    os.chmod(store.path, 0o444)
    os.chmod(store.dir, 0o555)
    store.as_other_user()


def read_only_media_with_log(store):
    """The same with a log beside the file, which cannot be read whole."""
    store.copy_good()
    env = dict(os.environ, DOVRELIN_REGISTRY=store.path)
    subprocess.run([os.path.join(BIN_DIR, 'cli', 'dovrelin'), '-add',
                    'bob', '-p', 'pw', '-h', 'sales'], env=env, check=True,
                   capture_output=True)
    os.remove(store.path + '-shm')
    if os.path.getsize(store.path + '-wal') == 0:
        raise RuntimeError('the add left no log')
    os.chmod(store.path, 0o444)
    os.chmod(store.path + '-wal', 0o444)
    os.chmod(store.dir, 0o555)
    store.as_other_user()


def read_only_file_system(store):
    store.copy_good()
    store.read_only_mount = os.path.join(os.path.dirname(store.dir), 'ro')
    os.mkdir(store.read_only_mount)


def foreign_log(store):
    """A backup copied over the file while the store's log stayed."""
    store.copy_good()
    env = dict(os.environ, DOVRELIN_REGISTRY=store.path)
    backup = os.path.join(os.path.dirname(store.dir), 'backup.db')
    subprocess.run([os.path.join(BIN_DIR, 'tools', 'dovrelin-reg'), 'backup',
                    backup], env=env, check=True, capture_output=True)
    subprocess.run([os.path.join(BIN_DIR, 'cli', 'dovrelin'), '-add',
                    'bob', '-p', 'pw', '-h', 'sales'], env=env, check=True,
                   capture_output=True)
    shutil.copyfile(backup, store.path)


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
    ('read-only media: list', read_only_media, LIST, LIST_ALICE, 1, None),
    ('read-only media: add', read_only_media, ADD, NOT_SAVED, 0,
     'attempt to write a readonly database (permission denied)'),
    ('read-only media with a log: list', read_only_media_with_log, LIST, '',
     0, 'cannot read the store\'s log {path}-wal without creating '
     '{path}-shm: permission denied'),
    ('read-only file system: list', read_only_file_system, LIST, LIST_ALICE,
     1, None),
    ('read-only file system: add', read_only_file_system, ADD, NOT_SAVED, 0,
     'attempt to write a readonly database (read-only file system)'),
    ('a log that is not the file\'s: list', foreign_log, LIST, '', 0,
     'the log {path}-wal does not belong to this store file: the file is not '
     'in WAL mode, so the log was not written on it (a copy put in place '
     'while the log stayed?); it is not applied'),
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


# Runs the program (the arguments after the two directories) on a
# read-only bind mount of the first directory at the second, in a mount
# namespace of its own: nothing stays mounted.
READ_ONLY_MOUNT = ('mount --bind "$1" "$2" && mount -o remount,ro,bind "$2" '
                   '&& shift 2 && exec "$@"')


def read_only_mounts_work(top):
    """Whether a read-only bind mount can be made here (root only)."""
    src = os.path.join(top, 'probe-src')
    dst = os.path.join(top, 'probe-dst')
    os.mkdir(src)
    os.mkdir(dst)
    try:
        done = subprocess.run(
            ['unshare', '-m', 'sh', '-c', READ_ONLY_MOUNT, 'sh', src, dst,
             'sh', '-c', 'touch "$0/x" 2>/dev/null; test ! -e "$0/x"', dst],
            capture_output=True, timeout=60)
        return done.returncode == 0 and not os.path.exists(
            os.path.join(src, 'x'))
    except (OSError, subprocess.SubprocessError):
        return False


def run_case(bin_dir, root, good, case):
    name, fault, args, stdout, status, reason = case
    store = Store(root, good)
    fault(store)
    before = store.snapshot() if os.path.exists(store.path) else None
    path = store.program_path()
    env = {k: v for k, v in os.environ.items() if not k.startswith('DOVRELIN_')}
    env['DOVRELIN_REGISTRY'] = path
    env['HOME'] = store.dir
    extra = {}
    if store.user:
        extra = dict(user=store.user[0], group=store.user[1], extra_groups=[])
    command = [os.path.join(bin_dir, 'cli', 'dovrelin')] + args
    if store.read_only_mount:
        command = (['unshare', '-m', 'sh', '-c', READ_ONLY_MOUNT, 'sh',
                    store.dir, store.read_only_mount] + command)
    try:
        done = subprocess.run(command, capture_output=True, env=env,
                              cwd=store.dir, timeout=120, **extra)
    finally:
        if store.holder:
            store.holder.communicate('')
    problems = []
    want_err = ''
    if reason is not None:
        want_err = 'dovrelin: registry: %s: %s\n' % (
            path, reason.format(path=path))
    if done.stderr.decode(errors='replace') != want_err:
        problems.append('stderr %r, expected %r' % (done.stderr, want_err))
    if done.stdout.decode(errors='replace') != stdout:
        problems.append('stdout %r, expected %r' % (done.stdout, stdout))
    if done.returncode != status:
        problems.append('exit status %d, expected %d' %
                        (done.returncode, status))
    if before is not None and store.snapshot() != before:
        problems.append('the store file or its log changed')
    if os.path.isdir(store.dir):
        os.chmod(store.dir, 0o755)  # for the clean-up
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--bin-dir', required=True)
    parser.add_argument('--filter', default='')
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    global BIN_DIR
    BIN_DIR = bin_dir
    failed = passed = skipped = 0
    started = time.time()
    top = tempfile.mkdtemp(prefix='dovrelin-store-faults-')
    os.chmod(top, 0o755)
    try:
        good = make_good_store(bin_dir, top)
        mounts = read_only_mounts_work(top)
        for number, case in enumerate(CASES):
            if args.filter not in case[0]:
                continue
            if case[1] is read_only_file_system and not mounts:
                print('SKIP %s: no read-only bind mount can be made here '
                      '(not root?)' % case[0])
                skipped += 1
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
    print('%d passed, %d failed, %d skipped (%.1f s)' %
          (passed, failed, skipped, time.time() - started))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
