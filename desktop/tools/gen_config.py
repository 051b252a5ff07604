#!/usr/bin/env python3
"""Turns the desktop application's configuration document (desktop/corvane.conf.json) into C++:
the functions generated_app_config() and generated_package_text() of config/app_config.h.

    gen_config.py <corvane.conf.json> <output.cc>

The document is checked first; a missing or mistyped key, more or fewer than one window, an
endpoint without "{{target}}" and "{{arch}}", or a public key that is not Base64 of a minisign
public-key file stops the build with a message naming the key. The output is left untouched when
it would not change.
"""
import base64
import binascii
import json
import sys


class ConfigError(Exception):
    pass


def need(obj, key, kind, where):
    if not isinstance(obj, dict) or key not in obj:
        raise ConfigError(f"{where}{key}: missing")
    value = obj[key]
    ok = isinstance(value, kind) and not (kind in (int, float, (int, float)) and isinstance(value, bool))
    if not ok:
        raise ConfigError(f"{where}{key}: wrong type")
    return value


def opt(obj, key, kind, where, default):
    return need(obj, key, kind, where) if isinstance(obj, dict) and key in obj else default


def text_list(obj, key, where):
    values = opt(obj, key, list, where, [])
    if not all(isinstance(v, str) for v in values):
        raise ConfigError(f"{where}{key}: not a list of texts")
    return values


def check_pubkey(key):
    """Base64 of "untrusted comment: ...\\n" followed by Base64 of "Ed", an 8-byte key id and a
    32-byte Ed25519 key."""
    try:
        text = base64.b64decode(key, validate=True).decode("ascii")
        comment, line, rest = text.split("\n")
        raw = base64.b64decode(line, validate=True)
    except (binascii.Error, UnicodeDecodeError, ValueError):
        raise ConfigError("plugins.updater.pubkey: not Base64 of a minisign public-key file")
    if not comment.startswith("untrusted comment: ") or rest or len(raw) != 42 or raw[:2] != b"Ed":
        raise ConfigError("plugins.updater.pubkey: not Base64 of a minisign public-key file")


def cpp(value):
    """A C++ expression for a Python value of the document."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(float(value))
    if isinstance(value, str):
        out = '"'
        for b in value.encode("utf-8"):
            c = chr(b)
            if c in '"\\':
                out += "\\" + c
            elif 0x20 <= b < 0x7F and c != "?":
                out += c
            else:
                out += "\\%03o" % b
        return out + '"'
    if isinstance(value, list):
        return "{" + ", ".join(cpp(v) for v in value) + "}"
    raise TypeError(value)


WINDOW_KEYS = {  # document key -> (C++ field, type)
    "label": ("label", str), "url": ("url", str), "title": ("title", str),
    "width": ("width", (int, float)), "height": ("height", (int, float)),
    "minWidth": ("min_width", (int, float)), "minHeight": ("min_height", (int, float)),
    "center": ("center", bool), "resizable": ("resizable", bool), "maximizable": ("maximizable", bool),
    "minimizable": ("minimizable", bool), "closable": ("closable", bool),
    "decorations": ("decorations", bool), "shadow": ("shadow", bool), "visible": ("visible", bool),
    "focus": ("focus", bool), "fullscreen": ("fullscreen", bool), "maximized": ("maximized", bool),
    "transparent": ("transparent", bool), "alwaysOnTop": ("always_on_top", bool),
    "alwaysOnBottom": ("always_on_bottom", bool),
    "visibleOnAllWorkspaces": ("visible_on_all_workspaces", bool), "skipTaskbar": ("skip_taskbar", bool),
    "contentProtected": ("content_protected", bool), "dragDropEnabled": ("drag_drop", bool),
    "allowLinkPreview": ("link_previews", bool), "incognito": ("incognito", bool),
}


def generate(doc):
    lines = []
    emit = lines.append
    emit(f"  c.product_name = {cpp(need(doc, 'productName', str, ''))};")
    emit(f"  c.version = {cpp(need(doc, 'version', str, ''))};")
    emit(f"  c.identifier = {cpp(need(doc, 'identifier', str, ''))};")

    app = need(doc, "app", dict, "")
    windows = need(app, "windows", list, "app.")
    if len(windows) != 1:
        raise ConfigError("app.windows: exactly one window is expected")
    for i, window in enumerate(windows):
        where = f"app.windows[{i}]."
        if not isinstance(window, dict):
            raise ConfigError(f"app.windows[{i}]: not an object")
        emit("  {\n    WindowConfig w;")
        for key in ("label", "url", "title"):
            need(window, key, str, where)
        for key, value in window.items():
            if key not in WINDOW_KEYS:
                raise ConfigError(f"{where}{key}: unknown key")
            field, kind = WINDOW_KEYS[key]
            emit(f"    w.{field} = {cpp(need(window, key, kind, where))};")
        emit("    c.windows.push_back(std::move(w));\n  }")

    security = need(app, "security", dict, "app.")
    for key, field in (("csp", "csp"), ("devCsp", "dev_csp")):
        value = opt(security, key, str, "app.security.", None)
        if value is not None:
            emit(f"  c.security.{field} = {cpp(value)};")
    emit(f"  c.security.capabilities = {cpp(text_list(security, 'capabilities', 'app.security.'))};")
    asset = opt(security, "assetProtocol", dict, "app.security.", {})
    emit(f"  c.security.asset_protocol_enabled = {cpp(opt(asset, 'enable', bool, 'app.security.assetProtocol.', False))};")
    emit(f"  c.security.asset_protocol_scope = {cpp(text_list(asset, 'scope', 'app.security.assetProtocol.'))};")
    emit(f"  c.security.freeze_prototype = {cpp(opt(security, 'freezePrototype', bool, 'app.security.', False))};")
    emit("  c.security.dangerous_disable_asset_csp_modification = "
         f"{cpp(opt(security, 'dangerousDisableAssetCspModification', bool, 'app.security.', False))};")
    if opt(security, "pattern", str, "app.security.", "direct") != "direct":
        raise ConfigError("app.security.pattern: only \"direct\" is supported")
    emit(f"  c.macos_private_api = {cpp(opt(app, 'macOSPrivateApi', bool, 'app.', False))};")
    emit(f"  c.with_global_api = {cpp(opt(app, 'withGlobalApi', bool, 'app.', False))};")

    build = need(doc, "build", dict, "")
    emit(f"  c.build.dev_url = {cpp(need(build, 'devUrl', str, 'build.'))};")
    emit(f"  c.build.frontend_dist = {cpp(need(build, 'frontendDist', str, 'build.'))};")

    bundle = need(doc, "bundle", dict, "")
    emit(f"  c.bundle.active = {cpp(opt(bundle, 'active', bool, 'bundle.', False))};")
    emit(f"  c.bundle.icon = {cpp(text_list(bundle, 'icon', 'bundle.'))};")
    emit(f"  c.bundle.external_bin = {cpp(text_list(bundle, 'externalBin', 'bundle.'))};")

    plugins = need(doc, "plugins", dict, "")
    if set(plugins) != {"updater"}:
        raise ConfigError("plugins: exactly one entry, updater, is expected")
    updater = need(plugins, "updater", dict, "plugins.")
    endpoints = text_list(updater, "endpoints", "plugins.updater.")
    if not endpoints or any("{{target}}" not in e or "{{arch}}" not in e or not e.startswith("https://")
                            for e in endpoints):
        raise ConfigError("plugins.updater.endpoints: HTTPS addresses with {{target}} and {{arch}} expected")
    pubkey = need(updater, "pubkey", str, "plugins.updater.")
    check_pubkey(pubkey)
    emit(f"  c.updater.endpoints = {cpp(endpoints)};")
    emit(f"  c.updater.pubkey = {cpp(pubkey)};")

    package = need(doc, "package", dict, "")
    pkg = [f"  p.name = {cpp(need(package, 'name', str, 'package.'))};",
           f"  p.version = {cpp(need(doc, 'version', str, ''))};",
           f"  p.authors = {cpp(need(package, 'authors', str, 'package.'))};",
           f"  p.description = {cpp(need(package, 'description', str, 'package.'))};",
           f"  p.package_name = {cpp(need(package, 'packageName', str, 'package.'))};"]

    return ("// Generated by gen_config.py from the configuration document. Do not edit.\n"
            "#include <utility>\n\n#include \"config/app_config.h\"\n\nnamespace corvane::desktop {\n\n"
            "AppConfig generated_app_config() {\n  AppConfig c;\n" + "\n".join(lines) + "\n  return c;\n}\n\n"
            "PackageText generated_package_text() {\n  PackageText p;\n" + "\n".join(pkg) +
            "\n  return p;\n}\n\n}  // namespace corvane::desktop\n")


def main(argv):
    if len(argv) != 3:
        print("usage: gen_config.py <corvane.conf.json> <output.cc>", file=sys.stderr)
        return 1
    try:
        with open(argv[1], encoding="utf-8") as f:
            doc = json.load(f)
        if not isinstance(doc, dict):
            raise ConfigError("the document is not a JSON object")
        text = generate(doc)
    except (OSError, ValueError, ConfigError) as e:
        print(f"gen_config.py: {argv[1]}: {e}", file=sys.stderr)
        return 1
    try:
        with open(argv[2], encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
