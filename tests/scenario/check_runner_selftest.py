#!/usr/bin/env python3
"""Checks that the scenario runner sees failures, as the build runs it.

    check_runner_selftest.py --label linux|windows32|windows64 CASES
                             -- RUNNER COMMAND...

Runs RUNNER COMMAND (the scenario runner on CASES, started exactly as the
build's scenario tests start it) and passes only when the runner fails with
exactly the failures the case names promise: a case named "fails
everywhere: ..." or "fails on LABEL[ LABEL...]: ..." must fail where LABEL
is this build's, every other case must pass, and the runner must exit with
status 1. A runner whose status is lost on the way (a Linux program started
under Wine answers 0 at once), one that never runs the programs, or one
that reads another platform's or bitness's sections fails this check.
"""

import argparse
import re
import subprocess
import sys

CASE_LINE = re.compile(r'^=== (.*)$')
FAILS = re.compile(r'^fails (everywhere|on ([a-z0-9 ]+)):')
FAIL_LINE = re.compile(r'^FAIL [^:]+:\d+: (.*)$')
SUMMARY = re.compile(r'^(\d+) passed, (\d+) failed, (\d+) skipped ')
TIMEOUT = 600  # seconds for the whole run


def expected_failures(path, label):
    names, failing = [], set()
    with open(path, encoding='utf-8') as f:
        for line in f:
            match = CASE_LINE.match(line.rstrip('\n'))
            if not match:
                continue
            name = match.group(1).strip()
            names.append(name)
            fails = FAILS.match(name)
            if fails and (fails.group(1) == 'everywhere' or
                          label in fails.group(2).split()):
                failing.add(name)
    return names, failing


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--label', required=True,
                        choices=('linux', 'windows32', 'windows64'))
    parser.add_argument('cases')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ['--'] else args.command
    if not command:
        parser.error('no runner command after --')

    names, want_failed = expected_failures(args.cases, args.label)
    done = subprocess.run(command, capture_output=True, text=True,
                          timeout=TIMEOUT)
    output = done.stdout + done.stderr
    failed = {m.group(1) for m in map(FAIL_LINE.match, output.splitlines())
              if m}
    summary = [m for m in map(SUMMARY.match, output.splitlines()) if m]

    problems = []
    if done.returncode != 1:
        problems.append('the runner exited with status %d, expected 1' %
                        done.returncode)
    for name in sorted(want_failed - failed):
        problems.append('passed, expected to fail: %s' % name)
    for name in sorted(failed - want_failed):
        problems.append('failed, expected to pass: %s' % name)
    want_summary = (len(names) - len(want_failed), len(want_failed), 0)
    if not summary or tuple(int(g) for g in summary[-1].groups()) != \
            want_summary:
        problems.append('no summary line "%d passed, %d failed, %d skipped"'
                        % want_summary)
    if problems:
        print('runner self-test (%s) FAILED:' % args.label)
        for problem in problems:
            print('  ' + problem)
        print('runner output:')
        print(''.join('    ' + line + '\n' for line in output.splitlines()))
        return 1
    print('runner self-test (%s): %d cases, the %d deliberate failures seen' %
          (args.label, len(names), len(want_failed)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
