#!/usr/bin/env python3
"""Checks that the folders depend on each other one way only.

The layers come in this order: Shared/, peer/, the programs (desktop/, tools/,
services/), then the tests' and benchmarks' own folders. Within a layer a
folder's rank is its place in the root CMakeLists.txt's HALVANE_COMPONENTS.
The desktop's own folders follow in the order of HALVANE_DESKTOP_FOLDERS in
desktop/CMakeLists.txt (the kit, the sections, the shell), and desktop/
itself (the program's main file, the relauncher, the tests) comes after them.
A library's source file may include headers of its own folder and of folders
before it; a library may link only libraries of its own folder and of folders
before it, and the libraries never link in a cycle. A test file (under a
folder's tests/) may also use later folders of its own layer as real parts,
and the shared test helpers, but never a later layer: a test of Shared/ that
needs peer/ would hide a wrong-way dependency.

Dependencies that are known and not yet undone are listed, each with its
reason, in layer-exceptions.txt beside this script; the check fails on any
other, and on a listed one that is gone (so the list only shrinks).

Usage:
  check_layers.py --source DIR --libraries FILE   check the tree
  check_layers.py --source DIR [--libraries FILE] --report
                                                  count the folder edges
The libraries file is written by the configure step (one line per library:
name, folder, then what it links).
"""

import argparse
import collections
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
COMPONENTS = re.compile(r"set\(HALVANE_COMPONENTS(.*?)\)", re.DOTALL)
DESKTOP_FOLDERS = re.compile(r"set\(HALVANE_DESKTOP_FOLDERS(.*?)\)", re.DOTALL)
# Folders that come after every library folder: the program and the tests'
# and benchmarks' own folders may use anything below them.
LATE_FOLDERS = ("desktop", "tests/support", "tests/integration", "tests/e2e", "bench")
LAYERS = ("Shared/", "peer/", ("desktop", "tools/", "services/"), ("tests/", "bench"))
# What any test may use whatever its layer: the shared helpers and the
# services the tests start as real parts.
TEST_HELPERS = ("tests/support", "services/ConnectionServer")
EXCEPTIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layer-exceptions.txt")


class LayerError(Exception):
    pass


def listed_words(path, pattern, name):
    with open(path, encoding="utf-8") as f:
        match = pattern.search(f.read())
    if not match:
        raise LayerError(f"{path}: no {name} list")
    return [word for word in match.group(1).split() if not word.startswith("#")]


def read_desktop_folders(source):
    """desktop/'s folders in their order; none for a tree without desktop/CMakeLists.txt."""
    path = os.path.join(source, "desktop", "CMakeLists.txt")
    if not os.path.exists(path):
        return []
    folders = ["desktop/" + word for word in listed_words(path, DESKTOP_FOLDERS,
                                                          "HALVANE_DESKTOP_FOLDERS")]
    for folder in folders:
        if not os.path.isdir(os.path.join(source, folder)):
            raise LayerError(f"{path}: HALVANE_DESKTOP_FOLDERS names {folder}, which is no folder")
    return folders


def read_components(source):
    names = listed_words(os.path.join(source, "CMakeLists.txt"), COMPONENTS, "HALVANE_COMPONENTS")
    names += [name for name in LATE_FOLDERS if name not in names]
    # desktop/'s folders come before desktop/ itself, whose files use them all.
    at = names.index("desktop")
    return names[:at] + read_desktop_folders(source) + names[at:]


def layer_of(folder):
    for index, prefixes in enumerate(LAYERS):
        if folder.startswith(prefixes):
            return index
    raise LayerError(f"{folder}: in no layer")


def ranks(folders):
    """Each folder's place: its layer first, then its place in the list."""
    return {folder: (layer_of(folder), index) for index, folder in enumerate(folders)}


def folder_of(relative, folders):
    """The library folder a file belongs to (its tests/ included), or None."""
    best = None
    for folder in folders:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def is_test_file(relative, folder):
    rest = relative[len(folder) + 1:]
    return rest.startswith("tests/") or folder.startswith(("tests/", "bench"))


def source_files(source, folders):
    """Each source file once (a folder's walk also passes its sub-folders'
    files, which folder_of gives to the deepest folder)."""
    for folder in folders:
        if any(folder.startswith(other + "/") for other in folders):
            continue
        top = os.path.join(source, folder)
        for root, dirs, files in os.walk(top):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "build")
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(root, name)
                    yield os.path.relpath(path, source)


def resolve(include, including, by_name, source):
    """The project file an include names, or None for a system header."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), include))
    if os.path.isfile(os.path.join(source, beside)):
        return beside
    candidates = by_name.get(os.path.basename(include), [])
    candidates = [c for c in candidates if c == include or c.endswith("/" + include)]
    if len(candidates) == 1:
        return candidates[0]
    if len(candidates) > 1:
        own = [c for c in candidates if os.path.dirname(c) == os.path.dirname(including)]
        if len(own) == 1:
            return own[0]
        raise LayerError(f"{including}: \"{include}\" names {len(candidates)} files: "
                         + ", ".join(candidates))
    return None


def include_edges(source, folders):
    """(including file, included file, from folder, to folder, test file)."""
    # A folder nested in another is walked from both: each file once.
    files = sorted(set(source_files(source, folders)))
    by_name = collections.defaultdict(list)
    for relative in files:
        by_name[os.path.basename(relative)].append(relative)
    for relative in files:
        with open(os.path.join(source, relative), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for include in INCLUDE.findall(text):
            target = resolve(include, relative, by_name, source)
            if target is None:
                continue
            origin, destination = folder_of(relative, folders), folder_of(target, folders)
            if destination is None or origin == destination:
                continue
            yield relative, target, origin, destination, is_test_file(relative, origin)


def read_libraries(path):
    libraries = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if len(words) >= 2:
                libraries[words[0]] = (words[1], words[2:])
    return libraries


def cycle_in(graph):
    """One cycle of a {node: set(nodes)} graph as a list, or None."""
    state = {}
    for start in sorted(graph):
        if start in state:
            continue
        stack = [(start, iter(sorted(graph.get(start, ()))))]
        path = [start]
        state[start] = "open"
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = "done"
                stack.pop()
                path.pop()
            elif state.get(child) == "open":
                return path[path.index(child):] + [child]
            elif child not in state:
                state[child] = "open"
                path.append(child)
                stack.append((child, iter(sorted(graph.get(child, ())))))
    return None


def read_exceptions(path):
    """The listed dependencies: ("include", file, included) or ("link", a, b)."""
    listed = set()
    if not os.path.exists(path):
        return listed
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) != 3 or words[0] not in ("include", "link"):
                raise LayerError(f"{path}:{number}: expected 'include FILE HEADER' or "
                                 "'link LIBRARY LIBRARY'")
            listed.add(tuple(words))
    return listed


def wrong_way_includes(source, folders):
    rank = ranks(folders)
    for including, included, origin, destination, test in include_edges(source, folders):
        if test:
            if destination in TEST_HELPERS:
                continue
            wrong = rank[destination][0] > rank[origin][0]
        else:
            wrong = rank[destination] > rank[origin]
        if wrong:
            yield including, included, origin, destination


def link_problems(source, folders, libraries, listed):
    """Problems of the library graph and the link edges it used from the list."""
    rank = ranks(folders)
    problems, used = [], set()
    graph = {}
    for name, (folder, deps) in sorted(libraries.items()):
        relative = os.path.relpath(folder, source)
        owner = folder_of(relative, folders)
        test = owner is not None and is_test_file(relative + "/", owner)
        for dep in deps:
            if dep.startswith("$<") and "TARGET_NAME_IF_EXISTS" in dep:
                problems.append(f"library {name} links {dep}: a link that exists only "
                                "when the other library does hides the order")
        graph[name] = set()
        for dep in sorted(dep for dep in deps if dep in libraries):
            if dep == name:
                continue
            dep_owner = folder_of(os.path.relpath(libraries[dep][0], source), folders)
            if ("link", name, dep) in listed:
                used.add(("link", name, dep))
                continue
            graph[name].add(dep)
            if owner not in rank or dep_owner not in rank:
                continue
            if test:
                wrong = dep_owner not in TEST_HELPERS and rank[dep_owner][0] > rank[owner][0]
            else:
                wrong = rank[dep_owner] > rank[owner]
            if wrong:
                problems.append(f"library {name} ({owner}) links {dep} ({dep_owner}), "
                                "a later folder")
    cycle = cycle_in(graph)
    if cycle:
        problems.append("libraries link in a cycle: " + " -> ".join(cycle))
    return problems, used


def check(source, libraries_file, exceptions_file=EXCEPTIONS):
    folders = read_components(source)
    listed = read_exceptions(exceptions_file)
    problems, used = [], set()
    for including, included, origin, destination in wrong_way_includes(source, folders):
        key = ("include", including, included)
        if key in listed:
            used.add(key)
            continue
        problems.append(f"{including} includes {included}: {destination} comes after "
                        f"{origin}")
    link_found, link_used = link_problems(source, folders, read_libraries(libraries_file),
                                          listed)
    problems += link_found
    used |= link_used
    for kind, first, second in sorted(listed - used):
        problems.append(f"{exceptions_file}: '{kind} {first} {second}' no longer happens: "
                        "take it off the list")
    return problems


def report(source, libraries_file):
    folders = read_components(source)
    counts = collections.Counter()
    for _, _, origin, destination in wrong_way_includes(source, folders):
        counts[(origin, destination)] += 1
    print(f"wrong-way includes: {sum(counts.values())}")
    for (origin, destination), count in sorted(counts.items()):
        print(f"  {origin} -> {destination}: {count}")
    if libraries_file:
        libraries = read_libraries(libraries_file)
        print("libraries (name: links of halvane libraries):")
        for name, (_, deps) in sorted(libraries.items()):
            print(f"  {name}: " + " ".join(d for d in deps if d in libraries or "$<" in d))
        problems, _ = link_problems(source, folders, libraries, set())
        for problem in problems:
            print("  " + problem)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--libraries")
    parser.add_argument("--report", action="store_true")
    args = parser.parse_args()
    try:
        if args.report:
            report(args.source, args.libraries)
            return 0
        if not args.libraries:
            parser.error("--libraries is needed for the check")
        problems = check(args.source, args.libraries)
    except (LayerError, OSError) as error:
        print(error, file=sys.stderr)
        return 2
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} dependencies against the folder order", file=sys.stderr)
        return 1
    print("every include and link follows the folder order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
