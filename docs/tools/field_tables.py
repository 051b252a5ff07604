#!/usr/bin/env python3
"""Keeps the field tables of the user's guide in step with the schemas that the control API publishes.

A guide marks each table with a pair of comments:

    <!-- fields: Service -->
    ...the table, written by this script...
    <!-- /fields -->

The name after "fields:" is a schema of the OpenAPI document (GET /api/openapi.json), or a schema and
the tag of one of its shapes ("ServiceConfig.binary", "HealthCheckMethod.http"). The table lists that
schema's own fields with their type as the document gives it, and the default and meaning kept in
docs/tools/field_notes.json. A field that the document has and the notes lack, or the other way round,
is an error: a field added in code cannot be missing from the guide.

    field_tables.py --server EXE --update GUIDE...                rewrite the tables in place
    field_tables.py --server EXE --check [--routes API.md] GUIDE...  exit 1 when a table is stale

--routes also checks that API.md names every route of the document (as `GET /api/services`).

--server starts the given API test server (it prints its port, and serves until its standard input
ends) and reads the document from it; --openapi reads a saved copy instead.
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys
import urllib.request

NOTES = pathlib.Path(__file__).with_name("field_notes.json")
BLOCK = re.compile(r"(<!-- fields: (?P<name>[A-Za-z_.]+)(?P<answer> answer)? -->\n)(?P<body>.*?)(<!-- /fields -->)",
                   re.S)
MAX_DOCUMENT = 16 * 1024 * 1024
LINKS = "$links"  # the notes' entry that maps a schema named in a type to the guide's section of it


def read_document(args):
    if args.openapi:
        return json.loads(pathlib.Path(args.openapi).read_text())
    server = subprocess.Popen([args.server], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        line = server.stdout.readline().strip()
        if not line.isdigit():
            raise SystemExit(f"field_tables: the API test server printed no port ({line!r})")
        url = f"http://127.0.0.1:{line}/api/openapi.json"
        with urllib.request.urlopen(url, timeout=60) as answer:
            return json.loads(answer.read(MAX_DOCUMENT))
    finally:
        server.stdin.close()
        server.wait(timeout=60)


def ref_name(ref):
    return ref.rsplit("/", 1)[-1]


def object_part(schema):
    """The part of a schema that holds its own properties (allOf and flattened unions skipped)."""
    if "properties" in schema:
        return schema
    for sub in schema.get("allOf", []):
        if "properties" in sub:
            return sub
    raise KeyError("no properties")


def shape(schemas, name):
    """The object whose fields a table lists: a schema, or one tagged shape of a union."""
    schema_name, _, tag = name.partition(".")
    schema = schemas[schema_name]
    if not tag:
        return object_part(schema)
    for sub in schema.get("oneOf", []):
        for key, prop in sub.get("properties", {}).items():
            if prop.get("enum") == [tag]:
                return sub
    raise KeyError(f"{schema_name} has no shape tagged {tag!r}")


def type_text(prop, links):
    if "$ref" in prop:
        target = ref_name(prop["$ref"])
        return f"[{target}]({links[target]})" if target in links else target
    for key in ("oneOf", "anyOf"):
        if key in prop:
            inner = [p for p in prop[key] if p.get("type") != "null"]
            text = " or ".join(type_text(p, links) for p in inner)
            return "optional " + text if len(inner) < len(prop[key]) else text
    kinds = prop.get("type", "any")
    kinds = kinds if isinstance(kinds, list) else [kinds]
    optional = "null" in kinds
    kinds = [k for k in kinds if k != "null"]
    kind = kinds[0] if kinds else "any"
    if "enum" in prop:
        text = " or ".join(f'"{v}"' for v in prop["enum"])
    elif kind == "array":
        text = "list of " + type_text(prop.get("items", {}), links)
    elif kind == "object":
        values = prop.get("additionalProperties")
        text = "map of text to " + type_text(values, links) if isinstance(values, dict) else "object"
    else:
        text = {"string": "text", "integer": "integer", "number": "number", "boolean": "boolean"}.get(kind, kind)
        if prop.get("format") == "date-time":
            text = "time (RFC 3339)"
    return "optional " + text if optional else text


def table(schemas, notes, name, errors, answer=False):
    """The rows of one table, in the order of the notes (the order a reader meets the fields in).
    A table of an answer's fields has no default column: "optional" there means "may be null"."""
    try:
        part = shape(schemas, name)
    except KeyError as missing:
        errors.append(f"{name}: not in the OpenAPI document ({missing})")
        return ""
    fields = part["properties"]
    required = set(part.get("required", []))
    own = notes.get(name, {})
    rows = ["| Field | Type | Meaning |", "|---|---|---|"] if answer else \
        ["| Field | Type | Default | Meaning |", "|---|---|---|---|"]
    for field in fields:
        if field not in own:
            errors.append(f"{name}.{field}: in the OpenAPI document but not in the notes")
    for field, note in own.items():
        if field not in fields:
            errors.append(f"{name}.{field}: in the notes but not in the OpenAPI document")
            continue
        default = "required" if field in required else note.get("default", "")
        kind = type_text(fields[field], notes.get(LINKS, {}))
        rows.append(f"| `{field}` | {kind} | {note['meaning']} |" if answer else
                    f"| `{field}` | {kind} | {default} | {note['meaning']} |")
    return "\n".join(rows) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server")
    parser.add_argument("--openapi")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--update", action="store_true")
    mode.add_argument("--check", action="store_true")
    parser.add_argument("--notes", default=str(NOTES))
    parser.add_argument("--routes")
    parser.add_argument("guides", nargs="+")
    args = parser.parse_args()
    if not args.server and not args.openapi:
        parser.error("--server or --openapi is needed")

    document = read_document(args)
    schemas = document["components"]["schemas"]
    notes = json.loads(pathlib.Path(args.notes).read_text())
    errors, stale, used = [], [], set()
    if args.routes:
        listed = pathlib.Path(args.routes).read_text()
        for path, operations in document["paths"].items():
            for method in operations:
                if f"`{method.upper()} {path}`" not in listed:
                    errors.append(f"{args.routes} does not list the route {method.upper()} {path}")
    for guide in map(pathlib.Path, args.guides):
        text = guide.read_text()

        def render(match):
            used.add(match["name"])
            body = table(schemas, notes, match["name"], errors, answer=bool(match["answer"]))
            return match.group(1) + body + match.group(5)

        fresh = BLOCK.sub(render, text)
        if fresh != text:
            stale.append(guide)
            if args.update:
                guide.write_text(fresh)
    for name in notes:
        if name != LINKS and name not in used:
            errors.append(f"{name}: in the notes but no guide has a table of it")
    for error in errors:
        print("field_tables:", error, file=sys.stderr)
    if args.check and stale:
        for guide in stale:
            print(f"field_tables: {guide} has tables that differ from the API's schemas; "
                  f"run docs/tools/field_tables.py --update", file=sys.stderr)
    if errors or (args.check and stale):
        return 1
    print(f"field_tables: {len(used)} tables {'written' if args.update else 'current'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
