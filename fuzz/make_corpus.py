#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into a directory.

usage: make_corpus.py OUT_DIR

Each target's seeds go to OUT_DIR/TARGET/.
Extractor seeds are the sample PDF and small hand-made PDFs, each behind a
four-byte header that chooses noask, the read size, repetition past the
first progress line and an injected fault (see extractor_check.h).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

TRAILER = b"\nendobj\n%%EOF\n"


def image(length, after_stream, data, before_end):
    return (b"1 0 obj\n<< /Filter /DCTDecode /Length " + length + b" >>\nstream" +
            after_stream + data + before_end + b"endstream" + TRAILER)


def hand_made_pdfs():
    jpeg = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(range(256)) + b"\xff\xd9"
    yield image(b"4", b"\r\n", b"ABCD", b"\r\n")
    yield image(b"4", b"\n", b"ABCD", b"")
    yield image(b"4", b"\r", b"ABCD", b"\n")
    yield image(b"5", b"\n", b"ABCD", b"\r")
    yield image(b"12 0 R", b"\n", jpeg, b"\n")
    yield image(b"1234567890123", b"\n", b"x", b"\n")
    yield b"<< /Length 4 >>\nstream\nABCD\nendstream" + TRAILER
    yield b"<< /Filter /DCTDecode /Length >>4 >>\nstream\nABCD\nendstream" + TRAILER
    yield b"<< /Filter /DCTDecode >> endobj\n<< /Length1 2345 >>\nstream\nXY\nendstream"
    yield image(b"9", b"\n", b"a/Length 99 /DCTDecode stream\r\nb", b"\n")
    yield image(b"9", b"\n", b"x endstream y", b"\n")
    yield b"/DCTDecode /Length 3 stream\nABC"
    yield b"/DCTDecode /Length 3 stream\nABC\nendstrea"
    yield b"/DCTDecode stream\r\n\r\nendstream\rendstream\nendstream"
    yield b"".join(image(b"2", b"\n", b"%02d" % i, b"\n") for i in range(12))


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xffffffff
    return h


def repeating_header(header, body):
    """The header with the nearest parameter whose input hash lets the
    repetition happen (one input in 32)."""
    for step in range(256):
        candidate = header[:3] + bytes([(header[3] + step) & 0xff])
        if fnv1a(candidate + body) % 32 == 0:
            return candidate
    raise SystemExit("no repeating header for a seed")


def extractor_seeds():
    with open(os.path.join(ROOT, "examples", "sample.pdf"), "rb") as f:
        sample = f.read()
    bodies = [sample] + list(hand_made_pdfs())
    # (flags, read size, parameter): whole reads, one byte at a time, odd
    # block ends, noask, repetition past 100000 bytes, each fault; views of
    # several strides, with repetition, a read fault and a write limit.
    headers = [(0, 0, 0), (1, 1, 0), (0, 7, 0), (1, 19, 0), (0, 20, 0), (2, 0, 60),
               (3, 4093, 3), (1 | 1 << 2, 0, 1), (2 << 2, 0, 200), (3 << 2, 0, 0),
               (4 << 2, 13, 30), (7 << 5, 0, 0), (2 << 5 | 2, 5, 60),
               (4 << 5 | 4 << 2, 13, 30), (5 << 5 | 2 << 2, 0, 200), (1 << 5 | 1, 0, 0)]
    for b, body in enumerate(bodies):
        for h, (flags, read_size, parameter) in enumerate(headers):
            # The sample with every header; the small ones with a few each.
            if b > 0 and (h + b) % 4 != 0 and h != 0:
                continue
            header = bytes([flags, read_size & 0xff, read_size >> 8, parameter])
            if flags & 2:
                header = repeating_header(header, body)
            yield "extractor-%02d-%02d" % (b, h), header + body


def launcher_seeds():
    # Command lines, program names, TEMP values and result file texts; the
    # header picks the registry outcome, the piece size and the TEMP split.
    bodies = [
        b'"C:\\Program Files\\x\\scan-console.exe" /a "b c"',
        b"scan.exe   one two",
        b"scan.exe",
        b'"scan.exe',
        b" \tscan.exe x",
        b'""scan"" a',
        b"C:\\Tools\\scan-console.exe",
        b"my.tool.exe",
        b"C:\\dir.v2\\scan",
        b"a-console-b.exe",
        b"scan-CONSOLE.exe",
        b"tools/scan.exe",
        b"",
        b"7",
        b"7\n",
        b"-2",
        b"1\r\n5",
        b"3\n\n  \r\n",
        b"+12abc\n \t-0x5",
        b"4294967297",
        b"-2147483649\n",
        b"\x00\x017\n8\x00",
        b"C:\\Temp dir\\\\s1k.",
        # Result files as PowerShell writes them, with their byte order marks,
        # and names that hold the companion's result option.
        b"\xef\xbb\xbf7\r\n",
        b"\xff\xfe7\x00\r\x00\n\x00",
        b"\xfe\xff\x00-\x003",
        b"\xff\xfe\x00\x007\x00\x00\x00\r\x00\x00\x00",
        b"x --RC=evil.tmp y.exe",
        b"a--rc=b.exe",
        # UTF-16 text without a mark, and appended to ANSI text; a name with a
        # blank, which goes in quotes; an install folder that is absolute.
        b"7\x00\r\x00\n\x00",
        b"1\r\n7\x00\r\x00\n\x00",
        b"C:\\Tools\\my scan.exe",
        b"C:\\inst",
        # The result option at the very end, and NUL characters after a mark.
        b"x --Rc=",
        b"\xff\xfe7\x00\r\x00\n\x00\x00\x00\x00\x00",
    ]
    headers = [(0, 0, 0), (1, 1, 4), (2, 3, 9), (3 | 4, 7, 255), (1 | 4, 255, 2)]
    for b, body in enumerate(bodies):
        header = headers[b % len(headers)]
        yield "launcher-%02d" % b, bytes(header) + body
    yield "launcher-long", bytes([1 | 4, 0, 100]) + b"C:\\" + b"d" * 300 + b"\n" + b"9" * 20


def main():
    out = os.path.join(sys.argv[1], "extractor")
    os.makedirs(out, exist_ok=True)
    for name, data in extractor_seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    out = os.path.join(sys.argv[1], "launcher")
    os.makedirs(out, exist_ok=True)
    for name, data in launcher_seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
