#!/usr/bin/env python3
"""Regenerates the generated seed files of the fuzz corpora (tests/fuzz/corpus/<target>/gen-*).

    tests/fuzz/make-seeds.py [path/to/orvel-render]

Render inputs: short real files of every kind the renderer reads (made with sox and libsndfile's
sndfile-convert), and malformed files built from them byte by byte. States: saved by our own renderer
(fresh, every factory preset, edited settings), and hand-made malformed ones. Files that reproduce a
fuzzer finding are named found-* and are kept as they were found, not regenerated here.
"""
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
