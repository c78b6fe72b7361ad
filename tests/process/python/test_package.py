"""The package as a user meets it: typed and documented, importable from an
installation, and clear about a missing or wrong library."""

from __future__ import annotations

import importlib.util
import inspect
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import vorn

PACKAGE = Path(vorn.__file__).resolve().parent


def test_mypy_strict_passes() -> None:
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed; test_public_api_is_annotated_and_documented checks the hints")
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
                           str(PACKAGE)], capture_output=True, text=True, timeout=300, check=False)
    assert done.returncode == 0, done.stdout + done.stderr


def _public_callables() -> list[tuple[str, object]]:
    found: list[tuple[str, object]] = []
    for name in vorn.__all__:
        value = getattr(vorn, name)
        if inspect.isclass(value):
            for member_name, member in vars(value).items():
                if member_name.startswith("_") and member_name not in ("__init__", "__enter__", "__exit__"):
                    continue
                target = member.fget if isinstance(member, property) else getattr(member, "__func__", member)
                if inspect.isfunction(target):
                    found.append((f"{name}.{member_name}", target))
        elif inspect.isfunction(value):
            found.append((name, value))
    return found


def test_public_api_is_annotated_and_documented() -> None:
    callables = _public_callables()
    assert len({n.split(".")[0] for n, _ in callables}) >= 5
    for name, function in callables:
        signature = inspect.signature(function)  # type: ignore[arg-type]
        for parameter in signature.parameters.values():
            if parameter.name not in ("self", "cls"):
                assert parameter.annotation is not inspect.Parameter.empty, f"{name}({parameter.name})"
        assert signature.return_annotation is not inspect.Signature.empty, f"{name} returns"
        if not name.endswith(("__init__", "__enter__", "__exit__")):
            assert inspect.getdoc(function), f"{name} has no docstring"


def _python(code: str, env: dict[str, str], cwd: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=env, cwd=cwd, timeout=60, check=False)


def _bare_environment(**extra: str) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


def _soname_known_without_the_build() -> bool:
    return _python("import ctypes; ctypes.CDLL('libvorn.so.2')", _bare_environment(), Path("/")).returncode == 0


def test_missing_library_is_named(tmp_path: Path) -> None:
    if _soname_known_without_the_build():
        pytest.skip("libvorn is installed on this machine")
    done = _python("""
        import vorn
        try:
            vorn.Context()
        except vorn.LibraryError as error:
            print(error)
        """, _bare_environment(PYTHONPATH=str(PACKAGE.parent), LD_LIBRARY_PATH=str(tmp_path)), tmp_path)
    assert done.returncode == 0, done.stderr
    assert "libvorn.so.2" in done.stdout and "LD_LIBRARY_PATH" in done.stdout


# Only soname 2 is ever loaded: a library under another soname is not looked
# at, even with the version 2 functions; one under soname 2 is checked for its
# major version.
@pytest.mark.parametrize("soname, number, has_version_2_api, found", [
    ("libvorn.so.2", 30102, True, "is libvorn 3.1.2; this package needs libvorn 2"),
    ("libvorn.so.2", 10000, False, "is libvorn 1.0.0; this package needs libvorn 2"),
    ("libvorn.so.1", 20000, True, "libvorn.so.2 (libvorn 2) was not found"),
])
def test_library_of_another_major_version_is_refused(tmp_path: Path, soname: str, number: int,
                                                     has_version_2_api: bool, found: str) -> None:
    if _soname_known_without_the_build():
        pytest.skip("libvorn is installed on this machine")
    source = tmp_path / "fake.c"
    source.write_text(f"unsigned vorn_version_number(void) {{ return {number}; }}\n"
                      + ("void *vorn_ctx_new(const void *p) { return 0; }\n" if has_version_2_api else ""))
    subprocess.run([os.environ.get("VORN_CC", "cc"), "-shared", "-fPIC", "-o", str(tmp_path / soname),
                    str(source)], check=True, timeout=60)
    done = _python("""
        import vorn
        try:
            vorn.library_version()
        except vorn.LibraryError as error:
            print(error)
        """, _bare_environment(PYTHONPATH=str(PACKAGE.parent), LD_LIBRARY_PATH=str(tmp_path)), tmp_path)
    assert done.returncode == 0, done.stderr
    assert found in done.stdout


def test_installed_package_imports_without_paths(sims: "object", tmp_path: Path) -> None:
    build = os.environ["VORN_BUILD_DIR"]
    prefix = tmp_path / "prefix"
    for component in ("runtime", "python"):
        subprocess.run([os.environ.get("VORN_CMAKE", "cmake"), "--install", build, "--prefix", str(prefix),
                        "--component", component], check=True, capture_output=True, timeout=120)
    packages = [p for p in prefix.rglob("vorn/__init__.py")]
    assert len(packages) == 1
    site = packages[0].parent.parent
    assert (packages[0].parent / "py.typed").exists()
    done = _python("""
        import vorn, sys
        print(vorn.__file__)
        print(vorn.library_version())
        with vorn.Context() as ctx:
            print(len(ctx.devices()))
        """, _bare_environment(PYTHONPATH=str(site)), tmp_path)
    assert done.returncode == 0, done.stderr
    where, version, count = done.stdout.split()
    assert where.startswith(str(prefix)) and version == os.environ["VORN_TEST_LIBRARY_VERSION"] and count == "0"
