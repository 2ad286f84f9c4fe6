#!/usr/bin/python3 -I
"""The typst command line, for the calls that the engine and pandoc make, on the typst library of the
typst wheel (PyPI): scripts/install-tools installs this file as .tools/typst and the wheel's `typst`
package beside it, in .tools/typst-lib/. The library is the compiler itself, so a PDF comes out byte for
byte as the typst program of the same compiler version writes it; it needs no Rust toolchain to install.

    typst compile [--root DIR] [--format pdf] INPUT [OUTPUT]
    typst --version

OUTPUT defaults to INPUT with the extension .pdf. Errors and warnings go to the standard error in typst's
own form ("error: ..." and "warning: ...", each with its place in the source), and a failed compile exits 1
having written nothing, as typst does. A failed write says why in typst's words:
"error: failed to write PDF file (No space left on device (os error 28))".
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # the tools folder stays as installed (it may be read-only)
LIBRARY = os.path.join(os.path.dirname(os.path.realpath(__file__)), "typst-lib")


def say(text):
    """Writes typst's own text (UTF-8, whatever the locale) to the standard error."""
    sys.stderr.buffer.write(text.encode("utf-8", "replace"))
    if not text.endswith("\n"):
        sys.stderr.buffer.write(b"\n")
    sys.stderr.buffer.flush()


def fail(text, code=1):
    say("error: " + text)
    sys.exit(code)


class Parser(argparse.ArgumentParser):
    def error(self, message):
        fail(message, 2)


def load_library():
    sys.path.insert(0, LIBRARY)
    try:
        import typst
    except ImportError as e:
        fail(f"the typst library is not installed in {LIBRARY} ({e}); run scripts/install-tools")
    return typst


def compiler_version(typst):
    """The version of the compiler inside the library, as the compiler itself tells it."""
    source = b'#metadata(str(sys.version)) <kov-version>'
    return typst.Compiler(source).query("<kov-version>", field="value", one=True).strip().strip('"')


def write_output(path, data):
    try:
        if path == "-":
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()
            return
        # Like typst: the output is created or truncated and written whole. A descriptor handed over
        # as /dev/fd/N is reopened through its path, which reaches the same file.
        with open(path, "wb") as out:
            out.write(data)
    except OSError as e:
        fail(f"failed to write PDF file ({e.strerror} (os error {e.errno}))")


def compile_document(args):
    typst = load_library()
    output = args.output or os.path.splitext(args.input)[0] + ".pdf"
    # Like typst, the format follows the output's extension unless it is given.
    wanted = args.format or os.path.splitext(output)[1][1:].lower()
    if wanted != "pdf":
        fail(f"only PDF output is supported by this typst command (asked for {wanted or output!r})")
    root = args.root if args.root is not None else os.path.dirname(os.path.abspath(args.input))
    if not os.path.isdir(root):
        fail(f"root directory not found (searched at {root})")
    if not os.path.isfile(args.input):
        fail(f"input file not found (searched at {args.input})")
    try:
        data, warnings = typst.Compiler(args.input, root=root).compile_with_warnings(format="pdf")
    except typst.TypstError as e:
        say(e.diagnostic or "error: " + e.message)
        sys.exit(1)
    except (OSError, RuntimeError) as e:
        # The library's own refusals (a source outside the root, a folder it cannot read), in its words.
        fail(str(e))
    write_output(output, data)
    for warning in warnings:
        say(warning.diagnostic or "warning: " + warning.message)


def main():
    parser = Parser(prog="typst", add_help=False)
    parser.add_argument("--version", action="store_true")
    commands = parser.add_subparsers(dest="command")
    compile_parser = commands.add_parser("compile", aliases=["c"], add_help=False)
    compile_parser.error = parser.error
    compile_parser.add_argument("--root")
    compile_parser.add_argument("--format", "-f")
    compile_parser.add_argument("input")
    compile_parser.add_argument("output", nargs="?")
    args = parser.parse_args()
    if args.version:
        typst = load_library()
        print(f"typst {compiler_version(typst)} (library of the typst wheel)")
    elif args.command in ("compile", "c"):
        compile_document(args)
    else:
        fail("usage: typst compile [--root DIR] [--format pdf] INPUT [OUTPUT] | typst --version", 2)


if __name__ == "__main__":
    main()
