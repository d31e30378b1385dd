"""The public headers of quarn's libraries, as users include them, and the
folders that hold them.

Imported by tests/docs/compile_fragments.py,
tests/headers/check_header_warnings.py and tests/msvc_c/check_msvc_headers.py.
"""

import glob
import os


def include_dirs(source_dir):
    """Each library's include/ folder."""
    return sorted(glob.glob(os.path.join(source_dir, "*", "include")))


def public_headers(source_dir):
    """Every header of an include/quarn/ folder but the internals in detail/."""
    headers = []
    for root in include_dirs(source_dir):
        for path in glob.glob(os.path.join(root, "quarn", "**", "*.h*"), recursive=True):
            name = os.path.relpath(path, root).replace(os.sep, "/")
            if "/detail/" not in name:
                headers.append(name)
    return sorted(headers)
