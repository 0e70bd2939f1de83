"""Commands run checked, progress lines, and the runner's one error type."""
import subprocess


class BenchError(Exception):
    """A failure that ends the run; its text is what is shown."""


def run_checked(command, **options):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise BenchError(f"{' '.join(map(str, command))} failed:\n{result.stdout}{result.stderr}")
    return result


def say(text=""):
    print(text, flush=True)
