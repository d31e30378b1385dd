#!/usr/bin/env python3
"""Writes the sources of a program with tens of megabytes of DWARF for the
trace-resolution benchmark: UNITS translation units that call each other in a
chain, each using enough of the standard library that its debug information
describes many types; the last one throws.

Usage: generate_large_dwarf.py OUT_DIR UNITS
"""
import os
import sys

out_dir, units = sys.argv[1], int(sys.argv[2])
os.makedirs(out_dir, exist_ok=True)

unit = """#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

int step_{next}(int depth);

[[gnu::noinline]] int step_{k}(int depth)
{{
    std::map<std::string, std::vector<std::string>> table;
    std::unordered_map<int, std::function<int(int)>> calls;
    std::set<std::wstring> names;
    std::deque<double> queue;
    std::list<std::shared_ptr<int>> owned;
    std::ostringstream out;
    out << depth;
    table[out.str()].push_back("unit {k}");
    calls[depth] = [](int v) {{ return v + {k}; }};
    const std::regex pattern("[a-z]+_{k}");
    const int result = {call};
    return result + static_cast<int>(table.size()) + std::regex_match(out.str(), pattern);
}}
"""

for k in range(units):
    last = k == units - 1
    call = 'depth > 0 ? throw std::runtime_error("deep") : 0' if last else \
        "step_%d(calls[depth](depth))" % (k + 1)
    text = unit.format(k=k, next=k + 1, call=call)
    if last:
        text = text.replace("int step_%d(int depth);\n\n" % (k + 1), "")
    if k == 0:
        text += "\nint bench_throw() { return step_0(1); }\n"
    path = os.path.join(out_dir, "unit_%03d.cpp" % k)
    # Written only when changed, so that a second run rebuilds nothing.
    old = open(path).read() if os.path.exists(path) else None
    if old != text:
        with open(path, "w") as f:
            f.write(text)
