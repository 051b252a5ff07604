#!/usr/bin/env python3
"""The guide's table checker on a small document: a current guide passes, and each kind of drift
(a field the code added, a field the code dropped, a table edited by hand, a route the API page
does not list) fails with a text that names it; --update mends a stale table."""
import json
import pathlib
import subprocess
import sys
import tempfile

TOOL = pathlib.Path(__file__).with_name("field_tables.py")

DOCUMENT = {
    "paths": {"/api/things": {"get": {}}},
    "components": {"schemas": {
        "Thing": {"type": "object", "required": ["name"], "properties": {
            "name": {"type": "string"},
            "size": {"type": ["integer", "null"]},
        }},
        "Shape": {"oneOf": [
            {"type": "object", "properties": {"kind": {"type": "string", "enum": ["round"]},
                                             "radius": {"type": "number"}}},
        ]},
    }},
}
NOTES = {
    "Thing": {"name": {"meaning": "Its name."}, "size": {"default": "0", "meaning": "How big."}},
    "Shape.round": {"kind": {"meaning": "`round`."}, "radius": {"default": "1", "meaning": "Its radius."}},
}
GUIDE = "# Things\n\n`GET /api/things`\n\n<!-- fields: Thing -->\n<!-- /fields -->\n\n<!-- fields: Shape.round -->\n<!-- /fields -->\n"


def run(work, document, notes, *mode):
    (work / "openapi.json").write_text(json.dumps(document))
    (work / "notes.json").write_text(json.dumps(notes))
    return subprocess.run([sys.executable, str(TOOL), "--openapi", str(work / "openapi.json"), "--notes",
                           str(work / "notes.json"), *mode, str(work / "guide.md")],
                          capture_output=True, text=True)


def main():
    failures, checks = [], []

    def expect(what, result, code, text=""):
        checks.append(what)
        if result.returncode != code or text not in result.stderr:
            failures.append(f"{what}: exit {result.returncode}, stderr {result.stderr!r}")

    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        guide = work / "guide.md"
        guide.write_text(GUIDE)
        expect("a new guide is stale", run(work, DOCUMENT, NOTES, "--check"), 1, "differ from the API's schemas")
        expect("update writes it", run(work, DOCUMENT, NOTES, "--update"), 0)
        written = guide.read_text()
        if "| `size` | optional integer | 0 | How big. |" not in written or "| `name` | text | required |" not in written:
            failures.append(f"the table as written: {written!r}")
        if "| `radius` | number | 1 | Its radius. |" not in written:
            failures.append(f"a tagged shape's table: {written!r}")
        expect("then it is current", run(work, DOCUMENT, NOTES, "--check", "--routes", str(guide)), 0)

        added = json.loads(json.dumps(DOCUMENT))
        added["components"]["schemas"]["Thing"]["properties"]["colour"] = {"type": "string"}
        expect("a field the code added", run(work, added, NOTES, "--check"), 1,
               "Thing.colour: in the OpenAPI document but not in the notes")
        dropped = json.loads(json.dumps(DOCUMENT))
        del dropped["components"]["schemas"]["Thing"]["properties"]["size"]
        expect("a field the code dropped", run(work, dropped, NOTES, "--check"), 1,
               "Thing.size: in the notes but not in the OpenAPI document")
        more_routes = json.loads(json.dumps(DOCUMENT))
        more_routes["paths"]["/api/things/{name}"] = {"delete": {}}
        expect("a route the page leaves out", run(work, more_routes, NOTES, "--check", "--routes", str(guide)), 1,
               "does not list the route DELETE /api/things/{name}")
        orphan = dict(NOTES, Gone={"x": {"meaning": "."}})
        expect("notes of a table no guide has", run(work, DOCUMENT, orphan, "--check"), 1,
               "Gone: in the notes but no guide has a table of it")

        guide.write_text(written.replace("How big.", "How large."))
        expect("a table edited by hand", run(work, DOCUMENT, NOTES, "--check"), 1, "differ from the API's schemas")
        expect("update mends it", run(work, DOCUMENT, NOTES, "--update"), 0)
        if guide.read_text() != written:
            failures.append("update did not restore the table")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(checks) - len(failures)} of {len(checks)} runs as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
