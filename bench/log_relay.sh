#!/usr/bin/env bash
# Pushes 200 MiB of line output through corvane-log-relay as a service's standard output (a real
# `head -c` child writing into the pipe on the relay's descriptor 3) and reports the throughput,
# the relay's CPU time (user + sys, from wait4) and its Private_Dirty memory (sampled from
# /proc/PID/smaps_rollup while it runs). Checks that no byte is lost: with a 64 MiB limit every
# file remains and their concatenation must equal the input; with the services' 10 MiB limit the
# kept files must be exactly 10 MiB each and the base file the remainder.
# Usage: bench/log_relay.sh <release build dir>   (needs the corvane-log-relay target built there)
set -euo pipefail
BUILD=${1:?usage: log_relay.sh <build dir>}
RELAY="${LOG_RELAY:-$BUILD/bin/corvane-log-relay}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# 200 MiB of 120-character lines (a service's log output), cut at an exact size; its last line is
# unterminated, so the relay ends it with one newline.
base64 -w 119 /dev/urandom 2>/dev/null | head -c 209715200 > "$WORK/input" || true
cat "$WORK/input" > /dev/null  # into the page cache

python3 - "$RELAY" "$WORK" <<'EOF'
import fcntl, os, subprocess, sys, threading, time

relay, work = sys.argv[1], sys.argv[2]
data = os.path.join(work, "input")
size = os.path.getsize(data)
expected = size + (0 if open(data, "rb").read()[-1:] == b"\n" else 1)

def private_dirty_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Private_Dirty:"):
                    return int(line.split()[1])
    except OSError:
        pass  # not started yet, or gone
    return None

def run(limit, keep):
    logs = os.path.join(work, "logs")
    subprocess.run(["rm", "-rf", logs], check=True)
    # Pipe ends above 4, so that placing them at 3 and 4 in the child overwrites neither.
    def high(fd):
        moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(fd)
        return moved
    out_r, out_w, err_r, err_w = (high(fd) for fd in os.pipe() + os.pipe())
    def child_fds():
        os.dup2(out_r, 3)
        os.dup2(err_r, 4)
    start = time.perf_counter()
    proc = subprocess.Popen([relay, "--size-limit", str(limit), "--keep", str(keep),
                             f"{logs}/stdout.log", f"{logs}/stderr.log"],
                            preexec_fn=child_fds, pass_fds=(3, 4), close_fds=True)
    os.close(out_r); os.close(err_r)
    writer = subprocess.Popen(["head", "-c", str(size), data], stdout=out_w)
    os.close(out_w); os.close(err_w)
    samples = []
    done = threading.Event()
    def sample():
        while not done.is_set():
            kb = private_dirty_kb(proc.pid)
            if kb is not None:
                samples.append(kb)
            time.sleep(0.01)
    sampler = threading.Thread(target=sample)
    sampler.start()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    done.set(); sampler.join(); writer.wait()
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert proc.returncode == 0, f"relay exited {proc.returncode}"
    names = sorted(os.listdir(logs))
    sizes = {n: os.path.getsize(os.path.join(logs, n)) for n in names}
    rotated = [n for n in names if n.startswith("stdout.log.")]
    rotations = (expected - 1) // limit
    if rotations <= keep:
        # Every file remains: the files, oldest first, must be the input and the final newline.
        order = [f"stdout.log.{n}" for n in range(rotations, 0, -1)] + ["stdout.log"]
        joined = b"".join(open(os.path.join(logs, n), "rb").read() for n in order)
        assert joined == open(data, "rb").read() + b"\n" * (expected - size), "content differs"
        check = f"content identical ({len(order)} files)"
    else:
        assert sorted(rotated) == sorted(f"stdout.log.{n}" for n in range(1, keep + 1)), rotated
        assert all(sizes[n] == limit for n in rotated), "a rotated file is not full"
        assert sizes["stdout.log"] == expected - rotations * limit, "base file size"
        check = f"{keep} full rotated files + {sizes['stdout.log']} bytes after {rotations} rotations"
    cpu = usage.ru_utime + usage.ru_stime
    mib = expected / 1048576
    print(f"limit {limit:>9}: {mib / elapsed:7.0f} MiB/s wall ({elapsed:.3f} s), "
          f"relay CPU {cpu:.3f} s (user {usage.ru_utime:.3f}, sys {usage.ru_stime:.3f}) = "
          f"{mib / cpu:.0f} MiB per CPU-second; Private_Dirty max {max(samples)} kB "
          f"over {len(samples)} samples; {check}")

for limit in (64 * 1048576, 10 * 1048576):
    for _ in range(3):
        run(limit, 5)
EOF
