"""The README's Python examples print what the README shows.

An example is a ```python block followed directly (blank lines aside) by an untagged ``` block: its output.
Each runs as a script in an interpreter of its own, and its standard output must equal that block exactly
(what the library writes to standard error is not compared). Python blocks without an output block are
fragments and are not run.
"""

import difflib
import subprocess
import sys

from readme_blocks import README, examples


def test_readme_examples_print_what_the_readme_shows(tmp_path):
    text = README.read_text(encoding="utf-8")
    found = list(examples(text))
    assert found, f"no ```python block followed by an output block in {README}"
    failures = []
    for line, source, shown in found:
        run = subprocess.run([sys.executable, "-c", source], cwd=tmp_path, capture_output=True, text=True,
                             timeout=120)
        if run.returncode != 0 or run.stdout != shown:
            diff = "".join(difflib.unified_diff(shown.splitlines(True), run.stdout.splitlines(True),
                                                "shown in README.md", "printed"))
            failures.append(f"README.md line {line}: exit status {run.returncode}\n{diff}{run.stderr}")
    assert not failures, "\n\n".join(failures)
