#!/usr/bin/env python3
"""Writes a PDF of uncompressed text pages with a few small JPEGs among them.

    make_text_pdf.py OUT.pdf JPEG [JPEG ...] [--megabytes N]

Pages hold 80 lines of words each and are stored without compression, so
that almost all of the file is text outside any image. The JPEGs are drawn
on pages spread evenly through the document. The words come from a fixed
seed: the same arguments give the same file.
"""
import argparse
import random

from reportlab import rl_config
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

WORDS = (
    "stream object reference length filter decode page font size width height "
    "the of and to in is that for it as with was on be by at this from or an "
    "which are not have had but were one all their there been has will more"
).split()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("jpegs", nargs="+")
    parser.add_argument("--megabytes", type=int, default=230)
    args = parser.parse_args()

    rng = random.Random(17)
    # Lines drawn per page and bytes per page are about fixed: estimate the
    # page count from one line's size in the content stream.
    lines = [" ".join(rng.choice(WORDS) for _ in range(12)) for _ in range(4000)]
    page_bytes = 80 * (sum(len(l) for l in lines) / len(lines) + 30)
    pages = int(args.megabytes * 1_000_000 / page_bytes)
    image_pages = {pages * (i + 1) // (len(args.jpegs) + 1): j for i, j in enumerate(args.jpegs)}

    # JPEGs go in as they are, not ASCII85-encoded.
    rl_config.useA85 = 0
    pdf = canvas.Canvas(args.out, pagesize=A4, pageCompression=0, invariant=1)
    width, height = A4
    for page in range(pages):
        text = pdf.beginText(40, height - 40)
        text.setFont("Helvetica", 8)
        for _ in range(80):
            text.textLine(rng.choice(lines))
        pdf.drawText(text)
        if page in image_pages:
            pdf.drawImage(image_pages[page], 40, 40, width=200, height=150)
        pdf.showPage()
    pdf.save()


if __name__ == "__main__":
    main()
