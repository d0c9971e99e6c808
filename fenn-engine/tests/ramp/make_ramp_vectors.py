#!/usr/bin/env python3
"""Writes renderer/tests/vectors/ramps.json: ramp cases shared by the engine's and the
pages' tests. The sums are written here a second time, apart from the engine's code, in
plain IEEE doubles (Python never fuses a multiply and an add), so the expected values are
the exact numbers both sides must give. Cases with "tol" above 0 are worked examples known
to a few decimals; the others must match exactly.

Run: python3 fenn-engine/tests/ramp/make_ramp_vectors.py > renderer/tests/vectors/ramps.json
"""
import bisect
import json
import math


def tidy(points):
    p = []
    for x in points:
        s, v = x.get("s"), x.get("v")
        if not isinstance(s, (int, float)) or not isinstance(v, (int, float)):
            continue
        if not math.isfinite(s) or not math.isfinite(v):
            continue
        p.append((max(float(s), 0.0), min(8.0, max(0.1, float(v)))))
    p.sort(key=lambda q: q[0])  # stable
    kept = []
    for q in p:
        if len(kept) >= 24:
            break
        if not kept or q[0] - kept[-1][0] >= 0.01 - 1e-9:
            kept.append(q)
    return kept


def knots(p):
    S, T, t = [p[0][0]], [0.0], 0.0
    for (as_, av), (bs, bv) in zip(p, p[1:]):
        h = (bs - as_) * 0.0078125
        for j in range(128):
            u = (j + 0.5) * 0.0078125
            speed = av + (bv - av) * u * u * (3 - 2 * u)
            t += h / speed
            S.append(bs if j == 127 else (j + 1) * h + as_)
            T.append(t)
    return S, T


def reach(p, s):
    S, T = knots(p)
    n = len(S) - 1
    if s <= S[0]:
        return (s - S[0]) / p[0][1]
    if s >= S[n]:
        return T[n] + (s - S[n]) / p[-1][1]
    k = bisect.bisect_right(S, s) - 1
    return T[k] + (T[k + 1] - T[k]) * (s - S[k]) / (S[k + 1] - S[k])


def source_of(p, t):
    S, T = knots(p)
    n = len(T) - 1
    if t <= 0:
        return S[0] + t * p[0][1]
    if t >= T[n]:
        return S[n] + (t - T[n]) * p[-1][1]
    k = bisect.bisect_right(T, t) - 1
    return S[k] + (S[k + 1] - S[k]) * (t - T[k]) / (T[k + 1] - T[k])


def speed_at(p, s):
    if s <= p[0][0]:
        return p[0][1]
    if s >= p[-1][0]:
        return p[-1][1]
    i = bisect.bisect_right([q[0] for q in p], s)
    (as_, av), (bs, bv) = p[i - 1], p[i]
    u = (s - as_) / (bs - as_)
    return av + (bv - av) * u * u * (3 - 2 * u)


FNS = {"reach": reach, "sourceOf": source_of, "speedAt": speed_at}


def pts(*pairs):
    return [{"s": s, "v": v} for s, v in pairs]


def middle(frm, long):
    return pts(*[(frm + place * long, v) for place, v in [(0.2, 1), (0.4, 0.3), (0.6, 0.3), (0.8, 1)]])


cases = []


def case(name, points, fn, x, expected=None, tol=0.0):
    p = tidy(points)
    if expected is None:
        expected = FNS[fn](p, x)
    cases.append({"name": name, "points": points, "fn": fn, "input": x, "expected": expected, "tol": tol})


def tidy_case(name, points):
    cases.append({"name": name, "points": points, "fn": "tidy", "input": None,
                  "expected": [{"s": s, "v": v} for s, v in tidy(points)], "tol": 0.0})


half = pts((0, 1), (1, 0.5))
case("one to half: reach(1), worked example", half, "reach", 1.0, 1.41182, 5e-6)
for s in (-0.5, 0.0, 0.25, 0.5, 0.999, 1.0, 3.0):
    case(f"one to half: reach({s})", half, "reach", s)
for t in (-1.0, 0.3, 1.0, 1.41182, 5.0):
    case(f"one to half: sourceOf({t})", half, "sourceOf", t)
for s in (0.0, 0.5, 0.75, 2.0):
    case(f"one to half: speedAt({s})", half, "speedAt", s)

one = pts((2, 0.5))
case("single point: reach(3)", one, "reach", 3.0, 2.0, 0.0)
case("single point: sourceOf(-1)", one, "sourceOf", -1.0, 1.5, 0.0)
case("single point: speedAt(0)", one, "speedAt", 0.0, 0.5, 0.0)
case("single point: speedAt(100)", one, "speedAt", 100.0, 0.5, 0.0)

mid = middle(0, 10)
case("slow in the middle over 0..10: reach(0), worked example", mid, "reach", 0.0, -2.0, 1e-12)
case("slow in the middle over 0..10: reach(10), worked example", mid, "reach", 10.0, 15.93322, 5e-6)
for s in (3.0, 5.0, 7.5):
    case(f"slow in the middle: reach({s})", mid, "reach", s)
for t in (1.0, 6.0, 12.0, 20.0):
    case(f"slow in the middle: sourceOf({t})", mid, "sourceOf", t)

hero = pts((2.5, 2.5), (4.2, 0.25), (6.2, 0.25), (8.0, 2))
for s in (0.0, 3.3, 5.0, 7.9, 12.0):
    case(f"hero moment: reach({s})", hero, "reach", s)
for t in (-3.0, 0.5, 4.0, 9.0, 30.0):
    case(f"hero moment: sourceOf({t})", hero, "sourceOf", t)
case("hero moment: speedAt(3.0)", hero, "speedAt", 3.0)

fast = pts((1, 8), (1.01, 0.1))
case("steepest pair at the least gap: reach(1.005)", fast, "reach", 1.005)
case("steepest pair at the least gap: sourceOf(0.05)", fast, "sourceOf", 0.05)

tidy_case("points 0.005 apart: the later one dropped", pts((0, 1), (0.005, 2), (0.5, 1)))
tidy_case("gap of 0.009999999 is kept", pts((0, 1), (0.009999999, 2)))
tidy_case("30 points 0.1 apart: the first 24 remain", pts(*[(round(i * 0.1, 1), 1 + (i % 3)) for i in range(30)]))
tidy_case("speeds clamped, s below 0 made 0, s not a number dropped",
          [{"s": 0.5, "v": 20}, {"s": 1, "v": 0}, {"s": -1, "v": 1}, {"s": None, "v": 1}, {"s": "x", "v": 1}])
tidy_case("unsorted points are sorted, equal s keep their order", pts((3, 2), (1, 1), (1, 3), (2, 0.5)))
tidy_case("no usable point: no ramp", [{"s": None, "v": 1}, {"s": 1, "v": None}])

print(json.dumps(cases, indent=1))
