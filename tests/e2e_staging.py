#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The night runner's staging and recovery end to end: the night acts only on staging
directories it made, the recovery only on what a trustworthy mailnight.state names, and a
stop during the purge leaves that purge for the next night to finish.

--suite posix: mailnight with a stand-in shell as NIGHT_BATCH, the tools on PATH.
--suite windows: mailnight.exe under Wine with Wine's cmd and the Windows stand-ins.
The installation and the helpers are those of e2e_mailnight.py.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import e2e_mailnight as base
from e2e_mailnight import MSG, check, fresh, installation, write

# A batch that "ran through": each directory listed as DIR /B lists it, every block imported
# (label C) and the end marker.
RAN_THROUGH = base.LISTINGS + "printf '1 C\\r\\n2 C\\r\\nend\\r\\n' >NIGHTRUN.END\nrm -f NIGHTRUN.DEL\n"


def night_installation(name):
    work = fresh(name)
    installation(work)
    for program in ("NORPAX.EXE", "PKZIP.EXE"):
        write(os.path.join(work, program), b"")
    return work


def tree(root):
    """Every entry under `root`: a file's bytes, None for a directory, ("link", target) for
    a link, which is not followed."""
    found = {}
    for base_dir, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(base_dir, name)
            key = os.path.relpath(path, root)
            if os.path.islink(path):
                found[key] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[key] = None
            else:
                with open(path, "rb") as f:
                    found[key] = f.read()
    return found


def is_link(work, name):
    return os.path.islink(os.path.join(work, name))


# ---- The recovery ---------------------------------------------------------------------------

def recovery_cases(env):
    """One night each after an earlier night's staging was left, or planted: NIGHT_PATH names
    no programs, so the recovery is all the night does to the message directories."""
    def state(*lines, mode=0o644):
        def plant(work):
            write(os.path.join(work, "mailnight.state"), b"".join(l.encode() + b"\r\n" for l in lines))
            os.chmod(os.path.join(work, "mailnight.state"), mode)
        return plant

    def staged(path, data=b"imported\r\n"):
        return lambda work: write(os.path.join(work, path), data)

    def link(path, target):
        # `target` relative to the installation when it starts with "/".
        def plant(work):
            os.makedirs(os.path.dirname(os.path.join(work, path)), exist_ok=True)
            os.symlink(work + target if target.startswith("/") else target, os.path.join(work, path))
        return plant

    def both_names(message):
        # Killed between the second name and the removal of a rename done as link and unlink.
        def plant(work):
            os.makedirs(os.path.join(work, os.path.dirname(message), "mailnight.purge"), exist_ok=True)
            os.link(os.path.join(work, message),
                    os.path.join(work, os.path.dirname(message), "mailnight.purge", os.path.basename(message)))
        return plant

    admin = "MAIL/ADMIN/mailnight.purge"
    sales = "MAIL/SALES/mailnight.purge"
    root_files = ("TAVEX.NX2", "vemtrax.nx2", "mailnight.lck")

    def outside_untouched(files):
        return all(files.get(n) is not None for n in root_files) and files.get("MAIL/ADMIN/1.msg") == MSG

    cases = [
        # What mailnight.state names was judged imported: that purge is finished, also where a
        # message of the same name arrived since, which stays.
        ("the state names a staging directory: its purge is finished",
         [staged(admin + "/9.msg"), staged(admin + "/1.msg"), state(admin)], 0,
         lambda f, out: "MAIL/ADMIN/9.msg" not in f and f.get("MAIL/ADMIN/1.msg") == MSG and admin not in f
         and "mailnight.state" not in f and base.purged_in(out, "recover", admin)
         and "finished: 2 imported or archived message files removed from %s" % admin in out),
        # What purgox leaves (NOPURGE.FLG) goes back; a taken name stays, named; a message
        # under both names keeps one.
        ("what the finished purge leaves goes back; a taken name stays, named",
         [staged(sales + "/4.msg", b"staged\r\n"), staged(sales + "/3.MSG", b"older copy\r\n"),
          both_names("MAIL/STAFF/2.msg"), state(sales, "MAIL/STAFF/mailnight.purge"),
          lambda work: write(os.path.join(work, "NOPURGE.FLG"), b"")], 0,
         lambda f, out: f.get("MAIL/SALES/4.msg") == b"staged\r\n" and f.get("MAIL/SALES/3.MSG") == MSG
         and f.get(sales + "/3.MSG") == b"older copy\r\n" and "mailnight.state" in f
         and f.get("MAIL/STAFF/2.msg") == MSG and "MAIL/STAFF/mailnight.purge" not in f
         and "recover: %s/3.MSG stays: MAIL/SALES has a file of that name" % sales in out),
        # A link that an earlier version staged in place of a message goes back as a link:
        # the staging directory is emptied, the file it names untouched.
        ("a link left in a staging directory goes back as a link, never purged",
         [staged("OUTSIDE/x.msg", b"outside\r\n"), link(admin + "/5.msg", "/OUTSIDE/x.msg"),
          staged(admin + "/6.msg"), state(admin)], 0,
         lambda f, out: os.path.islink(os.path.join(out.work, "MAIL/ADMIN/5.msg")) and admin not in f
         and "MAIL/ADMIN/6.msg" not in f and f.get("OUTSIDE/x.msg") == b"outside\r\n"
         and "mailnight.state" not in f),
        # A planted link in place of the staging directory, to another message directory or
        # to the installation: nothing moves through it, nothing is purged through it.
        ("a staging directory that is a link to another message directory, named by the state: left alone",
         [link(sales, "../ADMIN"), state(sales)], 1,
         lambda f, out: outside_untouched(f) and "MAIL/SALES/1.msg" not in f and is_link(out.work, sales)
         and "recover: %s is a link, not a directory that a night made: left alone" % sales in out),
        ("a staging directory that is a link to the installation, named by no state: left alone",
         [link(sales, "../..")], 1,
         lambda f, out: outside_untouched(f) and not any(n in f for n in ("MAIL/SALES/TAVEX.NX2", "MAIL/SALES/NORPAX.EXE"))
         and "recover: %s is a link, not a directory that a night made: left alone" % sales in out),
        # The state file obeys only its own night: not one others may write, not beyond TAVEX.NX2.
        ("a mailnight.state writable by others is not obeyed",
         [staged(admin + "/9.msg"), state(admin, mode=0o666)], 1,
         lambda f, out: f.get(admin + "/9.msg") == b"imported\r\n" and "mailnight.state" in f
         and "mailnight.state is writable by others than its owner: not obeyed" in out),
        ("a mailnight.state naming a directory outside TAVEX.NX2 is not obeyed",
         [staged("ELSEWHERE/mailnight.purge/9.msg"), state("ELSEWHERE/mailnight.purge")], 1,
         lambda f, out: f.get("ELSEWHERE/mailnight.purge/9.msg") == b"imported\r\n"
         and "recover: ELSEWHERE/mailnight.purge is named by mailnight.state but is no staging directory of a "
             "directory of TAVEX.NX2" in out),
        ("a filled staging directory that no state names is left alone, its directory not purged",
         [staged(sales + "/4.msg")], 1,
         lambda f, out: f.get(sales + "/4.msg") == b"imported\r\n" and "MAIL/SALES/4.msg" not in f
         and "recover: %s is not named by a trustworthy mailnight.state: left alone" % sales in out),
        ("an empty staging directory that no state names goes",
         [lambda work: os.makedirs(os.path.join(work, sales))], 0,
         lambda f, out: sales not in f and "recover:" not in out),
    ]
    if os.geteuid() == 0:
        def foreign(work):
            os.chown(os.path.join(work, "mailnight.state"), 65534, 65534)
        cases.append(("a mailnight.state owned by another account is not obeyed",
                      [staged(admin + "/9.msg"), state(admin), foreign], 1,
                      lambda f, out: f.get(admin + "/9.msg") == b"imported\r\n"
                      and "mailnight.state is owned by another user: not obeyed" in out))

    class Out(str):
        pass

    for name, plants, recovered, ok in cases:
        work = fresh("recover")
        installation(work)
        for plant in plants:
            plant(work)
        got, out, err = env.night(work, NIGHT_PATH="nowhere")
        files = tree(work)
        text = Out(out)
        text.work = work
        # No import tonight (4); the recovery's own refusal comes first (1).
        expected = 4 if recovered == 0 else 1
        check("recover: " + name, got == expected and ok(files, text),
              "status %d (expected %d)\n%s" % (got, expected, out))


# ---- The purge of tonight -----------------------------------------------------------------------

def purge_cases(env):
    interpreter = lambda work: base.shell_standin(work, RAN_THROUGH)

    # A staging directory that is there before the night, a link or not, is not used.
    for what, plant in [("a link to another message directory", lambda w: os.symlink("../ADMIN", os.path.join(w, "MAIL/SALES/mailnight.purge"))),
                        ("a dangling link", lambda w: os.symlink("../GONE", os.path.join(w, "MAIL/SALES/mailnight.purge")))]:
        work = night_installation("planted")
        # Named by no state and not empty where it leads: the recovery leaves it, so does the purge.
        plant(work)
        got, out, err = env.night(work, NIGHT_BATCH=interpreter(work))
        files = tree(work)
        check("purge: an existing MAIL/SALES/mailnight.purge (%s) is refused, named, SALES not purged" % what,
              got == 1 and files.get("MAIL/SALES/2.msg") == MSG and files.get("MAIL/ADMIN/1.msg") == MSG
              and "MAIL/STAFF/2.msg" not in files and is_link(work, "MAIL/SALES/mailnight.purge")
              and "purge: MAIL\\SALES: MAIL/SALES/mailnight.purge is there already (a link)" in out, out)

    if not shutil.which("strace"):
        print("  skip  purge: a link planted as mailnight.state appears; a stop during the purge (strace not installed)")
        return
    # The night's staging directory moved aside, and a link or a directory holding a message
    # put in its place, as mailnight.state appears (before any message moves: nothing staged,
    # SALES kept) or as the purge list appears (the messages staged, purgox about to run: the
    # night removes them itself from the directory made, wherever it was moved); the night held
    # at each moment by a delay on each flush to disk. Nothing is purged through the replacement.
    def link(path):
        os.symlink("../ADMIN", path)

    def directory(path):
        write(os.path.join(path, "9.msg"), b"planted\r\n")

    for moment, what, put in [("mailnight.state", "a link to MAIL/ADMIN", link),
                              ("mailnight.lst", "a link to MAIL/ADMIN", link),
                              ("mailnight.lst", "a directory holding a message", directory)]:
        work = night_installation("swap")
        sales = os.path.join(work, "MAIL/SALES/mailnight.purge")

        def swap(proc):
            while proc.poll() is None and not os.path.exists(os.path.join(work, moment)):
                time.sleep(0.002)
            if os.path.isdir(sales) and not os.path.islink(sales):
                os.rename(sales, os.path.join(work, "MAIL/SALES/moved"))
            put(sales)

        e = env.environment(NIGHT_BATCH=interpreter(work))
        out_path = work + ".out"
        with open(out_path, "wb") as out_file:
            proc = subprocess.Popen(["strace", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                     "inject=fsync:delay_enter=1000000", env.opts.mailnight],
                                    cwd=work, stdin=subprocess.DEVNULL, stdout=out_file, stderr=subprocess.STDOUT, env=e)
            swapper = threading.Thread(target=swap, args=(proc,))
            swapper.start()
            proc.wait(timeout=200)
            swapper.join()
        out = open(out_path, "rb").read().decode("latin-1")
        files = tree(work)
        staged = moment == "mailnight.lst"
        sales_now = [files.get("MAIL/SALES/2.msg"), files.get("MAIL/SALES/3.MSG")]
        check("purge: the staging directory swapped for %s as %s appears: nothing purged through it; SALES %s, "
              "named" % (what, moment, "purged by the night itself" if staged else "kept"),
              proc.returncode == 1 and files.get("MAIL/ADMIN/1.msg") == MSG and "MAIL/STAFF/2.msg" not in files
              and sales_now == ([None, None] if staged else [MSG, MSG])
              and (put is link or files.get("MAIL/SALES/mailnight.purge/9.msg") == b"planted\r\n")
              and not base.purged_in(out, "purge", "MAIL\\SALES\\mailnight.purge")
              and ("MAIL\\SALES: 2 message files removed by the night itself" in out if staged
                   else "MAIL\\SALES: kept" in out), out)

    # The swap in the moment purgox starts, after every look of the night's: purgox was handed
    # the night's own staging directory open, so it purges that, wherever its name now leads.
    work = night_installation("swap-in-purgox")
    real = next(os.path.join(d, "purgox") for d in env.opts.tools if os.path.exists(os.path.join(d, "purgox")))
    swapping = os.path.join(work + ".bin")
    write(os.path.join(swapping, "purgox"),
          b"#!/bin/sh\nmv MAIL/SALES/mailnight.purge MAIL/SALES/aside\nln -s ../ADMIN MAIL/SALES/mailnight.purge\n"
          b"exec '" + real.encode() + b"' \"$@\"\n")
    os.chmod(os.path.join(swapping, "purgox"), 0o755)
    e = env.environment(NIGHT_BATCH=interpreter(work))
    e["PATH"] = swapping + os.pathsep + e["PATH"]
    got, out, err = env.night(work, env=e)
    files = tree(work)
    check("purge: the staging directory swapped for a link to another directory as purgox starts: purgox purges "
          "the night's own, the other directory keeps its message, named",
          got == 1 and files.get("MAIL/ADMIN/1.msg") == MSG and "MAIL/SALES/aside/2.msg" not in files
          and "MAIL/SALES/aside/3.MSG" not in files and "MAIL/SALES/2.msg" not in files
          and "MAIL/STAFF/2.msg" not in files and is_link(work, "MAIL/SALES/mailnight.purge")
          and "purgox was handed the night's own directory, not the replacement" in out, out)

    # SIGTERM while purgox runs: the staged messages stay staged with mailnight.state, as a
    # kill leaves them, and the next night finishes their purge: none imported a second time.
    # The night runs with a umask that lets the group write: its state file must still be
    # one that the next night obeys.
    work = night_installation("stop-purge")
    slow = os.path.join(work + ".bin")
    write(os.path.join(slow, "purgox"), b"#!/bin/sh\necho purging\n: >PURGING\nexec sleep 120\n")
    os.chmod(os.path.join(slow, "purgox"), 0o755)
    e = env.environment(NIGHT_BATCH=interpreter(work))
    e["PATH"] = slow + os.pathsep + e["PATH"]
    out_path = work + ".out"
    with open(out_path, "wb") as out_file:
        proc = subprocess.Popen([env.opts.mailnight], cwd=work, stdin=subprocess.DEVNULL, stdout=out_file,
                                stderr=subprocess.STDOUT, env=e, umask=0o002)
        waited = base.wait_for(os.path.join(work, "PURGING"), proc)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
    out = open(out_path, "rb").read().decode("latin-1")
    files = tree(work)
    check("stop during the purge: the staged messages stay staged with mailnight.state, the end line says so",
          waited and proc.returncode == -signal.SIGTERM and "MAIL/SALES/2.msg" not in files
          and files.get("MAIL/SALES/mailnight.purge/2.msg") == MSG and files.get("MAIL/STAFF/mailnight.purge/2.msg") == MSG
          and "mailnight.state" in files and "IMPORT.FLG" in files
          and out.rstrip().endswith("the staged messages stay with mailnight.state: the next night finishes their purge"), out)
    os.remove(os.path.join(work, "IMPORT.FLG"))
    os.remove(os.path.join(work, "PURGING"))
    got, out, err = env.night(work, NIGHT_PATH="nowhere")
    files = tree(work)
    check("stop during the purge: the next night finishes it, no staged message back in its directory",
          "MAIL/SALES/2.msg" not in files and "MAIL/SALES/3.MSG" not in files and "MAIL/STAFF/2.msg" not in files
          and not any("mailnight.purge" in k for k in files) and "mailnight.state" not in files
          and "finished: 2 imported or archived message files removed from MAIL/SALES/mailnight.purge" in out, out)


def stop_sweep(env):
    """SIGTERM at each call of a kind that makes, moves or removes a staging entry: a night
    stopped with messages staged leaves them staged with mailnight.state, the next night (the
    operator having removed IMPORT.FLG) finishes that purge, and a message is gone only where
    purgox ran."""
    results = []
    for call in ("mkdirat", "renameat2", "unlinkat", "openat"):
        for when in range(1, 80):
            work = night_installation("stop-sweep")
            before = {k for k in tree(work) if k.lower().endswith(".msg")}
            e = base.traced_environment(env, NIGHT_BATCH=base.shell_standin(work, RAN_THROUGH))
            status, stopped_log = base.night_signalled(env, work, e, call, when, "TERM")
            if status != -signal.SIGTERM:
                results.append((call, when, "ran through", status == 0))
                break
            stopped = tree(work)
            staged = [k for k in stopped if "/mailnight.purge/" in k]
            if os.path.exists(os.path.join(work, "IMPORT.FLG")):
                os.remove(os.path.join(work, "IMPORT.FLG"))
            got, out, err = env.night(work, env=e)
            files = tree(work)
            # Purged by the stopped night (its purge step), or by the next one (its purge, or
            # its recovery finishing the stopped night's).
            purged = lambda m: any(base.purged_in(stopped_log + out, step, "%s%smailnight.purge"
                                                  % (m.rsplit("/", 1)[0].replace("/", sep), sep))
                                   for step, sep in (("purge", "\\"), ("recover", "/")))
            lost = [m for m in before if m not in files and not purged(m)]
            back = [k.replace("/mailnight.purge", "") for k in staged
                    if k.replace("/mailnight.purge", "") in files and k.replace("/mailnight.purge", "") not in stopped]
            # Staged messages that went back at the stop would be imported a second time.
            put_back = "purge: night stopped" in stopped_log and " message files put back into " in stopped_log
            ok = (not lost and not back and not put_back and (not staged or "mailnight.state" in stopped)
                  and not any("mailnight.purge" in k for k in files) and "mailnight.state" not in files)
            results.append((call, when, "stopped", ok))
            if not ok:
                check("stopped at %s #%d: staged stay staged, the next night finishes them" % (call, when), False,
                      "lost %s, back %s, put back at the stop %s, staged %s\n%s\n%s"
                      % (lost, back, put_back, staged, stopped_log, out))
    stops = [r for r in results if r[2] == "stopped"]
    check("SIGTERM at every mkdirat, rename, unlinkat and open of a night (%d stops): staged messages stay staged "
          "with mailnight.state, the next night finishes their purge, none lost" % len(stops),
          stops and all(r[3] for r in results), repr(results))


# ---- The Windows runner under Wine ----------------------------------------------------------------

def windows_cases(env, wine, standins):
    """mailnight.exe under Wine, where a POSIX link looks like the directory it names."""
    runner = base.windows_runner(env)
    for what, target, state in [("to another message directory, named by mailnight.state", "../ADMIN", True),
                                ("to the installation", "../..", False)]:
        work = fresh("windows-planted")
        installation(work)
        for exe in os.listdir(standins):
            shutil.copy(os.path.join(standins, exe), work)
        os.symlink(target, os.path.join(work, "MAIL/SALES/mailnight.purge"))
        if state:
            write(os.path.join(work, "mailnight.state"), b"MAIL\\SALES/mailnight.purge\r\n")
        e = env.environment(NIGHT_BATCH="cmd /c")
        proc = subprocess.run([wine, runner], cwd=work, stdin=subprocess.DEVNULL, capture_output=True, env=e, timeout=240)
        files = tree(work)
        out = proc.stdout.decode("latin-1")
        check("windows: MAIL\\SALES\\mailnight.purge a link %s: nothing moved or purged through it, named" % what,
              proc.returncode == 1 and files.get("MAIL/ADMIN/1.msg") == MSG and os.path.isdir(os.path.join(work, "MAIL/ADMIN"))
              and files.get("MAIL/SALES/2.msg") == MSG and files.get("MAIL/SALES/3.MSG") == MSG
              and "MAIL/SALES/1.msg" not in files and "MAIL/SALES/TAVEX.NX2" not in files
              and all(files.get(n) is not None for n in ("TAVEX.NX2", "NORPAX.EXE", "PKZIP.EXE"))
              and is_link(work, "MAIL/SALES/mailnight.purge") and "MAIL\\SALES: kept" in out, out)


def main():
    opts = base.suite_options(("posix", "windows"))
    env = base.Env(opts)
    with tempfile.TemporaryDirectory(prefix="mn.") as scratch:
        base.SCRATCH = scratch
        if opts.suite == "posix":
            recovery_cases(env)
            purge_cases(env)
            if shutil.which("strace"):
                stop_sweep(env)
        else:
            wine, why = base.find_wine(opts.wine)
            if not wine:
                print("skipped: " + why)
                return base.SKIP
            with base.wine_prefix(wine, scratch):
                standins = base.build_standins(os.path.join(scratch, "standins"))
                if not standins:
                    print("skipped: no MinGW-w64 compiler for the stand-ins")
                    return base.SKIP
                windows_cases(env, wine, standins)
    print("%d passed, %d failed" % (base.passed, len(base.failures)))
    return 1 if base.failures else 0


if __name__ == "__main__":
    sys.exit(main())
