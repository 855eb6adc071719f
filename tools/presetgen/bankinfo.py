"""The bank's samples as the preset designs see them, read from the bank manifest
(resources/samples-manifest.tsv, written by tools/bankgen next to the bank).

Multi-sampled sets are named after their set and root note ("Strings_G3"); a
design names the set ("Strings") and gets one tone per member, each with a key
zone around its root. Single sounds (drum hits, textures) are named as they are.
"""

import math
import os
import re

MANIFEST = os.path.join("resources", "samples-manifest.tsv")
NOTE_SUFFIX = re.compile(r"^(?P<base>.+)_(?P<note>[A-G]#?-?\d+)$")

# Semitones kept free below the 4x pitch ceiling for pitch bend and vibrato.
BEND_HEADROOM = 2.5


class BankError(Exception):
    pass


class Sample:
    def __init__(self, row):
        self.name = row["name"]
        self.category = row["category"]
        self.pitched = row["pitched"] == "yes"
        self.rate = int(row["rate"])
        self.root = int(row["rootKey"])
        self.fine_cents = int(row["fineTune"]) / 1000.0
        self.loop_start = int(row["loopStartBlock"])
        self.blocks = int(row["blockCount"])
        self.max_key = int(row["maxKey"])
        self.peak_db = float(row["peakDb"])
        m = NOTE_SUFFIX.match(self.name)
        self.group = m.group("base") if m else self.name

    @property
    def looped(self):
        return self.loop_start >= 0

    @property
    def seconds(self):
        return self.blocks * 28.0 / self.rate

    def ceiling_semitones(self):
        """Semitones above the root (after fine tune) at which the voice reaches
        four source samples per output sample."""
        return 12.0 * math.log2(4.0 * 44100.0 / self.rate) - self.fine_cents / 100.0


class Bank:
    def __init__(self, samples):
        self.samples = samples
        self.by_name = {s.name: s for s in samples}
        self.groups = {}
        for s in samples:
            self.groups.setdefault(s.group, []).append(s)
        for members in self.groups.values():
            members.sort(key=lambda s: s.root)

    def names(self):
        return [s.name for s in self.samples]

    def sample(self, name):
        if name not in self.by_name:
            raise BankError(f"no sample named {name!r} in the bank")
        return self.by_name[name]

    def expand(self, name):
        """A set name gives its members (lowest root first); a sample name itself."""
        if name in self.groups:
            return [s.name for s in self.groups[name]]
        if name in self.by_name:
            return [name]
        raise BankError(f"no sample or set named {name!r} in the bank")

    def top_key(self, sample, tune_cents, detune_cents):
        """Highest key the sample may serve with this tuning, leaving headroom for
        bend and vibrato below the pitch ceiling."""
        free = sample.ceiling_semitones() - tune_cents / 100.0 - detune_cents / 100.0 - BEND_HEADROOM
        return min(127, sample.root + int(math.floor(free)))

    def zones(self, names, lo, hi, tune_cents, detune_cents, where):
        """Key zones for the members of a set within lo..hi: the borders lie
        halfway between neighbouring roots, shifted by the tone's transposition so
        each key plays the member nearest to the pitch it sounds."""
        members = [self.sample(n) for n in names]
        shift = tune_cents / 100.0
        centres = [m.root - shift for m in members]
        result = []
        for i, m in enumerate(members):
            z_lo = lo if i == 0 else int(math.floor((centres[i - 1] + centres[i]) / 2.0)) + 1
            z_hi = hi if i + 1 == len(members) else int(math.floor((centres[i] + centres[i + 1]) / 2.0))
            z_lo, z_hi = max(z_lo, lo), min(z_hi, hi)
            z_hi = min(z_hi, self.top_key(m, tune_cents, detune_cents))
            if z_lo > z_hi:
                continue
            result.append((m.name, (z_lo, z_hi)))
        if not result:
            raise BankError(f"{where}: no member of {names[0]}... can play keys {lo}..{hi}")
        return result


def load(root, manifest=None):
    path = manifest or os.path.join(root, MANIFEST)
    if not os.path.exists(path):
        raise BankError(f"{MANIFEST} is missing: build the bank first")
    header = None
    samples = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if header is None:
                header = fields
                continue
            samples.append(Sample(dict(zip(header, fields))))
    if not samples:
        raise BankError(f"{MANIFEST} lists no samples")
    return Bank(samples)
