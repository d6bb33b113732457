"""RECORD, the list of a Python distribution's files that pip reads to list
and uninstall it: one line per file, "path,sha256=<digest>,size", the digest
in URL-safe base64 without padding, paths relative to the package directory;
RECORD itself without hash. Used by make_wheel.py, and run after
`cmake --install` to write the RECORD of the files as installed (install
rewrites the module's RUNPATH, so the build tree's digests would not do).

Usage: dist_record.py SITE_DIR PACKAGE DIST_INFO"""
import base64
import hashlib
import pathlib
import sys


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def write_installed_record(site, package, dist_info):
    site = pathlib.Path(site)
    record = site / dist_info / "RECORD"
    lines = []
    for folder in (package, dist_info):
        for path in sorted((site / folder).rglob("*")):
            if path.is_file() and path != record and "__pycache__" not in path.parts:
                lines.append(record_line(path.relative_to(site).as_posix(), path.read_bytes()))
    lines.append(f"{dist_info}/RECORD,,")
    record.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    write_installed_record(*sys.argv[1:])
