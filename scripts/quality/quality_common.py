"""What the matte quality scripts share: the failure and usage exits, running
a tool, a file's digest, the IoU tally and the command-line set-up of the
build, the plugin and its parameters.

Exit status of every script that uses it: 0 success, 1 usage error, 2 a tool,
the plugin, a package or a file is missing or failed.
"""

import argparse
import hashlib
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import NoReturn, Optional

import numpy as np

# The script that runs, for the messages ("matte_real: ...").
PROG = Path(sys.argv[0]).stem or "quality"


def fail(message: str) -> NoReturn:
    print(f"{PROG}: {message}", file=sys.stderr)
    sys.exit(2)


def note(message: str) -> None:
    print(f"{PROG}: {message}", file=sys.stderr, flush=True)


def run(command: list, what: str, cwd: Optional[Path] = None) -> str:
    """Runs a tool and returns what it printed (standard output and error
    together); fails with that text if it cannot start or exits non-zero.
    Arguments go to the program as they are: no shell sees them."""
    try:
        result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
    except OSError as e:
        fail(f"{what}: cannot run {command[0]}: {e}")
    if result.returncode != 0:
        fail(f"{what} failed (exit {result.returncode}):\n{result.stdout.strip()}")
    return result.stdout


def file_digest(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


@dataclass
class IoU:
    """Intersection over union of a matte and its truth, over all pixels of
    the frames added."""
    intersection: int = 0
    union: int = 0

    def add_pixels(self, mask, truth) -> tuple:
        """Adds one frame (boolean arrays of one shape); returns its own
        (intersection, union)."""
        inter = int(np.count_nonzero(mask & truth))
        union = int(np.count_nonzero(mask | truth))
        self.intersection += inter
        self.union += union
        return inter, union

    @property
    def iou(self) -> float:
        return self.intersection / self.union if self.union else 1.0


class Parser(argparse.ArgumentParser):
    """argparse, but a usage error exits with 1 (argparse's own is 2, which
    here means a tool or a file failed)."""

    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        print(f"{self.prog}: error: {message}", file=sys.stderr)
        sys.exit(1)


def make_parser(doc: str, epilog: bool = False) -> Parser:
    """A parser whose description is the docstring's first paragraph (and
    whose epilog, if asked, is the rest of it)."""
    paragraphs = doc.split("\n\n")
    return Parser(description=paragraphs[0],
                  epilog="\n\n".join(paragraphs[1:]) if epilog else None,
                  formatter_class=argparse.RawDescriptionHelpFormatter)


def repo_root() -> Path:
    return Path(__file__).resolve().parents[2]


def add_plugin_arguments(parser: argparse.ArgumentParser, build_help: str =
                         "build folder with qelrender and QelMatte.so (default: build)") -> None:
    """--build, --plugin and --param, as every matte script takes them."""
    parser.add_argument("--build", type=Path, default=repo_root() / "build", help=build_help)
    parser.add_argument("--plugin", type=Path,
                        help="the matte plugin to score (default: BUILD/QelMatte.so)")
    parser.add_argument("--param", action="append", default=[], metavar="NAME=VALUE",
                        help="a plugin parameter for qelrender (repeatable)")


def plugin_path(args) -> Path:
    """The plugin to score (--plugin or BUILD/QelMatte.so), which must exist."""
    plugin = (args.plugin or args.build / "QelMatte.so").resolve()
    if not plugin.is_file():
        fail(f"the plugin {plugin} is missing: build it or give --plugin PATH")
    return plugin


def require_tool(build: Path, name: str) -> Path:
    tool = build / name
    if not tool.is_file():
        fail(f"{tool} is missing: build it (cmake --build {build} --target {name})")
    return tool


def copy_tools(scratch: Path, qelrender: Path, plugin: Path) -> tuple:
    """Copies of qelrender and the plugin in scratch, so that a rebuild while
    a run goes on does not change what is measured."""
    plugin_copy = scratch / plugin.name
    shutil.copy2(plugin, plugin_copy)
    render_copy = scratch / "qelrender"
    shutil.copy2(qelrender, render_copy)
    return render_copy, plugin_copy
