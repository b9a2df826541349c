#!/usr/bin/env python3
# Counts the registry calls a Windows build makes per listed user, under
# Wine, while "dovrelin -list -h HOST" lists a host of N users and one of 2N
# users; the difference, divided by N, is what one more listed user costs,
# call by call. Two counts, from one trace of Wine's calls between modules
# (WINEDEBUG=+relay):
#   - the registry functions the program calls (advapi32's Reg*): what it
#     asks of Windows, where each is one call into the kernel;
#   - the requests they make of Wine's server (ntdll's Nt* calls that reach
#     it: opening, enumerating, reading, closing), each a round trip to
#     another process, which is what a listing under Wine waits for.
# Run by hand (never by the tests):
#
#   python3 bench/wine_registry_calls.py [--bin-dir build-windows] [--users N]
#
# Each host is imported once into the build's own Wine prefix (as
# scripts/wine-run.sh makes it) by dovrelin-reg.exe; the listing then runs
# with the loader called directly, so that the trace reaches it (wine-run.sh
# turns traces off). Wine answers several values in one call with one
# request per value and another for its size, so fewer program calls may
# mean more server requests; the count on Windows is the first one.
import argparse
import collections
import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
KEY = r"HKEY_LOCAL_MACHINE\Software\Orvane\Kestrix"

# "0024:Call advapi32.RegOpenKeyExA(...) ret=...": a call the program (or
# a module) makes into another module.
CALL = re.compile(r"^[0-9a-f]+:Call ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)\(")
# The ntdll calls that are requests to Wine's server.
SERVER_CALLS = {"NtOpenKeyEx", "NtOpenKey", "NtEnumerateKey",
                "NtQueryValueKey", "NtEnumerateValueKey", "NtQueryKey",
                "NtClose", "NtCreateKey", "NtSetValueKey"}


def host_text(host, users):
    lines = ["REGEDIT4", "",
             "[%s\\Domains\\%s]" % (KEY, host),
             '"FtpTopDirectory"="C:\\\\ftp\\\\%s"' % host,
             '"FtpFlags"=dword:00000000',
             '"FtpMaxFiles"=dword:00000000',
             '"FtpMaxSpace"="0"', "",
             "[%s\\Domains\\%s\\Users]" % (KEY, host), ""]
    for i in range(users):
        lines += ["[%s\\Domains\\%s\\Users\\user%06d]" % (KEY, host, i),
                  '"FullName"="User %d"' % i,
                  '"Password"="Rw5Lk8Zp2xyz"',
                  '"FtpFlags"=dword:00000000',
                  '"FtpMaxFiles"=dword:%08x' % (i % 100),
                  '"FtpMaxSpace"="%d"' % (i * 1000), ""]
    return "\r\n".join(lines) + "\r\n"


def import_host(bin_dir, host, users):
    with tempfile.NamedTemporaryFile("w", suffix=".reg", delete=False,
                                     newline="") as f:
        f.write(host_text(host, users))
        name = f.name
    try:
        subprocess.run(["bash", WINE_RUN,
                        os.path.join(bin_dir, "tools", "dovrelin-reg.exe"),
                        "import", name], check=True,
                       stdout=subprocess.DEVNULL)
    finally:
        os.unlink(name)


def pe_machine(path):
    """The machine field of a Windows program's PE header."""
    with open(path, "rb") as f:
        header = f.read(4096)
    pe = struct.unpack_from("<I", header, 0x3c)[0]
    return struct.unpack_from("<H", header, pe + 4)[0]


def count(bin_dir, host):
    """Lines listed, program registry calls and server requests by name."""
    env = dict(os.environ, WINEPREFIX=os.path.join(bin_dir, "wineprefix"),
               WINEDEBUG="+relay")
    program = os.path.join(bin_dir, "cli", "dovrelin.exe")
    loader = os.environ.get("DOVRELIN_WINE", "/usr/lib/wine/wine64")
    if pe_machine(program) == 0x014c:  # a 32-bit program: as wine-run.sh
        loader = os.environ.get("DOVRELIN_WINE32", "/usr/lib/wine/wine")
    calls, server = collections.Counter(), collections.Counter()
    with tempfile.TemporaryFile() as listing:
        run = subprocess.Popen(
            [loader, program, "-list", "-h", host], env=env, stdout=listing, stderr=subprocess.PIPE,
            text=True, errors="replace")
        for line in run.stderr:
            m = CALL.match(line)
            if not m:
                continue
            module, function = m.group(1).lower(), m.group(2)
            if module == "advapi32" and function.startswith("Reg"):
                calls[function] += 1
            elif module == "ntdll" and function in SERVER_CALLS:
                server[function] += 1
        run.wait()
        listing.seek(0)
        lines = listing.read().count(b"\n")
    return lines, calls, server


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", default=os.path.join(ROOT, "build-windows"))
    ap.add_argument("--users", type=int, default=1000)
    args = ap.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    n = args.users
    small, large = "calls-%d.example" % n, "calls-%d.example" % (2 * n)
    import_host(bin_dir, small, n)
    import_host(bin_dir, large, 2 * n)
    lines_small, program_small, server_small = count(bin_dir, small)
    lines_large, program_large, server_large = count(bin_dir, large)
    if lines_small != n or lines_large != 2 * n:
        sys.exit("listed %d and %d lines, not %d and %d" %
                 (lines_small, lines_large, n, 2 * n))
    for title, a, b in (
            ("registry functions the program calls", program_small,
             program_large),
            ("requests to Wine's server", server_small, server_large)):
        per_user = {name: (b[name] - a[name]) / n for name in set(a) | set(b)}
        print("%s, per listed user: %.2f" % (title, sum(per_user.values())))
        for name, calls in sorted(per_user.items(), key=lambda x: -x[1]):
            if calls:
                print("  %-28s %.2f" % (name, calls))


if __name__ == "__main__":
    main()
