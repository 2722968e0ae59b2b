#!/usr/bin/env python3
"""scripts/check-layers on small trees: each broken rule is reported with its place, a clean tree passes."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")


def run(files):
    """Writes the files (path -> text) into a new tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        result = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr


# A tree whose includes all point down, and on which each case below breaks one rule.
CLEAN = {
    "text/text.h": "#pragma once\n",
    "platform/files.h": '#include "text/text.h"\n',
    "platform/posix/posix_files.cpp": '#include "platform/files.h"\n#include "text/text.h"\n',
    "files/bas_file.h": '#include "platform/files.h"\n',
    "model/context.h": '#include "files/bas_file.h"\n',
    "engine/scan_file.cpp": '#include "model/context.h"\n',
    "scan/walker.cpp": '#include "engine/scan_file.h"\n#include <vector>\n',
    "app/win32/main.cpp": "#include <windows.h>\n#include \"platform/win32/win32_platform.h\"\n",
    "cli/main.cpp": '#include "app/program.h"\n#include "platform/posix/posix_files.h"\n',
    "tests/engine/test.cpp": '#include "cli/main.h"\n#include <windows.h>\n',
}


class CheckLayers(unittest.TestCase):
    def test_a_clean_tree_passes_and_tests_are_not_read(self):
        code, output = run(CLEAN)
        self.assertEqual(code, 0, output)
        self.assertIn("every include points down", output)

    def test_each_broken_rule_fails_naming_its_place(self):
        cases = [
            ("an include up a floor",
             {"engine/heuristics.cpp": '#include "engine/scan_file.h"\n#include "scan/result_lists.h"\n'},
             ['engine/heuristics.cpp:2', 'engine/ (floor 5)', 'scan/ (floor 6)']),
            ("a binding reaching up to app/",
             {"platform/win32/widgets.cpp": '#include "app/context.h"\n'},
             ["platform/win32/widgets.cpp:1", "platform/win32/ (floor 2)", "app/ (floor 7)"]),
            ("a circle on one floor",
             {"engine/a.cpp": '#include "jail/quarantine.h"\n', "jail/b.cpp": '#include "engine/checksum.h"\n'},
             ["circle", "engine/ -> jail/ (engine/a.cpp:1)", "jail/ -> engine/ (jail/b.cpp:1)"]),
            ("a binding chosen below the top floor",
             {"scan/walker.cpp": '#include "platform/posix/posix_files.h"\n'},
             ["scan/walker.cpp:1", "platform/posix/", "choose a binding"]),
            ("one binding on another",
             {"platform/win32/a.cpp": '#include "platform/headless/headless_widgets.h"\n'},
             ["platform/win32/a.cpp:1", "platform/headless/"]),
            ("the Windows SDK in portable code",
             {"model/frmMain.cpp": "#include <Windows.h>\n"},
             ["model/frmMain.cpp:1", "<Windows.h>"]),
            ("code among the interfaces",
             {"platform/text.cpp": '#include "platform/text.h"\n'},
             ["platform/text.cpp", "headers"]),
            ("a folder outside the table",
             {"extras/tool.cpp": '#include "text/text.h"\n'},
             ["extras/tool.cpp", "no floor"]),
            ("an include of a file outside the table",
             {"model/x.cpp": '#include "tests/support/test_app.h"\n'},
             ["model/x.cpp:1", "tests/support/test_app.h"]),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                code, output = run({**CLEAN, **change})
                self.assertEqual(code, 1, output)
                for text in expected:
                    self.assertIn(text, output)


if __name__ == "__main__":
    unittest.main()
