#!/usr/bin/env python3
"""Two processes that change one user at once, on the Linux store.

    concurrent_writers.py --bin-dir DIR

This test plays the other process: it holds the store's write lock while
dovrelin starts a change, waits until dovrelin waits for that lock, then
commits its own change of the same user and lets go. A dovrelin that read
the user before it asked for the lock writes back what it read over the
other change; one that reads under the lock sees it. Each case checks that
both changes hold:

mod   `-mod target +hostadm` while the other adds +sysadm and resets the
      password: both flags and the new password stay.
add   `-add newbie` while the other adds newbie: dovrelin answers "already
      exists" and the other's user stays as it was made.
all   `-all cc.test +hostadm` while the other changes target as in mod.

The order is set by the lock and by dovrelin's state (asleep in its wait
for the lock, as /proc shows it), never by a delay.
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

TIMEOUT = 60  # seconds for each wait; the waits never depend on it to pass
USERS = 'HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\%s\\Users'

# System calls a process sleeps in while it waits for a lock.
SLEEP_CALLS = {'x86_64': {'35', '230'}, 'aarch64': {'101', '115'},
               'i686': {'162', '265'}}


def find_program(bin_dir, name):
    for sub in ('', 'cli', 'tools', 'bin'):
        path = os.path.join(bin_dir, sub, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    sys.exit('concurrent_writers: %s not found in %s' % (name, bin_dir))


def user_value(name, password, flags):
    return ('"FullName"="%s"\n"Password"="%s"\n"FtpFlags"=dword:%08x\n'
            '"FtpMaxFiles"=dword:00000000\n"FtpMaxSpace"="0"\n'
            % (name, password, flags))


def fixture():
    """cc.test, where dovrelin works, with target; model.test holds the rows
    the other process copies in (its target and its newbie)."""
    text = ['REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Global]\n'
            '"HostName"="cc.test"\n']
    for host in ('cc.test', 'model.test'):
        text.append('\n[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\%s]\n'
                    '"FtpFlags"=dword:00800000\n' % host)
    text.append('\n[%s\\target]\n' % (USERS % 'cc.test'))
    text.append(user_value('target', 'AAold', 0))
    text.append('\n[%s\\target]\n' % (USERS % 'model.test'))
    text.append(user_value('target', 'BBnew', 0x200))
    text.append('\n[%s\\newbie]\n' % (USERS % 'model.test'))
    text.append(user_value('Other Newbie', 'CCother', 0))
    return ''.join(text)


def user_row(db, host, user):
    """(parent, uname, data) of a user's key row."""
    row = db.execute(
        'SELECT u.parent, u.uname, u.data FROM keys u '
        'JOIN keys l ON u.parent = l.id JOIN keys h ON l.parent = h.id '
        'WHERE u.uname = ? AND l.uname = ? AND h.uname = ?',
        (user.upper().encode(), b'USERS', host.upper().encode())).fetchone()
    assert row, 'no row for %s on %s' % (user, host)
    return row


def waits_for_lock(pid):
    """True once the process sleeps, as SQLite does while it waits for a
    lock another connection holds."""
    try:
        with open('/proc/%d/wchan' % pid) as f:
            if 'nanosleep' in f.read():
                return True
        with open('/proc/%d/syscall' % pid) as f:
            call = f.read().split(' ')[0]
    except OSError:
        return False
    return call in SLEEP_CALLS.get(os.uname().machine, set())


def run_against_other(program, env, store, args, other):
    """Runs dovrelin with `args` while this process holds the write lock;
    once dovrelin waits for it, `other(db)` makes the other change, which is
    committed. Returns dovrelin's standard output."""
    db = sqlite3.connect(store, isolation_level=None, timeout=TIMEOUT)
    try:
        db.execute('BEGIN IMMEDIATE')
        proc = subprocess.Popen([program] + args, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + TIMEOUT
            while not waits_for_lock(proc.pid):
                assert proc.poll() is None, \
                    'dovrelin %s ended without waiting for the lock: %r' % (
                        args, proc.communicate())
                assert time.monotonic() < deadline, \
                    'dovrelin %s never waited for the lock' % args
                time.sleep(0.01)
            other(db)
            db.execute('COMMIT')
            out, err = proc.communicate(timeout=TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    finally:
        db.close()
    assert not err, 'dovrelin %s wrote %r' % (args, err)
    return out.decode()


def copy_user(db, into_host, user):
    """The other change: `user` of cc.test gets the values of model.test's."""
    _, _, data = user_row(db, 'model.test', user)
    parent, uname, _ = user_row(db, into_host, user)
    db.execute('UPDATE keys SET data = ? WHERE parent = ? AND uname = ?',
               (data, parent, uname))


def add_newbie(db):
    """The other change: an add of newbie to cc.test."""
    _, _, data = user_row(db, 'model.test', 'newbie')
    parent, _, _ = user_row(db, 'cc.test', 'target')
    key_id = db.execute("UPDATE meta SET value = value + 1 "
                        "WHERE name = 'next_id' RETURNING value").fetchone()[0]
    db.execute('INSERT INTO keys(parent, uname, id, data) VALUES(?, ?, ?, ?)',
               (parent, b'NEWBIE', key_id, data))


def exported(reg_tool, env, user):
    result = subprocess.run([reg_tool, 'export', USERS % 'cc.test' + '\\' + user],
                            env=env, stdout=subprocess.PIPE, check=True,
                            timeout=TIMEOUT)
    return result.stdout.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin-dir', required=True)
    args = parser.parse_args()
    program = find_program(args.bin_dir, 'dovrelin')
    reg_tool = find_program(args.bin_dir, 'dovrelin-reg')

    work = tempfile.mkdtemp(prefix='dovrelin-writers-')
    failures = 0
    try:
        reg = os.path.join(work, 'fixture.reg')
        with open(reg, 'w') as f:
            f.write(fixture())
        pristine = os.path.join(work, 'pristine.db')
        subprocess.run([reg_tool, 'import', reg], check=True,
                       env=dict(os.environ, DOVRELIN_REGISTRY=pristine),
                       stdout=subprocess.DEVNULL, timeout=TIMEOUT)
        cases = [
            ('mod', ['-mod', 'target', '+hostadm'],
             lambda db: copy_user(db, 'cc.test', 'target'),
             'OK: user target modified in cc.test\n', 'target',
             ['"Password"="BBnew"', '"FtpFlags"=dword:00000300']),
            ('add', ['-add', 'newbie', '-p', 'Mine1pw', '-n', 'Mine'],
             add_newbie,
             'ERR: user newbie already exists on cc.test\n', 'newbie',
             ['"FullName"="Other Newbie"', '"Password"="CCother"']),
            ('all', ['-all', 'cc.test', '+hostadm'],
             lambda db: copy_user(db, 'cc.test', 'target'),
             'user: target modified in: cc.test\n', 'target',
             ['"Password"="BBnew"', '"FtpFlags"=dword:00000300']),
        ]
        for name, dovrelin_args, other, answer, user, held in cases:
            store = os.path.join(work, name + '.db')
            for suffix in ('', '-wal'):
                if os.path.exists(pristine + suffix):
                    shutil.copyfile(pristine + suffix, store + suffix)
            env = dict(os.environ, DOVRELIN_REGISTRY=store)
            out = run_against_other(program, env, store, dovrelin_args, other)
            stored = exported(reg_tool, env, user)
            problems = []
            if out != answer:
                problems.append('answered %r, not %r' % (out, answer))
            problems += ['lost %s' % v for v in held if v not in stored]
            if problems:
                failures += 1
                print('FAILED %s: %s\n%s' % (name, '; '.join(problems), stored))
            else:
                print('%s: both changes hold' % name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
