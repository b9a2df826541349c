#!/usr/bin/env python3
"""Checks the application manifest embedded in Windows programs.

    check_manifest.py --objdump OBJDUMP --windres WINDRES PROGRAM.exe...

Reads each program's files only (never runs them, so it serves the 32-bit
build as well): windres lists the program's resources, which must hold
exactly one manifest, resource 1 of type 24 (RT_MANIFEST); objdump dumps the
resource section, in which the manifest's text must be found whole. The
manifest must request the execution level asInvoker without UI access and
name the supported Windows versions.
"""

import argparse
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ASM_V3 = '{urn:schemas-microsoft-com:asm.v3}'
COMPAT = '{urn:schemas-microsoft-com:compatibility.v1}'

SUPPORTED_OS = {
    '{e2011457-1546-43c5-a5fe-008deee3d3f0}': 'Windows Vista',
    '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}': 'Windows 7',
    '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}': 'Windows 8',
    '{1f676c76-80e1-4239-95bb-83d0f6d0da78}': 'Windows 8.1',
    '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}': 'Windows 10 and 11',
}


def run(command):
    done = subprocess.run(command, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError('%s failed: %s' %
                           (' '.join(command), done.stderr.decode(errors='replace')))
    return done.stdout.decode('latin-1')


def manifest_resources(windres, program):
    """(name, type) of every manifest resource windres finds."""
    text = run([windres, '--input-format=coff', '--output-format=rc',
                '-i', program])
    found = []
    for line in text.splitlines():
        m = re.match(r'\s*(\S+)\s+(24|MANIFEST)\b', line)
        if m:
            found.append(m.group(1))
    return found


def resource_bytes(objdump, program):
    """The bytes of the resource section, from objdump's hex dump."""
    text = run([objdump, '-s', '-j', '.rsrc', program])
    data = bytearray()
    for line in text.splitlines():
        m = re.match(r'\s[0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})', line + ' ')
        if m:
            for group in m.group(1).split():
                data += bytes.fromhex(group)
    return bytes(data)


def check(program, objdump, windres):
    problems = []
    names = manifest_resources(windres, program)
    if names != ['1']:
        problems.append('manifest resources %r, expected exactly resource 1'
                        % names)
    data = resource_bytes(objdump, program)
    start = data.find(b'<?xml')
    end = data.find(b'</assembly>', start)
    if start < 0 or end < 0:
        return problems + ['no manifest text in the resource section']
    root = ET.fromstring(data[start:end + len(b'</assembly>')])
    levels = root.findall('.//%srequestedExecutionLevel' % ASM_V3)
    if len(levels) != 1:
        problems.append('%d requestedExecutionLevel elements' % len(levels))
    else:
        if levels[0].get('level') != 'asInvoker':
            problems.append('execution level %r' % levels[0].get('level'))
        if levels[0].get('uiAccess', 'false') != 'false':
            problems.append('uiAccess %r' % levels[0].get('uiAccess'))
    ids = {e.get('Id') for e in root.findall('.//%ssupportedOS' % COMPAT)}
    for guid, name in SUPPORTED_OS.items():
        if guid not in ids:
            problems.append('%s not among the supported systems' % name)
    for guid in sorted(ids - set(SUPPORTED_OS)):
        problems.append('unknown supportedOS %s' % guid)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--objdump', required=True)
    parser.add_argument('--windres', required=True)
    parser.add_argument('programs', nargs='+')
    args = parser.parse_args()
    failed = False
    for program in args.programs:
        try:
            problems = check(program, args.objdump, args.windres)
        except RuntimeError as error:  # no resources at all, for one
            problems = [str(error).strip()]
        for problem in problems:
            print('%s: %s' % (program, problem))
        if problems:
            failed = True
        else:
            print('%s: manifest asInvoker, %d supported systems' %
                  (program, len(SUPPORTED_OS)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
