"""Every service of a Dongle once, each checked against an independent
computation: the simulator's state file, hashlib/hmac, a TEA written here,
the cryptography package (TDES, RSA) and the openssl tool (RSA keys)."""

from __future__ import annotations

import hashlib
import hmac
import os
import struct
import time
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import padding, serialization
from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import vorn
from conftest import Sim, Sims, openssl


def test_listing_names_each_dongle_with_its_serial_and_kind(sims: Sims, ctx: vorn.Context) -> None:
    hid = sims.start("h", "--card-version", "0x0241")
    driver = sims.start("d", "--kind", "driver")
    found = {info.path: info for info in ctx.devices()}
    assert set(found) == {hid.path, driver.path}
    for sim, kind, version in ((hid, vorn.DeviceKind.HID, 0x0241), (driver, vorn.DeviceKind.DRIVER, 0x0230)):
        info = found[sim.path]
        assert (info.kind, info.card_version, info.usable, info.reason, info.status) == (kind, version, True, "", 0)
        assert info.serial == int(sim.state()["serial"])
    with ctx.open(int(sims.started[1].state()["serial"])) as by_serial:
        assert by_serial.path == driver.path and by_serial.kind == vorn.DeviceKind.DRIVER
    with ctx.open(found[hid.path]) as by_info:
        assert by_info.card_version == 0x0241


def test_serial_and_gusn_are_the_cards(sim: Sim, dongle: vorn.Dongle) -> None:
    state = sim.state()
    assert dongle.serial() == int(state["serial"])
    assert dongle.gusn() == bytes.fromhex(state["gusn"])


def test_led_reaches_the_dongle(sim: Sim, dongle: vorn.Dongle) -> None:
    dongle.led_blink(7)
    dongle.led_off()
    log = sim.log()
    assert "LED blinking (argument 7)" in log
    assert log.index("LED off") > log.index("LED blinking (argument 7)")


def test_clock_is_the_time_in_seconds_since_1970(dongle: vorn.Dongle) -> None:
    seconds = dongle.clock()
    assert abs(seconds - time.time()) < 300
    answer = dongle.clock_answer()
    assert 4 <= len(answer) <= 244
    assert abs(struct.unpack("<I", answer[:4])[0] - seconds) < 60


def test_timer_counts_while_started_and_holds_when_stopped(dongle: vorn.Dongle) -> None:
    dongle.timer_reset()
    assert dongle.timer_read() == 0
    dongle.timer_start()
    time.sleep(0.02)  # a few thousand counts of 2.7 us
    first = dongle.timer_read()
    assert first > 0
    assert dongle.timer_read() >= first
    dongle.timer_stop()
    held = dongle.timer_read()
    time.sleep(0.01)
    assert dongle.timer_read() == held


@pytest.mark.parametrize("area, offset, size", [(1, 0, 256), (1, 250, 6), (2, 0, 1024), (2, 300, 500)])
def test_area_write_lands_in_the_card_and_reads_back(sim: Sim, dongle: vorn.Dongle, area: int, offset: int,
                                                     size: int) -> None:
    data = os.urandom(size)
    dongle.write_area(area, offset, data)
    stored = bytes.fromhex(sim.state()[f"area{area}"])
    assert stored[offset:offset + size] == data
    assert dongle.read_area(area, offset, size) == data
    assert dongle.area_size(area) == len(stored)
    assert dongle.read_area(area) == stored
    assert dongle.read_area(area, len(stored) - 3, 100) == stored[-3:], "fewer bytes when the area ends first"


def _tea_encrypt(block: bytes, key: bytes) -> bytes:
    v0, v1 = struct.unpack("<2I", block)
    k = struct.unpack("<4I", key)
    total, mask = 0, 0xFFFFFFFF
    for _ in range(32):
        total = (total + 0x9E3779B9) & mask
        v0 = (v0 + ((((v1 << 4) & mask) + k[0]) ^ (v1 + total) ^ ((v1 >> 5) + k[1]))) & mask
        v1 = (v1 + ((((v0 << 4) & mask) + k[2]) ^ (v0 + total) ^ ((v0 >> 5) + k[3]))) & mask
    return struct.pack("<2I", v0, v1)


def test_tea_is_standard_tea(sim: Sim, dongle: vorn.Dongle) -> None:
    key, block = os.urandom(16), os.urandom(8)
    dongle.tea_write_key(bytearray(key))
    assert bytes.fromhex(sim.state()["tea-key"]) == key
    encrypted = dongle.tea_encrypt(block)
    assert encrypted == _tea_encrypt(block, key)
    assert dongle.tea_decrypt(encrypted) == block


@pytest.mark.parametrize("length", [0, 1, 64, 235])
def test_hmac_sha1_is_rfc_2104(sim: Sim, dongle: vorn.Dongle, length: int) -> None:
    key, text = os.urandom(25), os.urandom(length)
    dongle.hmac_write_key(key)
    assert bytes.fromhex(sim.state()["hmac-key"]) == key
    assert dongle.hmac_sha1(memoryview(text)) == hmac.new(key, text, hashlib.sha1).digest()


def _tdes(key: bytes, iv: bytes, data: bytes) -> bytes:
    padder = padding.PKCS7(64).padder()
    padded = padder.update(data) + padder.finalize()
    encryptor = Cipher(algorithms.TripleDES(key), modes.CBC(iv)).encryptor()
    return encryptor.update(padded) + encryptor.finalize()


@pytest.mark.parametrize("length, iv", [(0, None), (7, b"\x01" * 8), (8, None), (231, os.urandom(8))])
def test_tdes_is_two_key_cbc_with_pkcs7(dongle: vorn.Dongle, length: int, iv: bytes) -> None:
    key, data = os.urandom(16), os.urandom(length)
    dongle.tdes_write_key(key)
    profile_iv = vorn.Profile().tdes_iv.encode("ascii")
    encrypted = dongle.tdes_encrypt(data, iv)
    assert encrypted == _tdes(key, profile_iv if iv is None else iv, data)
    assert dongle.tdes_decrypt(encrypted, iv) == data


def test_generated_key_pair_decrypts_what_its_public_key_encrypts(sim: Sim, dongle: vorn.Dongle) -> None:
    dongle.generate_key_pair(1)
    public = dongle.public_key(1)
    n, e = public
    assert public.bits == 1024
    assert dongle.public_key_blob(1) == bytes.fromhex(sim.state()["rsa 0 public"])
    assert vorn.PublicKey.from_blob(dongle.public_key_blob(1)) == public
    loaded = serialization.load_pem_public_key(public.pem.encode("ascii"))
    assert isinstance(loaded, rsa.RSAPublicKey)
    assert (loaded.public_numbers().n, loaded.public_numbers().e) == (n, e)
    modulus = openssl("rsa", "-pubin", "-noout", "-modulus", data=public.pem.encode("ascii"))
    assert int(modulus.decode().strip().split("=")[1], 16) == n
    message = os.urandom(117)
    assert dongle.rsa_decrypt(1, loaded.encrypt(message, rsa_padding.PKCS1v15())) == message
    assert dongle.rsa_decrypt(1, dongle.rsa_encrypt(1, b"")) == b""


def _key_forms(tmp: Path) -> dict[str, object]:
    pkcs8_pem = openssl("genrsa", "1024")  # OpenSSL 3 writes "BEGIN PRIVATE KEY"
    (tmp / "key.pem").write_bytes(pkcs8_pem)
    key = serialization.load_pem_private_key(pkcs8_pem, password=None)
    return {
        "pkcs8-pem": pkcs8_pem,
        "pkcs8-pem-str": pkcs8_pem.decode("ascii"),
        "pkcs1-pem": openssl("rsa", "-traditional", "-in", str(tmp / "key.pem")),
        "pkcs8-der": openssl("pkey", "-outform", "DER", "-in", str(tmp / "key.pem")),
        "pkcs1-der": bytearray(openssl("rsa", "-traditional", "-outform", "DER", "-in", str(tmp / "key.pem"))),
        "cryptography": key,
    }


@pytest.mark.parametrize("form", ["pkcs8-pem", "pkcs8-pem-str", "pkcs1-pem", "pkcs8-der", "pkcs1-der", "cryptography"])
def test_outside_key_goes_into_the_slot_in_every_form(dongle: vorn.Dongle, tmp_path: Path, form: str) -> None:
    forms = _key_forms(tmp_path)
    key = forms["cryptography"]
    assert isinstance(key, rsa.RSAPrivateKey)
    dongle.write_key_pair(2, forms[form])  # type: ignore[arg-type]
    numbers = key.public_key().public_numbers()
    assert tuple(dongle.public_key(2)) == (numbers.n, numbers.e)
    message = os.urandom(40)
    assert dongle.rsa_decrypt(2, key.public_key().encrypt(message, rsa_padding.PKCS1v15())) == message
    by_dongle = dongle.rsa_encrypt(2, message)
    assert openssl("pkeyutl", "-decrypt", "-inkey", str(tmp_path / "key.pem"), data=by_dongle) == message


def test_key_files_go_into_a_slot(ctx: vorn.Context, dongle: vorn.Dongle, tmp_path: Path) -> None:
    ctx.generate_key_files(tmp_path)
    private, public = tmp_path / "vorndongle.privkey", tmp_path / "vorndongle.pubkey"
    assert private.stat().st_mode & 0o777 == 0o600
    dongle.write_key_pair_blobs(3, private.read_bytes(), public.read_bytes())
    assert dongle.public_key_blob(3) == public.read_bytes()
    message = os.urandom(16)
    assert dongle.rsa_decrypt(3, dongle.public_key(3).to_cryptography().encrypt(message, rsa_padding.PKCS1v15())) \
        == message
    dongle.erase_key_pair(3)
    with pytest.raises(vorn.Error) as empty:
        dongle.public_key(3)
    assert empty.value.code == vorn.ERR_EMPTY
