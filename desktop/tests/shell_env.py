"""The environment of a shell under test: a home and per-user directories of its own in a temporary
directory, the bridge's trace on standard error, the sanitizer settings that suit GTK and WebKit, and a
stand-in `systemctl` first on PATH, so that the shell's daemon checks never reach the host's manager:
with no unit in the test's configuration directory, no daemon is registered."""
import os
import pathlib

UBSAN_SUPPRESSIONS = str(pathlib.Path(__file__).with_name("ubsan_suppressions.txt"))
FAKE_SYSTEMCTL = pathlib.Path(__file__).resolve().parent.parent / "testdata" / "service" / "fake_systemctl.sh"


def shell_env(root):
    """Creates home, config, data, cache and run under `root` (a pathlib.Path) and returns the
    environment that points the shell at them."""
    for d in ("home", "config", "data", "cache", "run", "bin", "systemd"):
        (root / d).mkdir(mode=0o700)
    (root / "bin" / "systemctl").symlink_to(FAKE_SYSTEMCTL)
    env = dict(os.environ)
    env.update({
        "HOME": str(root / "home"),
        "XDG_CONFIG_HOME": str(root / "config"),
        "XDG_DATA_HOME": str(root / "data"),
        "XDG_CACHE_HOME": str(root / "cache"),
        "XDG_RUNTIME_DIR": str(root / "run"),
        "PATH": str(root / "bin") + os.pathsep + os.environ.get("PATH", ""),
        "FAKE_SYSTEMD_STATE": str(root / "systemd"),
        "CORVANE_BRIDGE_TRACE": "1",
        "NO_AT_BRIDGE": "1",  # no accessibility bus to start on the test's session bus
        # The start-up update check reaches only a closed port on the loopback, never the update host.
        "https_proxy": "http://127.0.0.1:9",
        "no_proxy": "127.0.0.1,localhost",
        # GTK and WebKit keep allocations until exit that LeakSanitizer reports as leaks of the
        # libraries; the shell's own code is leak-checked by its unit tests.
        "ASAN_OPTIONS": "detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", ""),
        "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "") + ":suppressions=" + UBSAN_SUPPRESSIONS,
    })
    return env


def dialog_answers(env, root):
    """Has the shell's dialogs answered through the file it gives (under `root`): a dialog shown is
    answered once the file exists, by its first word (gtk_dialogs.h). Write it with write_answer."""
    answer = root / "dialog-answer"
    env["CORVANE_DIALOG_ANSWER_FILE"] = str(answer)
    return answer


def write_answer(answer_file, word):
    """Puts `word` in the dialog-answer file whole: written beside it, then renamed over it, so that
    the shell, which answers as soon as the file exists, never reads it before its word is in."""
    partial = answer_file.with_name(answer_file.name + ".partial")
    partial.write_text(word + "\n")
    os.replace(partial, answer_file)
