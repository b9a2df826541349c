#!/usr/bin/env python3
"""Checks that check_examples.py finds exactly the faults it must find.

    check_examples_selftest.py --bin-dir DIR

Runs the checker on tests/docs/selftest/examples.md and examples.8, whose
blocks pass, fail (an output changed by one character, a command that
fails, a wrong status), are not run, or break the convention, and
compares the checker's verdict on each block, its summary line and its
exit status with EXPECTED.
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SELFTEST = os.path.join(HERE, 'selftest')
DOCUMENTS = [os.path.join(SELFTEST, 'examples.md'), os.path.join(SELFTEST, 'examples.8')]

# The checker's verdict per block, in the order it prints them.
EXPECTED = [
    'ok       tests/docs/selftest/examples.md:9',
    'FAILED   tests/docs/selftest/examples.md:17',
    'FAILED   tests/docs/selftest/examples.md:25',
    'FAILED   tests/docs/selftest/examples.md:32',
    'ok       tests/docs/selftest/examples.md:41',
    'not run  tests/docs/selftest/examples.md:59: a reason the checker prints',
    'ok       tests/docs/selftest/examples.8:11',
    'FAILED   tests/docs/selftest/examples.8:19',
    'ERROR    tests/docs/selftest/examples.md:52: a block of commands without an'
    ' "example:" marker',
    'ERROR    tests/docs/selftest/examples.8:25: a command in a .Dl line: write it as a'
    ' marked .Bd -literal block (the rest of this document is not checked)',
    '7 examples ran, 4 failed; 1 not run (reasons above); 2 errors;'
    ' blocks that are not examples: 1',
]
VERDICT = re.compile(r'^(ok|FAILED|not run|ERROR) |^\d+ examples ran')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--bin-dir', required=True)
    args = parser.parse_args()
    run = subprocess.run([sys.executable, os.path.join(HERE, 'check_examples.py'),
                          '--bin-dir', args.bin_dir] + DOCUMENTS,
                         capture_output=True, text=True)
    verdicts = [line for line in run.stdout.splitlines() if VERDICT.match(line)]
    ok = True
    if verdicts != EXPECTED:
        print('the checker gave other verdicts:')
        for line in verdicts:
            print('  ' + line)
        print('expected:')
        for line in EXPECTED:
            print('  ' + line)
        ok = False
    if run.returncode != 1:
        print('the checker exited with %d, not 1' % run.returncode)
        ok = False
    if not ok:
        print(run.stdout + run.stderr)
        return 1
    print('the checker found the %d faults of the self-test documents' % 6)
    return 0


if __name__ == '__main__':
    sys.exit(main())
