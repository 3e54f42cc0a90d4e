#!/usr/bin/env python3
# Checks that no include runs back up inside a module: scripts/layers.txt
# lists each module's areas in layers, from the ones every other area may use
# down to the ones nothing else in the module uses, and a file may include
# only headers of its own layer or of the layers above it. Reads every
# module's include/ and src/ (its public headers and its sources), maps each
# file to its area (the folder under include/korvex/<module>/ or src/, or a
# file's own name when it lies there directly; src/win/ and src/posix/ are
# the platform files of the areas they implement and may include any), and
# prints every include from an area to one below it, with the count per
# module. Exits 1 on any such include, on an area the list doesn't place,
# and on a module the list doesn't name.
#
#   python3 scripts/check-layers.py            # the whole tree
#   python3 scripts/check-layers.py --graph    # each module's areas and the includes between them
#   python3 scripts/check-layers.py --self-test  # the check run on a small tree with faults of each kind
import os
import re
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"]', re.M)
SUFFIXES = ('.h', '.hpp', '.c', '.cpp', '.inl')
PLATFORM = ('win', 'posix')


def read_layers(path):
    """{module: [[area, ...] per layer, top first]} and {module: {(file, included)}} from the layers file."""
    modules, known, current = {}, {}, None
    with open(path, encoding='utf-8') as lines:
        for number, line in enumerate(lines, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            if line.startswith('[') and line.endswith(']'):
                current = line[1:-1]
                modules[current] = []
                known[current] = set()
            elif current is None:
                sys.exit(f'{path}:{number}: an area before the first [module]')
            elif line.startswith('known '):
                words = line.split()
                if len(words) != 3:
                    sys.exit(f'{path}:{number}: "known" takes a file and the file it includes')
                known[current].add((words[1], words[2]))
            else:
                modules[current].append(line.split())
    return modules, known


def area_of(relative):
    """The area of a file inside a module, or None when it lies outside include/ and src/."""
    parts = relative.split('/')
    if parts[0] == 'include':
        parts = parts[1:]
        if len(parts) > 2 and parts[0] == 'korvex':
            parts = parts[2:]
    elif parts[0] == 'src':
        parts = parts[1:]
    else:
        return None
    return os.path.splitext(parts[0])[0] if len(parts) == 1 else parts[0]


def module_files(module):
    base = os.path.join(ROOT, module)
    files = {}
    for top in ('include', 'src'):
        for folder, _, names in os.walk(os.path.join(base, top)):
            for name in names:
                if name.endswith(SUFFIXES):
                    relative = os.path.relpath(os.path.join(folder, name), base).replace(os.sep, '/')
                    files[relative] = area_of(relative)
    return files


def includes_between_areas(module, files):
    """(from file, included file, from area, to area) for each include that crosses areas."""
    base = os.path.join(ROOT, module)
    found = []
    for relative, area in sorted(files.items()):
        with open(os.path.join(base, relative), encoding='utf-8', errors='replace') as source:
            text = source.read()
        for match in INCLUDE.finditer(text):
            name = match.group(1)
            for candidate in ('include/' + name, 'src/' + name, os.path.dirname(relative) + '/' + name):
                target = os.path.normpath(candidate).replace(os.sep, '/')
                if target in files:
                    if files[target] != area:
                        found.append((relative, target, area, files[target]))
                    break
    return found


def check(graph=False):
    """Prints what the check finds in the tree at ROOT; 1 on a fault, else 0."""
    layers_path = os.path.join(ROOT, 'scripts', 'layers.txt')
    layers, known = read_layers(layers_path)
    problems, notes, total, total_known = [], [], 0, 0
    modules = sorted(m for m in layers)
    for folder in ('.', 'tools', 'kits'):
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            module = os.path.normpath(os.path.join(folder, name)).replace(os.sep, '/')
            if os.path.isfile(os.path.join(ROOT, module, 'CMakeLists.txt')) and module not in layers \
                    and (folder != '.' or name.startswith('korvex-')):
                problems.append(f'{module}: no layers in scripts/layers.txt')
    for module in modules:
        if not os.path.isdir(os.path.join(ROOT, module)):
            problems.append(f'{module}: listed in scripts/layers.txt, but no such folder')
            continue
        files = module_files(module)
        depth = {}
        for index, layer in enumerate(layers[module]):
            for area in layer:
                depth[area] = index
        for area in sorted(set(files.values()) - set(depth) - set(PLATFORM)):
            problems.append(f'{module}: area "{area}" has no layer in scripts/layers.txt')
        back_up, known_here = 0, set()
        crossings = includes_between_areas(module, files)
        if graph:
            counts = {}
            for _, _, source, target in crossings:
                counts[(source, target)] = counts.get((source, target), 0) + 1
            print(f'[{module}] {len(files)} files, {len(set(files.values()))} areas')
            for (source, target), count in sorted(counts.items()):
                print(f'  {source} -> {target} ({count})')
        for relative, target, source, destination in crossings:
            if source in PLATFORM or source not in depth or destination not in depth:
                continue
            if depth[destination] > depth[source]:
                back_up += 1
                if (relative, target) in known[module]:
                    known_here.add((relative, target))
                    notes.append(f'{module}/{relative}: includes {target}: known, runs back up from "{source}" '
                                 f'into "{destination}"')
                    continue
                problems.append(f'{module}/{relative}: includes {target}: "{source}" runs back up into '
                                f'"{destination}", a layer below it')
        for relative, target in sorted(known[module] - known_here):
            notes.append(f'{module}: "known {relative} {target}" no longer runs back up: take it off the list')
        total += back_up
        total_known += len(known_here)
        if graph or back_up:
            print(f'{module}: {back_up} include(s) back up ({len(known_here)} known)')
    for line in notes + problems:
        print(line)
    print(f'{total} include(s) back up in all, {total_known} of them known')
    return 1 if problems else 0


def self_test():
    """The check on a small tree: passes when sound, fails on each fault it exists to catch."""
    global ROOT
    layers = '[korvex-x]\nlow\nhigh\n'
    sound = {'include/korvex/x/low/low.hpp': '',
             'include/korvex/x/high/high.hpp': '#include "korvex/x/low/low.hpp"\n',
             'src/high/high.cpp': '#include "korvex/x/high/high.hpp"\n',
             'src/win/platform.cpp': '#include "korvex/x/high/high.hpp"\n'}
    cases = [('sound', layers, sound, 0),
             ('back up', layers, dict(sound, **{'src/low/low.cpp': '  #  include <korvex/x/high/high.hpp>\n'}), 1),
             ('back up, known', layers + 'known src/low/low.cpp include/korvex/x/high/high.hpp\n',
              dict(sound, **{'src/low/low.cpp': '#include "korvex/x/high/high.hpp"\n'}), 0),
             ('no layer', layers, dict(sound, **{'src/other/other.cpp': ''}), 1),
             ('no module', '', sound, 1)]
    saved, failures = ROOT, 0
    for name, text, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, 'scripts'))
            with open(os.path.join(root, 'scripts', 'layers.txt'), 'w', encoding='utf-8') as out:
                out.write(text)
            for relative, content in files.items():
                path = os.path.join(root, 'korvex-x', relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, 'w', encoding='utf-8') as out:
                    out.write(content)
            with open(os.path.join(root, 'korvex-x', 'CMakeLists.txt'), 'w', encoding='utf-8'):
                pass
            for folder in ('tools', 'kits'):
                os.makedirs(os.path.join(root, folder))
            ROOT = root
            result = check()
            ROOT = saved
        if result != expected:
            failures += 1
            print(f'self-test "{name}": the check answered {result}, expected {expected}')
    print(f'self-test: {len(cases) - failures} of {len(cases)} cases as expected')
    return 1 if failures else 0


if __name__ == '__main__':
    if '--self-test' in sys.argv[1:]:
        sys.exit(self_test())
    sys.exit(check('--graph' in sys.argv[1:]))
