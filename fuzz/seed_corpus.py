#!/usr/bin/env python3
"""Writes the starting inputs of the fuzz targets that have none of their own
making: small valid WAV files, images, a bundle manifest, a recording manifest
and client line sequences, the last three produced by the real writer.

    fuzz/seed_corpus.py <build folder>

Campaigns start from these; what they add is minimised and kept beside them.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def wav(fmt_tag, channels, rate, bits, frames, extra_chunk=b""):
    width = bits // 8
    data = bytes((i * 37) & 0xFF for i in range(frames * channels * width))
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * channels * width, channels * width, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra_chunk
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def png(width, height, rgba):
    raw = b"".join(b"\x00" + bytes(rgba) * width for _ in range(height))
    def chunk(kind, payload):
        return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Writer:
    def __init__(self, core, root):
        self.p = subprocess.Popen([core, "mcp", "--root", root], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        self.lines = []
        self.next_id = 1
        self.send("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "seed", "version": "1"}})
        self.lines.append(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}))
        self.p.stdin.write(self.lines[-1] + "\n")

    def send(self, method, params):
        line = json.dumps({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        self.next_id += 1
        self.lines.append(line)
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return json.loads(self.p.stdout.readline())

    def call(self, tool, args):
        reply = self.send("tools/call", {"name": tool, "arguments": args})
        return json.loads(reply["result"]["content"][0]["text"])

    def edit(self, n):
        ctx = self.call("doc", {"action": "status"})["edit_context"]
        self.lines.pop()  # the fuzz target fills "@edit" in itself
        return {"sid": ctx["sid"], "doc": ctx["doc"], "base_rev": ctx["base_rev"], "request_id": "seed-%d" % n}

    def kept(self):
        """The lines so far, each edit context replaced by "@edit"."""
        out = []
        for line in self.lines:
            message = json.loads(line)
            args = message.get("params", {}).get("arguments", {})
            if "edit" in args:
                args["edit"] = "@edit"
            out.append(json.dumps(message))
        return "\n".join(out) + "\n"

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=30)


def writer_seeds(core):
    with tempfile.TemporaryDirectory() as root:
        w = Writer(core, root)
        w.send("tools/list", {})
        w.call("doc", {"action": "new", "width": 64, "height": 48, "title": "Seed"})
        w.call("apply", {"ops": [{"op": "add", "id": "t", "kind": "text", "text": "hi", "bbox": [4, 4, 40, 10]}],
                         "edit": w.edit(1)})
        put("mcp_lines", "vector.jsonl", w.kept())
        rec = w.call("doc", {"action": "recording_start"})["recording"]
        w.call("apply", {"ops": [{"op": "set", "id": "t", "fill": "#112233"}], "edit": w.edit(2)})
        w.call("doc", {"action": "recording_stop", "recording_id": rec["recording_id"]})
        saved = w.call("doc", {"action": "bundle_save", "name": "seed", "edit": w.edit(3)})
        w.lines = w.lines[:3]
        w.call("doc", {"action": "new", "mode": "pixel", "width": 8, "height": 8, "title": "P"})
        w.call("apply", {"pixel_ops": [{"op": "set_pixels", "frame_id": "frame1", "layer_id": "layer1",
                                        "pixels": [{"x": 1, "y": 2, "index": 3}]}], "edit": w.edit(4)})
        put("mcp_lines", "pixel.jsonl", w.kept())
        w.lines = w.lines[:3]
        w.call("doc", {"action": "new", "mode": "music", "title": "M"})
        w.call("inspect", {"lod": "full"})
        w.call("history", {"action": "undo", "edit": w.edit(5)})
        put("mcp_lines", "music.jsonl", w.kept())
        w.close()
        with open(os.path.join(root, saved["bundle"], "manifest.json"), "rb") as f:
            put("bundle_manifest", "vector.json", f.read())
        session = json.load(open(os.path.join(root, ".talvenor/native/session.json")))
        for item in session.get("recordings", {}).get("items", []):
            with open(os.path.join(root, item["path"]), "rb") as f:
                put("recording_manifest", "stopped.json", f.read())
            break


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build")
    put("wav_read", "pcm16_stereo.wav", wav(1, 2, 44100, 16, 32))
    put("wav_read", "pcm8_mono.wav", wav(1, 1, 8000, 8, 40))
    put("wav_read", "pcm24_stereo.wav", wav(1, 2, 48000, 24, 16))
    put("wav_read", "float32_mono.wav", wav(3, 1, 22050, 32, 16, extra_chunk=b"LIST\x04\x00\x00\x00INFO"))
    put("image_input", "tiny.png", png(3, 2, (200, 10, 10, 255)))
    put("image_input", "tiny.svg", '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3">'
                                   '<rect width="4" height="3" fill="#0a0"/></svg>')
    try:
        with tempfile.TemporaryDirectory() as t:
            subprocess.run(["convert", "-size", "4x3", "xc:#3366cc", os.path.join(t, "a.jpg")], check=True)
            put("image_input", "tiny.jpg", open(os.path.join(t, "a.jpg"), "rb").read())
    except (OSError, subprocess.CalledProcessError):
        pass
    writer_seeds(os.path.join(build, "talvenor", "bin", "talvenor-core"))


if __name__ == "__main__":
    main()
