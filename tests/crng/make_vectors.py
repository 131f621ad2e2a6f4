#!/usr/bin/env python3
"""Independent vectors for the crypto engine tests (uses the `cryptography` package).

Prints the values that Crng25519_test.cpp and CrngPacket_test.cpp hold as fixed bytes:
a certifier key, a type-4 key record signed by it, and an encryptSalt result.
"""
import hashlib
import hmac
import struct

from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def expand(seed):
    h = bytearray(hashlib.sha512(seed).digest())
    h[0] &= 0xF8
    h[31] = (h[31] & 0x3F) | 0x40
    return bytes(h)


def chain(salt, secret, rounds, length):
    out = b""
    for b in range(1, (length + 19) // 20 + 1):
        t = hmac.new(salt, secret + struct.pack(">I", b), hashlib.sha1).digest()
        for _ in range(rounds - 1):
            u = hmac.new(salt, t, hashlib.sha1).digest()
            t = bytes(x ^ y for x, y in zip(t, u))
        out += t
    return out[:length]


certifier_seed = bytes(range(1, 33))
certifier = Ed25519PrivateKey.from_private_bytes(certifier_seed)
print("certifier_pub", certifier.public_key().public_bytes(*RAW).hex())

subject_seed = bytes([0x22] * 32)
subject_pub = Ed25519PrivateKey.from_private_bytes(subject_seed).public_key().public_bytes(*RAW)
subid = (((1 << 35) | 123456) << 23) | 7
sigid = 99
info = b"\x01\x02info\x03"
body = b"\x04" + subject_pub + struct.pack(">qq", subid, sigid) + varint(len(info)) + info
sig = certifier.sign(body)
print("record4", (body + sig).hex())
print("subject_expanded", expand(subject_seed).hex())

# encryptSalt: sender and recipient keys from 32-byte seeds; recipient's u from its scalar.
sender = expand(bytes([0x33] * 32))
recipient = expand(bytes([0x44] * 32))
ru = X25519PrivateKey.from_private_bytes(recipient[:32]).public_key().public_bytes(*RAW)
z = X25519PrivateKey.from_private_bytes(sender[:32]).exchange(X25519PublicKey.from_public_bytes(ru))
salt = bytes(range(0xA0, 0xB0))
block = chain(salt, z, 16, 60)
key, iv = block[:32], block[32:48]
plain = b"The quick brown fox jumps over the lazy dog"
p = padding.PKCS7(128).padder()
padded = p.update(plain) + p.finalize()
enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
print("shared", z.hex())
print("encrypt_salt", (enc.update(padded) + enc.finalize()).hex())

# RFC 8032 test 1024 key with a generated 1023-byte message (the RFC's message is not at hand).
k1024 = Ed25519PrivateKey.from_private_bytes(
    bytes.fromhex("f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5"))
msg1023 = bytes((i * 7 + 3) & 0xFF for i in range(1023))
print("pub1024", k1024.public_key().public_bytes(*RAW).hex())
print("sig1023", k1024.sign(msg1023).hex())
