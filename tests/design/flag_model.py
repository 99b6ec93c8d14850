#!/usr/bin/env python3
"""Every interleaving of the change-flag protocol, explored exhaustively.

Processes share one flag value (a set of setting names, read and written whole, as the
registry value is), the settings' values and one mutex. A writer stores its value, looks at
the flag without the lock, and only when the flag is clear takes the lock, reads the flag
again, adds its bit and writes the flag back. A reader looks at the flag (or, on the
registering side, trusts its mirror and skips the look), and when the bit is raised takes the
lock, reads the flag again, removes its bit, writes it back, and only then reads the value.

The property: when everything has finished, every setting whose value differs from what its
reader last read still has its flag raised. Broken variants must violate it, which shows the
model can see a lost change.

The second half adds the per-process cache and the shared generation counter (see below).
Exit status 0 when both protocols hold and every broken variant breaks.
"""
import sys


def writer(s, values):
    prog = []
    for v in values:
        prog += [("store", s, v), ("look", s), ("skip_if_seen", 4),
                 ("lock",), ("load",), ("put_bit", s, True), ("unlock",)]
    return prog


def reader(settings, hinted=False, value_first=False):
    prog = []
    for s in settings:
        clear_path = [("lock",), ("load",), ("put_bit", s, False), ("unlock",)]
        if value_first:
            prog += [("look", s), ("read", s), ("skip_if_clear", 4)] + clear_path
        elif hinted:
            prog += clear_path + [("read", s)]  # the mirror said raised: straight to the lock
        else:
            prog += [("look", s), ("read_if_clear", s, 5)] + clear_path + [("read", s)]
    return prog


def unlocked_writer(s, values):
    prog = []
    for v in values:
        prog += [("store", s, v), ("load",), ("put_bit", s, True)]
    return prog


def stale_writer(s, values):
    """Looks, then writes the set it looked at under the lock, without reading it again."""
    prog = []
    for v in values:
        prog += [("store", s, v), ("look_load", s), ("skip_if_seen", 3), ("lock",), ("put_bit", s, True), ("unlock",)]
    return prog


def step(op, shared, local, me):
    values, flags, holder = shared
    kind = op[0]
    if kind == "store":
        return (frozenset(dict(values, **{op[1]: op[2]}).items()), flags, holder), local, 1
    if kind in ("look", "look_load"):
        local = dict(local, seen=op[1] in flags)
        if kind == "look_load":
            local["set"] = flags
        return shared, local, 1
    if kind == "skip_if_seen":
        return shared, local, 1 + (op[1] if local["seen"] else 0)
    if kind == "skip_if_clear":
        return shared, local, 1 + (op[1] if not local["seen"] else 0)
    if kind == "read_if_clear":
        if local["seen"]:
            return shared, local, 1
        return shared, dict(local, **{"last_" + op[1]: dict(values)[op[1]]}), 1 + op[2]
    if kind == "read":
        return shared, dict(local, **{"last_" + op[1]: dict(values)[op[1]]}), 1
    if kind == "lock":
        return (None if holder is not None else ((values, flags, me), local, 1))
    if kind == "unlock":
        return (values, flags, None), local, 1
    if kind == "load":
        return shared, dict(local, set=flags), 1
    if kind == "put_bit":
        base = local["set"]
        new = base | {op[1]} if op[2] else base - {op[1]}
        return (values, frozenset(new), holder), local, 1
    raise ValueError(kind)


def explore(progs, consumer, initial):
    """Depth-first over every interleaving; returns (states, violations)."""
    values0 = frozenset(initial.items())
    start_local = tuple(frozenset({"last_" + k: v for k, v in initial.items()}.items()) for _ in progs)
    start = ((values0, frozenset(), None), (0,) * len(progs), start_local)
    seen, stack, bad = set(), [start], []
    while stack:
        state = stack.pop()
        if state in seen:
            continue
        seen.add(state)
        shared, pcs, locals_ = state
        moved = False
        for i, prog in enumerate(progs):
            if pcs[i] >= len(prog):
                continue
            r = step(prog[pcs[i]], shared, dict(locals_[i]), i)
            if r is None:
                continue
            moved = True
            nshared, nlocal, advance = r
            npcs = pcs[:i] + (pcs[i] + advance,) + pcs[i + 1:]
            nlocals = locals_[:i] + (frozenset(nlocal.items()),) + locals_[i + 1:]
            stack.append((nshared, npcs, nlocals))
        if not moved and all(pcs[i] >= len(p) for i, p in enumerate(progs)):
            values, flags, _ = shared
            last = dict(locals_[consumer])
            for s, v in values:
                if last["last_" + s] != v and s not in flags:
                    bad.append((s, v, last["last_" + s]))
    return len(seen), bad


def flag_main():
    initial = {"a": 0, "b": 0}
    sound = {
        "two writers of two settings, a reader of one twice":
            [writer("a", [1, 2]), writer("b", [1]), reader(["a", "a"])],
        "two writers of one setting, a reader of both":
            [writer("a", [1]), writer("a", [2]), reader(["a", "b", "a"])],
        "registering side: the reader trusts its mirror":
            [writer("a", [1, 2]), writer("b", [1]), reader(["a", "a"], hinted=True)],
    }
    broken = {
        "reader reads the value before it clears the flag":
            [writer("a", [1, 2]), writer("b", [1]), reader(["a", "a"], value_first=True)],
        "writers raise the flag without the lock":
            [unlocked_writer("a", [1]), unlocked_writer("b", [1]), reader(["a", "b"])],
        "writers write back the set they looked at":
            [stale_writer("a", [1]), stale_writer("b", [1]), reader(["a", "b"])],
    }
    ok = True
    for name, progs in sound.items():
        n, bad = explore(progs, len(progs) - 1, initial)
        print("%-55s %7d states, %d lost changes" % (name, n, len(bad)))
        ok &= not bad
    for name, progs in broken.items():
        n, bad = explore(progs, len(progs) - 1, initial)
        print("%-55s %7d states, %d lost changes (must be > 0)" % ("broken: " + name, n, len(bad)))
        ok &= bool(bad)
    return ok


# ---- the per-process cache and the shared generation counter ------------------------------
#
# The same protocol with what makes reads cheap: every process caches registry values, each
# cache stamped with the key's counter as read *before* the registry read that filled it; a
# read whose counter has not moved answers from the cache. A component write bumps the
# counter after its registry call returned (a writer after storing its value and before it
# looks at the flag, a flag transition after writing the flag value); a process that bumps
# from exactly the counter its cache was stamped with knows it was alone and keeps its cache,
# with what it wrote. A foreign writer only stores. A worker in the consumer's process is
# woken by any registry write (the key's change notification), re-arms, copies the entries
# valid at the counter and reads the registry, then under the cache's lock checks the counter
# again and bumps when an entry differs from what it read; when its bump came from exactly the
# stamp it keeps what it read, valid under that bump, so that the next read needs no registry
# call. While a write of its own process is between its store and its bump, it leaves the look
# to that bump, which wakes the worker again once it is made. The worker may take its steps
# arbitrarily late: a notification held off (armed again and looked into only a while after
# it fired, as the echoes of a process's own writes are) is such a late worker, and the writes
# meanwhile leave its key dirty once. So is a worker that another watch of the same key in
# the process stands in for (a registered stream's change watcher): it re-arms, then has the
# cache look a while later, the same two steps in the same order.
#
# Properties: a read that starts after a component write returned answers that write or a
# later one; no change flag is lost; once everything is quiet, no valid cache entry
# disagrees with the registry (a foreign write is seen).

def c_writer(s, v, bump_first=False):
    store = [("store", s, v)]
    prog = [("bump_plain",)] + store if bump_first else store + [("bump", s)]
    if s.startswith("n"):  # a setting without a change flag
        return prog + [("returned", s)]
    return prog + [
        ("gen",), ("cread", "flag", "fs"), ("jmp_if_in", s, "fs", 5),
        ("lock",), ("load",), ("put_bit", s, True), ("bump_if_put", "flag"), ("unlock",),
        ("returned", s)]


def c_reader(settings, counter_last=False):
    prog = []
    for s in settings:
        value = [("read_first", s), ("stamp_fill", s, "v")] if counter_last else [("gen",), ("cread", s, "v")]
        slow = [("lock",), ("load",), ("put_bit", s, False), ("bump_if_put", "flag"), ("unlock",),
                ("gen",), ("cread", s, "v"), ("took", s)]
        fast = value + [("took", s), ("jmp", len(slow) + 1)]
        if s.startswith("n"):  # a setting without a change flag: nothing to consume
            prog += [("start", s)] + value + [("took", s)]
            continue
        prog += [("start", s), ("gen",), ("cread", "flag", "fs"), ("jmp_if_in", s, "fs", len(fast))] + fast + slow
    return prog


def foreign(s, v):
    return [("fstore", s, v)]


def worker(keep="checked"):
    """The look: copy the entries, read the registry, then check and bump. It keeps what it
    read under its own bump when that bump came from exactly the stamp ("checked"); the broken
    variant "unchecked" keeps it whatever the counter did in between."""
    return [("wait_dirty",), ("look_read",), ("look_check",), ("look_bump", keep), ("jmp", -4)]


WORKER = worker()
# The look the timer makes 10 ms after a change, on a pool thread beside the watch's: it
# compares and bumps like the worker's, but arms nothing first (the notification may be held
# off, not armed, at that moment).
TIMER = worker()[1:4]


def c_step(op, sh, lo, me, owner):
    reg, counter, holder, dirty, caches, hist, done, flight = sh
    R = dict(reg)
    kind = op[0]

    def cache_of(p):
        return caches[p]

    def with_cache(p, cache):
        return caches[:p] + (cache,) + caches[p + 1:]

    def wrote_registry(name, value):
        nreg = frozenset(dict(R, **{name: value}).items())
        nhist = hist
        if name != "flag":
            nhist = frozenset(dict(dict(hist), **{name: dict(hist).get(name, ()) + (value,)}).items())
        return nreg, tuple(True for _ in dirty), nhist

    def set_flight(p, bits):
        return flight[:p] + (bits,) + flight[p + 1:]

    def bump(names):
        n = counter + 1
        g, entries = cache_of(me)
        ncaches = caches
        if g == counter:  # alone since the cache was stamped: keep it, with what this process wrote
            e = dict(entries)
            for name in names:
                e[name] = lo["w_" + name]
            ncaches = with_cache(me, (n, frozenset(e.items())))
        return n, ncaches, set_flight(me, 0)

    def wake_if_owed():  # a look left to this bump is made again, after it
        if not flight[me] & 2:
            return dirty
        return dirty[:me] + (True,) + dirty[me + 1:]

    if kind in ("store", "fstore"):  # a component writer's store is in flight until its bump
        nreg, ndirty, nhist = wrote_registry(op[1], op[2])
        lo = dict(lo, **{"w_" + op[1]: op[2]})
        nflight = set_flight(me, flight[me] | 1) if kind == "store" else flight
        return (nreg, counter, holder, ndirty, caches, nhist, done, nflight), lo, 1
    if kind == "bump_plain":
        return (reg, counter + 1, holder, dirty, caches, hist, done, flight), lo, 1
    if kind == "bump":
        n, ncaches, nflight = bump([op[1]])
        return (reg, n, holder, wake_if_owed(), ncaches, hist, done, nflight), lo, 1
    if kind == "bump_if_put":
        if not lo.get("put"):
            return sh, lo, 1
        n, ncaches, nflight = bump([op[1]])
        return (reg, n, holder, wake_if_owed(), ncaches, hist, done, nflight), lo, 1
    if kind == "gen":
        return sh, dict(lo, g=counter), 1
    if kind == "read_first":  # broken: the registry read comes before the stamp
        return sh, dict(lo, pending=R[op[1]]), 1
    if kind == "stamp_fill":
        name, dest = op[1], op[2]
        g, e = cache_of(me)[0], dict(cache_of(me)[1])
        if g == counter and name in e:
            return sh, dict(lo, **{dest: e[name]}), 1
        if g != counter:
            g, e = counter, {}
        e[name] = lo["pending"]
        return (reg, counter, holder, dirty, with_cache(me, (g, frozenset(e.items()))), hist, done, flight), \
            dict(lo, **{dest: lo["pending"]}), 1
    if kind == "cread":
        name, dest = op[1], op[2]
        g, entries = cache_of(me)
        e = dict(entries)
        if g == lo["g"] and name in e:
            return sh, dict(lo, **{dest: e[name]}), 1
        if g != lo["g"]:
            g, e = lo["g"], {}
        e[name] = R[name]
        return (reg, counter, holder, dirty, with_cache(me, (g, frozenset(e.items()))), hist, done, flight), \
            dict(lo, **{dest: R[name]}), 1
    if kind == "start":
        return sh, dict(lo, floor=dict(done).get(op[1], -1)), 1
    if kind == "took":
        s = op[1]
        value = lo["v"]
        order = dict(hist).get(s, ())
        pos = order.index(value) if value in order else -1
        if pos < lo["floor"]:
            STALE.add((s, value))
        keep = {k: v for k, v in lo.items() if k.startswith("last_") or k.startswith("w_")}
        return sh, dict(keep, **{"last_" + s: value}), 1
    if kind == "returned":
        s = op[1]
        pos = dict(hist)[s].index(lo["w_" + s])
        ndone = frozenset(dict(dict(done), **{s: max(pos, dict(done).get(s, -1))}).items())
        return (reg, counter, holder, dirty, caches, hist, ndone, flight), {}, 1
    if kind == "jmp_if_in":
        return sh, lo, 1 + (op[3] if op[1] in lo[op[2]] else 0)
    if kind == "jmp":
        return sh, lo, op[1]
    if kind == "lock":
        return None if holder is not None else ((reg, counter, me, dirty, caches, hist, done, flight), lo, 1)
    if kind == "unlock":
        return (reg, counter, None, dirty, caches, hist, done, flight), lo, 1
    if kind == "load":
        return sh, dict(lo, set=R["flag"]), 1
    if kind == "put_bit":
        base = lo["set"]
        new = frozenset(base | {op[1]} if op[2] else base - {op[1]})
        if new == R["flag"]:
            return sh, dict(lo, put=False), 1
        nreg, ndirty, nhist = wrote_registry("flag", new)
        nflight = set_flight(me, flight[me] | 1)
        return (nreg, counter, holder, ndirty, caches, nhist, done, nflight), dict(lo, put=True, w_flag=new), 1
    if kind == "wait_dirty":
        if not dirty[owner]:
            return None
        ndirty = dirty[:owner] + (False,) + dirty[owner + 1:]  # re-armed
        return (reg, counter, holder, ndirty, caches, hist, done, flight), lo, 1
    if kind == "look_read":  # the entries copied under the cache's lock, the registry read after
        if flight[owner] & 1:
            return (reg, counter, holder, dirty, caches, hist, done, set_flight(owner, flight[owner] | 2)), {}, 3
        g, entries = cache_of(owner)
        if g != counter:  # nothing valid to compare
            return sh, {}, 3
        return sh, {"lg": g, "seen": frozenset((name, R[name]) for name, _ in entries)}, 1
    if kind == "look_check":  # under the cache's lock: the write in flight, the counter, the entries now
        if flight[owner] & 1:
            return (reg, counter, holder, dirty, caches, hist, done, set_flight(owner, flight[owner] | 2)), {}, 2
        g, entries = cache_of(owner)
        e = dict(entries)
        if g != counter or not any(name in e and e[name] != value for name, value in lo["seen"]):
            return sh, {}, 2
        return sh, lo, 1
    if kind == "look_bump":  # still under the lock, though other processes may have bumped meanwhile
        ncaches = caches
        if op[1] == "unchecked" or (op[1] == "checked" and counter == lo["lg"]):
            ncaches = with_cache(owner, (counter + 1, lo["seen"]))  # what it read, valid at its bump
        return (reg, counter + 1, holder, dirty, ncaches, hist, done, flight), {}, 1
    raise ValueError(kind)


STALE = set()
LOCAL = ("jmp", "jmp_if_in", "took", "returned")


def c_run(prog, pc, shared, lo, me, consumer):
    """One step of a process, with the bookkeeping around it that touches nothing shared (or
    only this process's view): the start of a read goes with the step after it, jumps and the
    end of a read or write with the step before."""
    r = c_step(prog[pc], shared, lo, me, consumer)
    if r is None:
        return None
    shared, lo, advance = r
    if prog[pc][0] == "start":
        return c_run(prog, pc + advance, shared, lo, me, consumer)
    pc += advance
    while pc < len(prog) and prog[pc][0] in LOCAL:
        shared, lo, advance = c_step(prog[pc], shared, lo, me, consumer)
        pc += advance
    return shared, lo, pc


def c_explore(progs, consumer, worker, initial):
    """Every interleaving; (states, stale reads, lost flags, disagreeing caches at rest)."""
    STALE.clear()
    n = len(progs)
    reg0 = frozenset(dict(initial, flag=frozenset()).items())
    hist0 = frozenset((k, (v,)) for k, v in initial.items())
    shared0 = (reg0, 0, None, (False,) * n, ((0, frozenset()),) * n, hist0, frozenset(), (0,) * n)
    local0 = frozenset({"last_" + k: v for k, v in initial.items()}.items())
    start = (shared0, (0,) * n, (local0,) * n)
    seen, stack = set(), [start]
    stale, lost, disagree = set(), set(), set()
    while stack:
        state = stack.pop()
        if state in seen:
            continue
        seen.add(state)
        shared, pcs, locals_ = state
        for i, prog in enumerate(progs):
            if pcs[i] >= len(prog):
                continue
            r = c_run(prog, pcs[i], shared, dict(locals_[i]), i, consumer)
            if r is None:
                continue
            nshared, nlocal, npc = r
            advance = npc - pcs[i]
            npcs = pcs[:i] + (pcs[i] + advance,) + pcs[i + 1:]
            nlocals = locals_[:i] + (frozenset(nlocal.items()),) + locals_[i + 1:]
            stack.append((nshared, npcs, nlocals))
        reg, counter, holder, dirty, caches, hist, done, _ = shared
        finished = all(pcs[i] >= len(p) for i, p in enumerate(progs) if i != worker)
        if finished and (worker is None or (pcs[worker] == 0 and not dirty[consumer])):
            R = dict(reg)
            last = dict(locals_[consumer])
            for s in initial:
                if s in ("a", "b") and last["last_" + s] != R[s] and s not in R["flag"]:
                    lost.add((s, R[s], last["last_" + s]))
            for p, (g, entries) in enumerate(caches):
                if g == counter:
                    disagree |= {(p, name) for name, value in entries if R[name] != value}
    return len(seen), set(STALE), lost, disagree


def cache_main():
    initial = {"a": 0, "b": 0, "f": 0, "n": 0}
    sound = {
        "cache: two writers, a foreign writer, a consumer":
            [c_writer("a", 1), c_writer("b", 2), foreign("f", 9), c_reader(["a", "f"]), WORKER],
        "cache: two writers of one setting, a consumer":
            [c_writer("a", 1), c_writer("a", 2), c_reader(["a"]), WORKER],
        "cache: a foreign write to a value cached before the consumer's own bump":
            [c_writer("a", 1), foreign("f", 9), c_reader(["f", "a"]), WORKER],
        "cache: the look keeps what it read, another writer bumps, the consumer reads again":
            [c_writer("a", 1), foreign("f", 9), c_reader(["a", "f", "a"]), WORKER],
        "cache: the timer's look, not armed, beside the worker's":
            [TIMER, c_writer("a", 1), foreign("f", 9), c_reader(["a", "f", "a"]), WORKER],
        "cache: a setting without a flag read twice":
            [c_writer("n", 1), c_writer("a", 2), c_reader(["n", "a", "n"]), WORKER],
    }
    broken = {
        "a writer bumps before its registry write":
            [c_writer("n", 1, bump_first=True), c_reader(["n", "n"]), WORKER],
        "a reader reads the counter after the registry read":
            [c_writer("n", 1), c_reader(["n", "n"], counter_last=True), WORKER],
        "the look keeps what it read though the counter moved before its bump":
            [c_writer("a", 1), foreign("f", 9), c_reader(["a", "f", "a"]), worker("unchecked")],
    }
    ok = True
    for name, progs in sound.items():
        n, stale, lost, disagree = c_explore(progs, len(progs) - 2, len(progs) - 1, initial)
        print("%-55s %7d states, %d stale, %d lost, %d disagreeing" % (name, n, len(stale), len(lost), len(disagree)))
        ok &= not stale and not lost and not disagree
    for name, progs in broken.items():
        n, stale, lost, disagree = c_explore(progs, len(progs) - 2, len(progs) - 1, initial)
        print("%-55s %7d states, %d stale reads (must be > 0)" % ("broken: " + name, n, len(stale)))
        ok &= bool(stale)
    return ok


def main():
    ok = flag_main()
    ok &= cache_main()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
