#!/usr/bin/env python3
"""Cases of the layer checker, each on a small tree of its own."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import check_layers  # noqa: E402

TABLE = """\
| module | floor | what |
|---|---|---|
| `base` | 0 | x |
| `base/records.hpp` | 0 | x |
| `mid` | 1 | x |
| `peer` | 1 | x |
| `top/sub` | 2 | x |
"""


def run(files):
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d)
        (root / "docs").mkdir()
        (root / "docs" / "architecture.md").write_text(TABLE)
        for name, text in files.items():
            path = root / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        problems, _, _ = check_layers.check(root)
        return problems


class LayerCases(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("downward include", {"base/b.hpp": "", "mid/m.cpp": '#include "base/b.hpp"\n'}, []),
            ("own module", {"mid/a.hpp": "", "mid/m.cpp": '#include "mid/a.hpp"\n'}, []),
            ("upward include", {"mid/m.hpp": "", "base/b.cpp": '#include "mid/m.hpp"\n'},
             ["`base` (floor 0) may not include `mid` (floor 1)"]),
            ("same floor", {"peer/p.hpp": "", "mid/m.cpp": '\n#include "peer/p.hpp"\n'},
             ["src/mid/m.cpp:2:"]),
            ("a low header of a higher directory",
             {"base/records.hpp": "", "base/b.cpp": '#include "base/records.hpp"\n',
              "top/sub/t.cpp": '#include "base/records.hpp"\n'}, []),
            ("nested module name", {"mid/m.hpp": "", "top/sub/t.cpp": '#include "mid/m.hpp"\n'}, []),
            ("another module's detail", {"mid/m.cpp": "int x = base::detail::y;\n"},
             ["uses base::detail, the inside of `base`"]),
            ("a nested module's detail", {"mid/m.cpp": "int x = top::sub::detail::y;\n"},
             ["the inside of `top/sub`"]),
            ("own detail", {"mid/m.cpp": "int x = mid::detail::y;\n"}, []),
            ("detail named in a comment", {"mid/m.cpp": "// base::detail::y\n/* base::detail::z */\n"}, []),
            ("unknown module", {"stray/s.cpp": ""}, ["src/stray/s.cpp: its module is not in the layer table"]),
            ("generated include", {"mid/m.cpp": '#include "generated/embedded.hpp"\n'}, []),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                problems = run(files)
                self.assertEqual(len(problems), len(expected), problems)
                for want, got in zip(expected, problems):
                    self.assertIn(want, got)


if __name__ == "__main__":
    unittest.main()
