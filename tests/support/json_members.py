#!/usr/bin/env python3
"""Parses the JSON object in the file named by the first argument with a
strict parser and prints its members, one a line, in text order:

    name<TAB>kind<TAB>value

kind is int, float, str, null or object; a nested object's members follow
it with names prefixed by "name.". Floats print with repr, so that they
read back exactly. Anything that is not one valid JSON object (duplicate
names, NaN or Infinity, trailing text) prints "error: ..." and exits 1.
"""
import json
import sys


class members(list):
    """The (name, value) pairs of one object, in text order."""


def pairs(items):
    names = [n for n, _ in items]
    if len(names) != len(set(names)):
        raise ValueError("duplicate name")
    return members(items)


def reject_constant(name):
    raise ValueError("not a JSON number: " + name)


def show(items, prefix, out):
    for name, value in items:
        full = prefix + name
        if isinstance(value, members):
            out.append(f"{full}\tobject\t")
            show(value, full + ".", out)
        elif value is None:
            out.append(f"{full}\tnull\t")
        elif isinstance(value, bool):
            raise ValueError("boolean")
        elif isinstance(value, int):
            out.append(f"{full}\tint\t{value}")
        elif isinstance(value, float):
            out.append(f"{full}\tfloat\t{value!r}")
        elif isinstance(value, str):
            out.append(f"{full}\tstr\t{value}")
        else:
            raise ValueError("unexpected value: " + type(value).__name__)


def main():
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            text = f.read()
        top = json.loads(text, object_pairs_hook=pairs, parse_constant=reject_constant)
        if not isinstance(top, members):
            raise ValueError("not an object")
        out = []
        show(top, "", out)
    except (ValueError, UnicodeDecodeError) as e:
        print("error:", e)
        return 1
    for line in out:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
