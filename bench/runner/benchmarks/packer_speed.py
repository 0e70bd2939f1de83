"""onefile-pack's speed against zstd -T0 at the same level, on the same
archive bytes."""
import time

from ..config import MiB, THREADS, WORK
from ..packing import zstd_frame
from ..report import mib, plural, table, window_text
from ..shell import run_checked, say
from . import Section


def measure(template, app, block):
    frame = WORK / "frame.zst"
    archive = WORK / "archive.bin"
    compressed = WORK / "archive.zst"
    frame.write_bytes(zstd_frame(block))
    run_checked(["zstd", "-d", "-q", "-f", "--memory=256MB", frame, "-o", archive])
    frame.unlink()
    say("compressing the same archive with zstd -T0 -19")
    start = time.perf_counter()
    run_checked(["zstd", "-T0", "-19", "-q", "-f", archive, "-o", compressed])
    zstd_seconds = time.perf_counter() - start
    zstd_size = compressed.stat().st_size
    archive.unlink()
    compressed.unlink()

    rate = block.content / MiB / block.pack_seconds
    zstd_rate = block.content / MiB / zstd_seconds
    rows = [
        [f"onefile-pack --block-only (reads the files; window {window_text(block.window)})", THREADS,
         f"{block.pack_seconds:.1f} s", f"{rate:.2f}", mib(block.size)],
        ["zstd -T0 -19 on the archive's bytes (its own window for level 19, 2^23)", THREADS,
         f"{zstd_seconds:.1f} s", f"{zstd_rate:.2f}", mib(zstd_size)],
    ]
    job = max(MiB, 4 * block.window)
    text = template.fill("packer", app=app.label, content=mib(block.content), threads=THREADS,
                         table=table(["", "threads", "time", "MiB/s", "output"], rows), speed_ratio=rate / zstd_rate,
                         job=mib(job), jobs=plural(-(-block.content // job), "job"))
    return Section(text)
