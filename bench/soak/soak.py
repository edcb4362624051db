#!/usr/bin/env python3
"""The soak: many scripted callers on many nodes of one home, then checks from the shared files.

Run through `./tessaline soak` (which builds the programs and the demo's resources first).
It builds a home of N nodes (half TCP lines on loopback, half spool directories) under one
vlman, adds accounts and a base of messages with vluser and vlbase, measures one caller on an
idle system, then runs M vlclient callers for T minutes, each calling a random node with a
random mix of what the system offers. Afterwards it checks, from the shared files alone, that
nothing a caller was told was saved is missing or doubled, that no call left files behind and
that no node crashed (vlman's restart count), and prints BENCH lines.

With --faults it also SIGKILLs random nodes, drops callers in the middle of uploads and makes
the upload directory refuse writes for a minute; the same checks hold, the killed calls are
listed and the restarts the kills caused are not counted as crashes.
"""
import argparse
import collections
import concurrent.futures as cf
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

GENERAL = "6C00172E"
MAILBOX = "04B6C36F"
FILES = "0E924776"
PASSWORD = "soakpass"


def log(text):
    print("soak: " + text, flush=True)


class Soak:
    def __init__(self, a):
        self.a = a
        self.rng = random.Random(a.seed)
        self.home = os.path.abspath(a.home) + "/"
        self.bin = os.path.abspath(a.build)
        self.vlman = self.bin + "/tools/vlman"
        self.velor = self.bin + "/node/velor"
        self.client = self.bin + "/client/vlclient"
        self.vluser = self.bin + "/tools/vluser"
        self.vlbase = self.bin + "/tools/vlbase"
        self.work = self.home + "SOAKWORK/"
        self.lines = []  # (node, address)
        self.lock = threading.Lock()
        self.saved_public = []  # subjects the callers were told were saved
        self.saved_private = []  # (to, subject)
        self.uploads = []  # file names the host took whole
        self.registered = []  # names registered
        self.calls = collections.Counter()  # action -> calls held
        self.failed = collections.Counter()  # action -> calls that did not hold
        self.failures = []  # (action, node, why) of failed calls, for the report
        self.killed_calls = []  # calls that ran on a node while it was killed
        self.kills = []  # (time, node)
        self.rtt = []  # round trips under load, ms
        self.serial = 0
        self.stop_at = 0.0
        self.upload_blocked = threading.Event()
        self.namespaces = False
        if a.machines == 2:
            r = subprocess.run(["unshare", "-m", "true"], capture_output=True)
            self.namespaces = r.returncode == 0
            if not self.namespaces:
                log("this machine does not allow mount namespaces (%s): both managers run in "
                    "this one" % r.stderr.decode(errors="replace").strip())
        self.node_pids = {}

    # ---- the home ----------------------------------------------------------------------
    def free_ports(self, n):
        ports = []
        base = 20000 + self.rng.randrange(20000)
        p = base
        while len(ports) < n:
            p += 1
            s = socket.socket()
            try:
                s.bind(("127.0.0.1", p))
                ports.append(p)
            except OSError:
                pass
            finally:
                s.close()
        return ports

    def write_nodes(self):
        cfg = self.home + "VL_CFG.INI"
        text = open(cfg, "rb").read().decode("latin-1")
        # Keep the settings before the first node section and the sections after the nodes.
        out, skip = [], False
        for line in text.split("\r\n"):
            if line.startswith("["):
                skip = re.match(r"\[NODE\d+\]", line.upper()) is not None
            if not skip:
                out.append(line)
        head = out
        n_tcp = (self.a.nodes + 1) // 2
        ports = self.free_ports(n_tcp)
        nodes = []
        for i in range(self.a.nodes):
            num = i + 1
            machine = ["MACHINE=" + "AB"[i % 2]] if self.a.machines == 2 else []
            if i < n_tcp:
                port = ports[i]
                nodes += ["[NODE%d]" % num, "NODE=%d" % num, "CONNECTMODE=MODEM",
                          "LINE=tcp:127.0.0.1:%d" % port, "PORT=1", "SPEED=28800",
                          "CONNECTTEXT=CONNECT 28800/ARQ", "MODEMINIT=ATZ"] + machine + [""]
                self.lines.append((num, "tcp:127.0.0.1:%d" % port))
            else:
                spool = self.home + "SPOOL/N%d/" % num
                os.makedirs(spool, exist_ok=True)
                nodes += ["[NODE%d]" % num, "NODE=%d" % num, "CONNECTMODE=NET",
                          "NETPATH=" + spool, "NETSTARTWAIT=60"] + machine + [""]
                self.lines.append((num, "spool:" + spool))
        # The node sections go where the demo had them: before [ACCESS_PROFILES].
        idx = next((k for k, l in enumerate(head) if l.upper().startswith("[ACCESS_PROFILES]")),
                   len(head))
        body = head[:idx] + nodes + head[idx:]
        body = [l for l in body]
        with open(cfg, "wb") as f:
            f.write("\r\n".join(body).encode("latin-1"))

    def pool(self, jobs):
        with cf.ThreadPoolExecutor(max_workers=self.a.jobs) as ex:
            return list(ex.map(lambda j: subprocess.run(j[0], input=j[1], capture_output=True),
                               jobs))

    def seed(self):
        t0 = time.time()
        jobs = [([self.vluser, "-c", self.home, "add", self.account(i), "--city", "Soak Town",
                  "--credits", "100000", "--password-stdin"], (PASSWORD + "\n").encode())
                for i in range(self.a.accounts)]
        jobs.append(([self.vluser, "-c", self.home, "add", "Wrong Target", "--city", "Soak",
                      "--password-stdin"], b"right\n"))
        bad = [r for r in self.pool(jobs) if r.returncode != 0]
        if bad:
            sys.exit("soak: vluser failed: " + bad[0].stderr.decode(errors="replace"))
        log("%d accounts in %.1f s" % (self.a.accounts, time.time() - t0))
        t0 = time.time()
        jobs = []
        for i in range(self.a.messages):
            frm = self.account(self.rng.randrange(self.a.accounts))
            to = "All" if i % 4 else self.account(self.rng.randrange(self.a.accounts))
            jobs.append(([self.vlbase, "-c", self.home, "post", GENERAL, "--from", frm, "--to", to,
                          "--subject", "Base message %d" % i],
                         ("Seeded text %d of the soak base.\n" % i).encode()))
        done = 0
        step = max(1, len(jobs) // 10)
        for k in range(0, len(jobs), step):
            bad = [r for r in self.pool(jobs[k:k + step]) if r.returncode != 0]
            if bad:
                sys.exit("soak: vlbase failed: " + bad[0].stderr.decode(errors="replace"))
            done += len(jobs[k:k + step])
            log("base: %d of %d messages (%.0f s)" % (done, len(jobs), time.time() - t0))

    @staticmethod
    def account(i):
        return "Soak Caller %03d" % i

    def managers(self):
        """One (machine name, environment, command prefix) per vlman: one, or with --machines 2
        a second whose nodes are MACHINE=B, in a mount namespace of its own (the home bound over
        itself there), with a runtime directory of its own as a second machine would have."""
        if self.a.machines == 1:
            return [("", dict(os.environ), [])]
        out = []
        for name in ("A", "B"):
            env = dict(os.environ)
            env["XDG_RUNTIME_DIR"] = self.work + "run-" + name
            os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
            prefix = []
            if name == "B" and self.namespaces:
                prefix = ["unshare", "-m", "sh", "-c",
                          'mount --bind "$0" "$0" && exec "$@"', self.home.rstrip("/")]
            out.append((name, env, prefix))
        return out

    def status(self):
        merged = None
        for name, env, _ in self.managers():
            r = subprocess.run([self.vlman, "--home", self.home, "status", "--json"],
                               capture_output=True, timeout=20, env=env)
            if r.returncode != 0:
                return None
            st = json.loads(r.stdout.decode("latin-1"))
            if merged is None:
                merged = st
            else:
                merged["nodes"] += st["nodes"]
        return merged

    def start_nodes(self):
        self.man_log = open(self.home + "LOGS/soak-vlman.out", "wb")
        self.men = []
        for name, env, prefix in self.managers():
            extra = ["--machine", name] if name else []
            self.men.append(subprocess.Popen(
                prefix + [self.vlman, "--home", self.home, "--velor", self.velor] + extra,
                stdout=self.man_log, stderr=subprocess.STDOUT, env=env))
        deadline = time.time() + 60 + self.a.nodes
        while time.time() < deadline:
            time.sleep(1)
            st = self.status()
            if st and all(n["status"].startswith("Waiting") for n in st["nodes"]) and \
                    len(st["nodes"]) == self.a.nodes:
                self.node_pids = {n["node"]: n["pid"] for n in st["nodes"]}
                log("%d nodes wait for calls%s" % (self.a.nodes, "" if self.a.machines == 1 else
                    " (two managers, MACHINE=A and MACHINE=B%s)" % (
                        ", B in a mount namespace of its own" if self.namespaces else "")))
                return
        sys.exit("soak: the nodes did not all come up (see %sLOGS/)" % self.home)

    def stop_nodes(self):
        for name, env, _ in self.managers():
            subprocess.run([self.vlman, "--home", self.home, "stop"], capture_output=True,
                           timeout=180, env=env)
        for man in self.men:
            try:
                man.wait(timeout=60)
            except subprocess.TimeoutExpired:
                man.kill()

    def cpu_ticks(self):
        """utime + stime of every node, by node number (node pids as vlman reports them)."""
        st = self.status()
        out = {}
        for n in st["nodes"] if st else []:
            if not n["pid"]:
                continue
            try:
                f = open("/proc/%d/stat" % n["pid"]).read().rsplit(")", 1)[1].split()
                out[n["node"]] = (n["pid"], int(f[11]) + int(f[12]))
            except OSError:
                pass
        return out

    # ---- callers -----------------------------------------------------------------------
    def next_serial(self):
        with self.lock:
            self.serial += 1
            return self.serial

    def script(self, action, me, k):
        on = "expect ACCESS_FILT 60\n"
        if action == "wrongpass":
            return 'expect TERMINIT 30\nlogon "Wrong Target" nottheword\n', None, None
        if action == "register":
            name = "Soak New %d" % k
            return 'expect TERMINIT 30\nregister "%s" %s U_HANDLE=Soaker%d U_CITY=Soakton U_CNTRY=UK\n' \
                   'expect ACCESS_FILT 60\nhangup\n' % (name, PASSWORD, k), None, ("reg", name)
        logon = 'expect TERMINIT 30\nlogon "%s" %s 60\n' % (me, PASSWORD)
        if action == "read":
            return logon + on + "send @HOST CMD=MSGLIST DATA=%s\nlist General 30\nrows 1 30\n" \
                   "open 0\nread 30\nnext\nread 30\nhangup\n" % GENERAL, None, None
        if action == "search":
            return logon + on + "send @HOST CMD=MSGLIST DATA=%s\nlist General 30\nrows 1 30\n" \
                   "page 40\nwait 1\nhangup\n" % GENERAL, None, None
        if action == "post":
            subj = "Soak post %d" % k
            return logon + on + 'send @HOST CMD=MSGLIST DATA=%s\nlist General 30\n' \
                   'send list CMD=NEWMSG\nwrite All "%s" "Posted by %s in the soak." public\n' \
                   'hangup\n' % (GENERAL, subj, me), None, ("pub", subj)
        if action == "private":
            to = self.account(self.rng.randrange(self.a.accounts))
            subj = "Soak mail %d" % k
            return logon + on + 'send @HOST CMD=MAILBOX\nlist Mail 30\n' \
                   'send list CMD=NEWMSG\nwrite "%s" "%s" "For your eyes only." private\n' \
                   'hangup\n' % (to, subj), None, ("priv", (to, subj))
        if action == "mailbox":
            return logon + on + "send @HOST CMD=MAILBOX\nlist Mail 30\nwait 1\n" \
                   "hangup\n", None, None
        if action == "order":
            return logon + on + "send @HOST CMD=EXT_DLL DATA=SAMPLE EXTRA=SAMPLE\n" \
                   "expect DISPLAY_OKNOTE 30 Hello\nwait 1\nhangup\n", None, None
        if action == "files":
            return logon + on + 'send @HOST CMD=FILELIST DATA=%s\nlist "Demo Files" 30\n' \
                   'rows 3 30\nwant 0\nexpect DISPLAY_YESNO 30 Add\nanswer yes\n' \
                   'download WELCOME.TXT 60\nhangup\n' % FILES, None, None
        if action in ("upload", "dropupload"):
            name = "S%07d.BIN" % k
            path = self.work + name
            size = 200000 if action == "dropupload" else 4000 + self.rng.randrange(20000)
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            tail = "wait 30\n" if action == "dropupload" else "acked 60\nwait 2\nhangup\n"
            return logon + on + "upload %s soak upload %d\n%s" % (path, k, tail), path, \
                ("up", name)
        if action == "who":
            return logon + on + "send @HOST CMD=WHOSON\nlist \"Who's Connected\" 30\n" \
                   "rows all 30\nhangup\n", None, None
        if action == "chat":
            return logon + on + 'chat open 30\nchat heard "%s just joined chat." 30\n' \
                   'chat say soak line %d\nchat heard "soak line %d" 30\n' \
                   'chat page * soak page %d\nchat close\nwait 1\nhangup\n' % (me, k, k, k), \
                   None, None
        if action == "folder":
            return logon + on + "send @HOST CMD=FOLDER DATA=ROOT\nexpect MENU_LOAD 30\n" \
                   "hangup\n", None, None
        raise ValueError(action)

    MIX = [("read", 20), ("search", 8), ("post", 14), ("private", 8), ("mailbox", 6),
           ("files", 8), ("upload", 8), ("who", 8), ("chat", 8), ("order", 5),
           ("wrongpass", 3), ("register", 3)]

    def pick(self, rng):
        total = sum(w for _, w in self.MIX)
        x = rng.randrange(total)
        for name, w in self.MIX:
            if x < w:
                return name
            x -= w
        return "read"

    def one_call(self, rng, cid, action=None, node=None, record_rtt=True):
        k = self.next_serial()
        me = self.account(cid % self.a.accounts)
        action = action or self.pick(rng)
        if self.a.faults and action == "upload" and rng.random() < 0.25:
            action = "dropupload"
        # A line carries one call at a time: take a free node (a caller waits for one).
        if node:
            num, address = node
        else:
            got = self.take_node(rng)
            if got is None:
                return False
            num, address = got
        try:
            return self.call_on(rng, cid, k, me, action, num, address, record_rtt)
        finally:
            if not node:
                with self.lock:
                    self.free.append((num, address))

    def take_node(self, rng):
        while time.time() < self.stop_at:
            with self.lock:
                if self.free:
                    return self.free.pop(rng.randrange(len(self.free)))
            time.sleep(0.05)
        return None

    def call_on(self, rng, cid, k, me, action, num, address, record_rtt):
        text, path, claim = self.script(action, me, k)
        sfile = self.work + "c%d.scr" % k
        tfile = self.work + "c%d.trn" % k
        cache = self.work + "cache%d" % cid
        down = self.work + "down%d" % cid
        os.makedirs(down, exist_ok=True)
        with open(sfile, "w") as f:
            f.write(text)
        began = time.time()
        p = subprocess.Popen([self.client, "--quiet", "--script", sfile, "--transcript", tfile,
                              "--cache", cache, "--downloads", down, "--wait", "60", address],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        dropped = False
        if action == "dropupload":
            # Cut the call once the upload has begun to flow: a few seconds after the logon.
            until = time.time() + 90
            while time.time() < until and p.poll() is None:
                try:
                    if "SETVARS" in open(tfile, encoding="latin-1").read():
                        break
                except OSError:
                    pass
                time.sleep(0.2)
            time.sleep(2 + rng.random() * 3)
            p.kill()
            dropped = True
        try:
            out, _ = p.communicate(timeout=240)
        except subprocess.TimeoutExpired:
            p.kill()
            out, _ = p.communicate()
        ended = time.time()
        held = p.returncode == 0
        if action == "wrongpass":
            held = p.returncode != 0 and b"ACCESS_FILT" not in out  # refused is the right end
        killed = any(began - 1 <= t <= ended and n == num for t, n in self.kills)
        with self.lock:
            (self.rtt if record_rtt else self.idle_rtt).extend(round_trips(tfile))
            if dropped:
                self.calls[action] += 1
            elif held:
                self.calls[action] += 1
                if claim:
                    kind, what = claim
                    {"pub": self.saved_public, "priv": self.saved_private,
                     "up": self.uploads, "reg": self.registered}[kind].append(what)
            elif killed:
                self.killed_calls.append((action, num, round(ended - began, 1)))
            elif action == "upload" and self.upload_blocked.is_set():
                self.calls["upload refused (directory full)"] += 1
            else:
                self.failed[action] += 1
                self.failures.append((action, num, address, sfile,
                                      out.decode(errors="replace").strip()[-300:]))
        for f in (path, tfile if held else None):
            if f:
                try:
                    os.unlink(f)
                except OSError:
                    pass
        if held:
            try:
                os.unlink(sfile)
            except OSError:
                pass
        # Claimed uploads and registrations checked afterwards; a dropped one claims nothing.
        if dropped and claim:
            with self.lock:
                self.dropped_uploads.append(claim[1])
        return held

    def caller(self, cid):
        rng = random.Random(self.a.seed * 1000 + cid)
        while time.time() < self.stop_at:
            self.one_call(rng, cid)

    # ---- faults ------------------------------------------------------------------------
    def faults(self):
        rng = random.Random(self.a.seed + 77)
        full_at = self.start + (self.stop_at - self.start) * 0.3
        full_done = False
        while time.time() < self.stop_at - 5:
            time.sleep(10 + rng.random() * 20)
            if time.time() >= self.stop_at - 5:
                break
            st = self.status()
            live = [n for n in (st or {}).get("nodes", []) if n["pid"]]
            if live:
                n = rng.choice(live)
                with self.lock:
                    self.kills.append((time.time(), n["node"]))
                try:
                    os.kill(n["pid"], signal.SIGKILL)
                    log("fault: SIGKILL node %d (pid %d)" % (n["node"], n["pid"]))
                except OSError:
                    pass
            if not full_done and time.time() >= full_at:
                full_done = True
                threading.Thread(target=self.full_upload_dir, daemon=True).start()

    def full_upload_dir(self):
        # A stand-in for a full disk: the upload directory is moved aside and a plain file takes
        # its name, so every create and write under it fails (ENOTDIR) for a minute.
        d = self.home + "NEWFILES"
        aside = self.home + "NEWFILES.aside"
        os.rename(d, aside)
        open(d, "w").close()
        self.upload_blocked.set()
        log("fault: the upload directory refuses writes for %d s" % self.a.full_seconds)
        time.sleep(self.a.full_seconds)
        os.unlink(d)
        os.rename(aside, d)
        self.upload_blocked.clear()
        log("fault: the upload directory takes writes again")

    # ---- checks ------------------------------------------------------------------------
    def run_tool(self, args):
        r = subprocess.run(args, capture_output=True)
        return r.stdout.decode("latin-1")

    def checks(self):
        res = {}
        general = self.run_tool([self.vlbase, "-c", self.home, "list", GENERAL])
        subj = collections.Counter()
        for line in general.splitlines():
            m = re.search(r"(Soak post \d+)\b", line)
            if m:
                subj[m.group(1)] += 1
        lost = [s for s in self.saved_public if subj[s] == 0]
        dup = [s for s in self.saved_public if subj[s] > 1]
        # Private mail: in the addressee's mail box.
        by_to = collections.defaultdict(list)
        for to, s in self.saved_private:
            by_to[to].append(s)
        for to, subjects in by_to.items():
            box = self.run_tool([self.vlbase, "-c", self.home, "list", MAILBOX, "--user", to])
            c = collections.Counter(re.findall(r"Soak mail \d+\b", box))
            lost += [s for s in subjects if c[s] == 0]
            dup += [s for s in subjects if c[s] > 1]
        # Uploads: registered once in the new-files area.
        listing = self.run_tool([self.vlbase, "-c", self.home, "export", self.newfiles_area()])
        c = collections.Counter(re.findall(r"S\d{7}\.BIN", listing))
        lost += [u for u in self.uploads if c[u] == 0]
        dup += [u for u, n in c.items() if n > 1]
        partial = [u for u in self.dropped_uploads if c[u] > 0]
        # Registrations: one record each.
        users = self.run_tool([self.vluser, "-c", self.home, "list"])
        c = collections.Counter(re.findall(r"Soak New \d+\b", users))
        lost += [r for r in self.registered if c[r] == 0]
        dup += [r for r, n in c.items() if n > 1]
        res["lost"], res["duplicated"], res["partial_uploads"] = lost, dup, partial
        # Nothing a call left behind: node temp directories and spool directories.
        left = []
        for root in (self.home + "TEMP", self.home + "SPOOL"):
            for dp, _, fs in os.walk(root):
                # NETREADY.n is the waiting node's own sign, not a call's.
                left += [os.path.join(dp, f) for f in fs if not f.startswith("NETREADY.")]
        res["left_behind"] = left
        return res

    def newfiles_area(self):
        return "0CECC7BA"

    # ---- the run -----------------------------------------------------------------------
    def run(self):
        self.dropped_uploads = []
        os.makedirs(self.work, exist_ok=True)
        self.write_nodes()
        self.free = list(self.lines)
        self.seed()
        self.start_nodes()
        try:
            self.measure()
        finally:
            self.stop_nodes()

    def measure(self):
        a = self.a
        # The idle figure: one caller alone, on node 1, doing the same mix of reading and
        # lists; and the nodes' CPU while nobody calls.
        idle_rng = random.Random(a.seed + 1)
        t0 = time.time()
        c0 = self.cpu_ticks()
        self.idle_rtt = []
        for action in ["read"]:
            self.one_call(idle_rng, 0, action, self.lines[0], record_rtt=False)
        self.idle_rtt = []
        for action in ["read", "who", "files", "mailbox", "read", "search"]:
            self.one_call(idle_rng, 0, action, self.lines[0], record_rtt=False)
        idle_rtt = self.idle_rtt
        time.sleep(max(0, 20 - (time.time() - t0)))
        c1 = self.cpu_ticks()
        idle_secs = time.time() - t0
        # Node 1 carried the idle caller; the others sat idle.
        idle_cpu = [c1[n][1] - c0[n][1] for n in c1 if n in c0 and c0[n][0] == c1[n][0] and n != 1]
        self.calls.clear()
        self.failed.clear()
        self.failures.clear()
        self.saved_public.clear()
        log("idle caller: %d round trips, p50 %.1f ms; now %d callers for %.1f minutes"
            % (len(idle_rtt), pct(idle_rtt, 50), a.callers, a.minutes))
        # The load.
        self.start = time.time()
        self.stop_at = self.start + a.minutes * 60
        l0 = self.cpu_ticks()
        threads = [threading.Thread(target=self.caller, args=(i + 1,)) for i in range(a.callers)]
        for t in threads:
            t.start()
        if a.faults:
            threading.Thread(target=self.faults, daemon=True).start()
        while any(t.is_alive() for t in threads):
            time.sleep(min(15, max(5, self.stop_at - time.time())))
            with self.lock:
                done = sum(self.calls.values())
                bad = sum(self.failed.values())
            left = max(0, self.stop_at - time.time())
            log("%4.0f s: %d calls held, %d failed, %d killed, %.0f s left"
                % (time.time() - self.start, done, bad, len(self.killed_calls), left))
            if left == 0:
                for t in threads:
                    t.join(timeout=1)
        load_secs = time.time() - self.start
        l1 = self.cpu_ticks()
        load_cpu = [l1[n][1] - l0[n][1] for n in l1 if n in l0 and l0[n][0] == l1[n][0]]
        time.sleep(3)
        st = self.status() or {"nodes": []}
        restarts = sum(n["restarts"] for n in st["nodes"])
        res = self.checks()
        hz = os.sysconf("SC_CLK_TCK")
        idle_pct = 100.0 * avg(idle_cpu) / hz / idle_secs
        load_pct = 100.0 * avg(load_cpu) / hz / load_secs
        total_calls = sum(self.calls.values()) + sum(self.failed.values()) + len(self.killed_calls)
        crashes = max(0, restarts - len(self.kills))
        log("calls held by kind: " + ", ".join("%s %d" % kv for kv in sorted(self.calls.items())))
        if self.failed:
            log("calls that did not hold: " + ", ".join("%s %d" % kv
                                                       for kv in sorted(self.failed.items())))
            for f in self.failures[:10]:
                log("  %s on node %d (%s), script %s: %s" % f)
        if self.kills:
            log("nodes killed: " + ", ".join("node %d at %.0f s" % (n, t - self.start)
                                            for t, n in self.kills))
            log("calls cut by a kill: " + (", ".join("%s on node %d after %.1f s" % k
                                                    for k in self.killed_calls) or "none"))
        for name in ("lost", "duplicated", "partial_uploads", "left_behind"):
            if res[name]:
                log("%s: %s" % (name, " ".join(res[name][:20])))
        log("checked %d public posts, %d private, %d uploads, %d registrations"
            % (len(self.saved_public), len(self.saved_private), len(self.uploads),
               len(self.registered)))
        p50, p99 = pct(self.rtt, 50), pct(self.rtt, 99)
        i50, i99 = pct(idle_rtt, 50), pct(idle_rtt, 99)
        tag = "soak_faults" if a.faults else "soak"
        print("BENCH %s_nodes %d count" % (tag, a.nodes))
        print("BENCH %s_callers %d count" % (tag, a.callers))
        print("BENCH %s_calls_per_min %.1f calls/min" % (tag, total_calls / (load_secs / 60)))
        print("BENCH %s_calls_failed %d count" % (tag, sum(self.failed.values())))
        print("BENCH %s_rtt_p50 %.1f ms" % (tag, p50))
        print("BENCH %s_rtt_p99 %.1f ms" % (tag, p99))
        print("BENCH %s_idle_rtt_p50 %.1f ms" % (tag, i50))
        print("BENCH %s_idle_rtt_p99 %.1f ms" % (tag, i99))
        print("BENCH %s_rtt_p99_vs_idle_p99 %.2f x" % (tag, p99 / i99 if i99 else 0))
        print("BENCH %s_cpu_per_node %.2f %%" % (tag, load_pct))
        print("BENCH %s_idle_cpu_per_node %.2f %%" % (tag, idle_pct))
        print("BENCH %s_lost %d count" % (tag, len(res["lost"])))
        print("BENCH %s_duplicated %d count" % (tag, len(res["duplicated"])))
        print("BENCH %s_crashes %d count" % (tag, crashes))
        print("BENCH %s_left_behind %d count" % (tag, len(res["left_behind"])))
        if a.faults:
            print("BENCH %s_kills %d count" % (tag, len(self.kills)))
            print("BENCH %s_killed_calls %d count" % (tag, len(self.killed_calls)))
        sys.stdout.flush()
        self.exit_code = 0 if not res["lost"] and not res["duplicated"] and crashes == 0 else 1


TIME = re.compile(r"^\[\s*([0-9.]+)\] (host>|cli> )\s*(\S+)\s*(.*)$")
ASKS = ("CMD=MSGLIST", "CMD=FILELIST", "CMD=WHOSON", "CMD=MAILBOX", "CMD=NEWMSG", "CMD=EXT_DLL",
        "CMD=DOUBLE_CLICK", "CMD=MSGNEXT", "CMD=SETPAGE")


def round_trips(path, keep=False):
    """From a transcript: the time from each of the caller's requests to the host's next line."""
    out = []
    try:
        lines = open(path, encoding="latin-1").read().splitlines()
    except OSError:
        return out
    asked = None
    for line in lines:
        m = TIME.match(line)
        if not m:
            continue
        t, who, rest = float(m.group(1)), m.group(2), m.group(4)
        if who == "cli> " and any(a in rest for a in ASKS):
            asked = t
        elif who == "host>" and asked is not None:
            out.append((t - asked) * 1000.0)
            asked = None
    return out


def pct(xs, p):
    if not xs:
        return 0.0
    s = sorted(xs)
    return s[min(len(s) - 1, int(len(s) * p / 100.0))]


def avg(xs):
    return sum(xs) / len(xs) if xs else 0.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--home", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--nodes", type=int, default=32, help="nodes, half TCP and half spool (32)")
    ap.add_argument("--callers", type=int, default=64)
    ap.add_argument("--minutes", type=float, default=10.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--messages", type=int, default=100000)
    ap.add_argument("--accounts", type=int, default=300)
    ap.add_argument("--jobs", type=int, default=3, help="parallel vluser/vlbase while seeding")
    ap.add_argument("--faults", action="store_true")
    ap.add_argument("--machines", type=int, choices=(1, 2), default=1,
                    help="2: nodes split by MACHINE= between two managers, the second in a "
                         "mount namespace of its own where the machine allows it")
    ap.add_argument("--full-seconds", type=int, default=60)
    a = ap.parse_args()
    if not 1 <= a.nodes <= 250:
        sys.exit("soak: --nodes is 1 to 250")
    s = Soak(a)
    s.exit_code = 1
    s.run()
    sys.exit(s.exit_code)


if __name__ == "__main__":
    main()
