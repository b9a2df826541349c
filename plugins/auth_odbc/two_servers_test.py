#!/usr/bin/env python3
"""Two servers share one set of users through dovrelin-auth-odbc.

Each server is a registry store of its own (DOVRELIN_REGISTRY) with one host
that names the ODBC library, the same PostgreSQL database and the same
table. Real dovrelin processes add, modify, list and delete users on one
server and see the changes on the other; then 20 dovrelin processes, ten on
each server, add users at once, and every user any of them reported added
is in the table afterwards.

    two_servers_test.py --dovrelin PATH --dovrelin-reg PATH --library PATH
                        --connection TEXT --psql PATH --socket DIR

Prints "N passed, N failed" and exits non-zero on a failure.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading

WRITERS = 20
USERS_EACH = 3  # each add hashes a password: 600,000 PBKDF2 iterations
TABLE = 'farm_users'


class Farm:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.servers = {}
        for server, host in (('one', 'sales'), ('two', 'shop')):
            home = os.path.join(work, server)
            os.makedirs(os.path.join(home, 'ftp'))
            registry = os.path.join(home, 'registry.db')
            text = ('REGEDIT4\n\n'
                    '[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\%s]\n'
                    '"FtpFlags"=dword:00020020\n'
                    '"FtpTopDirectory"="%s"\n'
                    '"FtpExtAuthDLL"="%s"\n'
                    '"FtpExtAuthDSN"="%s"\n'
                    '"FtpExtAuthTable"="%s"\n') % (
                        host, reg_text(os.path.join(home, 'ftp')),
                        reg_text(args.library), reg_text(args.connection), TABLE)
            env = dict(os.environ, DOVRELIN_REGISTRY=registry)
            subprocess.run([args.dovrelin_reg, 'import', '-'], input=text.encode(),
                           env=env, check=True)
            self.servers[server] = (host, env)

    def run(self, server, *words, stdin=None):
        """Runs dovrelin on a server, on its host: (exit status, output,
        errors). With stdin, the commands of its lines (the host added to
        each)."""
        host, env = self.servers[server]
        if stdin is not None:
            stdin = ''.join('%s -h %s\n' % (line, host)
                            for line in stdin.splitlines())
            words = []
        else:
            words = list(words) + ['-h', host]
        done = subprocess.run([self.args.dovrelin] + words,
                              input=stdin.encode() if stdin else None,
                              env=env, capture_output=True)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def sql(self, query):
        done = subprocess.run([self.args.psql, '-h', self.args.socket, '-U',
                               'dovrelin', '-d', 'dovrelin', '-At', '-c', query],
                              capture_output=True, check=True)
        return done.stdout.decode().splitlines()


def reg_text(text):
    return text.replace('\\', '\\\\').replace('"', '\\"')


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, what, condition, detail=''):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print('FAILED: %s %s' % (what, detail[:300]))


def main():
    parser = argparse.ArgumentParser()
    for name in ('--dovrelin', '--dovrelin-reg', '--library', '--connection',
                 '--psql', '--socket'):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix='dovrelin-farm-') as work:
        farm = Farm(args, work)
        farm.sql('DROP TABLE IF EXISTS %s' % TABLE)

        status, out, err = farm.run('one', '-add', 'anna', '-p', 'secret', '-n',
                                    'Anna Berg', '-x', '5')
        checks.expect('add on server one', out == 'OK: user anna added in sales\n',
                      out + err)
        status, out, err = farm.run('two', '-list', 'anna')
        checks.expect('server two lists the user',
                      out.startswith('-h shop -u anna -n "Anna Berg" -x 5 '),
                      out + err)
        status, out, err = farm.run('two', '-add', 'Anna', '-p', 'other')
        checks.expect('the name is taken on server two in any case',
                      'already exists' in out, out + err)

        hash_before = farm.sql("SELECT password_hash FROM %s WHERE name_key = 'anna'" % TABLE)
        checks.expect('a PBKDF2 hash is stored',
                      len(hash_before) == 1 and hash_before[0].startswith('$pbkdf2-sha256$'),
                      str(hash_before))
        status, out, err = farm.run('two', '-mod', 'anna', '-x', '9', '-n', 'Anna Lind')
        checks.expect('modify on server two', out == 'OK: user anna modified in shop\n',
                      out + err)
        status, out, err = farm.run('one', '-list', 'anna')
        checks.expect('server one sees the change',
                      out.startswith('-h sales -u anna -n "Anna Lind" -x 9'), out + err)
        checks.expect('modify without a password keeps the hash',
                      farm.sql("SELECT password_hash FROM %s WHERE name_key = 'anna'" % TABLE)
                      == hash_before)
        status, out, err = farm.run('one', '-mod', 'anna', '-p', 'n3w pass')
        checks.expect('modify with a password', out == 'OK: user anna modified in sales\n',
                      out + err)
        hash_after = farm.sql("SELECT password_hash FROM %s WHERE name_key = 'anna'" % TABLE)
        checks.expect('a new password gets a new hash',
                      hash_after != hash_before and hash_after[0].startswith('$pbkdf2-sha256$'),
                      str(hash_after))
        status, out, err = farm.run('two', '-kill', 'anna')
        checks.expect('delete on server two', out == 'OK: user anna removed from shop\n',
                      out + err)
        status, out, err = farm.run('one', '-list', 'anna')
        checks.expect('server one no longer finds the user', 'does not exist' in out,
                      out + err)

        # Twenty writers, ten on each server, at once.
        outputs = [None] * WRITERS

        def writer(i):
            lines = ''.join('-add w%02d-%d -n "Writer %d"\n' % (i, j, i)
                            for j in range(USERS_EACH))
            outputs[i] = farm.run('one' if i % 2 == 0 else 'two', stdin=lines)

        threads = [threading.Thread(target=writer, args=(i,)) for i in range(WRITERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        reported = set()
        for i, (status, out, err) in enumerate(outputs):
            for line in out.splitlines():
                if line.startswith('OK: user ') and ' added in ' in line:
                    reported.add(line.split()[2])
            # (Standard error may name faults of the registry store that
            # ten processes share; the library itself must say nothing.)
            checks.expect('writer %d printed no error' % i,
                          'ERR' not in out and 'dovrelin-auth-odbc' not in err,
                          out + err)
        stored = set(farm.sql('SELECT name FROM %s' % TABLE))
        checks.expect('every user reported added is stored', reported <= stored,
                      str(sorted(reported - stored)))
        checks.expect('all writers added all users',
                      len(reported) == WRITERS * USERS_EACH, str(len(reported)))
        status, out, err = farm.run('one', '-list')
        listed = [line.split()[3] for line in out.splitlines()
                  if line.startswith('-h sales -u ')]
        checks.expect('a server lists them all, in name order',
                      listed == sorted(stored), out[:200] + err)
        farm.sql('DROP TABLE %s' % TABLE)

    print('%d passed, %d failed' % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
