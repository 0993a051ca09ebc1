#!/usr/bin/env python3
"""Writes fuzz seeds: the 5.0 binary fixture with its combined bone
timelines (type 10: six floats per key) damaged one way each.

Usage: make_type10_seeds.py EDITOR50.dbbin HERO.dbbin OUTDIR (fuzz-seeds/ beside this file)

EDITOR50.dbbin and HERO.dbbin are the build's editor50_ske.dbbin and
hero_ske.dbbin (tests/fixtures/dragonbones/make_dbdt.py). Each seed changes
one thing: a key count, a value offset, a frame offset, the animation's
float offset, a type (a two-float timeline read as type 10, a type 10
timeline among a slot's), so that the reader's checks of the combined form
are where the fuzzer starts.
"""
import json
import os
import struct
import sys

ALL = 10
KEYS, VALUES, FRAMES = 2, 4, 5  # places in a timeline record


def load(path):
    data = open(path, "rb").read()
    length = struct.unpack("<I", data[8:12])[0]
    header = json.loads(data[12:12 + length])
    body = bytearray(data[12 + length:])
    return header, body


def save(path, header, body):
    text = json.dumps(header, separators=(",", ":")).encode("utf-8")
    text += b" " * ((-len(text)) % 4)
    with open(path, "wb") as out:
        out.write(b"DBDT" + struct.pack("<I", 0) + struct.pack("<I", len(text)) + text + bytes(body))


def set_u16(header, body, index, value):
    """Timeline array entry `index`."""
    struct.pack_into("<H", body, header["offset"][10] + 2 * index, value)


def first_animation(header):
    return header["armature"][0]["animation"][0]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    editor50, hero, out = sys.argv[1:]
    os.makedirs(out, exist_ok=True)
    seeds = []

    def seed(name, source, change):
        header, body = load(source)
        change(header, body)
        seeds.append(name)
        save(os.path.join(out, name), header, body)

    def timeline_of(header, bone):
        pair = first_animation(header)["bone"][bone]
        return pair[1]

    def timeline_field(bone, field, value):
        return lambda h, b: set_u16(h, b, timeline_of(h, bone) + field, value)

    seed("type10_more_keys.dbbin", editor50, timeline_field("body", KEYS, 3))
    seed("type10_all_keys.dbbin", editor50, timeline_field("arm", KEYS, 65535))
    seed("type10_no_keys.dbbin", editor50, timeline_field("body", KEYS, 0))
    seed("type10_values_past_end.dbbin", editor50, timeline_field("wheel", VALUES, 30))
    seed("type10_values_far.dbbin", editor50, timeline_field("wheel", VALUES, 65535))
    seed("type10_frame_past_end.dbbin", editor50, timeline_field("arm", FRAMES + 1, 40000))

    def frame_floats_late(h, b):
        first_animation(h)["offset"][1] = h["offset"][7] // 4 - 4

    seed("type10_animation_floats_late.dbbin", editor50, frame_floats_late)

    def in_slot_group(h, b):
        first_animation(h)["slot"]["arm"][0] = ALL

    seed("type10_among_slot_timelines.dbbin", editor50, in_slot_group)

    def two_floats_read_as_six(h, b):
        for animation in h["armature"][0]["animation"]:
            for pairs in animation.get("bone", {}).values():
                for i in range(0, len(pairs), 2):
                    pairs[i] = ALL

    seed("type10_from_two_float_timelines.dbbin", hero, two_floats_read_as_six)


if __name__ == "__main__":
    main()
