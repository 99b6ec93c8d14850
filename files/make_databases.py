#!/usr/bin/env python3
"""Generates the two embedded binaural impulse-response databases as a C++
source of constant data. Run by CMake at build time:

    make_databases.py OUTPUT.cpp

The container (chunk tree, texts, tap counts, lengths) is fixed by the format. The samples
come from a simple physical model of a rigid spherical head (radius 8.75 cm, sound speed
343 m/s) for 72 directions of the horizontal plane, every 5 degrees, at 48 kHz:

- the arrival time at each ear follows Woodworth's ray model: an ear facing the source
  hears it (a/c)·cos(phi) early, a shadowed ear (a/c)·(phi - 90 degrees) late, where phi is
  the angle between the source and the ear's axis; the two give the classic interaural
  time difference (a/c)·(theta + sin theta);
- the level at each ear follows the one-pole, one-zero head-shadow filter of Brown and Duda
  (1998), H(s) = (1 + alpha·s/2w0) / (1 + s/2w0), w0 = c/a, with alpha from 2 (facing the
  source: +6 dB at high frequencies) down to 0.1 (shadowed: -20 dB), made digital by the
  bilinear transform;
- each response is a Hann-windowed sinc (a fractional-delay impulse) at the ear's arrival
  time, plus a weaker torso reflection 0.6 ms later, through that ear's head-shadow filter,
  faded out over its last 48 taps.

Direction k stands for azimuth 5k degrees, clockwise seen from above, 0 straight ahead;
channel 0 is the left ear, channel 1 the right ear. Pure Python, no third-party modules:
the output depends only on the IEEE arithmetic of the interpreter.
"""

import math
import struct
import sys

SAMPLE_RATE = 48000
DIRECTIONS = 72
CHANNELS = 2
TAPS = 256
HEAD_RADIUS = 0.0875  # m
SOUND_SPEED = 343.0  # m/s
BASE_DELAY = 24.0  # samples before the head centre's arrival; keeps every delay positive
SINC_HALF_WIDTH = 16  # taps on each side of the fractional-delay impulse
TORSO_DELAY = 0.0006 * SAMPLE_RATE  # samples after the direct sound
TORSO_GAIN = 0.22
FADE_TAPS = 48
OUTPUT_GAIN = 0.45  # keeps every sample well inside [-1, 1]

# The format identifier of the root chunk, the same in both databases.
FORMAT_GUID = bytes.fromhex("5a3c1e07b2d94f1c8e6a0d4b9f27c3e1")

DESCRIPTION = "Horizontal plane generic binaural IR"
NOTICE_LINE2 = "Woodworth ITD, 1-pole ILD"  # the notice's second line: 25 characters
VERSION = "1.0.1"

# (symbol, creation date, {(direction, channel): taps} of the shortened responses)
DATABASES = [
    ("kDatabaseB", "29/01/2013 - 15:25:31 UTC", {(22, 0): 255, (50, 1): 255}),
    ("kDatabaseA", "16/01/2013 - 11:29:14 UTC", {(4, 1): 255, (17, 1): 254}),
]
EXPECTED_LENGTHS = {"kDatabaseA": 151876, "kDatabaseB": 151880}

TAG_ROOT, TAG_INFO, TAG_TEXT, TAG_SET, TAG_DIRECTION, TAG_RESPONSE = 0x1, 0x21, 0x11, 0x31, 0x131, 0x1131


def ear_delay(azimuth, ear_axis):
    """Arrival time at one ear in seconds relative to the head centre (Woodworth)."""
    phi = abs(math.remainder(azimuth - ear_axis, 2 * math.pi))  # 0..pi
    a_c = HEAD_RADIUS / SOUND_SPEED
    if phi <= math.pi / 2:
        return -a_c * math.cos(phi)
    return a_c * (phi - math.pi / 2)


def shadow_coefficients(azimuth, ear_axis):
    """Bilinear-transformed Brown-Duda head-shadow filter: (b0, b1, a1)."""
    phi = abs(math.remainder(azimuth - ear_axis, 2 * math.pi))
    alpha_min, theta_min = 0.1, math.radians(150.0)
    alpha = (1 + alpha_min / 2) + (1 - alpha_min / 2) * math.cos(phi / theta_min * math.pi)
    beta = 2 * SOUND_SPEED / HEAD_RADIUS
    k = 2 * SAMPLE_RATE
    return (beta + alpha * k) / (beta + k), (beta - alpha * k) / (beta + k), (beta - k) / (beta + k)


def add_impulse(signal, delay, gain):
    """Adds a Hann-windowed sinc centred at the fractional tap `delay`."""
    centre = int(math.floor(delay))
    for n in range(centre - SINC_HALF_WIDTH + 1, centre + SINC_HALF_WIDTH + 1):
        if 0 <= n < len(signal):
            x = n - delay
            sinc = 1.0 if x == 0 else math.sin(math.pi * x) / (math.pi * x)
            window = 0.5 + 0.5 * math.cos(math.pi * x / SINC_HALF_WIDTH)
            signal[n] += gain * sinc * window


def response(direction, channel, taps):
    azimuth = math.radians(5.0 * direction)
    ear_axis = math.radians(-90.0 if channel == 0 else 90.0)
    delay = BASE_DELAY + ear_delay(azimuth, ear_axis) * SAMPLE_RATE
    signal = [0.0] * taps
    add_impulse(signal, delay, 1.0)
    add_impulse(signal, delay + TORSO_DELAY, TORSO_GAIN)
    b0, b1, a1 = shadow_coefficients(azimuth, ear_axis)
    out, x1, y1 = [], 0.0, 0.0
    for x in signal:
        y = b0 * x + b1 * x1 - a1 * y1
        out.append(y)
        x1, y1 = x, y
    for i in range(FADE_TAPS):
        n = taps - FADE_TAPS + i
        out[n] *= 0.5 + 0.5 * math.cos(math.pi * (i + 1) / FADE_TAPS)
    return [OUTPUT_GAIN * v for v in out]


def u32(*values):
    return b"".join(struct.pack("<I", v) for v in values)


def header(tag, next_offset, child):
    return u32(tag, 0, next_offset, child)


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def build(date, shortened):
    texts = [DESCRIPTION, DESCRIPTION + "\n" + NOTICE_LINE2, VERSION, date]
    counts = [len(t) + 1 for t in texts] + [0]
    assert counts == [37, 63, 6, 26, 0], counts
    text_body = u32(*counts) + b"".join(utf16z(t) for t in texts)
    text_chunk = header(TAG_TEXT, 16 + len(text_body), 0) + text_body
    assert len(text_chunk) == 300

    info_chunk = header(TAG_INFO, 24, 0) + u32(0, 1)

    directions = []
    for d in range(DIRECTIONS):
        responses = []
        for c in range(CHANNELS):
            taps = shortened.get((d, c), TAPS)
            length = 20 + 4 * taps
            samples = b"".join(struct.pack("<f", v) for v in response(d, c, taps))
            responses.append((length, u32(taps) + samples))
        (len0, body0), (len1, body1) = responses
        direction_next = 0 if d == DIRECTIONS - 1 else 16 + len0 + len1
        directions.append(
            header(TAG_DIRECTION, direction_next, 16)
            + header(TAG_RESPONSE, len0, 0) + body0
            + header(TAG_RESPONSE, 0, 0) + body1)
    set_chunk = header(TAG_SET, 0, 20) + u32(0) + b"".join(directions)

    body = info_chunk + text_chunk + set_chunk
    total = 56 + len(body)
    root = header(TAG_ROOT, total, 56) + bytes(8) + FORMAT_GUID + u32(3, 0, SAMPLE_RATE, CHANNELS)
    assert len(root) == 56
    return root + body


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_databases.py OUTPUT.cpp")
    lines = [
        "// Generated by files/make_databases.py at build time: do not edit.",
        "#include \"files/devices.h\"",
        "",
        "namespace QuorvelSettings::Files {",
        "",
    ]
    for symbol, date, shortened in DATABASES:
        data = build(date, shortened)
        assert len(data) == EXPECTED_LENGTHS[symbol], (symbol, len(data))
        lines.append(f"alignas(16) extern const unsigned char {symbol}[{len(data)}] = {{")
        for i in range(0, len(data), 24):
            lines.append("    " + ",".join(str(b) for b in data[i:i + 24]) + ",")
        lines.append("};")
        lines.append("")
    lines.append("}  // namespace QuorvelSettings::Files")
    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
