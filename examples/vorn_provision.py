#!/usr/bin/env python3
"""Provisions a Vorn dongle end to end with the Python package `vorn`.

    vorn_provision.py --hmac-key FILE --out DIR [--dongle SERIAL|PATH] [--profile FILE] [--slot N] [--lock]

It opens the dongle, writes the HMAC-SHA1 key (25 bytes from FILE) and
checks the dongle's digest against Python's, makes an RSA key pair in the
slot, checks that the dongle decrypts what its public key encrypts, saves
the public key as DIR/pub-SERIAL.pem, writes a record (serial number and
the time) into data area 1 and, with --lock, locks the key pair and the
area. Exit status: 0 done, 1 the dongle or the library refused, 2 bad usage.
"""

from __future__ import annotations

import argparse
import hashlib
import hmac
import os
import struct
import sys
import time
from pathlib import Path
from typing import Optional, Union

import vorn


def parse_arguments(argv: Optional[list[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Provision a Vorn dongle.")
    parser.add_argument("--dongle", help="serial number or device path (default: the first usable dongle)")
    parser.add_argument("--profile", type=Path, help="a profile file (default: the library's built-in settings)")
    parser.add_argument("--hmac-key", type=Path, required=True, help="file holding the 25-byte HMAC-SHA1 key")
    parser.add_argument("--out", type=Path, required=True, help="directory for pub-SERIAL.pem")
    parser.add_argument("--slot", type=int, default=1, choices=(1, 2, 3), help="key-pair slot (default 1)")
    parser.add_argument("--lock", action="store_true", help="lock the key pair and data area 1 afterwards")
    return parser.parse_args(argv)


def which_dongle(text: Optional[str]) -> Union[str, int, None]:
    if text is None:
        return None
    return int(text, 0) if text[:1].isdigit() else text


def provision(ctx: vorn.Context, arguments: argparse.Namespace, key: bytearray) -> Path:
    with ctx.open(which_dongle(arguments.dongle)) as dongle:
        serial = dongle.serial()
        print(f"dongle {serial} ({dongle.path}), GUSN {dongle.gusn().hex()}")

        dongle.hmac_write_key(key)
        challenge = os.urandom(32)
        if not hmac.compare_digest(dongle.hmac_sha1(challenge), hmac.new(key, challenge, hashlib.sha1).digest()):
            raise SystemExit("the dongle's HMAC-SHA1 differs from the key's: not provisioned")
        print("HMAC-SHA1 key written and checked")

        dongle.generate_key_pair(arguments.slot)
        public = dongle.public_key(arguments.slot)
        message = os.urandom(32)
        if dongle.rsa_decrypt(arguments.slot, dongle.rsa_encrypt(arguments.slot, message)) != message:
            raise SystemExit(f"key pair {arguments.slot} does not decrypt what its public key encrypts")
        pem = arguments.out / f"pub-{serial}.pem"
        pem.write_text(public.pem)
        print(f"key pair {arguments.slot}: {public.bits}-bit RSA, e = {public.e}, public key in {pem}")

        record = struct.pack("<II", serial, int(time.time()))
        dongle.write_area(1, 0, record)
        print(f"data area 1: record {record.hex()}")

        if arguments.lock:
            dongle.lock_key_pair(arguments.slot)
            dongle.lock_area(1)
            print(f"key pair {arguments.slot} and data area 1 locked")
        dongle.led_blink(5)
        return pem


def main(argv: Optional[list[str]] = None) -> int:
    arguments = parse_arguments(argv)
    try:
        key = bytearray(arguments.hmac_key.read_bytes())
    except OSError as error:
        print(f"vorn_provision: {error}", file=sys.stderr)
        return 2
    try:
        if len(key) != 25:
            print(f"vorn_provision: {arguments.hmac_key}: an HMAC key is 25 bytes, not {len(key)}", file=sys.stderr)
            return 2
        profile = vorn.Profile.load(arguments.profile) if arguments.profile else None
        with vorn.Context(profile) as ctx:
            provision(ctx, arguments, key)
        return 0
    except vorn.Error as error:
        print(f"vorn_provision: {error}", file=sys.stderr)
        return 1
    except vorn.LibraryError as error:
        print(f"vorn_provision: {error}", file=sys.stderr)
        return 1
    finally:
        key[:] = bytes(len(key))


if __name__ == "__main__":
    sys.exit(main())
