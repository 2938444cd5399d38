"""A playable evidence clip for fake-cloud: the camera loop's H.264 segments (hls/segment-*.ts)
rewrapped from MPEG-TS into one plain MP4 file, as the media host's clips are. Standard library
only; the picture is not re-encoded."""

import glob
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
# What hls/make-segments encodes: 320x180 at 15 frames a second, no B-frames.
WIDTH, HEIGHT, FRAME_RATE = 320, 180, 15
TIMESCALE = 90000
TS_PACKET = 188


def video_access_units(ts):
    """The H.264 access units of the video stream in an MPEG-TS byte string, in order (each PES
    packet of a video stream carries one)."""
    units, current = [], {}
    for offset in range(0, len(ts) - TS_PACKET + 1, TS_PACKET):
        packet = ts[offset:offset + TS_PACKET]
        if packet[0] != 0x47:
            raise ValueError(f"lost MPEG-TS sync at byte {offset}")
        pid = ((packet[1] & 0x1F) << 8) | packet[2]
        starts = bool(packet[1] & 0x40)
        control = (packet[3] >> 4) & 3
        payload = 4
        if control & 2:
            payload += 1 + packet[4]
        if not control & 1 or payload >= TS_PACKET:
            continue
        data = packet[payload:]
        if starts:
            if pid in current:
                units.append(bytes(current.pop(pid)))
            if data[:3] != b"\x00\x00\x01" or not 0xE0 <= data[3] <= 0xEF:
                continue
            current[pid] = bytearray(data[9 + data[8]:])
        elif pid in current:
            current[pid] += data
    units.extend(bytes(rest) for rest in current.values())
    return units


def nal_units(access_unit):
    """The NAL units of an Annex B byte string, without their start codes."""
    starts, index = [], 0
    while True:
        index = access_unit.find(b"\x00\x00\x01", index)
        if index < 0:
            break
        starts.append(index + 3)
        index += 3
    units = []
    for number, start in enumerate(starts):
        end = starts[number + 1] - 3 if number + 1 < len(starts) else len(access_unit)
        # A NAL unit ends in a non-zero byte; zeros after it belong to the next start code.
        units.append(access_unit[start:end].rstrip(b"\x00"))
    return [unit for unit in units if unit]


def box(kind, *parts):
    body = b"".join(parts)
    return struct.pack(">I", 8 + len(body)) + kind + body


def full_box(kind, version, flags, *parts):
    return box(kind, struct.pack(">I", (version << 24) | flags), *parts)


MATRIX = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


def mp4(samples, sync, sps, pps):
    """An MP4 file of one H.264 track: samples are length-prefixed access units."""
    count = len(samples)
    frame = TIMESCALE // FRAME_RATE
    duration = count * frame
    movie_duration = duration * 1000 // TIMESCALE
    avcc = box(b"avcC", bytes([1, sps[1], sps[2], sps[3], 0xFF, 0xE1]),
               struct.pack(">H", len(sps)), sps, b"\x01", struct.pack(">H", len(pps)), pps)
    avc1 = box(b"avc1", bytes(6), struct.pack(">H", 1), bytes(16),
               struct.pack(">HHIIIH", WIDTH, HEIGHT, 0x480000, 0x480000, 0, 1), bytes(32),
               struct.pack(">Hh", 0x18, -1), avcc)

    def moov(chunk_offset):
        stbl = box(b"stbl",
                   full_box(b"stsd", 0, 0, struct.pack(">I", 1), avc1),
                   full_box(b"stts", 0, 0, struct.pack(">III", 1, count, frame)),
                   full_box(b"stss", 0, 0, struct.pack(f">I{len(sync)}I", len(sync), *sync)),
                   full_box(b"stsc", 0, 0, struct.pack(">IIII", 1, 1, count, 1)),
                   full_box(b"stsz", 0, 0, struct.pack(f">II{count}I", 0, count,
                                                       *(len(sample) for sample in samples))),
                   full_box(b"stco", 0, 0, struct.pack(">II", 1, chunk_offset)))
        minf = box(b"minf", full_box(b"vmhd", 0, 1, bytes(8)),
                   box(b"dinf", full_box(b"dref", 0, 0, struct.pack(">I", 1),
                                         full_box(b"url ", 0, 1))),
                   stbl)
        mdia = box(b"mdia",
                   full_box(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, TIMESCALE, duration,
                                                       0x55C4, 0)),
                   full_box(b"hdlr", 0, 0, bytes(4), b"vide", bytes(12), b"VideoHandler\x00"),
                   minf)
        trak = box(b"trak",
                   full_box(b"tkhd", 0, 3, struct.pack(">IIIII", 0, 0, 1, 0, movie_duration),
                            bytes(8), struct.pack(">hhhh", 0, 0, 0, 0), MATRIX,
                            struct.pack(">II", WIDTH << 16, HEIGHT << 16)),
                   mdia)
        mvhd = full_box(b"mvhd", 0, 0, struct.pack(">IIIIIH", 0, 0, 1000, movie_duration,
                                                   0x10000, 0x100),
                        bytes(10), MATRIX, bytes(24), struct.pack(">I", 2))
        return box(b"moov", mvhd, trak)

    ftyp = box(b"ftyp", b"isom", struct.pack(">I", 0x200), b"isomiso2avc1mp41")
    head_size = len(ftyp) + len(moov(0)) + 8
    return ftyp + moov(head_size) + box(b"mdat", *samples)


def clip_from_segments(paths):
    sps = pps = None
    samples, sync = [], []
    for path in paths:
        with open(path, "rb") as source:
            units = video_access_units(source.read())
        for unit in units:
            kept, key = [], False
            for nal in nal_units(unit):
                kind = nal[0] & 0x1F
                if kind == 7:
                    sps = sps or nal
                elif kind == 8:
                    pps = pps or nal
                elif kind != 9:
                    key = key or kind == 5
                    kept.append(struct.pack(">I", len(nal)) + nal)
            if kept:
                samples.append(b"".join(kept))
                if key:
                    sync.append(len(samples))
    if not samples or sps is None or pps is None:
        raise ValueError("no H.264 picture in the segments")
    return mp4(samples, sync, sps, pps)


_clip = None


def demo_clip():
    """The clip's bytes, made once per run."""
    global _clip
    if _clip is None:
        paths = sorted(glob.glob(os.path.join(HERE, "hls", "segment-*.ts")),
                       key=lambda path: int(path.rsplit("-", 1)[1].split(".")[0]))
        _clip = clip_from_segments(paths)
    return _clip
