#!/usr/bin/env python3
"""Writes Pixwick, the mascot: its skinned, animated model and its eyes-closed texture.

    python3 tools/mascotgen/make_mascot.py            # write both resources
    python3 tools/mascotgen/make_mascot.py --check    # verify the committed files
    python3 tools/mascotgen/make_mascot.py --preview docs/pixwick-rest-pose.png
    python3 tools/mascotgen/make_mascot.py --preview docs/pixwick-poses.png --poses

Pixwick is built from smooth closed shapes (head, body, wings, feet, beak, crest
feathers, tail), each a surface of revolution that may taper to a point. Every
shape owns a rectangle of the 256 x 256 texture atlas, in which its colours are
painted with hard-banded shading, a glossy highlight, and the face (eyes,
cheeks); a slightly larger inside-out copy of each shape draws its dark
outline. The figure faces +Z with Y up and stands on the plane y = 0.

Output is deterministic: the same script always writes byte-identical files.
"""

import argparse
import json
import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MODEL_PATH = os.path.join(ROOT, "resources", "PixwickMascot.glb")
BLINK_PATH = os.path.join(ROOT, "resources", "PixwickMascotBlink.png")

ATLAS = 256


# --------------------------------------------------------------------------- math

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def mul(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    length = math.sqrt(dot(a, a))
    return mul(a, 1.0 / length) if length > 0 else a


def rotation(axis, degrees):
    """3 x 3 rotation matrix (rows) about an axis."""
    x, y, z = norm(axis)
    a = math.radians(degrees)
    c, s, t = math.cos(a), math.sin(a), 1.0 - math.cos(a)
    return ((t * x * x + c, t * x * y - s * z, t * x * z + s * y),
            (t * x * y + s * z, t * y * y + c, t * y * z - s * x),
            (t * x * z - s * y, t * y * z + s * x, t * z * z + c))


def matmul3(a, b):
    return tuple(tuple(sum(a[r][k] * b[k][c] for k in range(3)) for c in range(3)) for r in range(3))


def apply3(m, v):
    return (dot(m[0], v), dot(m[1], v), dot(m[2], v))


IDENTITY3 = ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))


def quat(axis, degrees):
    x, y, z = norm(axis)
    h = math.radians(degrees) / 2.0
    s = math.sin(h)
    return (x * s, y * s, z * s, math.cos(h))


def quat_mul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw,
            aw * bw - ax * bx - ay * by - az * bz)


def euler(x=0.0, y=0.0, z=0.0):
    """Rotation by z about Z, then y about Y, then x about X (degrees), as a quaternion."""
    return quat_mul(quat((1, 0, 0), x), quat_mul(quat((0, 1, 0), y), quat((0, 0, 1), z)))


def smoothstep(e0, e1, x):
    t = min(max((x - e0) / (e1 - e0), 0.0), 1.0)
    return t * t * (3.0 - 2.0 * t)


# Column-major 4 x 4 matrices, as the model stores them.
def mat4_trs(t, q, s):
    x, y, z, w = q
    return [(1 - 2 * (y * y + z * z)) * s[0], 2 * (x * y + w * z) * s[0], 2 * (x * z - w * y) * s[0], 0.0,
            2 * (x * y - w * z) * s[1], (1 - 2 * (x * x + z * z)) * s[1], 2 * (y * z + w * x) * s[1], 0.0,
            2 * (x * z + w * y) * s[2], 2 * (y * z - w * x) * s[2], (1 - 2 * (x * x + y * y)) * s[2], 0.0,
            t[0], t[1], t[2], 1.0]


def mat4_mul(a, b):
    return [sum(a[4 * j + r] * b[4 * k + j] for j in range(4)) for k in range(4) for r in range(4)]


def mat4_point(m, p):
    return tuple(m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r] for r in range(3))


# ------------------------------------------------------------------------- colours

def rgb(hex_value):
    return ((hex_value >> 16) & 255, (hex_value >> 8) & 255, hex_value & 255)


OUTLINE = rgb(0x1D1828)
EYE = rgb(0x1C1630)
WHITE = rgb(0xFFFFFF)
CHEEK = rgb(0xF58FB0)

# light, mid, dark, highlight
BLUE = (rgb(0x8CD2FA), rgb(0x4EA6EA), rgb(0x2F6BB8), rgb(0xEAF8FF))
CREAM = (rgb(0xFFF7E0), rgb(0xF6DDA8), rgb(0xD8B47A), rgb(0xFFFFFF))
WING = (rgb(0x74BDF2), rgb(0x3E8CD6), rgb(0x28599E), rgb(0xDDF3FF))
WINGTIP = (rgb(0x4F86C9), rgb(0x2D5EA6), rgb(0x1F3F78), rgb(0xDDF3FF))
ORANGE = (rgb(0xFFD37A), rgb(0xFFA53A), rgb(0xD9731E), rgb(0xFFF3D6))
CORAL = (rgb(0xFF9466), rgb(0xF2603F), rgb(0xB63A3A), rgb(0xFFE6D6))
TAIL = (rgb(0x5C9BE0), rgb(0x2F69B8), rgb(0x1F4787), rgb(0xDDF3FF))

# Painted light: from the upper left, in front. The viewer looks from the front,
# a little from the left and above.
LIGHT = norm((-0.5, 0.8, 0.55))
VIEWER = norm((-0.358, 0.15, 0.92))
HALFWAY = norm(add(LIGHT, VIEWER))


def toon(palette, n, gloss=0.0):
    d = dot(n, LIGHT)
    if gloss > 0.0 and dot(n, HALFWAY) > 1.0 - gloss:
        return palette[3]
    if n[1] < -0.72:
        return palette[2]
    if d > 0.42:
        return palette[0]
    if d > -0.18:
        return palette[1]
    return palette[2]


# --------------------------------------------------------------------------- rig

# name, parent, rest translation relative to the parent. Every joint's axes are
# the model's: X runs from the figure's right to its left (left to right as seen
# from the front), so a positive X rotation tips a joint's content forward.
JOINTS = [
    ("root", None, (0.0, 0.0, 0.0)),
    ("body", "root", (0.0, 0.40, 0.0)),
    ("chest", "body", (0.0, 0.32, 0.0)),
    ("head", "chest", (0.0, 0.22, 0.02)),
    ("crest", "head", (0.0, 0.68, 0.02)),
    ("wing.L", "chest", (0.38, 0.02, 0.0)),
    ("hand.L", "wing.L", (0.08, -0.26, 0.0)),
    ("wing.R", "chest", (-0.38, 0.02, 0.0)),
    ("hand.R", "wing.R", (-0.08, -0.26, 0.0)),
    ("tail", "body", (0.0, -0.08, -0.36)),
    ("foot.L", "root", (0.17, 0.03, 0.06)),
    ("foot.R", "root", (-0.17, 0.03, 0.06)),
]
JOINT_INDEX = {name: i for i, (name, _, _) in enumerate(JOINTS)}


def joint_rest_positions():
    positions = {}
    for name, parent, t in JOINTS:
        positions[name] = t if parent is None else add(positions[parent], t)
    return positions


REST = joint_rest_positions()


# ------------------------------------------------------------------------ shapes

class Shape:
    """A closed surface of revolution about its local Y axis, placed in the model.

    The local surface is (rx r(th) cos(ph), ry cos(th), rz r(th) sin(ph)) for th in
    0..pi from the top pole and ph around; r(th) = sin(th) sin(th/2)^taper, scaled
    to a maximum of 1, so taper 0 gives an ellipsoid and taper 1 a teardrop whose
    top pole is a point."""

    def __init__(self, name, centre, radii, orient=IDENTITY3, taper=0.0, region=None,
                 paint=None, weights=None, outline=0.018, paint_with=None):
        self.name = name
        self.centre = centre
        self.radii = radii
        self.orient = orient
        self.taper = taper
        self.region = region
        self.paint = paint
        self.weights = weights
        self.outline = outline
        self.paint_with = paint_with
        self.peak = max(self.profile_raw(math.pi * i / 2000.0) for i in range(2001))

    def profile_raw(self, th):
        return math.sin(th) * (math.sin(th / 2.0) ** self.taper if self.taper else 1.0)

    def local_unit(self, th, ph):
        r = self.profile_raw(th) / self.peak
        return (r * math.cos(ph), math.cos(th), r * math.sin(ph))

    def point(self, th, ph):
        u = self.local_unit(th, ph)
        local = (u[0] * self.radii[0], u[1] * self.radii[1], u[2] * self.radii[2])
        return add(self.centre, apply3(self.orient, local))

    def normal(self, th, ph):
        """Outward unit normal; along the axis at the poles."""
        if th < 1e-6 or th > math.pi - 1e-6:
            return norm(apply3(self.orient, (0.0, 1.0 if th < 1.0 else -1.0, 0.0)))
        e = 1e-4
        dth = sub(self.point(th + e, ph), self.point(th - e, ph))
        dph = sub(self.point(th, ph + e), self.point(th, ph - e))
        n = norm(cross(dph, dth))
        if dot(n, sub(self.point(th, ph), self.centre)) < 0:
            n = mul(n, -1.0)
        return n

    def uv_at(self, th, ph):
        """The texel centre painted for the surface point (th, ph), ph in 0..2 pi."""
        x0, y0, x1, y1 = self.region
        u = (x0 + 0.5 + (x1 - x0 - 1) * ph / (2.0 * math.pi)) / ATLAS
        v = (y0 + 0.5 + (y1 - y0 - 1) * th / math.pi) / ATLAS
        return (u, v)

    def angles_of_texel(self, px, py):
        x0, y0, x1, y1 = self.region
        ph = 2.0 * math.pi * (px + 0.5 - (x0 + 0.5)) / (x1 - x0 - 1)
        th = math.pi * (py + 0.5 - (y0 + 0.5)) / (y1 - y0 - 1)
        return min(max(th, 0.0), math.pi), ph


# How far an edge of the mesh may stray from the smooth surface it stands for,
# in model units. The figure is about 2 units tall and at most about 600 pixels
# on screen, so this keeps every chord of the outline within a pixel of the
# true curve. Fewer, larger triangles draw faster; this is as few as that allows.
TOLERANCE = 0.0033


def arc_sag(points):
    """The largest distance of the inner points of an arc from the chord joining its ends."""
    a, b = points[0], points[-1]
    ab = sub(b, a)
    length2 = dot(ab, ab)
    worst = 0.0
    for p in points[1:-1]:
        ap = sub(p, a)
        t = min(max(dot(ap, ab) / length2, 0.0), 1.0) if length2 > 0.0 else 0.0
        d = sub(ap, mul(ab, t))
        worst = max(worst, math.sqrt(dot(d, d)))
    return worst


def greedy_steps(sag, start, end, tolerance):
    """Points from start to end, each step as long as sag(a, b) allows within the tolerance."""
    points = [start]
    while sag(points[-1], end) > tolerance:
        a, lo, hi = points[-1], points[-1], end
        for _ in range(24):
            mid = 0.5 * (lo + hi)
            lo, hi = (mid, hi) if sag(a, mid) <= tolerance else (lo, mid)
        points.append(lo)
    points.append(end)
    return points


def ring_angles(shape, th, tolerance):
    """Angles around the ring at th, from 0 to 2 pi, closer together where the
    ring curves more; the ring is mirror-symmetric across both of its axes, and
    so are the angles, which keep points at the front, back and sides."""
    def sag(a, b):
        return arc_sag([shape.point(th, a + (b - a) * f) for f in (0.0, 0.25, 0.5, 0.75, 1.0)])

    quarter = greedy_steps(sag, 0.0, 0.5 * math.pi, tolerance)
    half = quarter + [math.pi - a for a in reversed(quarter[:-1])]
    return half + [2.0 * math.pi - a for a in reversed(half[:-1])]


def row_angles(shape, tolerance):
    """Angles from the top pole (0) to the bottom one (pi), closer together
    where the meridians curve more."""
    meridians = [2.0 * math.pi * j / 24 for j in range(24)]

    def sag(a, b):
        return max(arc_sag([shape.point(a + (b - a) * f, ph) for f in (0.0, 0.25, 0.5, 0.75, 1.0)])
                   for ph in meridians)

    return greedy_steps(sag, 0.0, math.pi, tolerance)


def build_surface(shape):
    """The shape's triangles, as few as keep every edge within the tolerance of
    the surface. The slanted edges between two rings are the longest; where
    they stray too far, those two rings get more points, and should that not
    suffice, the rings move closer together."""
    row_share = 1.0
    while True:
        rows = row_angles(shape, row_share * TOLERANCE)[1:-1]
        shares = [1.0] * len(rows)
        for _ in range(8):
            verts, tris = tessellate(shape, rows, [share * TOLERANCE for share in shares])
            strained = strained_rings(shape, verts, tris, rows)
            if not strained:
                return verts, tris
            for i in strained:
                shares[i] *= 0.9
        row_share *= 0.9


def strained_rings(shape, verts, tris, rows):
    """The rings with an edge whose midpoint lies further than the tolerance
    from the surface (taken along the surface normal halfway between its ends'
    angles)."""
    ring_of = {th: i for i, th in enumerate(rows)}
    strained = set()
    for tri in tris:
        for a, b in ((tri[0], tri[1]), (tri[1], tri[2]), (tri[2], tri[0])):
            (pa, _, _, (tha, pha)), (pb, _, _, (thb, phb)) = verts[a], verts[b]
            th, ph = 0.5 * (tha + thb), 0.5 * (pha + phb)
            if abs(dot(sub(shape.point(th, ph), mul(add(pa, pb), 0.5)), shape.normal(th, ph))) > TOLERANCE:
                strained.update(ring_of[t] for t in (tha, thb) if t in ring_of)
    return strained


def tessellate(shape, rows, tolerances):
    """Rings of vertices from the top pole to the bottom one, each with as many
    segments as its own curve needs (few near the poles, where the rings are
    small), every other ring turned by half a segment; each ring starts and
    ends at the seam (ph = 0 and 2 pi: one position, two texture coordinates).
    Neighbouring rings are stitched in order around, each step taking the new
    edge that turns less about the axis, every triangle counter-clockwise seen from outside. A
    pole is one point, repeated once for each triangle of its fan so each
    carries the texture coordinate of its own segment."""
    verts, tris = [], []

    def vertex(th, ph, painted_ph=None):
        # The seam's far side takes its position and normal at ph = 0, so the two match exactly.
        at = 0.0 if ph >= 2.0 * math.pi else ph
        uv = shape.uv_at(th, ph if painted_ph is None else painted_ph)
        verts.append((shape.point(th, at), shape.normal(th, at), uv, (th, ph if painted_ph is None else painted_ph)))
        return len(verts) - 1

    rings = []
    for i, (th, tolerance) in enumerate(zip(rows, tolerances)):
        angles = ring_angles(shape, th, tolerance)
        if i % 2:
            # Turned by half a segment, between the points of its own untuned ring.
            angles = [0.0] + [0.5 * (a + b) for a, b in zip(angles, angles[1:])] + [2.0 * math.pi]
        rings.append([(vertex(th, ph), ph) for ph in angles])

    # Each pole triangle is painted from the middle of its segment.
    first = [v for v, _ in rings[0]]
    angles = [ph for _, ph in rings[0]]
    for q in range(len(first) - 1):
        tris.append((vertex(0.0, 0.0, 0.5 * (angles[q] + angles[q + 1])), first[q + 1], first[q]))
    for top, bottom in zip(rings, rings[1:]):
        p = q = 0
        while p < len(top) - 1 or q < len(bottom) - 1:
            # Take the new edge that turns less about the axis.
            if q == len(bottom) - 1 or (p < len(top) - 1
                                        and abs(top[p + 1][1] - bottom[q][1]) <= abs(top[p][1] - bottom[q + 1][1])):
                tris.append((top[p][0], top[p + 1][0], bottom[q][0]))
                p += 1
            else:
                tris.append((top[p][0], bottom[q + 1][0], bottom[q][0]))
                q += 1
    last = [v for v, _ in rings[-1]]
    angles = [ph for _, ph in rings[-1]]
    for p in range(len(last) - 1):
        tris.append((last[p], last[p + 1], vertex(math.pi, 0.0, 0.5 * (angles[p] + angles[p + 1]))))

    # Check the winding: the enclosed volume must come out positive.
    volume = 0.0
    for a, b, c in tris:
        volume += dot(verts[a][0], cross(verts[b][0], verts[c][0]))
    assert volume > 0, shape.name
    return verts, tris


def weights_single(name):
    return lambda p: [(name, 1.0)]


def weights_body(p):
    t = smoothstep(0.46, 0.80, p[1])
    return [("body", 1.0 - t), ("chest", t)]


def weights_wing(side):
    def f(p):
        t = smoothstep(0.60, 0.38, p[1])
        return [("wing." + side, 1.0 - t), ("hand." + side, t)]
    return f


def weights_crest(p):
    t = smoothstep(1.60, 1.72, p[1])
    return [("head", 1.0 - t), ("crest", t)]


# Painters: (shape, unit direction on the shape's own sphere, outward normal,
# eyes closed) -> colour.

HEAD_CENTRE = (0.0, 1.22, 0.03)
EYES = [norm((0.31, 0.12, 0.94)), norm((-0.31, 0.12, 0.94))]
CHEEKS = [norm((0.60, -0.13, 0.79)), norm((-0.60, -0.13, 0.79))]


def tangent_coords(u, centre):
    """Coordinates of the unit direction u in the tangent plane at centre:
    (across to the figure's left, upwards); None on the far side."""
    if dot(u, centre) <= 0.0:
        return None
    right = norm(cross((0.0, 1.0, 0.0), centre))
    up = cross(centre, right)
    return dot(u, right), dot(u, up)


def paint_head(shape, u, n, closed):
    colour = toon(BLUE, n, gloss=0.018)
    for cheek in CHEEKS:
        tc = tangent_coords(u, cheek)
        if tc and (tc[0] / 0.13) ** 2 + (tc[1] / 0.085) ** 2 < 1.0:
            colour = CHEEK
    for eye in EYES:
        tc = tangent_coords(u, eye)
        if not tc:
            continue
        a, b = tc
        if closed:
            # A happy closed eye: an arch over where the eye was.
            if abs(a) < 0.13 and abs(b - (0.02 - 4.5 * a * a)) < 0.028:
                colour = EYE
        else:
            if (a / 0.13) ** 2 + (b / 0.175) ** 2 < 1.0:
                colour = EYE
                if ((a + 0.04) / 0.05) ** 2 + ((b - 0.06) / 0.06) ** 2 < 1.0:
                    colour = WHITE
                elif ((a - 0.05) / 0.025) ** 2 + ((b + 0.08) / 0.025) ** 2 < 1.0:
                    colour = WHITE
    return colour


def paint_body(shape, u, n, closed):
    if u[2] > 0.0 and (u[0] / 0.66) ** 2 + ((u[1] + 0.12) / 0.78) ** 2 < 1.0:
        return toon(CREAM, n, gloss=0.0)
    return toon(BLUE, n, gloss=0.012)


def paint_wing(shape, u, n, closed):
    # Local axis points down the wing: u[1] near 1 is the tip.
    if u[1] > 0.35 + 0.08 * math.cos(u[2] * 9.0):
        return toon(WINGTIP, n)
    return toon(WING, n, gloss=0.012)


def paint_foot(shape, u, n, closed):
    # Two grooves split the front of the foot into three toes.
    if u[2] > 0.45 and min(abs(u[0] - 0.3), abs(u[0] + 0.3)) < 0.06 and u[1] > -0.2:
        return ORANGE[2]
    return toon(ORANGE, n, gloss=0.02)


def paint_beak(shape, u, n, closed):
    if abs(dot(n, apply3(shape.orient, (0.0, 0.0, 1.0)))) < 0.12 and u[1] < 0.75:
        return ORANGE[2]
    return toon(ORANGE, n, gloss=0.03)


def paint_crest(shape, u, n, closed):
    return toon(CORAL, n, gloss=0.02)


def paint_tail(shape, u, n, closed):
    return toon(TAIL, n)


def make_shapes():
    down = rotation((1, 0, 0), 180.0)  # local +Y (the tip) points down
    shapes = [
        Shape("head", HEAD_CENTRE, (0.50, 0.45, 0.46), region=(0, 0, 256, 128),
              paint=paint_head, weights=weights_single("head"), outline=0.02),
        Shape("body", (0.0, 0.47, 0.0), (0.44, 0.41, 0.40), region=(0, 128, 160, 224),
              paint=paint_body, weights=weights_body, outline=0.02),
        # The beak points forward and a little down: local +Y onto +Z.
        Shape("beak", (0.0, 1.10, 0.52), (0.085, 0.15, 0.072),
              orient=rotation((1, 0, 0), 100.0), taper=1.0, region=(208, 176, 256, 208),
              paint=paint_beak, weights=weights_single("head"), outline=0.014),
    ]
    for side, sx in (("L", 1.0), ("R", -1.0)):
        tilt = rotation((0, 0, 1), 14.0 * sx)
        shapes.append(Shape("wing." + side, (0.44 * sx, 0.48, -0.02), (0.085, 0.29, 0.19),
                            orient=matmul3(tilt, down), taper=0.7,
                            region=(160, 128, 208, 176) if side == "L" else (208, 128, 256, 176),
                            paint=paint_wing, weights=weights_wing(side), outline=0.016))
        shapes.append(Shape("foot." + side, (0.17 * sx, 0.035, 0.10), (0.105, 0.04, 0.155),
                            region=(160, 176, 208, 208), paint=paint_foot, weights=weights_single("foot." + side),
                            outline=0.014, paint_with="foot.R"))
    for k, (angle, length, lean) in enumerate(((0.0, 0.24, -12.0), (32.0, 0.18, -6.0), (-32.0, 0.18, -6.0))):
        orient = matmul3(rotation((0, 0, 1), angle), rotation((1, 0, 0), lean))
        base = (0.0, 1.60, 0.0)
        centre = add(base, apply3(orient, (0.0, length * 0.85, 0.0)))
        shapes.append(Shape("crest%d" % k, centre, (0.06, length, 0.045), orient=orient, taper=1.0,
                            region=(160, 208, 208, 240), paint=paint_crest,
                            weights=weights_crest, outline=0.012, paint_with="crest0"))
    tail_orient = rotation((1, 0, 0), -62.0)  # local +Y toward the back and up
    shapes.append(Shape("tail", (0.0, 0.36, -0.44), (0.13, 0.16, 0.05), orient=tail_orient, taper=1.0,
                        region=(208, 208, 256, 240), paint=paint_tail,
                        weights=weights_single("tail"), outline=0.014))
    return shapes


OUTLINE_REGION = (0, 224, 16, 240)


# ------------------------------------------------------------------------- mesh

def build_mesh(shapes):
    """Vertices (position, uv, joints, weights) and triangles of every shape and
    of its outline shell: a copy pushed out along the normals, turned inside
    out, so only its far side faces the viewer, as a rim around the shape."""
    vertices, triangles = [], []
    outline_uv = ((OUTLINE_REGION[0] + OUTLINE_REGION[2]) / 2.0 / ATLAS,
                  (OUTLINE_REGION[1] + OUTLINE_REGION[3]) / 2.0 / ATLAS)
    for shape in shapes:
        verts, tris = build_surface(shape)
        for flip, push in ((False, 0.0), (True, shape.outline)):
            if flip and push <= 0.0:
                continue
            base = len(vertices)
            for p, n, uv, _ in verts:
                influences = [(JOINT_INDEX[name], w) for name, w in shape.weights(p) if w > 1e-4]
                vertices.append((add(p, mul(n, push)), outline_uv if flip else uv, influences))
            for a, b, c in tris:
                triangles.append((base + a, base + c, base + b) if flip else (base + a, base + b, base + c))
    return vertices, triangles


def packed_influences(influences):
    """Four joints and four float32 weights summing to one; unused slots carry
    joint 0 with weight 0."""
    influences = sorted(influences, key=lambda jw: -jw[1])[:4]
    total = sum(w for _, w in influences)
    joints = [j for j, _ in influences]
    weights = [f32(w / total) for _, w in influences]
    weights[0] = f32(1.0 - sum(weights[1:]))
    while len(joints) < 4:
        joints.append(0)
        weights.append(0.0)
    return joints, weights


# --------------------------------------------------------------------- texture

def paint_atlas(shapes, closed):
    pixels = [[OUTLINE for _ in range(ATLAS)] for _ in range(ATLAS)]
    by_name = {s.name: s for s in shapes}
    for shape in shapes:
        if shape.paint_with and shape.paint_with != shape.name:
            continue
        if closed and shape.name != "head":
            continue
        x0, y0, x1, y1 = shape.region
        for py in range(y0, y1):
            for px in range(x0, x1):
                th, ph = shape.angles_of_texel(px, py)
                u = shape.local_unit(th, ph)
                if shape.name == "head":
                    u = norm(u)
                n = shape.normal(th, ph)
                pixels[py][px] = shape.paint(shape, u, n, closed)
    del by_name
    return pixels


def atlas_pair(shapes):
    open_eyes = paint_atlas(shapes, closed=False)
    head = [s for s in shapes if s.name == "head"][0]
    closed = [row[:] for row in open_eyes]
    eyes_closed = paint_atlas([head], closed=True)
    x0, y0, x1, y1 = head.region
    for py in range(y0, y1):
        for px in range(x0, x1):
            closed[py][px] = eyes_closed[py][px]
    return open_eyes, closed


def png_bytes(pixels):
    height, width = len(pixels), len(pixels[0])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = bytearray()
    previous = bytes(width * 4)
    for row in pixels:
        line = bytes(c for px in row for c in (px[0], px[1], px[2], 255))
        # "Up" filtering suits the flat painted areas.
        raw.append(2)
        raw.extend((line[i] - previous[i]) & 255 for i in range(len(line)))
        previous = line
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


# ------------------------------------------------------------------- animation

def k(t, v):
    return (t, v)


Q0 = (0.0, 0.0, 0.0, 1.0)


def clip_idle():
    """4 s of breathing: a soft bob and squash, the head rocking, the wings and
    tail stirring, the crest swaying behind the head. Ends where it starts."""
    body_t = REST["body"]
    bob = lambda dy: (body_t[0], body_t[1] + dy, body_t[2])
    return {
        ("body", "translation"): [k(0, bob(0)), k(1, bob(-0.012)), k(2, bob(0)), k(3, bob(-0.012)), k(4, bob(0))],
        ("body", "scale"): [k(0, (1, 1, 1)), k(1, (1.025, 0.975, 1.025)), k(2, (1, 1, 1)),
                            k(3, (1.025, 0.975, 1.025)), k(4, (1, 1, 1))],
        ("head", "rotation"): [k(0, Q0), k(1, euler(x=2, z=4)), k(2, euler(x=-1)), k(3, euler(x=2, z=-4)), k(4, Q0)],
        ("crest", "rotation"): [k(0, Q0), k(1.2, euler(z=-7)), k(2, euler(x=-4)), k(3.2, euler(z=7)), k(4, Q0)],
        ("wing.L", "rotation"): [k(0, Q0), k(1, euler(z=5)), k(2, Q0), k(3, euler(z=5)), k(4, Q0)],
        ("wing.R", "rotation"): [k(0, Q0), k(1, euler(z=-5)), k(2, Q0), k(3, euler(z=-5)), k(4, Q0)],
        ("tail", "rotation"): [k(0, Q0), k(1, euler(y=10)), k(2, Q0), k(3, euler(y=-10)), k(4, Q0)],
    }


def clip_listen():
    """3 s: the left wing rises and cups the left ear while the head leans
    toward it."""
    tilt = [k(0, Q0), k(0.45, euler(z=-13, x=4)), k(1.3, euler(z=-15, x=2)), k(2.2, euler(z=-13, x=4)), k(3.0, Q0)]
    # On the way up the wing swings out and back, its tip already turned up,
    # so the figure stays narrow.
    lift = [k(0, Q0), k(0.22, euler(y=55, z=40)), k(0.36, euler(y=55, z=125)), k(0.5, euler(z=138, x=28)),
            k(2.4, euler(z=138, x=28)), k(2.54, euler(y=55, z=125)), k(2.7, euler(y=55, z=40)), k(3.0, Q0)]
    cup = [k(0, Q0), k(0.06, Q0), k(0.22, euler(z=40)), k(0.36, euler(z=70)), k(0.5, euler(z=38)), k(1.2, euler(z=28)),
           k(1.8, euler(z=38)), k(2.4, euler(z=38)), k(2.54, euler(z=70)), k(2.7, euler(z=40)), k(2.94, Q0),
           k(3.0, Q0)]
    return {
        ("head", "rotation"): tilt,
        ("wing.L", "rotation"): lift,
        ("hand.L", "rotation"): cup,
        ("chest", "rotation"): [k(0, Q0), k(0.5, euler(z=-4)), k(2.4, euler(z=-4)), k(3.0, Q0)],
        ("crest", "rotation"): [k(0, Q0), k(0.5, euler(z=10)), k(0.8, euler(z=-4)), k(1.1, euler(z=2)),
                                k(3.0, Q0)],
    }


def clip_wave():
    """2.5 s: the right wing, the one nearer the viewer, rises beside the head,
    a little forward, and its tip waves."""
    # Up and down it swings out and forward, so the figure stays narrow.
    raise_r = [k(0, Q0), k(0.18, euler(y=75, z=-40)), k(0.28, euler(y=60, z=-100)), k(0.38, euler(z=-148, x=30)),
               k(2.05, euler(z=-148, x=30)), k(2.15, euler(y=60, z=-100)), k(2.3, euler(y=75, z=-40)), k(2.5, Q0)]
    wave = [k(0, Q0), k(0.18, Q0), k(0.38, euler(z=10))]
    t = 0.38
    for i in range(6):
        t += 0.27
        wave.append(k(round(t, 2), euler(z=40 if i % 2 == 0 else 5)))
    wave += [k(2.3, Q0), k(2.5, Q0)]
    return {
        ("wing.R", "rotation"): raise_r,
        ("hand.R", "rotation"): wave,
        ("head", "rotation"): [k(0, Q0), k(0.4, euler(z=6, x=-3)), k(2.1, euler(z=6, x=-3)), k(2.5, Q0)],
        ("chest", "rotation"): [k(0, Q0), k(0.4, euler(z=3)), k(2.1, euler(z=3)), k(2.5, Q0)],
        ("crest", "rotation"): [k(0, Q0), k(0.35, euler(z=-8)), k(0.6, euler(z=6)), k(0.9, euler(z=-3)),
                                k(2.5, Q0)],
    }


CLIPS = [("Idle", clip_idle), ("Listen", clip_listen), ("Wave", clip_wave)]


# -------------------------------------------------------------------- container

class Buffer:
    def __init__(self):
        self.data = bytearray()
        self.views = []
        self.accessors = []

    def view(self, payload, target=None):
        while len(self.data) % 4:
            self.data.append(0)
        entry = {"buffer": 0, "byteOffset": len(self.data), "byteLength": len(payload)}
        if target:
            entry["target"] = target
        self.views.append(entry)
        self.data.extend(payload)
        return len(self.views) - 1

    def accessor(self, fmt, component_type, kind, rows, target=None, bounds=False):
        payload = b"".join(struct.pack("<" + fmt, *row) for row in rows)
        entry = {"bufferView": self.view(payload, target), "componentType": component_type, "count": len(rows),
                 "type": kind}
        if bounds:
            columns = list(zip(*rows))
            entry["min"] = [min(c) for c in columns]
            entry["max"] = [max(c) for c in columns]
        self.accessors.append(entry)
        return len(self.accessors) - 1


def quantise(values):
    return tuple(f32(v) for v in values)


def unit_quat(q):
    length = math.sqrt(sum(c * c for c in q))
    return quantise(c / length for c in q)


def build_model(shapes, atlas_png):
    vertices, triangles = build_mesh(shapes)
    buf = Buffer()
    positions = [quantise(p) for p, _, _ in vertices]
    packed = [packed_influences(inf) for _, _, inf in vertices]
    attributes = {
        "POSITION": buf.accessor("3f", 5126, "VEC3", positions, 34962, bounds=True),
        "TEXCOORD_0": buf.accessor("2f", 5126, "VEC2", [quantise(uv) for _, uv, _ in vertices], 34962),
        "JOINTS_0": buf.accessor("4B", 5121, "VEC4", [tuple(j) for j, _ in packed], 34962),
        "WEIGHTS_0": buf.accessor("4f", 5126, "VEC4", [tuple(w) for _, w in packed], 34962),
    }
    index_rows = [(i,) for tri in triangles for i in tri]
    indices = buf.accessor("H", 5123, "SCALAR", index_rows, 34963)

    inverse_bind = []
    for name, _, _ in JOINTS:
        p = REST[name]
        inverse_bind.append(quantise(mat4_trs((-p[0], -p[1], -p[2]), Q0, (1, 1, 1))))
    ibm = buf.accessor("16f", 5126, "MAT4", inverse_bind)

    animations = []
    for clip_name, make in CLIPS:
        samplers, channels, time_accessors = [], [], {}
        for (joint, path), keys in make().items():
            times = tuple(f32(t) for t, _ in keys)
            if times not in time_accessors:
                time_accessors[times] = buf.accessor("f", 5126, "SCALAR", [(t,) for t in times], bounds=True)
            if path == "rotation":
                values = [unit_quat(v) for _, v in keys]
                out = buf.accessor("4f", 5126, "VEC4", values)
            else:
                out = buf.accessor("3f", 5126, "VEC3", [quantise(v) for _, v in keys])
            samplers.append({"input": time_accessors[times], "output": out, "interpolation": "LINEAR"})
            channels.append({"sampler": len(samplers) - 1, "target": {"node": JOINT_INDEX[joint], "path": path}})
        animations.append({"name": clip_name, "samplers": samplers, "channels": channels})

    image_view = buf.view(atlas_png)

    nodes = []
    for name, parent, t in JOINTS:
        node = {"name": name}
        if any(t):
            node["translation"] = list(quantise(t))
        children = [i for i, (_, p, _) in enumerate(JOINTS) if p == name]
        if children:
            node["children"] = children
        nodes.append(node)
    mesh_node = len(nodes)
    nodes.append({"name": "Pixwick", "mesh": 0, "skin": 0})

    doc = {
        "asset": {"version": "2.0", "generator": "Chirpwell mascotgen"},
        "extensionsUsed": ["KHR_materials_unlit"],
        "scene": 0,
        "scenes": [{"name": "Pixwick", "nodes": [0, mesh_node]}],
        "nodes": nodes,
        "meshes": [{"name": "Pixwick", "primitives": [{"attributes": attributes, "indices": indices,
                                                        "material": 0, "mode": 4}]}],
        "skins": [{"name": "PixwickRig", "joints": list(range(len(JOINTS))), "inverseBindMatrices": ibm,
                   "skeleton": 0}],
        "materials": [{"name": "PixwickPaint",
                       "pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "metallicFactor": 0.0,
                                                "roughnessFactor": 1.0},
                       "extensions": {"KHR_materials_unlit": {}}}],
        "textures": [{"sampler": 0, "source": 0}],
        "samplers": [{"magFilter": 9728, "minFilter": 9728}],
        "images": [{"name": "PixwickAtlas", "bufferView": image_view, "mimeType": "image/png"}],
        "animations": animations,
        "accessors": buf.accessors,
        "bufferViews": buf.views,
        "buffers": [{"byteLength": 0}],
    }
    while len(buf.data) % 4:
        buf.data.append(0)
    doc["buffers"][0]["byteLength"] = len(buf.data)

    text = json.dumps(doc, separators=(",", ":"), sort_keys=False).encode("utf-8")
    while len(text) % 4:
        text += b" "
    body = bytes(buf.data)
    total = 12 + 8 + len(text) + 8 + len(body)
    glb = (struct.pack("<III", 0x46546C67, 2, total) + struct.pack("<II", len(text), 0x4E4F534A) + text
           + struct.pack("<II", len(body), 0x004E4942) + body)
    return glb, vertices, triangles


# ---------------------------------------------------------------------- preview

CAM_VIEW = norm((3.5, -1.47, -9.0))
CAM_RIGHT = norm((-CAM_VIEW[2], 0.0, CAM_VIEW[0]))
CAM_UP = cross(CAM_RIGHT, CAM_VIEW)


def sample_pose(clip, time):
    pose = {name: [t, Q0, (1.0, 1.0, 1.0)] for name, _, t in JOINTS}
    if clip is None:
        return pose
    for (joint, path), keys in clip().items():
        times = [t for t, _ in keys]
        i = 0
        while i + 1 < len(times) and times[i + 1] <= time:
            i += 1
        j = min(i + 1, len(times) - 1)
        f = 0.0 if j == i else min(max((time - times[i]) / (times[j] - times[i]), 0.0), 1.0)
        a, b = keys[i][1], keys[j][1]
        if path == "rotation":
            sign = -1.0 if dot4(a, b) < 0 else 1.0
            q = tuple(a[c] + (sign * b[c] - a[c]) * f for c in range(4))
            length = math.sqrt(dot4(q, q))
            pose[joint][1] = tuple(c / length for c in q)
        else:
            v = tuple(a[c] + (b[c] - a[c]) * f for c in range(3))
            pose[joint][0 if path == "translation" else 2] = v
    return pose


def dot4(a, b):
    return sum(x * y for x, y in zip(a, b))


def skin(vertices, pose):
    globals_ = {}
    for name, parent, _ in JOINTS:
        local = mat4_trs(*pose[name])
        globals_[name] = local if parent is None else mat4_mul(globals_[parent], local)
    joint_mats = []
    for name, _, _ in JOINTS:
        p = REST[name]
        joint_mats.append(mat4_mul(globals_[name], mat4_trs((-p[0], -p[1], -p[2]), Q0, (1, 1, 1))))
    out = []
    for p, _, influences in vertices:
        joints, weights = packed_influences(influences)
        acc = (0.0, 0.0, 0.0)
        for jnt, w in zip(joints, weights):
            if w > 0:
                acc = add(acc, mul(mat4_point(joint_mats[jnt], p), w))
        out.append(acc)
    return out


def render(vertices, triangles, atlas, positions, width, height, box, background):
    """Nearest-texel, depth-tested, back-face-culled orthographic view, 2 x 2 supersampled."""
    ss = 2
    w, h = width * ss, height * ss
    min_x, min_y, max_x, max_y = box
    sx, sy = w / (max_x - min_x), h / (max_y - min_y)
    proj = [((dot(CAM_RIGHT, p) - min_x) * sx, (max_y - dot(CAM_UP, p)) * sy, dot(CAM_VIEW, p)) for p in positions]
    colour = [None] * (w * h)
    depth = [float("inf")] * (w * h)
    for a, b, c in triangles:
        (xa, ya, za), (xb, yb, zb), (xc, yc, zc) = proj[a], proj[b], proj[c]
        area = (yc - ya) * (xb - xa) - (yb - ya) * (xc - xa)
        if area >= -1e-9:
            continue  # back face or degenerate (every part is closed)
        ua, ub, uc = vertices[a][1], vertices[b][1], vertices[c][1]
        (xb, yb, zb, ub), (xc, yc, zc, uc) = (xc, yc, zc, uc), (xb, yb, zb, ub)
        area = -area
        left, right = max(0, int(math.floor(min(xa, xb, xc)))), min(w - 1, int(math.ceil(max(xa, xb, xc))))
        top, bottom = max(0, int(math.floor(min(ya, yb, yc)))), min(h - 1, int(math.ceil(max(ya, yb, yc))))
        for y in range(top, bottom + 1):
            py = y + 0.5
            for x in range(left, right + 1):
                px = x + 0.5
                ea = (py - yb) * (xc - xb) - (yc - yb) * (px - xb)
                eb = (py - yc) * (xa - xc) - (ya - yc) * (px - xc)
                ec = (py - ya) * (xb - xa) - (yb - ya) * (px - xa)
                if ea < 0 or eb < 0 or ec < 0:
                    continue
                wa, wb, wc = ea / area, eb / area, ec / area
                z = wa * za + wb * zb + wc * zc
                i = y * w + x
                if z < depth[i]:
                    depth[i] = z
                    u = wa * ua[0] + wb * ub[0] + wc * uc[0]
                    v = wa * ua[1] + wb * ub[1] + wc * uc[1]
                    colour[i] = atlas[int(v * ATLAS) & (ATLAS - 1)][int(u * ATLAS) & (ATLAS - 1)]
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            acc = [0, 0, 0]
            for dy in range(ss):
                for dx in range(ss):
                    c = colour[(y * ss + dy) * w + x * ss + dx] or background
                    for q in range(3):
                        acc[q] += c[q]
            row.append(tuple(v // (ss * ss) for v in acc))
        rows.append(row)
    return rows


def preview(path, vertices, triangles, atlas, blink_atlas, poses):
    """The figure on both stage colours (rows): the rest pose alone, or with a
    blink and frames of Listen and Wave (columns)."""
    stages = [rgb(0x282231), rgb(0xE9D7AE)]
    frames = [(None, 0.0, atlas)]
    if poses:
        frames += [(clip_idle, 1.0, blink_atlas), (clip_listen, 1.3, atlas), (clip_wave, 0.63, atlas),
                   (clip_wave, 0.91, atlas)]
    posed = [skin(vertices, sample_pose(clip, t)) for clip, t, _ in frames]
    xs = [dot(CAM_RIGHT, p) for ps in posed for p in ps]
    ys = [dot(CAM_UP, p) for ps in posed for p in ps]
    pad_x, pad_y = (max(xs) - min(xs)) * 0.03, (max(ys) - min(ys)) * 0.03
    box = (min(xs) - pad_x, min(ys) - pad_y, max(xs) + pad_x, max(ys) + pad_y)
    height = 220
    width = int(round(height * (box[2] - box[0]) / (box[3] - box[1])))
    tiles = []
    for background in stages:
        row_tiles = [render(vertices, triangles, tex, ps, width, height, box, background)
                     for (_, _, tex), ps in zip(frames, posed)]
        tiles.append(row_tiles)
    gap = 8
    total_w = len(frames) * (width + gap) + gap
    image = []
    for background, row_tiles in zip(stages, tiles):
        for y in range(-gap, height):
            line = [background] * gap
            for tile in row_tiles:
                line += (tile[y] if y >= 0 else [background] * width) + [background] * gap
            image.append(line[:total_w])
    image += [[stages[1]] * total_w for _ in range(gap)]
    with open(path, "wb") as f:
        f.write(png_bytes(image))


# ------------------------------------------------------------------------- main

def generate():
    shapes = make_shapes()
    atlas, blink = atlas_pair(shapes)
    atlas_png = png_bytes(atlas)
    glb, vertices, triangles = build_model(shapes, atlas_png)
    return glb, png_bytes(blink), (shapes, vertices, triangles, atlas, blink)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="verify the committed files instead of writing them")
    parser.add_argument("--preview", metavar="PNG", help="also render the rest pose on both stage colours")
    parser.add_argument("--poses", action="store_true", help="with --preview: add a blink and frames of Listen and Wave")
    args = parser.parse_args()

    glb, blink_png, extra = generate()
    outputs = [(MODEL_PATH, glb), (BLINK_PATH, blink_png)]
    if args.check:
        stale = []
        for path, data in outputs:
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                stale.append(os.path.relpath(path, ROOT))
        if stale:
            print("out of date (rerun tools/mascotgen/make_mascot.py): " + ", ".join(stale))
            return 1
        print("mascot resources match their generator")
        return 0

    for path, data in outputs:
        with open(path, "wb") as f:
            f.write(data)
    shapes, vertices, triangles, atlas, blink = extra
    print("%s: %d bytes, %d vertices, %d triangles, %d joints" % (
        os.path.relpath(MODEL_PATH, ROOT), len(glb), len(vertices), len(triangles), len(JOINTS)))
    print("%s: %d bytes" % (os.path.relpath(BLINK_PATH, ROOT), len(blink_png)))
    if args.preview:
        preview(args.preview, vertices, triangles, atlas, blink, args.poses)
        print("preview: " + args.preview)
    return 0


if __name__ == "__main__":
    sys.exit(main())
