#!/usr/bin/env python3
"""The folder-order check on small made-up trees: each case adds one kind of
dependency to a tree that passes, and says whether the check must refuse it."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_layers  # noqa: E402

ROOT_CMAKE = """set(HALVANE_COMPONENTS
  Shared/Base
  Shared/Net
  peer/Engine
  peer/Server
  desktop
)
"""

# A tree that follows the order: each file name, its text.
CLEAN_TREE = {
    "Shared/Base/Base.h": "#pragma once\n",
    "Shared/Net/Net.h": '#include "Base.h"\n#include <vector>\n',
    "peer/Engine/Engine.h": '#include "Net.h"\n',
    "peer/Server/Server.cpp": '#include "Engine.h"\n#include "Base.h"\n',
    "desktop/CMakeLists.txt": "set(HALVANE_DESKTOP_FOLDERS kit friends app)\n",
    "desktop/kit/Kit.h": '#include "Server.h"\n',
    "desktop/friends/Friends.h": '#include "Kit.h"\n',
    "desktop/app/Shell.cpp": '#include "Friends.h"\n#include "Kit.h"\n',
    "desktop/Window.cpp": '#include "Shell.h"\n#include "Server.h"\n',
    "desktop/app/Shell.h": "#pragma once\n",
    "desktop/tests/ShellTest.cpp": '#include "Shell.h"\n#include "Kit.h"\n',
    "peer/Server/Server.h": "#pragma once\n",
    "tests/support/Helper.h": '#include "Engine.h"\n',
    "Shared/Base/tests/BaseTest.cpp": '#include "Helper.h"\n#include "Base.h"\n',
}
CLEAN_LIBRARIES = [
    ("Base", "Shared/Base", []),
    ("Net", "Shared/Net", ["Base", "Threads::Threads"]),
    ("Engine", "peer/Engine", ["Net"]),
    ("Server", "peer/Server", ["Engine", "Base"]),
    ("DesktopKit", "desktop/kit", ["Server"]),
    ("DesktopFriends", "desktop/friends", ["DesktopKit"]),
    ("desktop", "desktop/app", ["DesktopFriends", "DesktopKit"]),
]

# (name, files to add or replace, libraries to replace, exceptions, refused)
CASES = [
    ("the tree as it is", {}, {}, "", False),
    ("a shared folder includes the engine", {"Shared/Net/Net.cpp": '#include "Engine.h"\n'},
     {}, "", True),
    ("a folder includes a later one of its layer",
     {"peer/Engine/Engine.cpp": '#include "Server.h"\n'}, {}, "", True),
    ("the engine includes the program", {"peer/Engine/Engine.cpp": '#include "Window.h"\n',
                                         "desktop/Window.h": "#pragma once\n"}, {}, "", True),
    ("a test uses a later folder of its own layer as a real part",
     {"peer/Engine/tests/EngineTest.cpp": '#include "Server.h"\n'}, {}, "", False),
    ("a test of a shared folder uses the engine",
     {"Shared/Net/tests/NetTest.cpp": '#include "Engine.h"\n'}, {}, "", True),
    ("a library links a later folder's library", {}, {"Net": ["Base", "Engine"]}, "", True),
    ("an earlier folder links a later one, closing a cycle", {},
     {"Base": ["Net"]}, "", True),
    ("a link hidden behind a generator expression", {},
     {"Engine": ["Net", "$<TARGET_NAME_IF_EXISTS:Server>"]}, "", True),
    ("the kit includes a section of the desktop",
     {"desktop/kit/Kit.cpp": '#include "Friends.h"\n'}, {}, "", True),
    ("a section of the desktop includes the shell",
     {"desktop/friends/Friends.cpp": '#include "Shell.h"\n'}, {}, "", True),
    ("the kit includes the shell", {"desktop/kit/Kit.cpp": '#include "Shell.h"\n'}, {}, "", True),
    ("the kit links a section of the desktop", {},
     {"DesktopKit": ["Server", "DesktopFriends"]}, "", True),
    ("a section of the desktop links the shell", {},
     {"DesktopFriends": ["DesktopKit", "desktop"]}, "", True),
    ("a desktop folder added ahead of the shell in the order",
     {"desktop/CMakeLists.txt": "set(HALVANE_DESKTOP_FOLDERS kit app friends)\n"}, {}, "", True),
    ("a listed include",
     {"Shared/Net/Net.cpp": '#include "Engine.h"\n'}, {},
     "include Shared/Net/Net.cpp peer/Engine/Engine.h  # why\n", False),
    ("a listed link that closes a cycle", {}, {"Base": ["Net"]}, "link Base Net\n", False),
    ("a listed include that no longer happens", {}, {},
     "include Shared/Net/Net.h peer/Engine/Engine.h\n", True),
]


def make_tree(folder, files, libraries, exceptions):
    with open(os.path.join(folder, "CMakeLists.txt"), "w", encoding="utf-8") as f:
        f.write(ROOT_CMAKE)
    for name, text in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    libraries_file = os.path.join(folder, "libraries.txt")
    with open(libraries_file, "w", encoding="utf-8") as f:
        for name, library_folder, deps in libraries:
            f.write(" ".join([name, os.path.join(folder, library_folder)] + deps) + "\n")
    exceptions_file = os.path.join(folder, "exceptions.txt")
    with open(exceptions_file, "w", encoding="utf-8") as f:
        f.write(exceptions)
    return libraries_file, exceptions_file


def main():
    failures = []
    for name, files, libraries, exceptions, refused in CASES:
        tree = dict(CLEAN_TREE)
        tree.update(files)
        links = [(lib, folder, libraries.get(lib, deps)) for lib, folder, deps in CLEAN_LIBRARIES]
        with tempfile.TemporaryDirectory(prefix="layers-") as folder:
            libraries_file, exceptions_file = make_tree(folder, tree, links, exceptions)
            problems = check_layers.check(folder, libraries_file, exceptions_file)
        if bool(problems) != refused:
            failures.append(f"{name}: expected {'a refusal' if refused else 'no problem'}, "
                            f"got {problems}")
    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        raise SystemExit(f"{len(failures)} of {len(CASES)} cases failed")
    print(f"{len(CASES)} cases as expected")


if __name__ == "__main__":
    main()
