#!/usr/bin/env python3
"""The walls of the layout: every #include "…" of the project's sources against the rooms and
the edges the README's layout graph allows, and no two units (a header with its source) that
include each other, however far round.

  check-layout.py ROOT [README]

The graph is the fenced block between the lines "<!-- walls -->" and "<!-- /walls -->" of the
README: a line a room (a folder of ROOT), then the rooms its files may include; a room includes
itself. A file belongs to the longest room its folder lies in. Prints every fault and exits 1
when there is one."""
import os
import re
import sys

SOURCES = ('.h', '.cpp')
SKIPPED = {'build', '.git', 'docs', 'package', 'scripts', '.ci'}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_graph(readme):
    text = open(readme, encoding='utf-8').read()
    match = re.search(r'^<!-- walls -->\n(.*?)^<!-- /walls -->', text, re.S | re.M)
    if not match:
        sys.exit(f'{readme}: no layout graph between "<!-- walls -->" and "<!-- /walls -->"')
    graph = {}
    for line in match.group(1).splitlines():
        if line.startswith('```') or not line.strip() or line.lstrip().startswith('#'):
            continue
        room, *allowed = line.split()
        graph[room] = set(allowed)
    for room, allowed in graph.items():
        for other in allowed - set(graph):
            sys.exit(f'{readme}: room {room} may include {other}, which is no room of the graph')
    return graph


def room_of(path, graph):
    folder = os.path.dirname(path)
    best = None
    for room in graph:
        if folder == room or folder.startswith(room + '/'):
            if best is None or len(room) > len(best):
                best = room
    return best


def sources(root):
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders
                            if not (folder == root and f in SKIPPED) and not f.startswith('.'))
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, includer, target):
    """The project file an include names: from the root, or beside the includer."""
    for candidate in (target, os.path.normpath(os.path.join(os.path.dirname(includer), target))):
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def cycles(units):
    """Every cycle of the unit graph, each once, as a list of units."""
    found, state, stack = [], {}, []

    def visit(unit):
        state[unit] = 'open'
        stack.append(unit)
        for other in sorted(units.get(unit, ())):
            if state.get(other) == 'open':
                found.append(stack[stack.index(other):] + [other])
            elif other not in state:
                visit(other)
        stack.pop()
        state[unit] = 'done'

    for unit in sorted(units):
        if unit not in state:
            visit(unit)
    return found


def main():
    root = sys.argv[1]
    readme = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, 'README.md')
    graph = read_graph(readme)
    faults = []
    units = {}
    for path in sources(root):
        room = room_of(path, graph)
        if room is None:
            faults.append(f'{path}: in no room of the layout graph')
            continue
        unit = os.path.splitext(path)[0]
        text = open(os.path.join(root, path), encoding='utf-8', errors='replace').read()
        for target in INCLUDE.findall(text):
            included = resolve(root, path, target)
            if included is None:
                continue  # a generated header, or one of the system's
            other = room_of(included, graph)
            if other is not None and other != room and other not in graph[room]:
                faults.append(f'{path}: includes {target} ({room} -> {other}), an edge the '
                              'layout graph does not allow')
            other_unit = os.path.splitext(included)[0]
            if other_unit != unit:
                units.setdefault(unit, set()).add(other_unit)
    for cycle in cycles(units):
        faults.append('units that include each other: ' + ' -> '.join(cycle))
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} fault(s) against the layout graph of {readme}')
        return 1
    print(f'the includes keep the layout graph of {readme}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
