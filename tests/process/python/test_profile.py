"""Profiles from keyword arguments and from files, and what they refuse."""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import vorn
from conftest import Sim


def test_keywords_replace_single_fields() -> None:
    built_in = vorn.Profile()
    profile = vorn.Profile(product_code="ACME0001", request_access_value=0x12345678, area2_lock_code="0x0BADF00D",
                           tdes_iv="ACMEIV01", access_code="87654321")
    assert (profile.product_code, profile.request_access_value, profile.area2_lock_code, profile.tdes_iv) == \
        ("ACME0001", 0x12345678, 0x0BADF00D, "ACMEIV01")
    assert (profile.area1_lock_code, profile.rsa_lock_code) == (built_in.area1_lock_code, built_in.rsa_lock_code)
    assert profile.has_access_code
    with pytest.raises(vorn.ArgumentError):
        profile.get(vorn.Field.ACCESS_CODE)
    assert "87654321" not in repr(profile)
    profile.remove_access_code()
    assert not profile.has_access_code


@pytest.mark.parametrize("field, value, error", [
    ("product_code", "SHORT", vorn.Error),
    ("product_code", "ＡＢＣＤ", vorn.Error),
    ("access_code", "1234", vorn.Error),
    ("access_code", "abcdefgh", vorn.Error),
    ("tdes_iv", "x", vorn.Error),
    ("request_access_value", 1 << 32, vorn.ArgumentError),
    ("rsa_lock_code", "0xZZ", vorn.Error),
    ("area1_lock_code", 1.5, TypeError),
    ("product_code", 12345678, TypeError),
])
def test_bad_values_are_refused(field: str, value: object, error: type[Exception]) -> None:
    profile = vorn.Profile()
    with pytest.raises(error) as refused:
        profile.update(**{field: value})  # type: ignore[arg-type]
    if field == "access_code":
        assert str(value) not in str(refused.value), "an access code is never shown"
    assert profile.product_code == vorn.Profile().product_code


def _profile_file(path: Path, text: str, mode: int) -> Path:
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    with os.fdopen(descriptor, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def test_file_is_read_and_keywords_go_over_it(tmp_path: Path) -> None:
    path = _profile_file(tmp_path / "profile", "# ours\nproduct-code = FILEPROD\n\ntdes-iv = FILEIV01\n"
                                               "rsa-lock-code = 0x01020304\n", 0o600)
    profile = vorn.Profile.load(path, tdes_iv="KEYIV001")
    assert (profile.product_code, profile.tdes_iv, profile.rsa_lock_code) == ("FILEPROD", "KEYIV001", 0x01020304)


@pytest.mark.parametrize("text, mode, code, detail", [
    ("product-code = FILEPROD\n", 0o644, vorn.ERR_PERMISSION, "profile"),
    ("product-code = FILEPROD\n", 0o620, vorn.ERR_PERMISSION, "profile"),
    ("product-code = FILEPROD\ncolour = blue\n", 0o600, vorn.ERR_PROFILE, "2"),
    ("product-code = TOOLONGCODE\n", 0o600, vorn.ERR_PROFILE, "1"),
])
def test_refused_files_say_why_and_change_nothing(tmp_path: Path, text: str, mode: int, code: int,
                                                  detail: str) -> None:
    path = _profile_file(tmp_path / "profile", text, mode)
    profile = vorn.Profile()
    with pytest.raises(vorn.Error) as refused:
        profile.load_file(path)
    assert refused.value.code == code
    assert detail in refused.value.detail and str(path) in str(refused.value)
    assert profile.product_code == vorn.Profile().product_code


def test_missing_file_is_a_file_error(tmp_path: Path) -> None:
    with pytest.raises(vorn.Error) as refused:
        vorn.Profile.load(tmp_path / "none")
    assert refused.value.code == vorn.ERR_FILE


def test_context_takes_a_copy_of_its_profile(sims: "object", sim: Sim) -> None:
    profile = vorn.Profile()
    with vorn.Context(profile) as ctx:
        profile.update(product_code="CHANGED1")  # after the context was made: not its concern
        assert ctx.product_code == vorn.Profile().product_code
        with ctx.open(sim.path) as dongle:
            dongle.login(os.environ["VORN_TEST_ACCESS_CODE"])
