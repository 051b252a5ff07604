#!/usr/bin/env bash
# Pushes 200 MiB of line output through corvane-log-relay as a service's standard output (a real
# `head -c` child writing into the pipe on the relay's descriptor 3) and reports the throughput,
# the relay's CPU time (user + sys, from wait4) and its Private_Dirty memory (sampled from
# /proc/PID/smaps_rollup while it runs), each run's and the median and worst of three. The relay
# rotates at the end of the line that reaches the limit, so every rotated file must end with a
# newline and be within one line of the limit. Checks that no byte is lost or doubled: with a
# 64 MiB limit every file remains and their concatenation, oldest first, must equal the input;
# with the services' 10 MiB limit the kept files must be all that remain and their
# concatenation the input's tail.
# Usage: bench/log_relay.sh <release build dir> [MiB, default 200]   (needs the corvane-log-relay
# target built there). LIMITS in the environment sets the two size limits in bytes (default
# "67108864 10485760"); RUNS the runs of each (default 3).
set -euo pipefail
BUILD=${1:?usage: log_relay.sh <build dir> [MiB]}
SIZE=$(( ${2:-200} * 1048576 ))
RELAY="${LOG_RELAY:-$BUILD/bin/corvane-log-relay}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# SIZE bytes of 120-character lines (a service's log output), cut at an exact size; its last line
# is unterminated, so the relay ends it with one newline.
base64 -w 119 /dev/urandom 2>/dev/null | head -c "$SIZE" > "$WORK/input" || true
cat "$WORK/input" > /dev/null  # into the page cache

python3 - "$RELAY" "$WORK" "${RUNS:-3}" ${LIMITS:-67108864 10485760} <<'EOF'
import fcntl, os, subprocess, sys, threading, time

relay, work, runs, limits = sys.argv[1], sys.argv[2], int(sys.argv[3]), [int(a) for a in sys.argv[4:]]
LINE = 120  # the input's line length, newline included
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
    rotated = sorted((n for n in names if n.startswith("stdout.log.")), key=lambda n: int(n.rsplit(".", 1)[1]))
    assert [n for n in names if n != "stdout.log" and not n.startswith("stderr.log")] == sorted(rotated), names
    assert [int(n.rsplit(".", 1)[1]) for n in rotated] == list(range(1, len(rotated) + 1)), rotated
    assert len(rotated) <= keep, rotated
    for n in rotated:
        with open(os.path.join(logs, n), "rb") as f:
            f.seek(-1, os.SEEK_END)
            assert f.read(1) == b"\n", f"{n} does not end at a line end"
        assert abs(sizes[n] - limit) < LINE, f"{n} holds {sizes[n]} bytes, not within one line of {limit}"
    assert sizes["stdout.log"] < limit + LINE, "base file size"
    # The files, oldest first, must be the input (and its final newline) or, once older files were
    # removed, its tail: nothing lost inside what was kept, nothing doubled.
    order = rotated[::-1] + ["stdout.log"]
    joined = b"".join(open(os.path.join(logs, n), "rb").read() for n in order)
    whole = open(data, "rb").read() + b"\n" * (expected - size)
    if len(rotated) < keep:
        assert joined == whole, "content differs"
        check = f"content identical ({len(order)} files)"
    else:
        assert len(joined) > keep * (limit - LINE) and whole.endswith(joined), "the kept files are not the input's tail"
        check = (f"{keep} rotated files of {min(sizes[n] for n in rotated)}..{max(sizes[n] for n in rotated)} "
                 f"bytes at line ends + {sizes['stdout.log']} bytes, the input's last {len(joined)} bytes")
    cpu = usage.ru_utime + usage.ru_stime
    mib = expected / 1048576
    print(f"limit {limit:>9}: {mib / elapsed:7.0f} MiB/s wall ({elapsed:.3f} s), "
          f"relay CPU {cpu:.3f} s (user {usage.ru_utime:.3f}, sys {usage.ru_stime:.3f}) = "
          f"{mib / cpu:.0f} MiB per CPU-second; Private_Dirty max {max(samples)} kB "
          f"over {len(samples)} samples; {check}")
    return mib / elapsed, cpu, max(samples)

import statistics
for limit in limits:
    figures = [run(limit, 5) for _ in range(runs)]
    speed, cpu, dirty = zip(*figures)
    print(f"limit {limit:>9}, median (worst) of {runs}: {statistics.median(speed):.0f} ({min(speed):.0f}) MiB/s, "
          f"relay CPU {statistics.median(cpu):.3f} ({max(cpu):.3f}) s, Private_Dirty {statistics.median(dirty):.0f} "
          f"({max(dirty)}) kB")
EOF
