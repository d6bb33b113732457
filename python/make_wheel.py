"""Makes the wheel of contour_analogy from the build tree: the package folder
(the compiled _core module, __init__.py, the stubs and py.typed), libcontour
beside _core (which finds it there through its RUNPATH, $ORIGIN), and the
dist-info with METADATA, WHEEL, the licence and RECORD (every file's SHA-256
and size), so that pip can install, list and uninstall it. No network, no
build backend: a wheel is a zip file of a known layout.

Usage: make_wheel.py PACKAGE_DIR LIBRARY METADATA LICENSE VERSION OUT_DIR"""
import pathlib
import sys
import sysconfig
import zipfile

from dist_record import record_line

NAME = "contour_analogy"


def tag():
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = interpreter + sys.abiflags
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{abi}-{platform}"


def main(package_dir, library, metadata, licence, version, out_dir):
    package_dir, library = pathlib.Path(package_dir), pathlib.Path(library)
    dist_info = f"{NAME}-{version}.dist-info"
    files = {}
    for path in sorted(package_dir.iterdir()):
        if path.is_file() and path.suffix != ".pyc":
            files[f"{NAME}/{path.name}"] = path.read_bytes()
    # The library under its SONAME, the name _core asks for.
    files[f"{NAME}/{library.name}"] = library.read_bytes()
    files[f"{dist_info}/METADATA"] = pathlib.Path(metadata).read_bytes()
    files[f"{dist_info}/LICENSE"] = pathlib.Path(licence).read_bytes()
    files[f"{dist_info}/WHEEL"] = (
        "Wheel-Version: 1.0\nGenerator: contour_analogy make_wheel.py\n"
        f"Root-Is-Purelib: false\nTag: {tag()}\n").encode()
    record = [record_line(name, data) for name, data in files.items()]
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()

    out = pathlib.Path(out_dir) / f"{NAME}-{version}-{tag()}.whl"
    out.parent.mkdir(parents=True, exist_ok=True)
    partial = out.with_suffix(".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            executable = name.endswith(".so") or ".so." in name
            info.external_attr = (0o755 if executable else 0o644) << 16
            wheel.writestr(info, data)
    partial.replace(out)
    print(out)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    main(*sys.argv[1:])
