"""What the windowed checks share: bounded polling, and screenshots of the X
display read as pixels (xwd's ZPixmap files), kept as PNG where PIL is there."""
import re
import struct
import subprocess
import time

BOUND_S = 240


def poll(check, what, probe, interval=0.5):
    """`probe`'s first true result, asked every `interval` seconds; ends the
    check `check` when none comes within the bound."""
    deadline = time.monotonic() + BOUND_S
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(interval)
    raise SystemExit(f"{check}: {what} did not happen within {BOUND_S} s")


def window_names(env):
    """The names of the display's windows, and xwininfo's tree they come from."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    return re.findall(r'^\s+0x[0-9a-f]+ "([^"]*)"', tree, re.MULTILINE), tree


def read_xwd(data):
    """The size and a pixel reader, (r, g, b), of a 24- or 32-bit ZPixmap XWD file."""
    header = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, _, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14:17]
    colormap_entries = header[19]  # ncolors: the XWDColor records behind the header
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit(f"unexpected XWD format {pixmap_format}/{bits_per_pixel}")
    start = header_size + 12 * colormap_entries
    order = "little" if byte_order == 0 else "big"
    size = bits_per_pixel // 8

    def channel(value, mask):
        return (value & mask) >> ((mask & -mask).bit_length() - 1)

    def pixel(x, y):
        at = start + y * bytes_per_line + size * x
        value = int.from_bytes(data[at:at + size], order)
        return channel(value, red_mask), channel(value, green_mask), channel(value, blue_mask)

    return width, height, pixel


def screenshot(env, shot):
    """Takes the whole display into the XWD file `shot`: its size and pixel reader."""
    subprocess.run(["xwd", "-root", "-silent", "-out", shot], env=env, check=True)
    with open(shot, "rb") as f:
        return read_xwd(f.read())


def save_png(shot, png):
    """The XWD file `shot` again as `png`, where PIL is there to write it."""
    try:
        from PIL import Image
    except ImportError:
        return
    with open(shot, "rb") as f:
        width, height, pixel = read_xwd(f.read())
    image = Image.new("RGB", (width, height))
    image.putdata([pixel(x, y) for y in range(height) for x in range(width)])
    image.save(png)
