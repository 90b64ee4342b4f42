# SPDX-License-Identifier: BSD-2-Clause
"""The Python guide's example runs and prints what the guide says it prints."""

import re
import subprocess
import sys

from conftest import PROJECT


def python_guide() -> str:
    return (PROJECT / "docs" / "python.md").read_text(encoding="utf-8")


def test_readme_example(tmp_path):
    section = python_guide()
    examples = re.findall(r"^```python\n(.*?)^```$", section, re.MULTILINE | re.DOTALL)
    shown = re.findall(r"^```console\n\$ python3 example.py\n(.*?)^```$", section,
                       re.MULTILINE | re.DOTALL)
    assert len(examples) == 1 and len(shown) == 1, "one example and what it prints"
    (tmp_path / "example.py").write_text(examples[0], encoding="utf-8")
    run = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True,
                         text=True, check=False)
    assert run.returncode == 0, run.stderr
    assert run.stdout == shown[0]
