#!/usr/bin/python3
"""Makes the images of the report pages from the SVG drawings in src/.

Each src/<name>.svg becomes the file the pages ask for, in this folder, at the size the
drawing gives: rendered with rsvg-convert, then written as JPEG, GIF or BMP by Pillow. The
outputs are committed, so that building and installing the service needs neither tool; run
this again after changing a drawing (Debian packages librsvg2-bin and python3-pil; on Debian
`packaging/install-deps.sh images` installs them).

Usage: make_images.py [OUTPUT_DIR]
"""
import io
import os
import subprocess
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))

# Output file of each drawing; its extension says the format.
IMAGES = {
    "TavishMonitor.svg": "TavishMonitor.jpg",
    "velmorabaselogo.svg": "velmorabaselogo.gif",
    "Line1.svg": "Line1.jpg",
    "Line2.svg": "Line2.jpg",
    "Redbullet.svg": "Redbullet.gif",
    "Disk.svg": "Disk.bmp",
    "Monitor.svg": "Monitor.bmp",
    "File.svg": "File.bmp",
    "Counter.svg": "Counter.bmp",
    "Error.svg": "Error.bmp",
    "EventLog.svg": "EventLog.bmp",
    "EMail-InOut.svg": "EMail-InOut.bmp",
    "Settings.svg": "Settings.bmp",
    "TavishLog.svg": "TavishLog.gif",
}


def render(svg):
    png = subprocess.run(["rsvg-convert", "--format=png", svg], check=True, capture_output=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGBA")


def on_white(image):
    flat = Image.new("RGB", image.size, (255, 255, 255))
    flat.paste(image, mask=image.getchannel("A"))
    return flat


def save(image, path):
    kind = os.path.splitext(path)[1].lower()
    if kind == ".jpg":
        on_white(image).save(path, "JPEG", quality=92, optimize=True, subsampling=0)
    elif kind == ".bmp":
        on_white(image).save(path, "BMP")
    elif kind == ".gif":
        # Pixels less than half covered become the transparent colour, so the image sits on any
        # background; the rest are flattened on white and reduced to a palette.
        alpha = image.getchannel("A")
        palette = on_white(image).quantize(colors=255, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        palette.putpalette(palette.getpalette()[:255 * 3] + [255, 0, 255])
        mask = alpha.point(lambda a: 255 if a < 128 else 0)
        palette.paste(255, mask=mask)
        palette.save(path, "GIF", transparency=255, optimize=False)
    else:
        raise SystemExit("unknown image kind: " + path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    os.makedirs(out, exist_ok=True)
    for svg, name in sorted(IMAGES.items()):
        image = render(os.path.join(HERE, "src", svg))
        save(image, os.path.join(out, name))
        print("%-22s %dx%d" % (name, image.size[0], image.size[1]))


if __name__ == "__main__":
    main()
