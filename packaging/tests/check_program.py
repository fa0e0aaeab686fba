"""Checks one release program: a 32-bit x86 console program that imports
only Windows system DLLs and carries its version resource and manifest. Its
header holds no link time, and the checksum that is there is right, so that
removing a signature gives back the same bytes. It is hardened: loaded at a
random address (DYNAMIC_BASE, with its relocations in .reloc), its data not
executable (NX_COMPAT, and no section both writable and executable), and its
own code calls the stack protector, whose canary and failure are linked in
from the tree's stack_guard.cpp (the linker's map says which objects need
__stack_chk_fail and __stack_chk_guard, which the stripped program no longer
names).

The headers come from objdump -f -p and the file itself; the resources are
read under Wine by resinfo.exe through the same calls that Explorer's file
properties use.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# DLLs that every Windows installation has; the C and C++ runtimes of the
# compiler must be linked in, never needed beside the program.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll",
    "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "version.dll", "ws2_32.dll",
}

ASSEMBLY = "{urn:schemas-microsoft-com:asm.v1}"
SECURITY = "{urn:schemas-microsoft-com:asm.v3}"
WINDOWS_SETTINGS = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
WINDOWS_7 = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"


def check_headers(objdump, program):
    text = subprocess.run([objdump, "-f", "-p", program], check=True,
                          capture_output=True, text=True).stdout
    problems = []
    if "file format pei-i386" not in text:
        problems.append("not a PE image for i386")
    if not re.search(r"^architecture: i386\b", text, re.M):
        problems.append("machine is not Intel 80386")
    if not re.search(r"^Magic\s+010b\s+\(PE32\)", text, re.M):
        problems.append("optional header is not PE32")
    if not re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)", text, re.M):
        problems.append("subsystem is not the console")
    dlls = re.findall(r"^\s*DLL Name: (\S+)", text, re.M)
    if not dlls:
        problems.append("no imports found")
    foreign = sorted(d for d in dlls if d.lower() not in SYSTEM_DLLS)
    if foreign:
        problems.append("imports non-system DLLs: " + ", ".join(foreign))
    # Entries of the resource type table are the ones indented by three.
    types = {int(t, 16) for t in re.findall(r"^[0-9a-f]+ {3}Entry: ID: 0x([0-9a-f]+),", text, re.M)}
    if 16 not in types:
        problems.append("no version resource (type 16) in the resource directory")
    if 24 not in types:
        problems.append("no manifest (type 24) in the resource directory")
    return problems, dlls


def pe_checksum(data, offset):
    """The PE image checksum: the file's 16-bit words summed with end-around
    carry, the checksum field itself taken as zero, plus the file's length."""
    body = data[:offset] + b"\0\0\0\0" + data[offset + 4:]
    if len(body) % 2:
        body += b"\0"
    total = sum(struct.unpack("<%dH" % (len(body) // 2), body))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def check_stamp_and_checksum(program):
    with open(program, "rb") as f:
        data = f.read()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    problems = []
    stamp = struct.unpack_from("<I", data, header + 8)[0]
    if stamp != 0:
        problems.append("the header holds a link time (%d)" % stamp)
    # The optional header follows the 4-byte signature and the 20-byte file
    # header; its checksum is at offset 64.
    offset = header + 24 + 64
    stored = struct.unpack_from("<I", data, offset)[0]
    if stored != pe_checksum(data, offset):
        problems.append("checksum %08x, computed %08x" % (stored, pe_checksum(data, offset)))
    return problems


DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
RELOCS_STRIPPED = 0x0001
SECTION_EXECUTE = 0x20000000
SECTION_WRITE = 0x80000000


def check_hardening(program):
    """The PE32 header's flags and sections."""
    with open(program, "rb") as f:
        data = f.read()
    header = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size, characteristics = struct.unpack_from("<H12xHH", data, header + 6)
    optional = header + 24
    dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
    # The base relocation table is the sixth data directory.
    reloc_rva, reloc_size = struct.unpack_from("<II", data, optional + 96 + 5 * 8)
    problems = []
    if not dll_characteristics & DYNAMIC_BASE:
        problems.append("no DYNAMIC_BASE: loaded at a fixed address")
    if not dll_characteristics & NX_COMPAT:
        problems.append("no NX_COMPAT: data may run as code")
    if characteristics & RELOCS_STRIPPED or not reloc_rva or not reloc_size:
        problems.append("no base relocations: Windows cannot move it")
    names = []
    for index in range(sections):
        entry = optional + optional_size + 40 * index
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        flags = struct.unpack_from("<I", data, entry + 36)[0]
        names.append(name)
        if flags & SECTION_EXECUTE and flags & SECTION_WRITE:
            problems.append("section %s is both writable and executable" % name)
    if ".reloc" not in names:
        problems.append("no .reloc section")
    return problems


def check_stack_protector(link_map):
    """The linker's cross references: each of the stack protector's symbols
    defined by the tree's stack_guard.cpp and needed by the program's own
    objects, and libssp's start-up (ssp.o, which loads the cryptographic
    provider's DLLs) left out."""
    try:
        with open(link_map, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as error:
        return ["cannot read the linker's map: %s" % error]
    table = text.partition("Cross Reference Table")[2]
    problems = []
    for symbol in ("__stack_chk_fail", "__stack_chk_guard"):
        match = re.search(r"^_?%s +(\S+)\n((?:[ \t]+\S+\n)*)" % symbol, table, re.M)
        if match is None:
            problems.append("%s is needed by no object: no stack protector" % symbol)
            continue
        users = [line.strip() for line in match.group(2).splitlines()]
        if "stack_guard.cpp" not in match.group(1):
            problems.append("%s comes from %s, not from stack_guard.cpp" % (
                symbol, match.group(1)))
        if not users:
            problems.append("%s is needed by no object of the program: its code has no "
                            "stack protector" % symbol)
    if "libssp.a(ssp.o)" in text:
        problems.append("libssp's ssp.o is linked in, with its start-up")
    return problems


def read_resources(wine, resinfo, program):
    command = ([wine] if wine else []) + [resinfo, program]
    run = subprocess.run(command, capture_output=True)
    text = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
    head, _, manifest = text.partition("manifest:\n")
    fields = dict(line.split("=", 1) for line in head.splitlines() if "=" in line)
    if run.returncode != 0:
        return fields, manifest, ["resinfo failed (%d): %s" % (run.returncode, text.strip())]
    return fields, manifest, []


def check_version(fields, expected):
    problems = []
    for key, value in expected.items():
        if fields.get(key) != value:
            problems.append("%s is %r, expected %r" % (key, fields.get(key), value))
    return problems


def check_manifest(manifest):
    try:
        root = ElementTree.fromstring(manifest.strip().encode("utf-8"))
    except ElementTree.ParseError as error:
        return ["manifest is not well-formed XML: %s" % error]
    problems = []
    levels = [e.get("level") for e in root.iter(SECURITY + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append("execution level is %r, expected ['asInvoker']" % levels)
    supported = {e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")}
    for guid, name in ((WINDOWS_7, "Windows 7"), (WINDOWS_10, "Windows 10")):
        if guid not in supported:
            problems.append("manifest does not list %s as supported" % name)
    pages = [e.text for e in root.iter(WINDOWS_SETTINGS + "activeCodePage")]
    if pages != ["UTF-8"]:
        problems.append("active code page is %r, expected ['UTF-8']" % pages)
    if root.tag != ASSEMBLY + "assembly":
        problems.append("manifest root is %s, not assembly" % root.tag)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--resinfo", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--map", required=True, help="the linker's map of the program, --cref")
    parser.add_argument("--version", required=True, help="project version, e.g. 1.2.3")
    parser.add_argument("--product", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--copyright", required=True)
    args = parser.parse_args()

    numbers = (args.version.split(".") + ["0"] * 4)[:4]
    name = os.path.basename(args.program)
    expected = {
        "fixed.FileVersion": ".".join(numbers),
        "fixed.ProductVersion": ".".join(numbers),
        "fixed.FileType": "1",
        "FileDescription": args.description,
        "FileVersion": args.version,
        "InternalName": os.path.splitext(name)[0],
        "LegalCopyright": args.copyright,
        "OriginalFilename": name,
        "ProductName": args.product,
        "ProductVersion": args.version,
    }

    problems, dlls = check_headers(args.objdump, args.program)
    problems += check_stamp_and_checksum(args.program)
    problems += check_hardening(args.program)
    problems += check_stack_protector(args.map)
    fields, manifest, errors = read_resources(os.environ.get("WINE", ""), args.resinfo,
                                              args.program)
    problems += errors
    if not errors:
        problems += check_version(fields, expected)
        problems += check_manifest(manifest)

    print("%s imports: %s" % (name, ", ".join(dlls)))
    for key in sorted(fields):
        print("%s %s=%s" % (name, key, fields[key]))
    for problem in problems:
        print("%s: %s" % (name, problem), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
