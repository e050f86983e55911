"""Packs the dedive wheel: the package, with the compiled libdedive beside it.

    python3 build_wheel.py LIBRARY PLATFORM OUT_DIR

LIBRARY is libdedive.so.0 (for the wheel tag linux_x86_64) or libdedive.dll (win_amd64).
The version is the project's, from the CMakeLists.txt above this folder. The same inputs
give the same bytes: entries sorted, every time stamp SOURCE_DATE_EPOCH's (or 1980's), and
fixed modes. Also a PEP 517 backend, for pip and build, given the library and the tag in
DEDIVE_WHEEL_LIBRARY and DEDIVE_WHEEL_PLATFORM.
"""

import base64
import hashlib
import os
import re
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARY_NAMES = {"linux_x86_64": "libdedive.so.0", "win_amd64": "libdedive.dll"}


def _version():
    with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as cmake:
        version = re.search(r"project\(dedive VERSION (\S+)", cmake.read())[1]
    with open(os.path.join(HERE, "dedive", "__init__.py"), encoding="utf-8") as module:
        said = re.search(r'^__version__ = "([^"]+)"$', module.read(), re.MULTILINE)
    if said is None or said[1] != version:
        raise SystemExit(f"build_wheel: dedive.__version__ is not the project's {version}")
    return version


def _metadata(version):
    import tomllib

    with open(os.path.join(HERE, "pyproject.toml"), "rb") as toml:
        project = tomllib.load(toml)["project"]
    with open(os.path.join(HERE, project["readme"]), encoding="utf-8") as readme:
        description = readme.read()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version}",
        f"Summary: {project['description']}",
        f"Author: {project['authors'][0]['name']}",
        f"License: {project['license']['text']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    lines += [f"Classifier: {classifier}" for classifier in project["classifiers"]]
    lines += ["Description-Content-Type: text/markdown", "", description]
    return "\n".join(lines)


def _entry(name, data, mode, stamp):
    info = zipfile.ZipInfo(name, date_time=stamp)
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix, whatever the building system
    return info, data


def build(library, platform, out_dir):
    """Writes the wheel into out_dir and returns its file name."""
    if platform not in LIBRARY_NAMES:
        raise SystemExit(f"build_wheel: no wheel for the platform {platform!r}")
    version = _version()
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)
    stamp = time.gmtime(epoch)[:6]
    info_dir = f"dedive-{version}.dist-info"
    files = {}
    package = os.path.join(HERE, "dedive")
    for name in sorted(os.listdir(package)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(package, name), "rb") as source:
                files[f"dedive/{name}"] = (source.read(), 0o644)
    with open(library, "rb") as compiled:
        files[f"dedive/{LIBRARY_NAMES[platform]}"] = (compiled.read(), 0o755)
    files[f"{info_dir}/METADATA"] = (_metadata(version).encode(), 0o644)
    files[f"{info_dir}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: dedive build_wheel.py\nRoot-Is-Purelib: false\n"
        f"Tag: py3-none-{platform}\n".encode(), 0o644)
    files[f"{info_dir}/top_level.txt"] = (b"dedive\n", 0o644)
    record = []
    for name, (data, _) in sorted(files.items()):
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{name},sha256={digest},{len(data)}")
    record.append(f"{info_dir}/RECORD,,")
    files[f"{info_dir}/RECORD"] = (("\n".join(record) + "\n").encode(), 0o644)

    wheel_name = f"dedive-{version}-py3-none-{platform}.whl"
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, wheel_name)
    with zipfile.ZipFile(path + ".part", "w") as wheel:
        # The .dist-info folder last, as the wheel format asks.
        for name in sorted(files, key=lambda n: (n.startswith(info_dir), n)):
            data, mode = files[name]
            wheel.writestr(*_entry(name, data, mode, stamp))
    os.replace(path + ".part", path)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    """PEP 517: the wheel of the library that DEDIVE_WHEEL_LIBRARY names."""
    library = os.environ.get("DEDIVE_WHEEL_LIBRARY")
    if not library:
        raise SystemExit("build_wheel: set DEDIVE_WHEEL_LIBRARY to the built libdedive")
    return build(library, os.environ.get("DEDIVE_WHEEL_PLATFORM", "linux_x86_64"),
                 wheel_directory)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    print(build(*sys.argv[1:]))
