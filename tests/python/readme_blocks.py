"""The fenced code blocks of README.md, for the tests that run its examples and type-check them.

Run as a script, `python readme_blocks.py DIRECTORY` writes every ```python block into DIRECTORY as a module
of its own, `readme_line_<N>.py` after the README line the block starts at (files of an earlier run are
removed first), so that `mypy --strict DIRECTORY` checks each as a user's program.
"""

import pathlib
import re
import sys
from collections.abc import Iterator

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
BLOCK = re.compile(r"^```(\w*)\n(.*?)^```$", re.MULTILINE | re.DOTALL)


def python_blocks(text: str) -> Iterator[tuple[int, str]]:
    """(line, source) of every ```python block, its line the one of the opening fence."""
    for block in BLOCK.finditer(text):
        if block.group(1) == "python":
            yield text.count("\n", 0, block.start()) + 1, block.group(2)


def examples(text: str) -> Iterator[tuple[int, str, str]]:
    """(line, source, output) of every ```python block whose next block is untagged, with only blank lines
    between."""
    blocks = list(BLOCK.finditer(text))
    for code, output in zip(blocks, blocks[1:]):
        if code.group(1) == "python" and output.group(1) == "" and not text[code.end():output.start()].strip():
            yield text.count("\n", 0, code.start()) + 1, code.group(2), output.group(2)


def write_python_blocks(directory: pathlib.Path) -> list[pathlib.Path]:
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.glob("readme_line_*.py"):
        old.unlink()
    written = []
    for line, source in python_blocks(README.read_text(encoding="utf-8")):
        path = directory / f"readme_line_{line}.py"
        path.write_text(source, encoding="utf-8")
        written.append(path)
    return written


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} DIRECTORY")
    if not write_python_blocks(pathlib.Path(sys.argv[1])):
        sys.exit(f"no ```python block in {README}")
