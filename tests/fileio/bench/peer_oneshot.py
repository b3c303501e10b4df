#!/usr/bin/python3
# One-shot peers of the ZVL, ORX and personalization-data commands for
# command_benchmark: the same parse, hash, AES-128-GCM and writes, in the
# plainest form (each file read whole once, each output written whole and
# synced), on python3-cryptography. Their outputs equal the commands'.
#
#   peer_oneshot.py zvl ELF SECTION KEY NONCE SV OUT.zvl CLEAR
#   peer_oneshot.py orx FIRMWARE KEY NONCE VERSION OUT.orxh OUT.orx
#   peer_oneshot.py gpdata INPUT OUTPUT   (keys from $QUILLON_PERSO_KEYS)
import configparser
import hashlib
import os
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CHUNK = 0x3FFD0


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, *parts):
    with open(path, "wb") as f:
        for part in parts:
            f.write(part)
        f.flush()
        os.fsync(f.fileno())


def gcm(key, iv, plaintext, aad):
    sealed = AESGCM(key).encrypt(iv, plaintext, aad)
    view = memoryview(sealed)
    return view[:-16], view[-16:]


def zvl(elf_path, section, key_path, nonce_path, sv_path, out, clear):
    elf = read(elf_path)
    key, iv, sv = read(key_path), read(nonce_path)[:12], read(sv_path)
    shoff, = struct.unpack_from("<I", elf, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 46)
    headers = [struct.unpack_from("<IIIIIIIIII", elf, shoff + i * shentsize) for i in range(shnum)]
    names_at = headers[shstrndx][4]
    wanted = section.encode()
    for h in headers:
        end = elf.index(b"\0", names_at + h[0])
        if h[0] and elf[names_at + h[0]:end] == wanted:
            address, offset, size = h[3], h[4], h[5]
            break
    else:
        sys.exit("no section")
    count = max(1, (size + CHUNK - 1) // CHUNK)
    stem, suffix = os.path.basename(out).split(".")[0], out.rsplit(".", 1)[1]
    for k in range(count):
        chunk = elf[offset + k * CHUNK:offset + min(size, (k + 1) * CHUNK)]
        aad = sv + hashlib.sha256(chunk).digest()[:16]
        ciphertext, tag = gcm(key, iv, chunk, aad)
        header = b"ZVLMAGIC" + struct.pack("<II", (address + k * CHUNK) & 0xFFFFFFFF, len(chunk)) + tag
        name = out if count == 1 else os.path.join(os.path.dirname(os.path.abspath(out)), f"{stem}{k}.{suffix}")
        write(name, header, aad, ciphertext)
    write(clear, memoryview(elf)[:offset], b"\xff" * size, memoryview(elf)[offset + size:])


def orx(firmware, key_path, nonce_path, version, header_out, image_out):
    image = read(firmware)
    key, nonce = read(key_path), read(nonce_path)
    ciphertext, image_tag = gcm(key, nonce, image, None)
    header = b"ORXM" + struct.pack("<H", 1) + nonce + struct.pack("<HI", int(version), len(image))
    header += bytes(image_tag) + bytes(8)
    _, header_tag = gcm(key, nonce, b"", header)
    write(header_out, header, header_tag)
    write(image_out, ciphertext)


def gpdata(source, output):
    settings = configparser.ConfigParser()
    settings.read(os.environ["QUILLON_PERSO_KEYS"])
    scalar = int(settings["Agreement"]["PrivateScalar"], 16)
    point = bytes.fromhex(settings["Agreement"]["PeerPoint"])
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), b"\x04" + point)
    shared = ec.derive_private_key(scalar, ec.SECP256R1()).exchange(ec.ECDH(), peer)
    secret = hashlib.sha256(shared + struct.pack(">I", 1)).digest()
    ciphertext, tag = gcm(secret[:16], secret[16:28], read(source), None)
    write(output, tag, ciphertext)


if __name__ == "__main__":
    {"zvl": zvl, "orx": orx, "gpdata": gpdata}[sys.argv[1]](*sys.argv[2:])
