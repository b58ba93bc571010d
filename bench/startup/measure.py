"""Times starts of a program up to its "listening on" line and reads its
resident memory then; prints the medians of the product and of the floor and
one BENCH line per measure for scripts/bench."""
import os
import selectors
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TIME_TARGET_MS = 150
RSS_TARGET_MB = 40


def start_once(argv, env, cwd):
    t0 = time.perf_counter()
    # In a folder of its own: the program unpacks files next to where it runs.
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, cwd=cwd)
    sel = selectors.DefaultSelector()
    sel.register(p.stdout, selectors.EVENT_READ)
    buf = b""
    try:
        while b"listening on" not in buf:
            if time.perf_counter() - t0 > 30 or not sel.select(timeout=30):
                raise RuntimeError(f"{argv[0]} did not report listening")
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"{argv[0]} ended before listening")
            buf += chunk
        ms = (time.perf_counter() - t0) * 1000
        with open(f"/proc/{p.pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024
        return ms, rss
    finally:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def main():
    exe, floor, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    work = tempfile.mkdtemp(prefix="corvex-bench-startup-")
    try:
        env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=f"{work}/config", XDG_DATA_HOME=f"{work}/data",
                   XDG_CACHE_HOME=f"{work}/cache", CORVEX_SHELL="http", CORVEX_HTTP_ADDR="127.0.0.1:0",
                   CORVEX_BRIDGE_TOKEN="bench", no_proxy="*")
        ours, base = [], []
        start_once([exe], env, work)  # the first start finds the files in the page cache for the rest
        for _ in range(rounds):
            # Taking turns, so a passing disturbance of the machine hits both.
            ours.append(start_once([exe], env, work))
            base.append(start_once([floor], env, work))
        def med(xs, i):
            return statistics.median(x[i] for x in xs)
        def spread(xs, i):
            v = sorted(x[i] for x in xs)
            return f"{v[0]:.0f}-{v[-1]:.0f}"
        t, tf = med(ours, 0), med(base, 0)
        m, mf = med(ours, 1), med(base, 1)
        print(f"start to listening: corvex {t:.0f} ms (range {spread(ours, 0)}), floor {tf:.0f} ms "
              f"(range {spread(base, 0)}), median of {rounds}")
        print(f"resident then:      corvex {m:.1f} MB (range {spread(ours, 1)}), floor {mf:.1f} MB")
        print(f"BENCH|back end exec to listening (lower is better)|{t:.0f} ms|{tf:.0f} ms floor|{t / tf:.3f}"
              f"|< {TIME_TARGET_MS} ms|{'yes' if t < TIME_TARGET_MS else 'no'}")
        print(f"BENCH|back end resident at listening (lower is better)|{m:.1f} MB|{mf:.1f} MB floor|{m / mf:.3f}"
              f"|< {RSS_TARGET_MB} MB|{'yes' if m < RSS_TARGET_MB else 'no'}")
        return 0 if t < TIME_TARGET_MS and m < RSS_TARGET_MB else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
