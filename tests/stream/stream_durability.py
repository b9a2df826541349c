#!/usr/bin/env python3
"""What a command stream's result lines promise, on the Linux store.

    stream_durability.py --bin-dir DIR [--kills N] [--seed N]

kills     A command file of adds and modifies runs N times (default 60), each
          on a fresh store, and is killed with SIGKILL at a random point:
          after a random number of its result lines has been read, or after
          a random short delay from its start. Afterwards every "OK" line
          that was printed is in the store, every stored user holds the
          values of exactly one of its lines (never half of an add or a
          modify), and every user directory belongs to a stored user.
terminal  Standard input from a pseudo-terminal: each line is stored and
          answered before the next line is written; another process sees the
          change as soon as the answer is there.
pipe      Standard input and output are pipes, as when another program
          drives the stream: it writes one line, reads its answer, and only
          then writes the next. Every answer (of an add, a modify, a refused
          line, a listing) arrives while the stream waits for its next line,
          and its change is stored by then.

Standard output of the killed runs is a pseudo-terminal too, so each result
line reaches the test as soon as the program prints it. No assertion depends
on timing; the delays only choose where the kills land.
"""

import argparse
import errno
import os
import pty
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HOST = 'kill.test'
ADDS = 1500
LINE_TIMEOUT = 60  # seconds to wait for one answer before giving up


def find_program(bin_dir, name):
    for sub in ('', 'cli', 'tools', 'bin'):
        path = os.path.join(bin_dir, sub, name)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    sys.exit('stream_durability: %s not found in %s' % (name, bin_dir))


def commands():
    """Adds of k0000.., each followed 40 lines later by a modify of the user
    added 40 lines before. Values tell which line stored them."""
    lines = []
    for i in range(ADDS):
        lines.append('k%04d,pw%d,Added %d,%d,%d\n' % (i, i, i, i % 1000, i * 7))
        if i >= 40 and i % 3 == 0:
            j = i - 40
            lines.append('-mod k%04d -n Changed%d -x 1 -s %d\n' % (j, j, j + 5))
    return ''.join(lines)


def expected_values(user):
    i = int(user[1:])
    return {('Added %d' % i, i % 1000, i * 7), ('Changed%d' % i, 1, i + 5)}


LISTING = re.compile(r'^-h (\S+) -u (\S+) -n "([^"]*)" -x (-?\d+) -s (\d+) ')


def stored_users(program, env):
    result = subprocess.run([program, '-list', '-h', HOST], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=LINE_TIMEOUT)
    users = {}
    for line in result.stdout.decode().splitlines():
        m = LISTING.match(line)
        assert m, 'unexpected listing line %r' % line
        users[m.group(2)] = (m.group(3), int(m.group(4)), int(m.group(5)))
    return users


def fresh_store(work, pristine):
    store = os.path.join(work, 'run.db')
    for suffix in ('', '-wal', '-shm'):
        if os.path.exists(store + suffix):
            os.remove(store + suffix)
    for suffix in ('', '-wal'):
        if os.path.exists(pristine + suffix):
            shutil.copyfile(pristine + suffix, store + suffix)
    os.chmod(store, 0o600)
    users = os.path.join(work, 'users')
    shutil.rmtree(users, ignore_errors=True)
    os.mkdir(users)
    return store


def read_available(fd, into, wait):
    """Appends what `fd` has within `wait` seconds; False at its end."""
    ready, _, _ = select.select([fd], [], [], wait)
    if not ready:
        return True
    try:
        data = os.read(fd, 65536)
    except OSError as e:
        if e.errno == errno.EIO:  # the other side of the terminal is gone
            return False
        raise
    if not data:
        return False
    into.extend(data)
    return True


def run_killed(program, env, path, rng):
    """Runs the file and kills it at a random point; returns its output."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([program, '-f', path], env=env, stdin=subprocess.DEVNULL,
                            stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    out = bytearray()
    if rng.random() < 0.2:
        time.sleep(rng.uniform(0, 0.3))
    else:
        wanted = rng.randint(1, 40)
        deadline = time.monotonic() + LINE_TIMEOUT
        while out.count(b'\n') < wanted and time.monotonic() < deadline:
            if not read_available(master, out, 0.05) or proc.poll() is not None:
                break
        time.sleep(rng.uniform(0, 0.02))
    proc.kill()
    proc.wait()
    while read_available(master, out, 0.2):
        pass
    os.close(master)
    return out.decode().replace('\r\n', '\n')


def check_kill_points(program, pristine, work, kills, rng):
    path = os.path.join(work, 'commands.txt')
    with open(path, 'w') as f:
        f.write(commands())
    ok_added = re.compile(r'^OK: user (\S+) added in %s$' % re.escape(HOST))
    ok_modified = re.compile(r'^OK: user (\S+) modified in %s$' % re.escape(HOST))
    answered = 0
    for k in range(kills):
        store = fresh_store(work, pristine)
        env = dict(os.environ, DOVRELIN_REGISTRY=store)
        out = run_killed(program, env, path, rng)
        users = stored_users(program, env)
        # Only whole lines were printed; a last piece without its line end
        # may be cut.
        lines = out.split('\n')[:-1]
        for line in lines:
            if line.startswith('current host is'):
                continue
            m = ok_added.match(line)
            if m:
                assert m.group(1) in users, \
                    'kill %d: %r printed, user not stored' % (k, line)
                continue
            m = ok_modified.match(line)
            if m:
                user = m.group(1)
                i = int(user[1:])
                assert users.get(user, (None,))[0] == 'Changed%d' % i, \
                    'kill %d: %r printed, change not stored: %r' % (
                        k, line, users.get(user))
                continue
            raise AssertionError('kill %d: unexpected line %r' % (k, line))
        answered += len(lines)
        for user, values in users.items():
            assert values in expected_values(user), \
                'kill %d: %s holds %r, half of a line' % (k, user, values)
        for name in os.listdir(os.path.join(work, 'users')):
            assert name in users, \
                'kill %d: directory of %s, which is not stored' % (k, name)
    print('kills: %d runs killed, %d result lines checked' % (kills, answered))


def check_terminal(program, pristine, work):
    store = fresh_store(work, pristine)
    env = dict(os.environ, DOVRELIN_REGISTRY=store)
    master, slave = pty.openpty()
    proc = subprocess.Popen([program], env=env, stdin=slave,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    os.close(slave)
    out = bytearray()
    fd = proc.stdout.fileno()

    def await_line(text):
        deadline = time.monotonic() + LINE_TIMEOUT
        while text.encode() + b'\n' not in out:
            assert time.monotonic() < deadline, \
                'no answer %r before the next line; got %r' % (text, bytes(out))
            assert read_available(fd, out, 0.1), 'output ended: %r' % bytes(out)

    await_line('INF: current host is %s' % HOST)
    for i in range(3):
        name = 't%d' % i
        os.write(master, ('%s,pw,Typed %d\n' % (name, i)).encode())
        await_line('OK: user %s added in %s' % (name, HOST))
        # Stored as soon as answered: another process sees it now.
        assert name in stored_users(program, env), name
    os.write(master, b'quit\n')
    proc.wait(timeout=LINE_TIMEOUT)
    os.close(master)
    print('terminal: each line answered and stored before the next')


def check_pipe(program, pristine, work):
    store = fresh_store(work, pristine)
    env = dict(os.environ, DOVRELIN_REGISTRY=store)
    proc = subprocess.Popen([program], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = bytearray()
    fd = proc.stdout.fileno()

    def exchange(line, answer):
        os.write(proc.stdin.fileno(), line.encode())
        deadline = time.monotonic() + LINE_TIMEOUT
        while answer.encode() + b'\n' not in out:
            assert time.monotonic() < deadline, \
                'no answer %r to %r; got %r' % (answer, line, bytes(out))
            assert read_available(fd, out, 0.1), 'output ended: %r' % bytes(out)

    try:
        exchange('-h %s\n' % HOST, 'INF: current host is %s' % HOST)
        for i in range(3):
            name = 'p%d' % i
            exchange('%s,pw,Piped %d\n' % (name, i),
                     'OK: user %s added in %s' % (name, HOST))
            assert name in stored_users(program, env), name
        exchange('-mod p1 -x 7\n', 'OK: user p1 modified in %s' % HOST)
        assert stored_users(program, env)['p1'][1] == 7
        exchange('-mod nobody -x 7\n',
                 'ERR: user nobody does not exist in %s' % HOST)
        exchange('-l p1\n', '-h %s -u p1 -n "Piped 1" -x 7 -s 0 +chgpass +active'
                 % HOST)
    finally:
        proc.stdin.close()
        proc.wait(timeout=LINE_TIMEOUT)
    print('pipe: each line answered and stored before the next was sent')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin-dir', required=True)
    parser.add_argument('--kills', type=int, default=60)
    parser.add_argument('--seed', type=int)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print('seed %d' % seed)
    rng = random.Random(seed)
    program = find_program(args.bin_dir, 'dovrelin')
    reg_tool = find_program(args.bin_dir, 'dovrelin-reg')

    work = tempfile.mkdtemp(prefix='dovrelin-durability-')
    try:
        pristine = os.path.join(work, 'pristine.db')
        users = os.path.join(work, 'users')
        fixture = os.path.join(work, 'fixture.reg')
        with open(fixture, 'w') as f:
            f.write('REGEDIT4\n\n'
                    '[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Global]\n'
                    '"HostName"="%s"\n\n'
                    '[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\%s]\n'
                    '"FtpFlags"=dword:00020000\n'
                    '"FtpTopDirectory"="%s"\n' % (HOST, HOST, users))
        env = dict(os.environ, DOVRELIN_REGISTRY=pristine)
        subprocess.run([reg_tool, 'import', fixture], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        check_terminal(program, pristine, work)
        check_pipe(program, pristine, work)
        check_kill_points(program, pristine, work, args.kills, rng)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
