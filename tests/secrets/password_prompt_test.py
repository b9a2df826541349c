#!/usr/bin/env python3
"""Checks --password-stdin on a terminal (Linux): the prompt is written on
standard error, the typed password is not echoed, the echo is back when the
program ends, and the password read is the one stored (a second add with
--strict and a password too long for its stored form is refused, which only
the line typed on the terminal can cause).

    password_prompt_test.py --bin-dir DIR

The program runs on a pseudo-terminal (pty.fork) with standard output sent
to a file, so that what the terminal shows is standard error and the echo.
"""

import argparse
import os
import pty
import select
import subprocess
import sys
import tempfile
import termios

HOST_REG = r'''Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Orvane\Kestrix\Global]
"HostName"="sales"

[HKEY_LOCAL_MACHINE\Software\Orvane\Kestrix\Domains\sales]
"FtpFlags"=dword:00820000
'''
PROMPT = b'Password: '
HANG_GUARD = 20  # seconds: only so that a broken build cannot hang the suite


def find(bin_dir, name):
    for sub in ('', 'cli', 'tools'):
        path = os.path.join(bin_dir, sub, name)
        if os.path.isfile(path):
            return path
    sys.exit('password_prompt_test: %s not found in %s' % (name, bin_dir))


def read_until(fd, wanted, seen):
    while wanted not in seen:
        ready, _, _ = select.select([fd], [], [], HANG_GUARD)
        if not ready:
            raise AssertionError('no %r on the terminal; it showed %r'
                                 % (wanted, seen))
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            chunk = b''
        if not chunk:
            raise AssertionError('the terminal closed; it showed %r' % seen)
        seen += chunk
    return seen


def read_rest(fd, seen):
    while True:
        ready, _, _ = select.select([fd], [], [], HANG_GUARD)
        if not ready:
            raise AssertionError('the program did not end')
        try:
            chunk = os.read(fd, 1024)
        except OSError:  # EIO: the program has ended
            return seen
        if not chunk:
            return seen
        seen += chunk


def run_on_terminal(program, args, env, typed, out_path):
    """Runs program on a pty; returns (what the terminal showed, status,
    whether the terminal echoed again once it ended, its stdout)."""
    pid, fd = pty.fork()
    if pid == 0:
        out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(out, 1)
        os.execve(program, [program] + args, env)
    shown = read_until(fd, PROMPT, b'')
    os.write(fd, typed + b'\n')
    shown = read_rest(fd, shown)
    _, status = os.waitpid(pid, 0)
    echo_back = True
    try:
        echo_back = bool(termios.tcgetattr(fd)[3] & termios.ECHO)
    except termios.error:
        pass  # the terminal is gone with its program: nothing left to echo
    os.close(fd)
    with open(out_path, 'rb') as f:
        stdout = f.read()
    return shown, os.waitstatus_to_exitcode(status), echo_back, stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin-dir', required=True)
    options = parser.parse_args()
    dovrelin = find(options.bin_dir, 'dovrelin')
    reg_tool = find(options.bin_dir, 'dovrelin-reg')
    problems = []
    with tempfile.TemporaryDirectory(prefix='dovrelin-prompt-') as tmp:
        env = dict(os.environ)
        env['DOVRELIN_REGISTRY'] = os.path.join(tmp, 'registry.db')
        subprocess.run([reg_tool, 'import', '-'], input=HOST_REG.encode(),
                       env=env, check=True, stdout=subprocess.DEVNULL)
        out_path = os.path.join(tmp, 'stdout')

        shown, status, echo_back, stdout = run_on_terminal(
            dovrelin, ['--password-stdin', '-add', 'anna'], env,
            b'Typed-Secret-7', out_path)
        if b'Typed-Secret-7' in shown:
            problems.append('the password was echoed: %r' % shown)
        if PROMPT in stdout or not shown.startswith(PROMPT):
            problems.append('the prompt is not on standard error: terminal '
                            '%r, stdout %r' % (shown, stdout))
        if stdout != b'OK: user anna added in sales\n' or status != 0:
            problems.append('the add answered %r, status %d'
                            % (stdout, status))
        if not echo_back:
            problems.append('the terminal does not echo again')

        too_long = b'x' * 30
        shown, status, _, stdout = run_on_terminal(
            dovrelin, ['--strict', '--password-stdin', '-mod', 'anna'], env,
            too_long, out_path)
        if status != 64 or stdout != b'' or b'longer than the 29' not in shown:
            problems.append('the typed password was not the one used: '
                            'status %d, terminal %r' % (status, shown))
        if too_long in shown:
            problems.append('the password was echoed: %r' % shown)
    for problem in problems:
        print('FAIL ' + problem)
    print('%d problems' % len(problems))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
