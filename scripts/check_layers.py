#!/usr/bin/env python3
"""Checks every #include of the system's own code against its layers.

Each layer is a set of folders (or, where one folder holds two layers, files)
and the layers it builds on. A file may include its own layer and every layer
below it; anything else (a layer above, a sibling, Qt outside the visual
layers) is reported with file, line and the rule, and the check fails.
tests/, fuzz/, bench/ and tools/ may include any layer and are not read.

Usage: check_layers.py [source root]    (default: the checkout this script is in)
"""
import os
import re
import sys

# The base every subsystem builds on; it shares ports/core with the dispatcher.
BASE_FILES = ["ports/core/" + name for name in (
    "error_codes.h", "exceptions.h", "exceptions.cpp", "error_text.h", "error_text.cpp",
    "string_resource.h", "string_resource.cpp", "zidi_base.h", "zidi_base.cpp")]

# name: (folders or files, layers it builds on, may use Qt)
LAYERS = {
    "strings":       (["resources"], [], False),
    "ports_base":    (BASE_FILES, ["strings", "platform"], False),
    "platform":      (["platform"], [], False),
    "platform_qt":   (["platform/qt"], ["platform"], True),
    "tapi_api":      (["platform/tapi/tapi_api.h"], [], False),
    "platform_tapi": (["platform/tapi"], ["platform", "tapi_api"], False),
    "ports_core":    (["ports/core"], ["ports_base", "platform"], False),
    "ports_ini":     (["ports/ini"], ["ports_base", "platform"], False),
    "ports_serial":  (["ports/serial"], ["ports_core"], False),
    "ports_telnet":  (["ports/telnet"], ["ports_serial"], False),
    "ports_modem":   (["ports/modem"], ["ports_serial"], False),
    "ports_lights":  (["ports/lights"], ["ports_serial"], False),
    "ports_tapi":    (["ports/tapi"], ["ports_serial", "tapi_api"], False),
    "ports_ui":      (["ports/ui"], ["ports_modem", "ports_lights", "ports_tapi", "platform_qt"], True),
    "transfer":      (["transfer"], ["ports_serial"], False),
    "transfer_ui":   (["transfer/ui"], ["transfer", "platform_qt"], True),
    # The B+ terminal runs a transfer engine inside the emulation.
    "terminal":      (["terminal"], ["ports_serial", "ports_ini", "transfer"], False),
    "terminal_ui":   (["terminal/ui"], ["terminal", "platform_qt"], True),
    "kit_core":      (["kit/core"], ["ports_base", "platform"], False),
    "kit":           (["kit"], ["kit_core", "platform_qt"], True),
    "script":        (["script"], ["terminal", "transfer", "ports_telnet", "kit_core"], False),
    "app_core":      (["app/core"], ["script", "kit_core", "ports_ini", "ports_serial"], False),
    "app":           (["app", "app/main"], ["app_core", "kit", "ports_ui", "terminal_ui",
                                             "transfer_ui", "ports_telnet"], True),
}

SOURCE_FOLDERS = ["resources", "platform", "ports", "terminal", "transfer", "script", "kit", "app"]
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z0-9]*$|^Qt[A-Za-z0-9]*/")


def layer_of(path):
    """The layer a root-relative path belongs to: a listed file, else its folder."""
    for name, (members, _, _) in LAYERS.items():
        if path in members:
            return name
    folder = os.path.dirname(path)
    for name, (members, _, _) in LAYERS.items():
        if folder in members:
            return name
    return None


def below(name, seen=None):
    """Every layer the named one builds on, directly or through another."""
    seen = set() if seen is None else seen
    for dep in LAYERS[name][1]:
        if dep not in seen:
            seen.add(dep)
            below(dep, seen)
    return seen


def source_files(root):
    for top in SOURCE_FOLDERS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def check_file(root, path, problems):
    own = layer_of(path)
    if own is None:
        problems.append(f"{path}:1: the file belongs to no layer (add its folder to {sys.argv[0]})")
        return
    allowed = below(own) | {own}
    with open(os.path.join(root, path), encoding="latin-1") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            bracket, target = match.groups()
            if bracket == "<" and QT_HEADER.match(target):
                if not LAYERS[own][2]:
                    problems.append(f"{path}:{number}: includes <{target}>: layer {own} is engine code "
                                    f"and builds without Qt")
                continue
            if target.split("/")[0] not in SOURCE_FOLDERS:
                continue  # the standard library, a system header, or a generated one beside the file
            wanted = layer_of(target)
            if wanted is None or wanted not in allowed:
                rule = ", ".join(sorted(below(own))) or "nothing"
                problems.append(f'{path}:{number}: includes "{target}" of layer {wanted or "none"}: '
                                f"layer {own} builds only on {rule}")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = []
    for path in source_files(root):
        check_file(root, path, problems)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layer check: {len(problems)} include(s) against the layers", file=sys.stderr)
        return 1
    print("layer check: every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
