#!/usr/bin/env python3
"""The configuration generator: it accepts the project's document and stops the build, naming the
key, for a document that would give a wrong record."""
import copy
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
DOCUMENT = json.loads((HERE.parent / "corvane.conf.json").read_text())


def run(doc):
    with tempfile.TemporaryDirectory() as tmp:
        src = pathlib.Path(tmp, "conf.json")
        out = pathlib.Path(tmp, "out.cc")
        src.write_text(doc if isinstance(doc, str) else json.dumps(doc))
        r = subprocess.run([sys.executable, str(HERE / "gen_config.py"), str(src), str(out)],
                           capture_output=True, text=True)
        return r.returncode, r.stderr, out.read_text() if out.exists() else None


def changed(path, value):
    """The document with the value at `path` (keys and indexes) replaced, or removed for None."""
    doc = copy.deepcopy(DOCUMENT)
    node = doc
    for key in path[:-1]:
        node = node[key]
    if value is None:
        del node[path[-1]]
    else:
        node[path[-1]] = value
    return doc


class GenConfigTest(unittest.TestCase):
    def test_the_projects_document(self):
        code, err, out = run(DOCUMENT)
        self.assertEqual(code, 0, err)
        self.assertIn('c.identifier = "com.qvz.corvane";', out)
        self.assertIn("w.min_width = 1000.0;", out)
        self.assertIn("{{target}}_{{arch}}", out)

    def test_texts_become_safe_literals(self):
        code, err, out = run(changed(["productName"], 'Cor"va\\ne\n??=é'))
        self.assertEqual(code, 0, err)
        self.assertIn(r'c.product_name = "Cor\"va\\ne\012\077\077=\303\251";', out)

    def test_refusals_name_the_key(self):
        windows = DOCUMENT["app"]["windows"]
        key = DOCUMENT["plugins"]["updater"]["pubkey"]
        cases = [
            ("[1]", "not a JSON object"),
            ("{", "Expecting"),
            (changed(["identifier"], None), "identifier: missing"),
            (changed(["version"], 110), "version: wrong type"),
            (changed(["app", "windows"], windows * 2), "exactly one window"),
            (changed(["app", "windows"], []), "exactly one window"),
            (changed(["app", "windows", 0, "width"], True), "app.windows[0].width: wrong type"),
            (changed(["app", "windows", 0, "label"], None), "app.windows[0].label: missing"),
            (changed(["app", "windows", 0, "colour"], "red"), "app.windows[0].colour: unknown key"),
            (changed(["app", "security", "pattern"], "isolation"), "app.security.pattern"),
            (changed(["plugins", "shell"], {}), "plugins: exactly one entry"),
            (changed(["plugins", "updater", "endpoints"], ["https://x/{{target}}/latest.json"]),
             "plugins.updater.endpoints"),
            (changed(["plugins", "updater", "endpoints"], ["http://x/{{target}}_{{arch}}"]),
             "plugins.updater.endpoints"),
            (changed(["plugins", "updater", "pubkey"], key[:-4]), "plugins.updater.pubkey"),
            (changed(["plugins", "updater", "pubkey"], "bm90IGEga2V5"), "plugins.updater.pubkey"),
            (changed(["bundle", "icon"], ["a", 1]), "bundle.icon: not a list of texts"),
            (changed(["package", "authors"], None), "package.authors: missing"),
        ]
        for doc, message in cases:
            with self.subTest(message=message):
                code, err, out = run(doc)
                self.assertEqual(code, 1)
                self.assertIn(message, err)
                self.assertIsNone(out)


if __name__ == "__main__":
    unittest.main()
