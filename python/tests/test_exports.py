"""The package's table of exports is the library's export list."""

import re
from pathlib import Path

import pytest

from tessary.exports import EXPORTS, find, input_range

EXPORT_LIST = Path(__file__).resolve().parents[2] / "src" / "exports" / "export_list.h"


def test_the_table_is_the_export_list_of_the_library_source():
    if not EXPORT_LIST.exists():
        pytest.skip("not in the source tree")
    rows = re.findall(r"X\((\d+),\s*(\w+),\s*(\w+),\s*(\w+),\s*(\d+)\)", EXPORT_LIST.read_text())
    assert len(rows) == 18
    listed = {name: (rule.lower(), pattern == "Lagged", int(m))
              for _, name, rule, pattern, m in rows}
    assert {e.name: (e.rule, e.lagged, e.inputs) for e in EXPORTS.values()} == listed
    # the ordinals number the names alphabetically
    assert [name for _, name, *_ in sorted(rows, key=lambda r: int(r[0]))] == sorted(listed)


@pytest.mark.parametrize("rule,lagged,limits", [
    ("predict", False, (2, 6)), ("classify", False, (2, 6)),
    ("predict", True, (1, 4)), ("classify", True, (1, 4)),
])
def test_limits_and_names_follow_the_table(rule, lagged, limits):
    assert input_range(rule, lagged) == limits
    lo, hi = limits
    assert find(rule, lo - 1, lagged) is None and find(rule, hi + 1, lagged) is None
    for m in range(lo, hi + 1):
        e = find(rule, m, lagged)
        assert (e.rule, e.lagged, e.inputs) == (rule, lagged, m) and EXPORTS[e.name] is e
