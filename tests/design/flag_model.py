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
model can see a lost change. Exit status 0 when the protocol holds and every variant breaks.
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


def main():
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
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
