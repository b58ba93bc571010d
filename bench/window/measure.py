"""Starts the simulated cloud and a virtual display, then measures the window
and its floor at the login page (see run)."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SETTLE = float(os.environ.get("BENCH_SETTLE", "8"))


def tree(root):
    kids = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        kids.setdefault(ppid, []).append(int(p))
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def memory(root):
    """(PSS, RSS) in MB of a process and its descendants, and per name."""
    pss = rss = 0
    parts = {}
    for p in tree(root):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                text = f.read()
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        kp = int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
        kr = int(re.search(r"^Rss:\s+(\d+)", text, re.M).group(1))
        pss += kp
        rss += kr
        parts[name] = parts.get(name, 0) + kp
    return pss / 1024, rss / 1024, {k: v / 1024 for k, v in parts.items()}


def wait_for(fn, secs, what):
    end = time.time() + secs
    while time.time() < end:
        if fn():
            return
        time.sleep(0.3)
    raise SystemExit(f"bench window: timed out waiting for {what}")


def grep(path, pattern):
    try:
        with open(path, errors="replace") as f:
            return re.search(pattern, f.read())
    except OSError:
        return None


def main():
    exe, floor = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="corvex-bench-window-")
    procs = []

    def start(args, **kw):
        p = subprocess.Popen(args, **kw)
        procs.append(p)
        return p

    try:
        sim = start([f"{REPO}/sim/run", "--edition", "global", "--zt-home", f"{work}/zt", "--state-dir", f"{work}/sim"],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in sim.stdout:
            if "sim ready" in line:
                break
        r, w = os.pipe()
        start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x900x24", "-nolisten", "tcp"], pass_fds=(w,),
              stderr=subprocess.DEVNULL)
        os.close(w)
        display = ":" + os.read(r, 32).decode().strip()
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", CORVEX_ZT_HOME=f"{work}/zt",
                   XDG_RUNTIME_DIR=f"{work}/run", DBUS_SESSION_BUS_ADDRESS="", WAYLAND_DISPLAY="")
        os.makedirs(f"{work}/run", mode=0o700)
        start(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL)
        time.sleep(1)

        def run_app(name, extra):
            home = f"{work}/{name}"
            os.makedirs(home)
            shutil.copy(exe, home)
            e = dict(env, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache", **extra)
            started = time.time()
            p = start([f"{home}/{os.path.basename(exe)}"], cwd=home, env=e, stdout=subprocess.PIPE,
                      stderr=subprocess.STDOUT, text=True)
            p.t0 = started  # the exec, for the first paint
            return p, home

        # The window at the login page. The UI logs the wall-clock time at
        # which its first drawn frame reached the screen ("ui painted"); the
        # time is taken at the second start (a first start with its own new
        # folders, like the first), when the libraries are in the page cache
        # as they are for the floor after it.
        def paint_of(home, t0):
            wait_for(lambda: grep(f"{home}/logs/gui.log", r"ui painted : at = \d+"), 60, "the first paint")
            return int(grep(f"{home}/logs/gui.log", r"ui painted : at = (\d+)").group(1)) / 1000 - t0

        app, home = run_app("window", {"CORVEX_SHELL": ""})
        paint_of(home, 0)
        time.sleep(SETTLE)
        win = memory(app.pid)
        app.send_signal(signal.SIGTERM)
        app.wait(30)
        app, home = run_app("window2", {"CORVEX_SHELL": ""})
        paint = paint_of(home, app.t0)
        app.send_signal(signal.SIGTERM)
        app.wait(30)

        # The floor: the same page from the program's HTTP shell.
        srv, shome = run_app("http", {"CORVEX_SHELL": "http", "CORVEX_HTTP_ADDR": "127.0.0.1:0"})
        url = None
        for line in srv.stdout:
            m = re.search(r"(http://127\.0\.0\.1:\d+/\?token=\w+)", line)
            if m:
                url = m.group(1)
                break
        if not url:
            raise SystemExit("bench window: the HTTP shell printed no address")
        os.makedirs(f"{work}/floor/cache")
        t0 = time.time()
        fl = start([floor, url], env=dict(env, HOME=f"{work}/floor", XDG_DATA_HOME=f"{work}/floor/data",
                                          XDG_CACHE_HOME=f"{work}/floor/cache"))
        floor_paint = paint_of(shome, t0)
        time.sleep(SETTLE)
        flo = memory(fl.pid)

        def parts(d):
            return ", ".join(f"{k} {v:.0f}" for k, v in sorted(d.items(), key=lambda kv: -kv[1]) if v >= 1)

        print(f"window at the login page: {win[0]:.0f} MB PSS ({win[1]:.0f} MB RSS): {parts(win[2])}")
        print(f"floor (minimal WebKitGTK window, same page): {flo[0]:.0f} MB PSS ({flo[1]:.0f} MB RSS): {parts(flo[2])}")
        ratio = win[0] / flo[0]
        ok = ratio <= 1.2
        print(f"window memory: {ratio:.2f}x the floor (target: at most 1.2x) -> {'met' if ok else 'NOT met'}; "
              f"{'under' if win[0] < 300 else 'over'} 300 MB")
        # The floor's page comes from a back end already running, so the
        # difference is the window's own start (back end, module, web view).
        print(f"first paint of the login page from exec: window {paint * 1000:.0f} ms, "
              f"floor (minimal WebKitGTK window, same page) {floor_paint * 1000:.0f} ms")
        print(f"BENCH|window first paint from exec (lower is better)|{paint * 1000:.0f} ms"
              f"|{floor_paint * 1000:.0f} ms floor|{paint / floor_paint:.3f}|report|info", flush=True)
        print(f"BENCH|window memory at the login page, PSS (lower is better)|{win[0]:.0f} MB|{flo[0]:.0f} MB floor"
              f"|{ratio:.3f}|<= 1.20 (ratio)|{'yes' if ok else 'no'}", flush=True)
        return 0 if ok else 1
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
