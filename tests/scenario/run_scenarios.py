#!/usr/bin/env python3
"""Runs scenario cases (tests/scenarios/*.cases) against a built program.

    run_scenarios.py --platform linux|windows --bin-dir DIR
                     [--bitness 32|64] [--filter TEXT] [--keep] [--verbose]
                     FILE...

Each case runs dovrelin or dovrelin-reg once against a registry fixture and
checks the exact standard output, the exit status, and afterwards the
registry and the case's directories.

Case files
----------
A file holds cases. A case starts with a line "=== <name>" and has sections
that each start with a line "--- <section>"; a section's body is every line
up to the next "---" or "===" line. Lines before the first "===" are
comments, and so are the lines of a case before its first section. Blank
lines just before a "===" line or the end of the file separate cases and
belong to no section; a blank line before a "---" line is part of the body
above it.

Set-up shared by the cases of a file: a section "--- registry-base" among
the lines before the first "===" (after the comments; its body runs to the
first "===" line) holds registry text that every case of the file starts
from: it is imported before the case's own registry section, which extends
it (adds keys and values, or gives a value anew). A case that must not
start from it has the section "--- no-registry-base" (with an empty body).
No other section may stand before the first case.

Sections: registry, program (dovrelin, dovrelin-reg; on Windows also cmd,
the Wine prefix's cmd.exe, to run a batch file the case's files section
writes), args (one argument per line), stdin,
stdin-noeol, env (NAME=VALUE), stdout, stdout-noeol, stderr (dovrelin: none
when the section is missing), exit, expect-registry, expect-dirs, files
(path<TAB>content, with the escapes "\\n", "\\r", "\\t", "\\0" and
"\\\\"), platform, registry-view (32 or 64: the
fixture is imported and expect-registry read in that view, with
"dovrelin-reg --view"; on Windows HKLM\\Software\\Orvane is then cleared in
both views before and after the case). Placeholders {TMP} (the case's
temporary directory), {BIN} (the --bin-dir directory), {DOVRELIN} (the
path of the dovrelin program), {SEP} (the program's
path separator), {CR}, {VERSION} (the project's version, from
CMakeLists.txt), {SCRIPT_USAGE} (the lines --help adds, cli/script_usage.txt)
and {USAGE} (dovrelin's usage text, from its one home,
cli/usage.txt; on a line of its own it stands for all of the text's lines)
and {TMP-JSON} ({TMP} inside a JSON string: its backslashes doubled)
are replaced in every section; in registry texts the backslashes they bring
are doubled. {ANSI:text} stands for the bytes the registry holds for text
(UTF-8 in the Linux store; on Windows the ANSI code page, Wine's 1252).

Encoded input: files lines also take "\\uXXXX" (a character, even a lone
surrogate) and "\\xNN" (one raw byte); their characters are written in
UTF-8. Section files-utf16le is written as files is, its characters in
UTF-16LE (a byte-order mark is "\\uFEFF"); stdin-utf16le is standard input,
its lines joined with "\\n" and written the same way.

Where the outcome depends on the platform or on the Windows build's
bitness, stdout, stderr, exit and expect-registry have variants with a
suffix: "-linux" and "-windows" stand in for the plain section on that
platform, "-windows32" and "-windows64" for the plain and the "-windows"
section in the 32-bit or the 64-bit Windows build. The most particular
section a case has is used; its body replaces the other's whole (an empty
"stderr-windows64" expects nothing on standard error there). A case needs
a stdout section for every platform it runs on.

A store left as it was: with the section "store-unchanged" (an empty
body) the store's export ("dovrelin-reg export" of
HKLM\\Software\\Orvane) must be byte for byte the same after the run as
before it.

A dry run held against a real one: a case whose args hold "--dry-run" may
have the section "same-as-real-run" (with an empty body). The store must
then be left as it was (as store-unchanged checks); once the case's other
checks are done, the fixture is imported afresh and the case runs again
without "--dry-run", and its standard output must equal the dry run's
without the lines that show the values (those beginning with two spaces,
and the "changes" member of a JSON object), with the same exit status.

JSON output: the standard output of a case whose args hold "--json" must
also be JSON Lines that docs/dovrelin-json.schema.json accepts (checked by
json_schema.py beside this runner), whatever its stdout section says.

JSON twins: a file whose set-up holds the section "--- json-twin" (an
empty body) runs every case whose args hold "--strict" but not "--json" a
second time, as a case of its own named "<name> [--json]", with "--json"
added to its args. The twin expects the case's exit status and registry,
and the case's lines in JSON: its standard output is the schema's objects,
one for each expected line (a result object's "text" is the line; a user
object stands for a listing line, "-h ..."); its standard error holds the
expected lines in order, each failure line as a result object whose
outcome is "error" and whose "text" is the line, any other line (a reason,
the usage) as it is. Line ends and a carriage return before them are not
compared.

Platforms
---------
linux:   each case gets a fresh registry file (DOVRELIN_REGISTRY) in its own
         temporary directory; the fixture is imported with
         "dovrelin-reg import -".
windows: the bitness is --bitness, or else read from the PE header of
         dovrelin.exe (a mismatch of the two is an error). The .exe files
         run under Wine (scripts/wine-run.sh: WINEPREFIX
         default <bin-dir>/wineprefix, WINEDEBUG=-all, one persistent
         wineserver). Before each case HKLM\\Software\\Orvane is deleted with
         "dovrelin-reg delete" and the fixture imported. Standard output is
         compared with every "\\n" of the expected text turned into "\\r\\n".
         Exit statuses above 255 are read through the small helper program
         dovrelin-scenario-exec.exe of the build (Wine hands Linux only the
         low 8 bits). A start of the helper that Wine fails before the
         helper runs (it leaves no status file) is tried again, up to
         START_ATTEMPTS times; the helper itself tries again a start of the
         program that Wine fails with ERROR_INTERNAL_ERROR.
"""

import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import json_schema

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(SOURCE_DIR, 'scripts', 'wine-run.sh')

# The schema of the JSON output ("--json").
JSON_SCHEMA = os.path.join(SOURCE_DIR, 'docs', 'dovrelin-json.schema.json')
JSON_OPTION = '--json'
DRY_RUN_OPTION = '--dry-run'

ORVANE_KEY = 'HKEY_LOCAL_MACHINE\\Software\\Orvane'
PROGRAM_TIMEOUT = 300  # seconds for one program run
START_ATTEMPTS = 5  # starts of the Windows helper that Wine may fail

# Sections that have a variant per platform and bitness (see above).
VARIANT_SECTIONS = ('stdout', 'stderr', 'exit', 'expect-registry')
VARIANT_SUFFIXES = ('-linux', '-windows', '-windows32', '-windows64')

KNOWN_SECTIONS = {
    'registry', 'program', 'args', 'stdin', 'stdin-noeol', 'env',
    'stdout-noeol', 'expect-dirs', 'files', 'platform', 'registry-view',
    'no-registry-base', 'same-as-real-run', 'store-unchanged',
} | {base + suffix for base in VARIANT_SECTIONS
     for suffix in ('',) + VARIANT_SUFFIXES}

# Sections of the set-up shared by a file's cases (before the first case).
FILE_SECTIONS = {'registry-base', 'json-twin'}

# Sections of encoded input.
KNOWN_SECTIONS |= {'files-utf16le', 'stdin-utf16le'}

# The Windows command interpreter (program "cmd" of a case), as Wine finds
# it in the prefix.
WINDOWS_CMD = 'C:\\windows\\system32\\cmd.exe'

# The ANSI code page of the Windows programs under Wine.
WINDOWS_ANSI = 'cp1252'

# {ANSI:text}
ANSI_TEXT = re.compile(r'\{ANSI:([^}]*)\}')

REG_NONE, REG_SZ, REG_BINARY, REG_DWORD = 0, 1, 3, 4

# A hex list that goes on on the next line.
HEX_CONTINUED = re.compile(r'=\s*hex(\([0-9a-fA-F]+\))?:[0-9a-fA-F,\s]*\\$',
                           re.IGNORECASE)


class CaseError(Exception):
    """A case file that does not follow the format."""


# ---------------------------------------------------------------------------
# Case files

class Case:
    def __init__(self, name, path, line):
        self.name = name
        self.path = path
        self.line = line
        self.sections = {}  # name -> list of body lines (without "\n")
        self.base = []  # the file's registry-base lines this case starts from
        self.twin = False  # a JSON twin (see "JSON twins" above)

    def has(self, section):
        return section in self.sections

    def body(self, section):
        return self.sections.get(section, [])

    def fixture(self):
        """The registry text the case starts from: the file's registry-base
        (unless the case opts out), then its own registry section."""
        return self.base + self.body('registry')


def parse_case_file(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    lines = text.split('\n')
    if lines and lines[-1] == '':
        lines.pop()  # the file's final line end
    cases = []
    # The lines before the first case: comments, and the file's set-up.
    setup = Case('(file set-up)', path, 0)
    case = setup
    section = None
    body = None

    def close_section(before_case):
        if case is None or section is None:
            return
        if before_case:
            while body and body[-1] == '':
                body.pop()
        case.sections[section] = body

    for number, line in enumerate(lines, 1):
        if line.startswith('==='):
            close_section(True)
            name = line[3:].strip()
            if not name:
                raise CaseError('%s:%d: case without a name' % (path, number))
            case = Case(name, path, number)
            cases.append(case)
            section, body = None, None
        elif line.startswith('---') and case is not None:
            close_section(False)
            section = line[3:].strip()
            if case is setup and section not in FILE_SECTIONS:
                raise CaseError('%s:%d: section "%s" before the first case' %
                                (path, number, section))
            if case is not setup and section not in KNOWN_SECTIONS:
                raise CaseError('%s:%d: unknown section "%s"' %
                                (path, number, section))
            if section in case.sections:
                raise CaseError('%s:%d: section "%s" given twice' %
                                (path, number, section))
            body = []
        elif case is None or section is None:
            continue  # comments
        else:
            body.append(line)
    close_section(True)
    base = setup.body('registry-base')
    for c in cases:
        if not any(s.startswith('stdout') for s in c.sections):
            raise CaseError('%s:%d: case "%s" has no stdout' %
                            (c.path, c.line, c.name))
        if c.has('no-registry-base'):
            if any(line.strip() for line in c.body('no-registry-base')):
                raise CaseError('%s:%d: case "%s": no-registry-base takes '
                                'no body' % (c.path, c.line, c.name))
        else:
            c.base = base
    if setup.has('json-twin'):
        if any(line.strip() for line in setup.body('json-twin')):
            raise CaseError('%s: json-twin takes no body' % path)
        cases = [twin for c in cases for twin in with_json_twin(c)]
    return cases


def with_json_twin(case):
    """`case`, and its JSON twin when its args call for one."""
    args = [a.strip() for a in case.body('args')]
    if '--strict' not in args or JSON_OPTION in args:
        return [case]
    twin = Case(case.name + ' [--json]', case.path, case.line)
    twin.sections = dict(case.sections)
    twin.sections['args'] = case.body('args') + [JSON_OPTION]
    twin.base = case.base
    twin.twin = True
    return [case, twin]


def twin_lines(data, what, problems, schema):
    """The lines of `data` (bytes) with each JSON object replaced by the
    classic line it stands for: a result object by its "text", a user object
    by "-h " and its host; the objects are checked against `schema`."""
    lines = []
    text = data.decode('utf-8', 'surrogateescape')
    for number, line in enumerate(text.split('\n'), 1):
        line = line.rstrip('\r')
        if not line.startswith('{'):
            lines.append(line)
            continue
        problems += ['%s: %s' % (what, fault) for fault in
                     json_schema.check_lines(schema, (line + '\n').encode())]
        try:
            value = json.loads(line)
        except ValueError:
            lines.append(line)
            continue
        if value.get('type') == 'user':
            lines.append('-h %s' % value.get('host'))
        else:
            lines.append(value.get('text', '').rstrip('\r'))
            if what == 'stderr' and value.get('outcome') != 'error':
                problems.append('stderr: an object that is no error: ' + line)
    return lines


def classic_lines(text):
    """The lines of the expected `text`, as twin_lines gives them."""
    lines = [line.rstrip('\r') for line in text.split('\n')]
    return ['-h ' + line.split(' ')[1] if line.startswith('-h ') else line
            for line in lines]


def check_twin(case, platform, sub, out, err, problems):
    """A JSON twin's standard output and error against the case's lines."""
    schema = json_schema.load_schema(JSON_SCHEMA)
    for what, data in (('stdout', out), ('stderr', err)):
        section = variant(case, platform, what)
        if section is None and what == 'stdout':
            section = 'stdout-noeol'
        expected = sub.text(joined(case.body(section), True)) if section \
            else ''
        if what == 'stdout' and any(
                not line.startswith('{')
                for line in data.decode('utf-8', 'replace').splitlines()):
            problems.append('stdout: a line that is no JSON object')
        want = classic_lines(expected)
        got = twin_lines(data, what, problems, schema)
        if got != want:
            problems.append('%s differs from the classic lines:\n' % what +
                            indent('\n'.join(difflib.unified_diff(
                                want, got, 'expected', 'actual',
                                lineterm='', n=2))))


def variant(case, platform, base):
    """The name of the section that holds `base` for this platform and
    bitness (the most particular one the case has), or None."""
    names = [base]
    if platform.windows:
        names = ['%s-windows%d' % (base, platform.bitness),
                 base + '-windows'] + names
    else:
        names = [base + '-linux'] + names
    for name in names:
        if case.has(name):
            return name
    return None


def joined(lines, final_eol):
    text = '\n'.join(lines)
    if final_eol and lines:
        text += '\n'
    return text


# ---------------------------------------------------------------------------
# .reg text

def parse_quoted(text, pos, where):
    """Reads a quoted .reg string starting at text[pos] == '"'.
    Returns (unescaped text, index after the closing quote)."""
    assert text[pos] == '"'
    i = pos + 1
    out = []
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text) and text[i + 1] in '\\"':
            out.append(text[i + 1])
            i += 2
        elif c == '"':
            return ''.join(out), i + 1
        else:
            out.append(c)
            i += 1
    raise CaseError('%s: unterminated string' % where)


def parse_hex_list(text, where):
    text = text.strip()
    if text.endswith(','):
        text = text[:-1]
    if not text:
        return b''
    try:
        return bytes(int(part.strip(), 16) for part in text.split(','))
    except ValueError:
        raise CaseError('%s: bad hex list "%s"' % (where, text))


def parse_reg_data(text, where, encoding):
    """Parses the part after "=". Returns (type, bytes) or None for "-"."""
    text = text.strip()
    if text == '-':
        return None
    if text.startswith('"'):
        value, end = parse_quoted(text, 0, where)
        if text[end:].strip():
            raise CaseError('%s: text after the string' % where)
        return REG_SZ, value.encode(encoding, 'surrogateescape') + b'\0'
    lower = text.lower()
    if lower.startswith('dword:'):
        digits = text[6:].strip()
        if not re.fullmatch(r'[0-9a-fA-F]{1,8}', digits):
            raise CaseError('%s: bad dword "%s"' % (where, digits))
        return REG_DWORD, int(digits, 16).to_bytes(4, 'little')
    if lower.startswith('hex:'):
        return REG_BINARY, parse_hex_list(text[4:], where)
    m = re.match(r'hex\(([0-9a-fA-F]+)\):', text, re.IGNORECASE)
    if m:
        return int(m.group(1), 16), parse_hex_list(text[m.end():], where)
    raise CaseError('%s: cannot read value "%s"' % (where, text))


def parse_reg_text(text, where, encoding):
    """Parses .reg text into a list of (key, deleted, values), values being a
    list of (name, (type, bytes) or None). Value names are '' for @."""
    keys = []
    current = None
    logical = []
    pending = ''
    for raw in text.replace('\r\n', '\n').split('\n'):
        line = raw.strip()
        if pending:
            line = pending + line
            pending = ''
        if HEX_CONTINUED.search(line):
            pending = line[:-1]
            continue
        logical.append(line)
    if pending:
        logical.append(pending)
    for number, line in enumerate(logical, 1):
        here = '%s (line %d)' % (where, number)
        if not line or line.startswith(';'):
            continue
        if line in ('REGEDIT4', 'Windows Registry Editor Version 5.00'):
            continue
        if line.startswith('['):
            if not line.endswith(']'):
                raise CaseError('%s: bad key line "%s"' % (here, line))
            name = line[1:-1]
            deleted = name.startswith('-')
            if deleted:
                name = name[1:]
            current = (normalize_key(name), deleted, [])
            keys.append(current)
            continue
        if current is None:
            raise CaseError('%s: value before any key' % here)
        if line.startswith('@'):
            name, rest = '', line[1:]
        elif line.startswith('"'):
            name, end = parse_quoted(line, 0, here)
            rest = line[end:]
        else:
            raise CaseError('%s: cannot read "%s"' % (here, line))
        rest = rest.lstrip()
        if not rest.startswith('='):
            raise CaseError('%s: "=" missing in "%s"' % (here, line))
        current[2].append((name, parse_reg_data(rest[1:], here, encoding)))
    return keys


def normalize_key(name):
    name = name.strip()
    if name.upper() == 'HKLM' or name.upper().startswith('HKLM\\'):
        name = 'HKEY_LOCAL_MACHINE' + name[4:]
    return name


def describe_value(value):
    if value is None:
        return '(absent)'
    vtype, data = value
    if vtype == REG_SZ and data.endswith(b'\0') and b'\0' not in data[:-1]:
        return 'REG_SZ %r' % data[:-1].decode('latin-1')
    if vtype == REG_DWORD and len(data) == 4:
        return 'REG_DWORD 0x%08x' % int.from_bytes(data, 'little')
    return 'type %d hex:%s' % (vtype, ','.join('%02x' % b for b in data))


# ---------------------------------------------------------------------------
# Running programs

PE_MACHINES = {0x014c: 32, 0x8664: 64}  # IMAGE_FILE_MACHINE_I386, _AMD64


def pe_bitness(path):
    """32 or 64 for a Windows program, from its PE header; None when the
    file is none."""
    with open(path, 'rb') as f:
        head = f.read(4096)
    if len(head) < 0x40 or head[:2] != b'MZ':
        return None
    pe = int.from_bytes(head[0x3c:0x40], 'little')
    if pe + 6 > len(head) or head[pe:pe + 4] != b'PE\0\0':
        return None
    return PE_MACHINES.get(int.from_bytes(head[pe + 4:pe + 6], 'little'))


class Platform:
    def __init__(self, args):
        self.name = args.platform
        self.windows = args.platform == 'windows'
        self.bin_dir = os.path.abspath(args.bin_dir)
        self.encoding = 'utf-8'
        self.programs = {}
        for program in ('dovrelin', 'dovrelin-reg'):
            self.programs[program] = self.find_program(program)
        self.exec_helper = None
        self.bitness = None
        self.label = self.name
        if self.windows:
            self.wineprefix = os.path.abspath(
                args.wineprefix or os.path.join(self.bin_dir, 'wineprefix'))
            self.exec_helper = self.find_optional('dovrelin-scenario-exec')
            found = pe_bitness(self.programs['dovrelin'])
            self.bitness = args.bitness or found
            if found != self.bitness:
                sys.exit('run_scenarios: %s is a %s-bit program, not %d-bit'
                         % (self.programs['dovrelin'], found, self.bitness))
            self.label = 'windows, %d-bit' % self.bitness
            # The command interpreter of the Wine prefix, for batch files.
            self.programs['cmd'] = WINDOWS_CMD

    def exe(self, name):
        return name + '.exe' if self.windows else name

    def candidates(self, name):
        exe = self.exe(name)
        for sub in ('', 'cli', 'tools', 'tests', 'bin'):
            yield os.path.join(self.bin_dir, sub, exe)

    def find_optional(self, name):
        for path in self.candidates(name):
            if os.path.isfile(path):
                return path
        return None

    def find_program(self, name):
        path = self.find_optional(name)
        if path is None:
            sys.exit('run_scenarios: %s not found in %s (or its cli/, tools/)'
                     % (self.exe(name), self.bin_dir))
        return path

    def program_path(self, host_path):
        """The path as the program sees it."""
        if not self.windows or host_path == WINDOWS_CMD:
            return host_path
        return 'Z:' + os.path.abspath(host_path).replace('/', '\\')

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith('DOVRELIN_')}
        if self.windows:
            env['WINEPREFIX'] = self.wineprefix
            env['WINEDEBUG'] = '-all'
        return env

    def run(self, program, args, env, stdin=b'', cwd=None, status_file=None):
        """Runs a program; returns (exit status, stdout bytes, stderr bytes)."""
        path = self.programs[program]
        if not self.windows:
            command = [path] + args
        elif self.exec_helper and status_file:
            command = [WINE_RUN, self.exec_helper,
                       self.program_path(status_file),
                       self.program_path(path)] + args
        else:
            command = [WINE_RUN, path] + args
        helper = self.windows and self.exec_helper and status_file
        for attempt in range(1, START_ATTEMPTS + 1):
            if helper and os.path.lexists(status_file):
                os.remove(status_file)
            try:
                done = subprocess.run(command, input=stdin,
                                      capture_output=True, env=env, cwd=cwd,
                                      timeout=PROGRAM_TIMEOUT)
            except subprocess.TimeoutExpired:
                return None, b'', b'(timed out after %d s)' % PROGRAM_TIMEOUT
            # The helper makes its status file before it starts the
            # program: without the file, Wine never ran the helper (a busy
            # Wine fails a start now and then), and nothing was run.
            if not helper or os.path.lexists(status_file):
                break
        status = done.returncode
        if status < 0:
            status = 'signal %d' % -status
        if helper:
            try:
                with open(status_file) as f:
                    status = int(f.read().strip())
                os.remove(status_file)
            except (OSError, ValueError):
                return ('no exit status from %s (Wine status %s, %d '
                        'starts)' % (os.path.basename(self.exec_helper),
                                     done.returncode, attempt)), \
                    done.stdout, done.stderr
        return status, done.stdout, done.stderr


# ---------------------------------------------------------------------------
# One case

class Failure(Exception):
    pass


# dovrelin's usage text, kept in one file that the program's build reads too.
USAGE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                          os.pardir, os.pardir, 'cli', 'usage.txt')
with open(USAGE_FILE, encoding='ascii', newline='') as usage_file:
    USAGE_TEXT = usage_file.read()
# The lines of the options for scripts that "--help" adds after it.
with open(os.path.join(os.path.dirname(USAGE_FILE), 'script_usage.txt'),
          encoding='ascii', newline='') as usage_file:
    SCRIPT_USAGE_TEXT = usage_file.read()


# The project's version, from its one home (the top-level CMakeLists.txt).
with open(os.path.join(SOURCE_DIR, 'CMakeLists.txt'), encoding='utf-8') as f:
    VERSION_TEXT = re.search(r'project\(\w+ VERSION ([0-9.]+)',
                             f.read()).group(1)


class Substituter:
    def __init__(self, platform, tmp):
        self.platform = platform
        self.host_tmp = tmp
        self.prog_tmp = platform.program_path(tmp)
        self.prog_bin = platform.program_path(platform.bin_dir)
        self.sep = '\\' if platform.windows else '/'

    def ansi(self, text):
        """{ANSI:...} as the registry's bytes, each byte of the code page
        as the surrogate that "surrogateescape" writes as that byte."""
        def held(match):
            if not self.platform.windows:
                return match.group(1)
            return ''.join(chr(b) if b < 0x80 else chr(0xDC00 + b)
                           for b in match.group(1).encode(WINDOWS_ANSI))
        return ANSI_TEXT.sub(held, text)

    def text(self, text):
        text = self.ansi(text)
        text = (text.replace('{USAGE}\n', USAGE_TEXT)
                .replace('{USAGE}', USAGE_TEXT.rstrip('\n'))
                .replace('{SCRIPT_USAGE}\n', SCRIPT_USAGE_TEXT)
                .replace('{SCRIPT_USAGE}', SCRIPT_USAGE_TEXT.rstrip('\n')))
        in_json = self.prog_tmp.replace('\\', '\\\\')
        return (text.replace('{TMP-JSON}', in_json)
                .replace('{TMP}', self.prog_tmp)
                .replace('{BIN}', self.prog_bin)
                .replace('{DOVRELIN}', self.platform.program_path(
                    self.platform.programs['dovrelin']))
                .replace('{SEP}', self.sep).replace('{CR}', '\r')
                .replace('{VERSION}', VERSION_TEXT))

    def reg(self, text):
        def escaped(value):
            return value.replace('\\', '\\\\')
        text = self.ansi(text)
        return (text.replace('{TMP}', escaped(self.prog_tmp))
                .replace('{BIN}', escaped(self.prog_bin))
                .replace('{SEP}', escaped(self.sep))
                .replace('{CR}', '\r'))

    def host_path(self, text):
        """A path of a files/expect-dirs line as the runner opens it."""
        text = (text.replace('{TMP}', self.host_tmp)
                .replace('{BIN}', self.platform.bin_dir).replace('{SEP}', '/'))
        if self.platform.windows:
            if re.match(r'[zZ]:\\', text):
                text = text[2:]
            text = text.replace('\\', '/')
        # A relative path belongs to the case's own directory, never to the
        # directory the runner was started in.
        if not os.path.isabs(text):
            text = os.path.join(self.host_tmp, text)
        return text


class RawByte(int):
    """One byte of a files line written as it is ("\\xNN")."""


def unescape_content(text):
    """The pieces of a files line: characters and RawByte values."""
    out = []
    i = 0
    while i < len(text):
        if text[i] == '\\' and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt == 'x' and re.match(r'[0-9a-fA-F]{2}$', text[i + 2:i + 4]):
                out.append(RawByte(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            if nxt == 'u' and re.match(r'[0-9a-fA-F]{4}$', text[i + 2:i + 6]):
                out.append(chr(int(text[i + 2:i + 6], 16)))
                i += 6
                continue
            mapped = {'n': '\n', 'r': '\r', 't': '\t', '0': '\0',
                      '\\': '\\'}.get(nxt)
            if mapped is not None:
                out.append(mapped)
                i += 2
                continue
        out.append(text[i])
        i += 1
    return out


def file_bytes(pieces, encoding, substitute):
    """The pieces written: runs of characters, placeholders replaced, in
    `encoding`; raw bytes as they are."""
    data = bytearray()
    run = []

    def flush():
        if run:
            data.extend(substitute(''.join(run)).encode(encoding,
                                                        'surrogatepass'))
            del run[:]
    for piece in pieces:
        if isinstance(piece, RawByte):
            flush()
            data.append(piece)
        else:
            run.append(piece)
    flush()
    return bytes(data)


def view_options(case):
    """The dovrelin-reg options that choose the case's registry view."""
    text = ''.join(case.body('registry-view')).strip()
    if not text:
        return []
    if text not in ('32', '64'):
        raise CaseError('%s: registry-view must be 32 or 64, not %r' %
                        (case.name, text))
    return ['--view', text]


def clear_registry(platform, views, env, tmp, status_file):
    """Deletes HKLM\\Software\\Orvane (Windows) in each of `views` (lists of
    dovrelin-reg options)."""
    if not platform.windows:
        return
    for view in views:
        status, out, err = platform.run(
            'dovrelin-reg', view + ['delete', ORVANE_KEY], env, cwd=tmp,
            status_file=status_file)
        if status != 0:
            raise Failure('could not clear %s (status %s): %s' %
                          (ORVANE_KEY, status,
                           err.decode(platform.encoding, 'replace')))


def run_case(case, platform, tmp):
    view = view_options(case)
    if not view:
        run_case_in_view(case, platform, tmp, view)
        return
    # A case that places keys in a chosen view leaves neither view holding
    # the server's keys: the views' automatic choice of the next case must
    # not see them.
    both = [['--view', '32'], ['--view', '64']]
    env = platform.base_env()
    status_file = os.path.join(tmp, '.exit-status')
    clear_registry(platform, both, env, tmp, status_file)
    try:
        run_case_in_view(case, platform, tmp, view)
    finally:
        clear_registry(platform, both, env, tmp, status_file)


def run_case_in_view(case, platform, tmp, view):
    sub = Substituter(platform, tmp)
    enc = platform.encoding
    env = platform.base_env()
    if not platform.windows:
        env['DOVRELIN_REGISTRY'] = os.path.join(tmp, 'registry.db')
    status_file = os.path.join(tmp, '.exit-status')

    # Clean registry (a case with a view of its own is cleared by run_case).
    if not view:
        clear_registry(platform, [[]], env, tmp, status_file)

    import_fixture(case, platform, sub, env, tmp, status_file, view)

    # Files.
    for section, file_encoding in (('files', enc),
                                   ('files-utf16le', 'utf-16-le')):
        for line in case.body(section):
            if not line.strip():
                continue
            if '\t' not in line:
                raise CaseError('%s: files line without a TAB: %r' %
                                (case.name, line))
            path, content = line.split('\t', 1)
            host = sub.host_path(path)
            parent = os.path.dirname(host)
            if parent:
                os.makedirs(parent, exist_ok=True)
            with open(host, 'wb') as f:
                f.write(file_bytes(unescape_content(content),
                                   file_encoding, sub.text))

    # The run.
    for line in case.body('env'):
        if not line.strip():
            continue
        if '=' not in line:
            raise CaseError('%s: env line without "=": %r' % (case.name, line))
        name, value = line.split('=', 1)
        env[name] = sub.text(value)
    program = (case.body('program') or ['dovrelin'])[0].strip() or 'dovrelin'
    if program not in platform.programs:
        raise CaseError('%s: unknown program %r' % (case.name, program))
    args = [sub.text(a) for a in case.body('args')]
    if case.has('stdin-utf16le'):
        stdin = file_bytes(unescape_content(joined(case.body('stdin-utf16le'),
                                                   True)),
                           'utf-16-le', sub.text)
    elif case.has('stdin-noeol'):
        stdin = sub.text(joined(case.body('stdin-noeol'), False)).encode(enc)
    else:
        stdin = sub.text(joined(case.body('stdin'), True)).encode(enc)
    against_real = case.has('same-as-real-run')
    if against_real:
        if DRY_RUN_OPTION not in args:
            raise CaseError('%s: same-as-real-run without %s' %
                            (case.name, DRY_RUN_OPTION))
    unchanged = against_real or case.has('store-unchanged')
    if unchanged:
        export_before = export_raw(platform, env, tmp, status_file, view)
    status, out, err = platform.run(program, args, env,
                                    stdin=stdin, cwd=tmp,
                                    status_file=status_file)

    problems = []
    if unchanged:
        export_after = export_raw(platform, env, tmp, status_file, view)
        if export_after != export_before:
            problems.append('the run changed the store\'s export:\n' +
                            diff_text(export_before, export_after))
    stdout = variant(case, platform, 'stdout')
    if case.twin:
        check_twin(case, platform, sub, out, err, problems)
        expected = ''
    elif stdout is None and case.has('stdout-noeol'):
        expected = sub.text(joined(case.body('stdout-noeol'), False))
    elif stdout is None:
        raise CaseError('%s: no stdout for %s' % (case.name, platform.label))
    else:
        expected = sub.text(joined(case.body(stdout), True))
    if platform.windows and not case.twin:
        expected = expected.replace('\n', '\r\n')
    expected_bytes = expected.encode(enc, 'surrogateescape')
    if out != expected_bytes and not case.twin:
        problems.append('stdout differs:\n' + diff_text(expected_bytes, out))

    if JSON_OPTION in args:
        problems += ['JSON output: ' + fault for fault in json_schema.
                     check_lines(json_schema.load_schema(JSON_SCHEMA), out)]

    want = exit_expected(case, platform)
    if status != want:
        problems.append('exit status %s, expected %d' % (status, want))

    # dovrelin writes to standard error only to name a registry fault: a
    # case that expects none gets none.
    stderr = variant(case, platform, 'stderr')
    if (stderr or program == 'dovrelin') and not case.twin:
        expected_err = sub.text(joined(case.body(stderr), True))
        if platform.windows:
            expected_err = expected_err.replace('\n', '\r\n')
        if err != expected_err.encode(enc):
            problems.append('stderr differs:\n' +
                            diff_text(expected_err.encode(enc), err))

    expect_registry = variant(case, platform, 'expect-registry')
    if expect_registry:
        problems += check_registry(case, platform, sub, env, tmp, status_file,
                                   view, expect_registry)
    problems += check_dirs(case, sub)

    if against_real and not problems:
        clear_registry(platform, [view] if view else [[]], env, tmp,
                       status_file)
        import_fixture(case, platform, sub, env, tmp, status_file, view)
        real_args = [a for a in args if a != DRY_RUN_OPTION]
        real_status, real_out, real_err = platform.run(
            program, real_args, env, stdin=stdin, cwd=tmp,
            status_file=status_file)
        shown = without_preview_lines(out)
        if shown != real_out:
            problems.append('the dry run\'s result lines differ from the '
                            'real run\'s:\n' + diff_text(real_out, shown))
        if real_status != status:
            problems.append('the real run\'s exit status is %s, the dry '
                            'run\'s %s' % (real_status, status))

    if problems:
        if err and not stderr:
            problems.append('stderr was:\n' + indent(
                err.decode(enc, 'replace')))
        raise Failure('\n'.join(problems))


def import_fixture(case, platform, sub, env, tmp, status_file, view):
    """Imports the case's registry fixture (its file's base and its own)."""
    enc = platform.encoding
    if case.base or case.has('registry'):
        text = 'REGEDIT4\n\n' + sub.reg(joined(case.fixture(), True))
        status, out, err = platform.run(
            'dovrelin-reg', view + ['import', '-'], env,
            stdin=text.encode(enc), cwd=tmp, status_file=status_file)
        if status != 0:
            raise Failure('fixture import failed (status %s): %s' %
                          (status, err.decode(enc, 'replace').strip()))


def export_raw(platform, env, tmp, status_file, view):
    """The bytes "dovrelin-reg export" writes for the server's key."""
    status, out, err = platform.run('dovrelin-reg',
                                    view + ['export', ORVANE_KEY], env,
                                    cwd=tmp, status_file=status_file)
    if status != 0:
        raise Failure('export of %s failed (status %s): %s' %
                      (ORVANE_KEY, status,
                       err.decode(platform.encoding, 'replace').strip()))
    return out


# The "changes" member a dry run adds, last in its JSON object.
JSON_CHANGES = re.compile(rb',"changes":\[.*\]\}(\r?\n)$')


def without_preview_lines(out):
    """A dry run's standard output without the lines and members that show
    the values its changes would write."""
    kept = []
    for line in out.splitlines(keepends=True):
        if line.startswith(b'  '):
            continue
        kept.append(JSON_CHANGES.sub(rb'}\1', line))
    return b''.join(kept)


def exit_expected(case, platform):
    body = case.body(variant(case, platform, 'exit') or 'exit')
    text = ''.join(body).strip()
    if not text:
        return 0
    try:
        return int(text)
    except ValueError:
        raise CaseError('%s: bad exit status %r' % (case.name, text))


def indent(text):
    return ''.join('    ' + line + '\n' for line in text.splitlines())


def diff_text(expected, actual):
    def lines(data):
        return [repr(l)[2:-1] for l in data.splitlines(keepends=True)]
    diff = difflib.unified_diff(lines(expected), lines(actual),
                                'expected', 'actual', lineterm='', n=2)
    return indent('\n'.join(diff))


def export_keys(platform, key, env, tmp, status_file, view):
    """Exports `key` with dovrelin-reg; returns {lowercased key: (name,
    {lowercased value name: (name, value)})}, or {} when it does not
    exist. Any other failure of the export fails the case."""
    status, out, err = platform.run('dovrelin-reg', view + ['export', key],
                                    env, cwd=tmp, status_file=status_file)
    if status == 1 and b'no such key' in err:
        return {}
    if status != 0:
        # Never read as a missing key: the export itself failed.
        raise Failure('export of %s failed (status %s): %s' %
                      (key, status, err.decode(platform.encoding,
                                               'replace').strip()))
    text = out.decode(platform.encoding, 'surrogateescape')
    result = {}
    for name, deleted, values in parse_reg_text(text, 'export of ' + key,
                                                platform.encoding):
        result[name.lower()] = (name, {v[0].lower(): v for v in values})
    return result


def check_registry(case, platform, sub, env, tmp, status_file, view,
                   section):
    text = sub.reg(joined(case.body(section), True))
    expected = parse_reg_text(text, '%s: %s' % (case.name, section),
                              platform.encoding)
    prefix = ORVANE_KEY.lower() + '\\'
    exported = {}
    roots = set()
    for key, deleted, values in expected:
        low = key.lower()
        if low == ORVANE_KEY.lower() or low.startswith(prefix):
            roots.add(ORVANE_KEY)
        else:
            roots.add(key)
    for root in sorted(roots):
        exported.update(export_keys(platform, root, env, tmp, status_file,
                                    view))

    problems = []
    for key, deleted, values in expected:
        found = exported.get(key.lower())
        if deleted:
            if found is not None:
                problems.append('key %s exists, expected none' % key)
            continue
        if found is None:
            problems.append('key %s does not exist' % key)
            continue
        for name, value in values:
            actual = found[1].get(name.lower())
            actual_value = actual[1] if actual else None
            if value is None:
                if actual is not None:
                    problems.append('%s: value "%s" exists (%s), expected '
                                    'none' % (key, name or '@',
                                              describe_value(actual_value)))
            elif actual is None:
                problems.append('%s: value "%s" missing, expected %s' %
                                (key, name or '@', describe_value(value)))
            elif actual_value != value:
                problems.append('%s: value "%s" is %s, expected %s' %
                                (key, name or '@', describe_value(actual_value),
                                 describe_value(value)))
    return problems


def check_dirs(case, sub):
    problems = []
    for line in case.body('expect-dirs'):
        if not line.strip():
            continue
        absent = line.startswith('!')
        path = sub.host_path(line[1:] if absent else line)
        if absent:
            if os.path.lexists(path):
                problems.append('%s exists, expected none' % line[1:])
        elif not os.path.isdir(path):
            problems.append('%s is not a directory' % line)
    return problems


# ---------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(
        description='Runs scenario cases against a built dovrelin.')
    parser.add_argument('--platform', choices=('linux', 'windows'),
                        required=True)
    parser.add_argument('--bin-dir', required=True,
                        help='build or install directory with the programs')
    parser.add_argument('--bitness', type=int, choices=(32, 64),
                        help='Windows: the bitness of the programs (default: '
                        'read from dovrelin.exe)')
    parser.add_argument('--filter', default='',
                        help='run only cases whose name contains TEXT')
    parser.add_argument('--wineprefix',
                        help='Wine prefix (default <bin-dir>/wineprefix)')
    parser.add_argument('--keep', action='store_true',
                        help="keep the cases' temporary directories")
    parser.add_argument('--verbose', '-v', action='store_true',
                        help='name every case that runs')
    parser.add_argument('files', nargs='+', metavar='FILE')
    args = parser.parse_args()

    platform = Platform(args)
    passed = failed = skipped = 0
    started = time.time()
    for path in args.files:
        try:
            cases = parse_case_file(path)
        except (CaseError, OSError, UnicodeDecodeError) as e:
            print('ERROR %s' % e)
            failed += 1
            continue
        for case in cases:
            if args.filter and args.filter not in case.name:
                continue
            only = ''.join(case.body('platform')).strip()
            if only and only != platform.name:
                skipped += 1
                continue
            tmp = tempfile.mkdtemp(prefix='dovrelin-scenario-')
            try:
                run_case(case, platform, tmp)
                passed += 1
                if args.verbose:
                    print('ok   %s: %s' % (os.path.basename(path), case.name))
            except (Failure, CaseError) as e:
                failed += 1
                print('FAIL %s:%d: %s\n%s' % (os.path.basename(path),
                                              case.line, case.name,
                                              indent(str(e))))
            finally:
                if args.keep:
                    print('     (kept %s)' % tmp)
                else:
                    shutil.rmtree(tmp, ignore_errors=True)
            sys.stdout.flush()
    print('%d passed, %d failed, %d skipped (%s, %.1f s)' %
          (passed, failed, skipped, platform.label, time.time() - started))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
