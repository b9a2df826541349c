#!/usr/bin/env python3
"""Checks the version resource of Windows programs and DLLs.

    check_version_resource.py --windres WINDRES --version X.Y.Z \\
        [--description FILE=DESCRIPTION]... FILE...

Reads each file only (never runs it, so it serves the 32-bit build as
well): windres turns the file's resources back into resource script text,
which must hold exactly one VERSIONINFO whose numeric file and product
versions are X,Y,Z,0, whose file type says program (.exe) or DLL (.dll),
and whose string table (US English, Unicode, named in the translation
list) gives FileVersion and ProductVersion X.Y.Z, ProductName "Dovrelin",
the file's own name as OriginalFilename, DESCRIPTION as FileDescription,
a CompanyName, and the licence's identifier in LegalCopyright. The build
gives the descriptions it put in; a FILE without one fails.
"""

import argparse
import os
import re
import subprocess
import sys

STRING_BLOCK = '040904b0'
FILE_TYPES = {'.exe': 0x1, '.dll': 0x2}   # VFT_APP, VFT_DLL


def resource_script(windres, path):
    done = subprocess.run([windres, '--input-format=coff',
                           '--output-format=rc', '-i', path],
                          capture_output=True)
    if done.returncode != 0:
        raise RuntimeError('windres failed: %s'
                           % done.stderr.decode(errors='replace').strip())
    return done.stdout.decode('utf-8', errors='replace')


def check(path, description, version, windres):
    text = resource_script(windres, path)
    blocks = re.findall(r'^\S+ VERSIONINFO\n(.*?)^END$', text,
                        re.MULTILINE | re.DOTALL)
    if len(blocks) != 1:
        return ['%d version resources, expected 1' % len(blocks)]
    block = blocks[0]
    problems = []
    numbers = ', '.join(version.split('.') + ['0'])
    for field in ('FILEVERSION', 'PRODUCTVERSION'):
        m = re.search(r'^\s*%s (.*)$' % field, block, re.MULTILINE)
        got = m.group(1).strip() if m else None
        if got != numbers:
            problems.append('%s %r, expected %r' % (field, got, numbers))
    m = re.search(r'^\s*FILETYPE (\S+)$', block, re.MULTILINE)
    expected_type = FILE_TYPES.get(os.path.splitext(path)[1].lower())
    if m is None or int(m.group(1), 0) != expected_type:
        problems.append('FILETYPE %s, expected %s'
                        % (m.group(1) if m else None, hex(expected_type or 0)))
    strings = re.search(r'BLOCK "%s"\s*BEGIN(.*?)END' % STRING_BLOCK,
                        block, re.DOTALL)
    if strings is None:
        return problems + ['no string table %s' % STRING_BLOCK]
    values = dict(re.findall(r'VALUE "([^"]+)", "((?:[^"]|"")*)"',
                             strings.group(1)))
    expected = {
        'FileVersion': version,
        'ProductVersion': version,
        'ProductName': 'Dovrelin',
        'OriginalFilename': os.path.basename(path),
        'FileDescription': description,
    }
    for name, want in expected.items():
        if values.get(name) != want:
            problems.append('%s %r, expected %r' % (name, values.get(name), want))
    if not values.get('CompanyName'):
        problems.append('no CompanyName')
    if 'Apache-2.0' not in values.get('LegalCopyright', ''):
        problems.append('LegalCopyright %r names no licence'
                        % values.get('LegalCopyright'))
    if not re.search(r'VALUE "Translation", 0x409, 1200\b', block):
        problems.append('the translation list does not name %s' % STRING_BLOCK)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--windres', required=True)
    parser.add_argument('--version', required=True)
    parser.add_argument('--description', action='append', default=[],
                        metavar='FILE=DESCRIPTION')
    parser.add_argument('files', nargs='+', metavar='FILE')
    args = parser.parse_args()
    descriptions = dict(item.partition('=')[::2] for item in args.description)
    failed = False
    for path in args.files:
        description = descriptions.get(path)
        if description is None:
            problems = ['the build made no version resource for it']
        else:
            try:
                problems = check(path, description, args.version, args.windres)
            except RuntimeError as error:  # no resources at all, for one
                problems = [str(error)]
        for problem in problems:
            print('%s: %s' % (path, problem))
        failed = failed or bool(problems)
        if not problems:
            print('%s: version %s, "%s"' % (path, args.version, description))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
