#!/usr/bin/env python3
"""Runs the example commands of the documents and compares their output.

    check_examples.py --bin-dir DIR [--keep] DOCUMENT...

DOCUMENT is a Markdown file (a fenced block) or an mdoc manual page (a
.Bd -literal block). An example is marked by a comment just before its
block, "example: ..." (README.md in this folder has the whole convention):

    <!-- example: fixture=docs/examples/host.reg -->      Markdown
    .\\" example: fixture=docs/examples/host.reg           mdoc

Its block holds "$ command" lines, each followed by the exact output of
the command (standard output and standard error as one pipe receives
them). A marker "example: not run: REASON" names a block that is not run
and why. Every block holding a line that begins with "$ ", "dovrelin " or
"dovrelin-reg " needs a marker; other blocks (diagrams, file texts) are
counted as not examples.

Each example gets a fresh temporary directory T that stands for the
machine's root: the store is T/var/lib/dovrelin/registry.db
(DOVRELIN_REGISTRY), home and working directory T/root, the examples of
docs/examples in T/usr/share/doc/dovrelin/examples. Paths beginning with
one of ROOTED_PREFIXES, in commands, fixtures and copied files, are taken
below T, and T is taken out of the output again. The machine is named
MACHINE_NAME. The fixture is imported with "dovrelin-reg import -".

Prints one line per example run or not run, and a summary; exits 1 when
any example fails or a block of commands is unmarked.
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))

COMMAND_TIMEOUT = 60  # seconds for one example command

# The machine every example runs on: its name (the default host where the
# registry names none) and no domain.
MACHINE_NAME = 'vm'
MACHINE_REG = (
    'REGEDIT4\n\n'
    '[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\n'
    '"Hostname"="%s"\n'
    '"Domain"=""\n' % MACHINE_NAME)

# Paths of the documents that lie below the example's root directory T.
# A prefix is a whole path or the folders at the start of one ("/srv/ftp",
# never "/srvx"), after a space, a quote or the start of a line.
ROOTED_PREFIXES = ('/srv', '/var/lib/dovrelin', '/usr/share/doc/dovrelin', '/root')
ROOTED_PATH = re.compile(r'(?<![\w.~/-])(?=(?:%s)(?![\w.-]))'
                         % '|'.join(re.escape(p) for p in ROOTED_PREFIXES))

# The user library a fixture's external-library host names: the build's.
AUTH_LIBRARY = 'libdovrelin-auth-sqlite.so.0'
EXT_AUTH_DLL = re.compile(r'^"FtpExtAuthDLL"=".*"$', re.MULTILINE | re.IGNORECASE)
TOP_DIRECTORY = re.compile(r'^"FtpTopDirectory"="(.*)"$', re.MULTILINE | re.IGNORECASE)

# Settings of the environment that the example commands keep.
SANITIZER_SETTINGS = ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS')

# The markers.
MD_MARKER = re.compile(r'^\s*<!--\s*example:(.*?)-->\s*$')
MD_FENCE = re.compile(r'^(\s*)(```+)\s*(\S*)\s*$')
MAN_MARKER = re.compile(r'^\.\\"\s*example:(.*)$')
NOT_RUN = re.compile(r'^\s*not run:\s*(\S.*?)\s*$')
COMMAND_LINE = re.compile(r'^(\$ |dovrelin |dovrelin-reg )')

# The roff escapes the literal blocks of the manual pages use; any other
# is an error, so that no command is read wrongly.
ROFF_ESCAPES = {'\\e': '\\', '\\(dq': '"', '\\(aq': "'", '\\&': '',
                '\\-': '-', '\\(ti': '~', '\\(ha': '^', '\\(ga': '`'}
ROFF_ESCAPE = re.compile(r'\\(\([a-z]{2}|.)')


def located(path, line):
    """FILE:LINE, the file named from the source tree."""
    return '%s:%d' % (os.path.relpath(path, SOURCE_DIR), line)


class DocumentError(Exception):
    """A document whose examples do not follow the convention."""


class Example:
    """One marked block: where it is, its marker and its lines."""

    def __init__(self, document, line, marker, lines):
        self.document = document
        self.line = line  # of the block's opening line, counted from 1
        self.where = located(document, line)
        self.attributes = {}
        self.not_run = None
        self.lines = lines
        if marker is None:
            return
        reason = NOT_RUN.match(marker)
        if reason:
            self.not_run = reason.group(1)
            return
        for word in marker.split():
            name, equals, value = word.partition('=')
            if not equals or name not in ('fixture', 'files', 'status'):
                raise DocumentError('%s: unknown marker word "%s"' % (self.where, word))
            self.attributes[name] = value
        if 'fixture' not in self.attributes:
            raise DocumentError('%s: the marker names no fixture'
                                ' (fixture=none for an empty registry)' % self.where)

    def commands(self):
        """[(command, expected output)] of the block's "$ " lines."""
        result = []
        lines = list(self.lines)
        if not lines or not lines[0].startswith('$ '):
            raise DocumentError('%s: an example begins with a "$ " line' % self.where)
        while lines:
            command = lines.pop(0)[2:]
            while command.endswith('\\') and lines:
                command += '\n' + lines.pop(0)
            output = []
            while lines and not lines[0].startswith('$ '):
                output.append(lines.pop(0))
            result.append((command, ''.join(line + '\n' for line in output)))
        return result


def markdown_blocks(path):
    """Yields (line, marker or None, lines) for each fenced block."""
    with open(path, encoding='utf-8') as f:
        text = f.read().split('\n')
    marker = None
    i = 0
    while i < len(text):
        m = MD_MARKER.match(text[i])
        if m:
            marker = m.group(1).strip()
            i += 1
            continue
        fence = MD_FENCE.match(text[i])
        if not fence:
            if text[i].strip():
                marker = None
            i += 1
            continue
        indent, ticks, info = fence.groups()
        start = i + 1
        i += 1
        lines = []
        while i < len(text) and text[i].strip() != ticks:
            line = text[i]
            lines.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        i += 1
        if marker is not None and not marker.startswith('not run') and info != 'console':
            raise DocumentError('%s: an example block is "```console"' % located(path, start))
        yield start, marker, lines
        marker = None


def roff_text(line, where):
    """The text a literal line of a manual page shows."""
    def replace(m):
        escape = m.group(0)
        if escape not in ROFF_ESCAPES:
            raise DocumentError('%s: the escape %s is not known to this checker' % (where, escape))
        return ROFF_ESCAPES[escape]
    return ROFF_ESCAPE.sub(replace, line)


def manual_blocks(path):
    """Yields (line, marker or None, lines) for each .Bd -literal block."""
    with open(path, encoding='utf-8') as f:
        text = f.read().split('\n')
    marker = None
    i = 0
    while i < len(text):
        m = MAN_MARKER.match(text[i])
        if m:
            marker = m.group(1).strip()
            i += 1
            continue
        where = located(path, i + 1)
        if text[i].startswith('.Dl ') and COMMAND_LINE.match(roff_text(text[i][4:], where)):
            raise DocumentError('%s: a command in a .Dl line: write it as a marked'
                                ' .Bd -literal block' % where)
        if not text[i].startswith('.Bd') or '-literal' not in text[i].split():
            if not text[i].startswith('.\\"'):
                marker = None
            i += 1
            continue
        start = i + 1
        i += 1
        lines = []
        while i < len(text) and not text[i].startswith('.Ed'):
            if text[i].startswith('.'):
                raise DocumentError('%s: a request inside a literal block' % located(path, i + 1))
            lines.append(roff_text(text[i], located(path, i + 1)))
            i += 1
        i += 1
        yield start, marker, lines
        marker = None


def rooted(text, root):
    """text with the paths of ROOTED_PREFIXES taken below root."""
    return ROOTED_PATH.sub(root, text)


def prepared_reg(path, root, bin_dir):
    """A .reg file of the source tree as an example's machine holds it."""
    with open(os.path.join(SOURCE_DIR, path), encoding='utf-8') as f:
        text = rooted(f.read(), root)
    return EXT_AUTH_DLL.sub('"FtpExtAuthDLL"="%s"' % os.path.join(bin_dir, AUTH_LIBRARY), text)


def make_machine(root, bin_dir, example):
    """T: the store with the machine and the fixture, the examples, home."""
    programs = os.path.join(root, 'bin')
    home = os.path.join(root, 'root')
    store_dir = os.path.join(root, 'var', 'lib', 'dovrelin')
    examples = os.path.join(root, 'usr', 'share', 'doc', 'dovrelin', 'examples')
    for folder in (programs, home, store_dir, examples):
        os.makedirs(folder)
    os.symlink(os.path.join(bin_dir, 'cli', 'dovrelin'), os.path.join(programs, 'dovrelin'))
    os.symlink(os.path.join(bin_dir, 'tools', 'dovrelin-reg'),
               os.path.join(programs, 'dovrelin-reg'))
    for name in sorted(os.listdir(os.path.join(SOURCE_DIR, 'docs', 'examples'))):
        # The examples of this platform; the Windows ones (examples/windows/)
        # name Windows paths and are not run here.
        if not name.endswith('.reg'):
            continue
        with open(os.path.join(examples, name), 'w', encoding='utf-8') as f:
            f.write(prepared_reg(os.path.join('docs', 'examples', name), root, bin_dir))
    env = {
        'PATH': programs + os.pathsep + '/usr/bin:/bin',
        'HOME': home,
        'LC_ALL': 'C.UTF-8',
        'DOVRELIN_REGISTRY': os.path.join(store_dir, 'registry.db'),
    }
    # A sanitizer build's settings (scripts/test.sh) hold for the examples.
    env.update({name: value for name, value in os.environ.items()
                if name in SANITIZER_SETTINGS})
    fixture = MACHINE_REG
    for name in example.attributes['fixture'].split(','):
        if name != 'none':
            fixture += '\n' + prepared_reg(name, root, bin_dir).split('\n', 1)[1]
    for top in TOP_DIRECTORY.findall(fixture):
        os.makedirs(os.path.join(top, 'users'), exist_ok=True)
    imported = subprocess.run([os.path.join(programs, 'dovrelin-reg'), 'import', '-'],
                              input=fixture.encode(), env=env, capture_output=True)
    if imported.returncode != 0:
        raise DocumentError('%s: the fixture does not import: %s'
                            % (example.where, imported.stderr.decode(errors='replace').strip()))
    for entry in filter(None, example.attributes.get('files', '').split(',')):
        name, _, place = entry.partition(':')
        target = os.path.join(home, place or os.path.basename(name))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if name.endswith('.reg'):
            with open(target, 'w', encoding='utf-8') as f:
                f.write(prepared_reg(name, root, bin_dir))
        else:
            shutil.copyfile(os.path.join(SOURCE_DIR, name), target)
    return env, home


def run_example(example, bin_dir, keep):
    """A list of failure texts; empty when the example shows the truth."""
    commands = example.commands()
    statuses = [0] * len(commands)
    if 'status' in example.attributes:
        statuses = [int(s) for s in example.attributes['status'].split(',')]
        if len(statuses) != len(commands):
            raise DocumentError('%s: status= gives %d statuses for %d commands'
                                % (example.where, len(statuses), len(commands)))
    root = tempfile.mkdtemp(prefix='dovrelin-example-')
    failures = []
    try:
        env, home = make_machine(root, bin_dir, example)
        for (command, expected), status in zip(commands, statuses):
            run = subprocess.run(['bash', '-c', rooted(command, root)], cwd=home, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=COMMAND_TIMEOUT)
            output = run.stdout.decode('utf-8', errors='backslashreplace').replace(root, '')
            if output != expected:
                diff = difflib.unified_diff(expected.splitlines(True), output.splitlines(True),
                                            'the document', 'the program')
                failures.append('$ %s\n  shows other output:\n%s'
                                % (command, ''.join('    ' + line for line in diff).rstrip()))
            if run.returncode != status:
                failures.append('$ %s\n  exits with %d, not %d'
                                % (command, run.returncode, status))
    finally:
        if keep:
            print('  kept %s' % root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--bin-dir', required=True)
    parser.add_argument('--keep', action='store_true', help='keep the temporary directories')
    parser.add_argument('documents', nargs='+')
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)

    ran, failed, not_run, not_examples, errors = 0, 0, [], 0, []
    for document in args.documents:
        blocks = manual_blocks if document.endswith(('.8', '.1', '.5')) else markdown_blocks
        try:
            for line, marker, lines in blocks(document):
                example = Example(document, line, marker, lines)
                if marker is None:
                    if any(COMMAND_LINE.match(l) for l in lines):
                        errors.append('%s: a block of commands without an "example:" marker'
                                      % example.where)
                    else:
                        not_examples += 1
                    continue
                if example.not_run is not None:
                    not_run.append((example.where, example.not_run))
                    print('not run  %s: %s' % (example.where, example.not_run))
                    continue
                failures = run_example(example, bin_dir, args.keep)
                ran += 1
                if failures:
                    failed += 1
                    print('FAILED   %s\n  %s' % (example.where, '\n  '.join(failures)))
                else:
                    print('ok       %s' % example.where)
        except DocumentError as e:
            errors.append('%s (the rest of this document is not checked)' % e)
    for error in errors:
        print('ERROR    %s' % error)
    print('%d examples ran, %d failed; %d not run (reasons above); %d errors;'
          ' blocks that are not examples: %d'
          % (ran, failed, len(not_run), len(errors), not_examples))
    return 1 if failed or errors else 0


if __name__ == '__main__':
    sys.exit(main())
