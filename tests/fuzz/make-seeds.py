#!/usr/bin/env python3
"""Regenerates the generated seed files of the fuzz corpora (tests/fuzz/corpus/<target>/gen-*).

    tests/fuzz/make-seeds.py [path/to/orvel-render]

Render inputs: short real files of every kind the renderer reads (made with sox, libsndfile's
sndfile-convert, libFLAC's flac tool and by hand: FLAC frame by frame, AIFF-C and WAVE_FORMAT_EXTENSIBLE
byte by byte), and malformed files built from them byte by byte. States: saved by our own renderer
(fresh, every factory preset, edited settings), and hand-made malformed ones. Files that reproduce a
fuzzer finding are named found-* and are kept as they were found, not regenerated here.
"""
import hashlib
import math
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RENDER_DIR = os.path.join(HERE, "corpus", "render_input")
STATE_DIR = os.path.join(HERE, "corpus", "state")
RENDERER = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "tools", "render", "orvel-render")

tmp = tempfile.mkdtemp(prefix="orvel-seeds-")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def put(folder, name, data):
    with open(os.path.join(folder, "gen-" + name), "wb") as f:
        f.write(data)


def sox(name, *fmt, frames=240, channels=1, rate=8000, synth=("sine", "300")):
    """A short file written by sox (repeatable noise, no dither, so every run writes the same bytes)."""
    path = os.path.join(tmp, name)
    run("sox", "-V1", "-R", "-D", "-r", str(rate), "-c", str(channels), "-n", *fmt, path, "synth", f"{frames}s", *synth)
    with open(path, "rb") as f:
        return f.read()


def chunk(tag, body, big=False):
    size = struct.pack(">I" if big else "<I", len(body))
    return tag + size + body + (b"\0" if len(body) % 2 else b"")


def riff(chunks, magic=b"RIFF", size=None):
    body = b"WAVE" + b"".join(chunks)
    return magic + struct.pack("<I", len(body) if size is None else size) + body


def fmt_pcm(channels=1, rate=8000, bits=16, tag=1, align=None):
    align = align if align is not None else channels * ((bits + 7) // 8)
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)


def ieee_extended(x):
    """AIFF's 80-bit sample rate."""
    if x == 0:
        return bytes(10)
    sign = 0x8000 if x < 0 else 0
    x = abs(x)
    exp = 16383 + 63
    while x < (1 << 63):
        x *= 2
        exp -= 1
    while x >= (1 << 64):
        x /= 2
        exp += 1
    return struct.pack(">HQ", sign | exp, int(x))


def aiff(comm_frames, ssnd_audio, channels=1, bits=16, rate=8000.0, aifc=None, ssnd_offset=0):
    comm = struct.pack(">hIh", channels, comm_frames, bits) + ieee_extended(rate)
    if aifc is not None:
        comm += aifc
    chunks = chunk(b"COMM", comm, True) + chunk(b"SSND", struct.pack(">II", ssnd_offset, 0) + ssnd_audio, True)
    form = (b"AIFC" if aifc is not None else b"AIFF") + chunks
    return b"FORM" + struct.pack(">I", len(form)) + form


def wav_data(blob):
    """The audio bytes of a plain RIFF WAV."""
    at = 12
    while at + 8 <= len(blob):
        tag, size = blob[at:at + 4], struct.unpack("<I", blob[at + 4:at + 8])[0]
        if tag == b"data":
            return blob[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def render_seeds():
    os.makedirs(RENDER_DIR, exist_ok=True)
    s = lambda *a, **k: sox(*a, **k)
    # Real files: every container and encoding the renderer reads, mono and stereo.
    for ch in (1, 2):
        tag = "mono" if ch == 1 else "stereo"
        for bits in (8, 16, 24, 32):
            enc = ["-e", "unsigned-integer"] if bits == 8 else ["-e", "signed-integer"]
            put(RENDER_DIR, f"wav-int{bits}-{tag}.wav", s(f"i{bits}{tag}.wav", "-b", str(bits), *enc, channels=ch))
        put(RENDER_DIR, f"wav-float32-{tag}.wav", s(f"f32{tag}.wav", "-b", "32", "-e", "floating-point", channels=ch))
        put(RENDER_DIR, f"wav-float64-{tag}.wav", s(f"f64{tag}.wav", "-b", "64", "-e", "floating-point", channels=ch, frames=120))
        put(RENDER_DIR, f"rifx-int16-{tag}.wav", s(f"rifx{tag}.wav", "-b", "16", "-B", channels=ch))
        put(RENDER_DIR, f"aiff-int16-{tag}.aiff", s(f"a{tag}.aiff", "-b", "16", channels=ch))
        put(RENDER_DIR, f"aiff-int24-{tag}.aiff", s(f"a24{tag}.aiff", "-b", "24", channels=ch))
        put(RENDER_DIR, f"aifc-int16-{tag}.aifc", s(f"c{tag}.aifc", "-b", "16", channels=ch))
        put(RENDER_DIR, f"aifc-float32-{tag}.aifc", s(f"cf{tag}.aifc", "-b", "32", "-e", "floating-point", channels=ch))
        put(RENDER_DIR, f"flac-16-{tag}.flac", s(f"f16{tag}.flac", "-b", "16", channels=ch, frames=400))
        put(RENDER_DIR, f"flac-24-{tag}.flac", s(f"f24{tag}.flac", "-b", "24", channels=ch, frames=400))
        put(RENDER_DIR, f"ulaw-{tag}.wav", s(f"u{tag}.wav", "-e", "u-law", channels=ch))
        put(RENDER_DIR, f"alaw-{tag}.wav", s(f"al{tag}.wav", "-e", "a-law", channels=ch))
        put(RENDER_DIR, f"ima-adpcm-{tag}.wav", s(f"ima{tag}.wav", "-e", "ima-adpcm", channels=ch, frames=500))
        put(RENDER_DIR, f"ms-adpcm-{tag}.wav", s(f"ms{tag}.wav", "-e", "ms-adpcm", channels=ch, frames=500))
        # RF64 through libsndfile; BW64 has RF64's layout under another magic.
        src = os.path.join(tmp, f"i16{tag}.wav")
        rf64 = os.path.join(tmp, f"{tag}.rf64")
        run("sndfile-convert", "-pcm16", src, rf64)
        with open(rf64, "rb") as f:
            rf = f.read()
        put(RENDER_DIR, f"rf64-int16-{tag}.wav", rf)
        put(RENDER_DIR, f"bw64-int16-{tag}.wav", b"BW64" + rf[4:])
    # More channels than the renderer takes: refused, but the readers must get that far.
    put(RENDER_DIR, "wav-int16-3ch.wav", s("three.wav", "-b", "16", channels=3, frames=100))
    put(RENDER_DIR, "flac-16-3ch.flac", s("three.flac", "-b", "16", channels=3, frames=100))
    put(RENDER_DIR, "gsm610-mono.wav", s("gsm.wav", "-e", "gsm-full-rate", frames=640))
    put(RENDER_DIR, "int16-mono-48k.wav", s("r48.wav", "-b", "16", rate=48000))

    # A WAV that sox streamed through a pipe: its sizes are placeholders.
    piped = subprocess.run("sox -V1 -R -D -r 8000 -c 1 -n -b 16 -t wav - synth 240s sine 100 | cat", shell=True,
                           check=True, stdout=subprocess.PIPE).stdout
    put(RENDER_DIR, "piped-sox.wav", piped)

    pcm = wav_data(s("base.wav", "-b", "16"))
    fmt = chunk(b"fmt ", fmt_pcm())
    data = chunk(b"data", pcm)

    # Chunk walks that must end: the RF64 whose ds64 data size wraps the walk, and its relatives.
    ds = struct.pack("<QQQI", 0, 2 ** 64 - 8, 100, 0)
    stereo_fmt = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)
    body = b"WAVE" + b"ds64" + struct.pack("<I", 28) + ds + b"data" + struct.pack("<I", 0xffffffff) + bytes(400) \
        + b"fmt " + struct.pack("<I", 16) + stereo_fmt
    put(RENDER_DIR, "rf64-ds64-size-wraps.wav", b"RF64" + struct.pack("<I", 0xffffffff) + body)
    ds64_of = lambda size: chunk(b"ds64", struct.pack("<QQQI", 0, size, 100, 0))
    put(RENDER_DIR, "rf64-ds64-larger-than-data.wav",
        riff([ds64_of(len(pcm) + 64), fmt, data, chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 40) + b"x" * 40)], b"RF64", 0xffffffff))
    put(RENDER_DIR, "rf64-without-ds64.wav", riff([fmt, data], b"RF64", 0xffffffff))
    put(RENDER_DIR, "rf64-ds64-after-data.wav", riff([fmt, data, ds64_of(len(pcm))], b"RF64", 0xffffffff))
    put(RENDER_DIR, "rf64-ds64-huge-riff.wav",
        riff([chunk(b"ds64", struct.pack("<QQQI", 2 ** 63, len(pcm), 100, 0)), fmt, data], b"RF64", 0xffffffff))

    # WAV layouts: malformed, misplaced, oversized and streamed.
    put(RENDER_DIR, "wav-two-data-chunks.wav", riff([fmt, data, data]))
    put(RENDER_DIR, "wav-fmt-after-data.wav", riff([data, fmt]))
    put(RENDER_DIR, "wav-two-fmt.wav", riff([fmt, fmt, data]))
    put(RENDER_DIR, "wav-fmt-10-bytes.wav", riff([chunk(b"fmt ", fmt_pcm()[:10]), data]))
    put(RENDER_DIR, "wav-zero-channels.wav", riff([chunk(b"fmt ", fmt_pcm(channels=0, align=2)), data]))
    put(RENDER_DIR, "wav-rate-zero.wav", riff([chunk(b"fmt ", fmt_pcm(rate=0)), data]))
    put(RENDER_DIR, "wav-33-bit.wav", riff([chunk(b"fmt ", fmt_pcm(bits=33, align=5)), data]))
    put(RENDER_DIR, "wav-12-bit-in-16.wav", riff([chunk(b"fmt ", fmt_pcm(bits=12, align=2)), data]))
    put(RENDER_DIR, "wav-odd-chunk-no-pad.wav",
        riff([fmt]) + b"junk" + struct.pack("<I", 3) + b"abc" + data)
    put(RENDER_DIR, "wav-huge-junk.wav", riff([fmt, b"JUNK" + struct.pack("<I", 0x40000000), data]))
    put(RENDER_DIR, "wav-huge-smpl.wav", riff([fmt, b"smpl" + struct.pack("<I", 1 << 30) + bytes(36), data]))
    put(RENDER_DIR, "wav-data-4-bytes-long.wav", riff([fmt, b"data" + struct.pack("<I", len(pcm) + 4) + pcm]))
    put(RENDER_DIR, "wav-data-placeholder-ffffffff.wav", riff([fmt, b"data" + struct.pack("<I", 0xffffffff) + pcm]))
    put(RENDER_DIR, "wav-data-placeholder-zero.wav", riff([fmt, b"data" + struct.pack("<I", 0) + pcm]))
    put(RENDER_DIR, "wav-data-sox-pipe-size.wav", riff([fmt, b"data" + struct.pack("<I", 0x7ffff000) + pcm + b"\x01"]))
    put(RENDER_DIR, "wav-empty-data-then-chunk-past-end.wav",
        riff([fmt, chunk(b"data", b""), b"LIST" + struct.pack("<I", 5000) + b"INFO" + b"text" * 20]))
    put(RENDER_DIR, "wav-many-chunks.wav", riff([fmt] + [chunk(b"junk", b"")] * 600 + [data]))
    put(RENDER_DIR, "wav-truncated-header.wav", riff([fmt, data])[:30])
    extensible = struct.pack("<HHIIHHHHI", 0xfffe, 1, 8000, 16000, 2, 16, 22, 16, 4) \
        + bytes.fromhex("0100000000001000800000aa00389b71")
    put(RENDER_DIR, "wav-extensible.wav", riff([chunk(b"fmt ", extensible), data]))
    put(RENDER_DIR, "wav-unknown-format-tag.wav", riff([chunk(b"fmt ", fmt_pcm(tag=0x160)), data]))
    nonfinite = struct.pack("<8f", 0.5, float("nan"), float("inf"), -float("inf"), 0.0, -0.5, 1e38, -1e-45)
    put(RENDER_DIR, "wav-float-nonfinite.wav", riff([chunk(b"fmt ", fmt_pcm(bits=32, tag=3)), chunk(b"data", nonfinite * 20)]))

    # AIFF: truncated, offset, odd rates and compression names that need escaping.
    frames = len(pcm) // 2
    be = b"".join(pcm[i + 1:i + 2] + pcm[i:i + 1] for i in range(0, len(pcm), 2))
    put(RENDER_DIR, "aiff-cut-ssnd.aiff", aiff(frames * 2, be))
    put(RENDER_DIR, "aiff-ssnd-offset.aiff", aiff(frames, be, ssnd_offset=200))
    put(RENDER_DIR, "aiff-rate-768000.4.aiff", aiff(frames, be, rate=768000.4))
    put(RENDER_DIR, "aiff-rate-negative.aiff", aiff(frames, be, rate=-48000.0))
    put(RENDER_DIR, "aiff-zero-channels.aiff", aiff(frames, be, channels=0))
    put(RENDER_DIR, "aifc-compression-escape.aifc", aiff(frames, be, aifc=b"ab\n\x1b" + b"\x05evil\x07"))
    put(RENDER_DIR, "aiff-comm-after-ssnd.aiff",
        b"FORM" + struct.pack(">I", 0) + b"AIFF" + chunk(b"SSND", bytes(8) + be, True)
        + chunk(b"COMM", struct.pack(">hIh", 1, frames, 16) + ieee_extended(8000.0), True))

    # FLAC: STREAMINFO that disagrees with the frames, damaged frames, a stream cut short.
    flac = bytearray(s("fbase.flac", "-b", "16", frames=2000, synth=("whitenoise",)))
    si = 8  # STREAMINFO body: after "fLaC" and the block header

    def patched(edit):
        b = bytearray(flac)
        edit(b)
        return bytes(b)

    def set_bits(b, bps):  # bits per sample minus one: 5 bits over bytes si+12..si+13
        v = (b[si + 12] & 0xfe) | ((bps - 1) >> 4)
        b[si + 12] = v
        b[si + 13] = (b[si + 13] & 0x0f) | (((bps - 1) & 0xf) << 4)

    def set_channels(b, n):
        b[si + 12] = (b[si + 12] & 0xf1) | ((n - 1) << 1)

    def set_rate(b, rate):
        b[si + 10] = rate >> 12
        b[si + 11] = (rate >> 4) & 0xff
        b[si + 12] = (b[si + 12] & 0x0f) | ((rate & 0xf) << 4)

    def set_total(b, total):  # 36 bits from the low nibble of byte si+13
        b[si + 13] = (b[si + 13] & 0xf0) | ((total >> 32) & 0xf)
        b[si + 14:si + 18] = struct.pack(">I", total & 0xffffffff)

    put(RENDER_DIR, "flac-streaminfo-8-bit.flac", patched(lambda b: set_bits(b, 8)))
    put(RENDER_DIR, "flac-streaminfo-24-bit.flac", patched(lambda b: set_bits(b, 24)))
    put(RENDER_DIR, "flac-streaminfo-stereo.flac", patched(lambda b: set_channels(b, 2)))
    put(RENDER_DIR, "flac-streaminfo-96k.flac", patched(lambda b: set_rate(b, 96000)))
    put(RENDER_DIR, "flac-promises-an-hour.flac", patched(lambda b: set_total(b, 3600 * 8000)))
    two = bytes(flac[:4]) + bytes([flac[4] & 0x7f]) + bytes(flac[5:42]) + bytes(flac[4:])
    put(RENDER_DIR, "flac-two-streaminfo.flac", two)

    def flip(b):
        for at in (len(b) // 2, len(b) // 2 + 17, len(b) - 40):
            b[at] ^= 0x10
    put(RENDER_DIR, "flac-damaged-frames.flac", patched(flip))
    cut = patched(lambda b: (set_total(b, 0), b.__setitem__(slice(si + 18, si + 34), bytes(16))))
    put(RENDER_DIR, "flac-streamed-cut.flac", cut[:len(cut) // 2])
    put(RENDER_DIR, "flac-cut.flac", bytes(flac[:len(flac) // 2]))
    tag = b"ID3\x04\x00\x00\x00\x00\x00\x0a" + bytes(10)
    put(RENDER_DIR, "flac-after-id3.flac", tag + bytes(flac))
    odd_shape_seeds(pcm)


# Every shape the readers take that the flac tool and Python write: odd depths, block sizes and stereo
# codings in FLAC, every AIFF-C compression, WAVE_FORMAT_EXTENSIBLE's sub-formats and valid-bit counts.

def sine_codes(bits, frames=200, channels=1, freq=300.0, rate=8000):
    """Interleaved integer codes of a sine at 0.7 of full scale; the channels a fifth apart."""
    top = (1 << (bits - 1)) - 1
    return [int(round(0.7 * top * math.sin(2 * math.pi * freq * (1 + 0.5 * c) * i / rate)))
            for i in range(frames) for c in range(channels)]


def pack_codes(codes, width, big=False, unsigned=False):
    """Codes as `width`-byte integers (8-bit WAV is unsigned, offset by 128)."""
    out = bytearray()
    for v in codes:
        if unsigned:
            v += 1 << (8 * width - 1)
        b = (v & ((1 << (8 * width)) - 1)).to_bytes(width, "little")
        out += b[::-1] if big else b
    return bytes(out)


def g711(codes16, alaw):
    """16-bit codes as A-law or mu-law bytes (G.711's segment search)."""
    out = bytearray()
    for v in codes16:
        if alaw:
            sign = 0x80 if v >= 0 else 0
            m = min(abs(v) if v >= 0 else -v - 1, 32767) >> 3
            seg = 0
            while seg < 7 and m >= (32 << seg):
                seg += 1
            mant = (m >> (seg if seg else 1)) & 0x0f if seg else (m >> 1) & 0x0f
            out.append((sign | seg << 4 | mant) ^ 0x55)
        else:
            sign = 0x80 if v < 0 else 0
            m = min(abs(v) >> 2, 8158) + 33
            seg = 0
            while seg < 7 and m >= (64 << seg):
                seg += 1
            out.append(~(sign | seg << 4 | ((m >> (seg + 1)) & 0x0f)) & 0xff)
    return bytes(out)


IMA_STEPS = [7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88,
             97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724,
             796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026,
             4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500,
             20350, 22385, 24623, 27086, 29794, 32767]
IMA_INDEX = [-1, -1, -1, -1, 2, 4, 6, 8]


def ima4(codes16, channels):
    """Apple's IMA ADPCM: per channel, packets of 64 frames in 34 bytes (a 2-byte state, then nibbles)."""
    frames = len(codes16) // channels
    state = [[0, 0] for _ in range(channels)]
    out = bytearray()
    for start in range(0, frames - frames % 64, 64):
        for c in range(channels):
            pred, index = state[c]
            out += struct.pack(">H", (pred & 0xff80) | index)
            pred &= ~0x7f
            nibbles = []
            for i in range(start, start + 64):
                step, diff, nib = IMA_STEPS[index], codes16[i * channels + c] - pred, 0
                if diff < 0:
                    nib, diff = 8, -diff
                delta = step >> 3
                for bit, part in ((4, step), (2, step >> 1), (1, step >> 2)):
                    if diff >= part:
                        nib |= bit
                        diff -= part
                        delta += part
                pred = max(-32768, min(32767, pred - delta if nib & 8 else pred + delta))
                index = max(0, min(88, index + IMA_INDEX[nib & 7]))
                nibbles.append(nib)
            out += bytes(nibbles[i] | nibbles[i + 1] << 4 for i in range(0, 64, 2))
            state[c] = [pred, index]
    return bytes(out)


def aifc(channels, bits, frames, compression, name, audio, rate=8000.0):
    """An AIFF-C file with its FVER chunk, as AIFF-C writers put it first."""
    pname = bytes([len(name)]) + name + (b"" if len(name) % 2 else b"\0")
    comm = struct.pack(">hIh", channels, frames, bits) + ieee_extended(rate) + compression + pname
    chunks = chunk(b"FVER", struct.pack(">I", 0xa2805140), True) + chunk(b"COMM", comm, True) \
        + chunk(b"SSND", bytes(8) + audio, True)
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"AIFC" + chunks


def extensible(channels, container, valid, guid_tag, audio, mask=None, rate=8000, guid_tail=None):
    """A WAVE_FORMAT_EXTENSIBLE file: `guid_tag` is the sub-format's first two bytes."""
    align = channels * container // 8
    mask = mask if mask is not None else (4 if channels == 1 else 3)
    tail = guid_tail or bytes.fromhex("000000001000800000aa00389b71")
    fmt = struct.pack("<HHIIHHHHI", 0xfffe, channels, rate, rate * align, align, container, 22, valid, mask) \
        + struct.pack("<H", guid_tag) + tail
    extra = [chunk(b"fact", struct.pack("<I", len(audio) // align))] if guid_tag != 1 else []
    return riff([chunk(b"fmt ", fmt)] + extra + [chunk(b"data", audio)])


class Bits:
    """A big-endian bit writer, as FLAC packs its frames."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, n, v):
        self.value = self.value << n | (v & ((1 << n) - 1))
        self.count += n

    def bytes(self):
        pad = -self.count % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big")


def crc(data, width, poly):
    r, top, mask = 0, 1 << (width - 1), (1 << width) - 1
    for b in data:
        r ^= b << (width - 8)
        for _ in range(8):
            r = (r << 1 ^ poly if r & top else r << 1) & mask
    return r


def utf8_number(v):
    if v < 0x80:
        return bytes([v])
    n = 2
    while v >= 1 << (5 * n + 1):
        n += 1
    out = [0x80 | (v >> (6 * i)) & 0x3f for i in range(n - 1)][::-1]
    return bytes([(0xff00 >> n) & 0xff | v >> (6 * (n - 1))] + out)


def flac_frame(channels, bps, block, number, variable, coding=None, constant=False, wasted=0):
    """One frame of verbatim (or constant) subframes; `block` holds each channel's codes. `coding` is a
    stereo decorrelation: 8 left/side, 9 right/side, 10 mid/side."""
    n = len(block[0])
    subs = block
    if coding is not None:
        left, right = block
        side = [a - b for a, b in zip(left, right)]
        subs = {8: [left, side], 9: [side, right], 10: [[(a + b) >> 1 for a, b in zip(left, right)], side]}[coding]
    h = Bits()
    h.put(15, 0x7ffc)
    h.put(1, 1 if variable else 0)
    h.put(4, 6 if n <= 256 else 7)
    h.put(4, 0)  # the rate from STREAMINFO
    h.put(4, coding if coding is not None else channels - 1)
    h.put(3, {8: 1, 12: 2, 16: 4, 20: 5, 24: 6, 32: 7}.get(bps, 0))
    h.put(1, 0)
    head = h.bytes() + utf8_number(number) + ((n - 1).to_bytes(1 if n <= 256 else 2, "big"))
    head += bytes([crc(head, 8, 0x07)])
    b = Bits()
    for c, codes in enumerate(subs):
        width = bps + (1 if coding is not None and ((coding == 9 and c == 0) or (coding != 9 and c == 1)) else 0)
        b.put(1, 0)
        b.put(6, 0 if constant else 1)
        if wasted:
            b.put(1, 1)
            b.put(wasted, 1)  # wasted - 1 zeros, then a one
        else:
            b.put(1, 0)
        for v in (codes[:1] if constant else codes):
            b.put(width - wasted, v >> wasted)
    frame = head + b.bytes()
    return frame + struct.pack(">H", crc(frame, 16, 0x8005))


def flac_stream(channels, bps, blocks, variable=False, rate=8000, **frame):
    """A FLAC stream holding `blocks` (each a list of per-channel code lists), its MD5 as libFLAC sums it."""
    md5 = hashlib.md5()
    width = (bps + 7) // 8
    frames = b""
    at = 0
    for i, block in enumerate(blocks):
        md5.update(pack_codes([block[c][j] for j in range(len(block[0])) for c in range(channels)], width))
        frames += flac_frame(channels, bps, block, at if variable else i, variable, **frame)
        at += len(block[0])
    sizes = [len(b[0]) for b in blocks]
    si = Bits()
    si.put(16, min(sizes[:-1] or sizes) if variable else sizes[0])
    si.put(16, max(sizes))
    si.put(24, 0)
    si.put(24, 0)
    si.put(20, rate)
    si.put(3, channels - 1)
    si.put(5, bps - 1)
    si.put(36, at)
    return b"fLaC" + bytes([0x80, 0, 0, 34]) + si.bytes() + md5.digest() + frames


def blocks_of(codes, channels, sizes):
    """Interleaved codes cut into blocks of the given frame counts."""
    out, at = [], 0
    for n in sizes:
        out.append([[codes[(at + j) * channels + c] for j in range(n)] for c in range(channels)])
        at += n
    return out


def flac_tool(name, wav, *options):
    """A FLAC file written by libFLAC's flac tool: no padding, so the bytes are the stream's own."""
    src, dst = os.path.join(tmp, name + ".wav"), os.path.join(tmp, name + ".flac")
    with open(src, "wb") as f:
        f.write(wav)
    run("flac", "-s", "-f", "--no-padding", "--no-seektable", *options, "-o", dst, src)
    with open(dst, "rb") as f:
        return f.read()


def odd_shape_seeds(pcm):
    codes16 = list(struct.unpack(f"<{len(pcm) // 2}h", pcm))

    # FLAC from the flac tool: the depths a WAV's valid bits give it (4 is outside the subset), tiny and
    # large blocks, fixed and high-order predictors, stereo.
    for bits, container, options in ((4, 8, ["--lax"]), (12, 16, []), (20, 24, []), (32, 32, [])):
        for ch in (1, 2):
            codes = sine_codes(bits, channels=ch)
            wav = extensible(ch, container, bits, 1, pack_codes([v << (container - bits) for v in codes], container // 8,
                                                                unsigned=container == 8))
            put(RENDER_DIR, f"flac-{bits}-{'mono' if ch == 1 else 'stereo'}.flac", flac_tool(f"fl{bits}{ch}", wav, *options))
    plain16 = riff([chunk(b"fmt ", fmt_pcm(channels=2)), chunk(b"data", pack_codes(sine_codes(16, 300, 2), 2))])
    put(RENDER_DIR, "flac-blocksize-16.flac", flac_tool("bs16", plain16, "--blocksize=16", "-0"))
    put(RENDER_DIR, "flac-blocksize-16-lpc.flac", flac_tool("bs16l", plain16, "--blocksize=16", "--lax", "-l", "12"))
    put(RENDER_DIR, "flac-blocksize-65535.flac", flac_tool("bs65535", plain16, "--lax", "--blocksize=65535", "-8"))
    put(RENDER_DIR, "flac-lpc-32.flac", flac_tool("lpc32", plain16, "--lax", "-l", "32", "-e", "-p", "-r", "15"))
    # The renderer's top rates, which only a stream outside the subset holds (above 655,350 Hz, or not a
    # multiple of 10 above 65,535), with the largest blocks the subset allows.
    for rate in (705600, 768000, 192001):
        wav = riff([chunk(b"fmt ", fmt_pcm(rate=rate)), chunk(b"data", pack_codes(sine_codes(16, 3000, rate=rate), 2))])
        put(RENDER_DIR, f"flac-16-{rate}.flac", flac_tool(f"r{rate}", wav, "--lax", "--blocksize=4096"))
    put(RENDER_DIR, "flac-wasted-bits.flac",
        flac_tool("wasted", riff([chunk(b"fmt ", fmt_pcm()), chunk(b"data", pack_codes([v & ~0xff for v in codes16], 2))])))

    # FLAC built frame by frame: what the tool does not write.
    mono16, stereo16 = sine_codes(16, 300), sine_codes(16, 300, 2)
    put(RENDER_DIR, "flac-4-verbatim.flac", flac_stream(1, 4, blocks_of(sine_codes(4, 300), 1, [150, 150])))
    put(RENDER_DIR, "flac-variable-blocks.flac",
        flac_stream(1, 16, blocks_of(mono16, 1, [16, 1, 2, 200, 17, 64]), variable=True))
    put(RENDER_DIR, "flac-variable-blocks-stereo.flac",
        flac_stream(2, 16, blocks_of(stereo16, 2, [100, 16, 184]), variable=True, coding=10))
    put(RENDER_DIR, "flac-last-block-1.flac", flac_stream(1, 16, blocks_of(mono16, 1, [16] * 18 + [1])))
    s32 = sine_codes(32, 100, 2)
    s32 = [(-(1 << 31) if i % 2 else (1 << 31) - 1) if i < 8 else v for i, v in enumerate(s32)]  # the widest side
    for coding, name in ((8, "left-side"), (9, "right-side"), (10, "mid-side")):
        put(RENDER_DIR, f"flac-32-{name}.flac", flac_stream(2, 32, blocks_of(s32, 2, [60, 40]), coding=coding))
    put(RENDER_DIR, "flac-20-verbatim-wasted.flac",
        flac_stream(1, 20, blocks_of([v << 4 for v in sine_codes(16, 200)], 1, [200]), wasted=4))
    # One constant frame of the largest block FLAC allows: five bytes of audio for 65,535 frames.
    put(RENDER_DIR, "flac-constant-65535.flac",
        flac_stream(2, 24, [[[1000] * 65535, [-1000] * 65535], [[5] * 16, [5] * 16]], constant=True))
    put(RENDER_DIR, "flac-constant-768k.flac",
        flac_stream(1, 16, [[[1000] * 4096], [[-1000] * 4096], [[7] * 100]], rate=768000, constant=True))

    # FLAC behind an ID3v2.4 tag whose footer repeats its header.
    frame = b"TIT2" + bytes([0, 0, 0, 6]) + b"\0\0" + b"\x03bass"
    size = bytes([(len(frame) >> s) & 0x7f for s in (21, 14, 7, 0)])
    with open(os.path.join(RENDER_DIR, "gen-flac-16-mono.flac"), "rb") as f:
        flac16 = f.read()
    put(RENDER_DIR, "flac-after-id3-footer.flac", b"ID3\x04\x00\x10" + size + frame + b"3DI\x04\x00\x10" + size + flac16)

    # AIFF and AIFF-C: every compression the reader takes, 8-bit and the G.711 laws in this container too.
    frames = len(codes16)
    be16 = pack_codes(codes16, 2, big=True)
    stereo = sine_codes(16, 128, 2)
    aifcs = {
        "twos-16": (1, 16, b"twos", b"", be16),
        "twos-8": (1, 8, b"twos", b"", bytes((v >> 8) & 0xff for v in codes16)),
        "sowt-16": (1, 16, b"sowt", b"", pcm),
        "sowt-24-stereo": (2, 24, b"sowt", b"", pack_codes(sine_codes(24, frames, 2), 3)),
        "raw-8": (1, 8, b"raw ", b"", bytes(((v >> 8) + 128) & 0xff for v in codes16)),
        "in24": (1, 24, b"in24", b"", pack_codes(sine_codes(24, frames), 3, big=True)),
        "in32": (1, 32, b"in32", b"", pack_codes(sine_codes(32, frames), 4, big=True)),
        "FL32": (1, 32, b"FL32", b"Float 32", b"".join(struct.pack(">f", v / 32768) for v in codes16)),
        "fl64": (1, 64, b"fl64", b"Float 64", b"".join(struct.pack(">d", v / 32768) for v in codes16[:120])),
        "ulaw": (1, 16, b"ulaw", b"\xb5Law 2:1", g711(codes16, False)),
        "alaw": (1, 16, b"alaw", b"ALaw 2:1", g711(codes16, True)),
        "ULAW-stereo": (2, 16, b"ULAW", b"", g711(stereo, False)),
        "ima4-mono": (1, 16, b"ima4", b"IMA 4:1", ima4(codes16, 1)),
        "ima4-stereo": (2, 16, b"ima4", b"IMA 4:1", ima4(stereo, 2)),
    }
    for name, (ch, bits, comp, label, audio) in aifcs.items():
        per = {b"ima4": 34 * ch}.get(comp)
        n = len(audio) // per * 64 if per else len(audio) // (ch * {b"ulaw": 1, b"alaw": 1, b"ULAW": 1}.get(comp, bits // 8))
        put(RENDER_DIR, f"aifc-{name}.aifc", aifc(ch, bits, n, comp, label, audio))
    put(RENDER_DIR, "aiff-int8-mono.aiff", sox("a8.aiff", "-b", "8"))
    put(RENDER_DIR, "aiff-int32-stereo.aiff", sox("a32.aiff", "-b", "32", channels=2, frames=100))
    put(RENDER_DIR, "aiff-12-bit-in-16.aiff", aiff(frames, pack_codes([v & ~0xf for v in codes16], 2, big=True), bits=12))
    put(RENDER_DIR, "aiff-20-bit-in-24.aiff",
        aiff(frames, pack_codes([v << 4 for v in sine_codes(20, frames)], 3, big=True), bits=20))

    # WAVE_FORMAT_EXTENSIBLE: each sub-format, valid bits short of the container, channel masks.
    mono = lambda bits: sine_codes(bits, 150)
    wavs = {
        "pcm-12-in-16": (1, 16, 12, 1, pack_codes([v << 4 for v in mono(12)], 2)),
        "pcm-17-in-24": (1, 24, 17, 1, pack_codes([v << 7 for v in mono(17)], 3)),
        "pcm-20-in-24-stereo": (2, 24, 20, 1, pack_codes([v << 4 for v in sine_codes(20, 150, 2)], 3)),
        "pcm-24-in-32": (1, 32, 24, 1, pack_codes([v << 8 for v in mono(24)], 4)),
        "pcm-31-in-32": (1, 32, 31, 1, pack_codes([v << 1 for v in mono(31)], 4)),
        "pcm-4-in-8": (1, 8, 4, 1, pack_codes([v << 4 for v in mono(4)], 1, unsigned=True)),
        "pcm-8": (2, 8, 8, 1, pack_codes(sine_codes(8, 150, 2), 1, unsigned=True)),
        "pcm-valid-0": (1, 16, 0, 1, pack_codes(mono(16), 2)),
        "pcm-valid-past-container": (1, 16, 20, 1, pack_codes(mono(16), 2)),
        "float-32": (1, 32, 32, 3, b"".join(struct.pack("<f", v / 32768) for v in mono(16))),
        "float-64-stereo": (2, 64, 64, 3, b"".join(struct.pack("<d", v / 32768) for v in sine_codes(16, 100, 2))),
        "alaw": (1, 8, 8, 6, g711(codes16, True)),
        "ulaw-stereo": (2, 8, 8, 7, g711(stereo, False)),
    }
    for name, (ch, container, valid, tag, audio) in wavs.items():
        put(RENDER_DIR, f"wavex-{name}.wav", extensible(ch, container, valid, tag, audio))
    put(RENDER_DIR, "wavex-pcm-mask-zero.wav", extensible(2, 16, 16, 1, pack_codes(stereo, 2), mask=0))
    put(RENDER_DIR, "wavex-pcm-mask-5.1.wav", extensible(2, 16, 16, 1, pack_codes(stereo, 2), mask=0x3f))
    ambi_tail = bytes.fromhex("00002107d3118644c8c1ca000000")  # the ambisonic B-format sub-formats
    put(RENDER_DIR, "wavex-ambisonic-pcm.wav", extensible(1, 16, 16, 1, pack_codes(mono(16), 2), guid_tail=ambi_tail))
    put(RENDER_DIR, "wavex-ambisonic-float.wav",
        extensible(1, 32, 32, 3, b"".join(struct.pack("<f", v / 32768) for v in mono(16)), guid_tail=ambi_tail))
    put(RENDER_DIR, "wavex-unknown-guid.wav", extensible(1, 16, 16, 1, pack_codes(mono(16), 2), guid_tail=bytes(range(14))))
    put(RENDER_DIR, "wav-20-bit-in-24.wav",
        riff([chunk(b"fmt ", fmt_pcm(bits=20, align=3)), chunk(b"data", pack_codes([v << 4 for v in sine_codes(20, 150)], 3))]))


def state_blob(text):
    return b"VC2!" + struct.pack("<I", len(text) + 1) + text + b"\0"


def state_seeds():
    os.makedirs(STATE_DIR, exist_ok=True)
    # Our own saves, through the renderer's --state.
    line = os.path.join(tmp, "line.wav")
    run("sox", "-V1", "-R", "-D", "-r", "8000", "-c", "1", "-n", "-b", "16", line, "synth", "400s", "sine", "55")

    def saved(name, *args):
        st = os.path.join(tmp, name + ".bin")
        run(RENDERER, line, os.path.join(tmp, name + ".wav"), "--state", st, *args)
        with open(st, "rb") as f:
            put(STATE_DIR, name + ".bin", f.read())

    saved("fresh")
    for i in range(9):
        saved(f"preset-{i}", "--preset", str(i))
    saved("edited-link", "--set", "bodyLevel=-10", "--set", "neckLevel=4", "--set", "link=On")
    saved("edited-everything", "--preset", "3", "--set", "gritColor=Drive", "--set", "pumSync=1/16",
          "--set", "bodyMono=On", "--set", "lowCut=40", "--set", "mix=35", "--set", "bypass=On")

    # Hand-made: envelopes, cut and lying lengths, other roots, odd values and odd structure.
    mix = b'<PARAM id="mix" value="30"/>'
    texts = {
        "pi-then-text": b"<PARAMS><?x?>a</PARAMS>",
        "pi-then-spaced-text": b"<PARAMS> <?x?> a</PARAMS>",
        "pi-in-unknown-child": b'<PARAMS><other><?x?>a</other></PARAMS>',
        "entity-base64": b'<PARAMS note="base64&#58;">' + mix + b"</PARAMS>",
        "entity-equals": b'<PARAMS x="' + b"&#61;" * 4100 + b'">' + mix + b"</PARAMS>",
        "many-unknown-children": b"<PARAMS>" + mix + b"".join(b'<PARAM id="u%d"/>' % i for i in range(481)) + b"</PARAMS>",
        "exponent-overflow": b'<PARAMS><PARAM id="mix" value="1e4294967297"/><PARAM id="xover" value="2e-4294967295"/></PARAMS>',
        "anchor-not-a-number": b'<PARAMS linkAnchorBody="abc" linkAnchorNeck=""><PARAM id="link" value="1"/>'
                               b'<PARAM id="bodyLevel" value="-10"/><PARAM id="neckLevel" value="-10"/></PARAMS>',
        "anchor-out-of-range": b'<PARAMS linkAnchorBody="1e30" linkAnchorNeck="-40"><PARAM id="link" value="1"/></PARAMS>',
        "anchor-nonfinite": b'<PARAMS linkAnchorBody="nan" linkAnchorNeck="-inf"><PARAM id="link" value="1"/></PARAMS>',
        "cut-in-root-tag": b"<PARAMS",
        "cut-in-root-attribute": b'<PARAMS currentProgram="0"',
        "cut-after-root": b'<PARAMS currentProgram="3"><PARAM id="mix" val',
        "program-huge": b'<PARAMS currentProgram="99999999999999999999"/>',
        "program-negative": b'<PARAMS currentProgram="-5">' + mix + b"</PARAMS>",
        "values-odd": b"<PARAMS>" + b"".join(b'<PARAM id="%s" value="%s"/>' % (i, v) for i, v in (
            (b"mix", b"nan"), (b"xover", b"inf"), (b"master", b"abc"), (b"bodyLevel", b""), (b"neckLevel", b"-1e999"),
            (b"lowCut", b"1e-50"), (b"gritColor", b"7"), (b"pumSync", b"-3"), (b"squeeze", b"0x1F"))) + b"</PARAMS>",
        "duplicate-children": b'<PARAMS><PARAM id="xover" value="50"/><PARAM id="xover" value="150"/></PARAMS>',
        "duplicate-attribute": b'<PARAMS><PARAM id="mix" value="10" value="90"/></PARAMS>',
        "child-without-id": b'<PARAMS><PARAM value="3"/><PARAMS/><PARAM id="mix" value="40"><x/></PARAM></PARAMS>',
        "other-root": b'<SomeOtherState gain="1"/>',
        "nested-deep": b"<PARAMS>" + b"<a>" * 600 + b"</a>" * 600 + b"</PARAMS>",
        "doctype-entities": b'<!DOCTYPE PARAMS [<!ENTITY a "aaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]><PARAMS x="&b;"/>',
        "base64-attribute": b'<PARAMS><PARAM id="mix" value="base64:-1.AAAA"/></PARAMS>',
        "char-refs": b'<PARAMS x="&#0;&#x110000;&#xFFFFFFFF;&#99999999999;&unknown;&amp;"/>',
        "cut-char-ref": b'<PARAMS x="a"/>&#6',
        "bad-utf8": b'<PARAMS x="\xc3\x28\xff\xfe\xed\xa0\x80"/>',
        "cdata-and-comments": b"<PARAMS><!-- c --><![CDATA[ <x> ]]>" + mix + b"</PARAMS>",
        "unknown-attributes": b'<PARAMS newer="1" other="x"><PARAM id="mix" value="20" extra="y"/><PARAM id="future" value="3"/></PARAMS>',
        "declaration-only": b'<?xml version="1.0" encoding="UTF-8"?>',
        "utf16-declaration": b'<?xml version="1.0" encoding="UTF-16"?><PARAMS/>',
        # Control characters as JUCE's writer escapes them (read as U+FFFD), and spellings it never writes.
        "control-characters": b'<PARAMS note="a&#1;b&#31;&#9;">&#2;<PARAM id="mix" value="30" label="&#7;"/>'
                              b'<PARAM id="future" value="&#30;"/><PARAM id="xover" value="&#1;150"/></PARAMS>',
        "control-character-forms": b'<PARAMS a="&#x1;" b="&#01;" c="&#1"><PARAM id="mix" value="30"/></PARAMS>',
        # The element and depth limits, exactly at them and one past.
        "elements-at-limit": b"<PARAMS>" + mix + b"<a/>" * 510 + b"</PARAMS>",
        "elements-one-past": b"<PARAMS>" + mix + b"<a/>" * 511 + b"</PARAMS>",
        "depth-at-limit": b"<PARAMS>" + mix + b"<a>" * 31 + b"</a>" * 31 + b"</PARAMS>",
        "depth-one-past": b"<PARAMS>" + mix + b"<a>" * 32 + b"</a>" * 32 + b"</PARAMS>",
        # An unknown child with many children of its own.
        "nested-unknown": b"<PARAMS>" + mix + b'<PARAM id="future">'
                          + b"".join(b'<item n="%d" v="xxxxxxxxxxxxxxxx"/>' % i for i in range(100)) + b"</PARAM></PARAMS>",
    }
    for name, text in texts.items():
        put(STATE_DIR, name + ".bin", state_blob(text))
    with open(os.path.join(STATE_DIR, "gen-fresh.bin"), "rb") as f:
        fresh = f.read()
    put(STATE_DIR, "fresh-as-text.xml", fresh[8:-1])
    put(STATE_DIR, "bad-magic.bin", b"VC3!" + fresh[4:])
    put(STATE_DIR, "length-too-large.bin", fresh[:4] + struct.pack("<I", 0x7fffffff) + fresh[8:])
    put(STATE_DIR, "length-negative.bin", fresh[:4] + struct.pack("<I", 0x80000000) + fresh[8:])
    put(STATE_DIR, "length-short.bin", fresh[:4] + struct.pack("<I", 40) + fresh[8:])
    put(STATE_DIR, "truncated.bin", fresh[:len(fresh) // 2])
    put(STATE_DIR, "header-only.bin", fresh[:8])
    put(STATE_DIR, "no-zero.bin", fresh[:-1])
    put(STATE_DIR, "junk-attribute.bin", state_blob(b'<PARAMS junk="' + b"j" * 3000 + b'">' + mix + b"</PARAMS>"))


if __name__ == "__main__":
    render_seeds()
    state_seeds()
    subprocess.run(["rm", "-rf", tmp], check=True)
