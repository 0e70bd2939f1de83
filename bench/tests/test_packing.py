"""The runner's packing steps with the packer of the build: what it learns
from onefile-pack --list, and executables made with each launcher variant.
Native, no Wine; skipped where the tree is not built."""
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from runner import packing
from runner.config import MAIN_MODULE, PACKER
from runner.shell import BenchError

FILES = {"data/a.txt": b"alpha\n" * 1000, "data/deeper/b.bin": bytes(range(256)) * 64, "empty": b""}


@unittest.skipUnless(PACKER.exists() and MAIN_MODULE.exists(), "needs the built packer and bench programs")
class PackingTest(unittest.TestCase):
    def setUp(self):
        temp = tempfile.TemporaryDirectory()
        self.addCleanup(temp.cleanup)
        self.work = Path(temp.name)
        patch = mock.patch.object(packing, "WORK", self.work)
        patch.start()
        self.addCleanup(patch.stop)
        self.app = self.work / "app"
        for name, data in FILES.items():
            (self.app / name).parent.mkdir(parents=True, exist_ok=True)
            (self.app / name).write_bytes(data)
        self.block = packing.pack_block(self.app, ["--level", "3"], "app")

    def test_a_block_as_listed(self):
        listing = self.block.listing
        self.assertEqual(listing.block_offset, 0)
        self.assertEqual(listing.files, len(FILES) + 1)
        self.assertEqual(listing.file_bytes, sum(map(len, FILES.values())) + MAIN_MODULE.stat().st_size)
        self.assertGreater(listing.content, listing.file_bytes)  # names and sizes besides the bytes
        self.assertGreaterEqual(listing.window, 1 << 10)
        self.assertLess(listing.frame_bytes, self.block.size)

    def test_the_frame_decodes_to_the_archive_with_the_zstd_tool(self):
        frame = self.work / "frame.zst"
        frame.write_bytes(packing.zstd_frame(self.block))
        archive = subprocess.run(["zstd", "-d", "-c", "-q", str(frame)], capture_output=True, check=True).stdout
        self.assertEqual(len(archive), self.block.content)
        self.assertIn(FILES["data/a.txt"], archive)

    def test_each_launcher_variant_makes_an_executable_around_the_same_block(self):
        for variant in (None, *packing.VARIANTS):
            with self.subTest(variant=variant):
                exe = packing.executable(self.block, variant, f"app-{variant}")
                listing = packing.list_packed(exe)
                self.assertGreater(listing.block_offset, 0)
                self.assertEqual((listing.files, listing.file_bytes, listing.frame_bytes),
                                 (self.block.listing.files, self.block.listing.file_bytes,
                                  self.block.listing.frame_bytes))
                self.assertEqual(exe.read_bytes()[:2], b"MZ")


class ListingTest(unittest.TestCase):
    def test_a_listing_without_an_expected_line_is_refused(self):
        with self.assertRaisesRegex(BenchError, "compressed to"):
            packing.parse_listing("payload block at offset 0\nframe: window 1024 bytes, content size 10\n")

    def test_a_block_of_several_frames_counts_the_content_of_all(self):
        listing = packing.parse_listing(
            "payload block at offset 9\nframes: 3, 65536 bytes of content each but the last, 150000 bytes in all\n"
            "first frame: window 65536 bytes, content checksum yes, content size 65536\n"
            "2 files, 149000 bytes, compressed to 5000 bytes\n")
        self.assertEqual((listing.content, listing.frame_count, listing.frame_content, listing.window),
                         (150000, 3, 65536, 65536))


if __name__ == "__main__":
    unittest.main()
